/*
 * Stores the access and refresh tokens as one JSON secret, and reads, checks and removes that
 * secret. Each operation opens the item afresh through keyring_entry, and nothing is cached here,
 * so the store alone decides whether a sign-in exists. Loading may ask for an unlock, while
 * secure_tokens_kept reads without asking and counts a locked keyring as a kept sign-in.
 */
#include "account/token_store.h"

#include "base/json.h"
#include "base/log.h"

namespace app_lib::json {

// Both members are required, so a secret lacking either one fails to decode. The names must match
// those written by desktop_tokens_json, or saved tokens could not be loaded again.
template <>
struct Decoder<account::auth::DesktopTokens> {
    static Decoded<void> decode(Source& source, account::auth::DesktopTokens& out) {
        static const Record<account::auth::DesktopTokens> record(
            "DesktopTokens", {required("accessToken", &account::auth::DesktopTokens::access_token),
                              required("refreshToken", &account::auth::DesktopTokens::refresh_token)});
        return record.decode(source, out);
    }
};

}  // namespace app_lib::json

namespace app_lib::account::auth {

std::string desktop_tokens_json(const DesktopTokens& tokens) {
    json::Json value = json::Json::object();
    value["accessToken"] = tokens.access_token;
    value["refreshToken"] = tokens.refresh_token;
    return json::to_compact(value);
}

Result<std::unique_ptr<platform::SecretEntry>> keyring_entry(platform::SecretStore& store) {
    auto entry = store.open(token_service, token_account);
    if (!entry) return fail("Failed to access system keychain: " + entry.error());
    return entry;
}

tl::expected<DesktopTokens, LoadFailure> load_secure_tokens(platform::SecretStore& store) {
    auto entry = keyring_entry(store);
    if (!entry) return tl::unexpected(LoadFailure{LoadError::Failed, entry.error()});
    // This read may ask the user to unlock the keyring, so callers must be able to wait.
    auto secret = (*entry)->read(platform::Unlock::Ask);
    if (!secret) {
        // Only a locked keyring gets its own code, letting a caller tell tokens that are out of
        // reach from a missing or unreadable item.
        return tl::unexpected(
            LoadFailure{secret.error().code == platform::SecretError::Locked ? LoadError::Locked : LoadError::Failed,
                        "Failed to read desktop tokens from keychain: " + secret.error().text});
    }
    auto tokens = json::read_text<DesktopTokens>(*secret);
    if (!tokens)
        return tl::unexpected(LoadFailure{LoadError::Failed, "Failed to decode desktop tokens: " + tokens.error()});
    return *tokens;
}

Status save_secure_tokens(platform::SecretStore& store, const DesktopTokens& tokens) {
    auto entry = keyring_entry(store);
    if (!entry) return fail(entry.error());
    auto written = (*entry)->write(desktop_tokens_json(tokens));
    if (!written) return fail("Failed to store desktop tokens in keychain: " + written.error().text);
    return {};
}

Status clear_secure_tokens(platform::SecretStore& store) {
    auto entry = keyring_entry(store);
    if (!entry) return fail(entry.error());
    auto removed = (*entry)->remove();
    // A missing item is already the wanted result, so clearing twice succeeds; other removal
    // errors are reported.
    if (!removed && removed.error().code != platform::SecretError::Missing) {
        return fail("Failed to clear desktop tokens from keychain: " + removed.error().text);
    }
    return {};
}

// Goes through the full load, so it can ask for an unlock too, and it is false for a locked
// keyring where secure_tokens_kept is true.
bool has_secure_tokens(platform::SecretStore& store) { return load_secure_tokens(store).has_value(); }

bool secure_tokens_kept(platform::SecretStore& store) {
    auto entry = keyring_entry(store);
    if (!entry) return false;
    auto secret = (*entry)->read(platform::Unlock::DoNotAsk);
    // The contents can't be checked while locked, so true here doesn't promise that the secret
    // will decode later.
    if (!secret && secret.error().code == platform::SecretError::Locked) {
        log::warn(log::kAppLog, "The keyring is locked; the sign-in is kept until it is unlocked");
        return true;
    }
    if (!secret) return false;
    return json::read_text<DesktopTokens>(*secret).has_value();
}

}  // namespace app_lib::account::auth
