// The session tokens, kept in one item of the system's secret store and nowhere else.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/secret_store.h"

namespace app_lib::account::auth {

inline constexpr const char* token_service = "com.bransel.tts.desktop-auth";
inline constexpr const char* token_account = "desktop-session";

struct DesktopTokens {
    std::string access_token;
    std::string refresh_token;
};

// Compact JSON {accessToken, refreshToken}, the stored secret.
std::string desktop_tokens_json(const DesktopTokens& tokens);

// The item of the tokens; "Failed to access system keychain: " + reason when the store is
// unreachable.
Result<std::unique_ptr<platform::SecretEntry>> keyring_entry(platform::SecretStore& store);

// Why the tokens could not be loaded: the item sits in a keyring that stayed locked (the tokens
// are not gone), or anything else.
enum class LoadError { Locked, Failed };
using LoadFailure = Failure<LoadError>;
// A missing item and any other failure both fail, with the store's reason.
tl::expected<DesktopTokens, LoadFailure> load_secure_tokens(platform::SecretStore& store);
// Creates the item or replaces the stored pair.
Status save_secure_tokens(platform::SecretStore& store, const DesktopTokens& tokens);
// Succeeds also when there is no item.
Status clear_secure_tokens(platform::SecretStore& store);
// True exactly when load_secure_tokens succeeds.
bool has_secure_tokens(platform::SecretStore& store);
// True when the tokens can be read, or sit in a keyring that is locked: they are not gone, and a
// later unlock brings them back. Asks for no unlock, so it never waits on the user.
bool secure_tokens_kept(platform::SecretStore& store);

}  // namespace app_lib::account::auth
