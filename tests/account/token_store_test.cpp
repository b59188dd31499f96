/*
 * Saves, loads and clears the pair of account tokens through a fake secret store, and checks both
 * the stored text and the error for each step that can fail. Tests set the fake's flags and error
 * strings, or put raw text under the token item's name, to bring about states that a save would
 * not produce. The tests also compare the two yes-or-no questions, has_secure_tokens and
 * secure_tokens_kept, with what a load returns for the same store.
 */
#include <gtest/gtest.h>

#include "account/token_store.h"
#include "fakes/fake_secret_store.h"
#include "support/results.h"

namespace app_lib::account::auth {
namespace {

using fakes::FakeSecretStore;
using testing::error_of;

// Looks at the raw item without going through the loading code, so a fault in writing cannot be
// hidden by a matching one in reading. It is empty when no item exists.
std::optional<std::string> stored(const FakeSecretStore& store) { return store.secret(token_service, token_account); }

TEST(TokenStore, SavesOneCompactItemAndReadsItBack) {
    FakeSecretStore store;
    EXPECT_FALSE(has_secure_tokens(store));
    ASSERT_TRUE(save_secure_tokens(store, {"acc-1", "ref-1"}));
    // The second save replaces the first instead of adding an item. The quotes inside the token
    // check that it is escaped in the JSON and comes back unchanged.
    ASSERT_TRUE(save_secure_tokens(store, {"acc \"2\"", "ref-2"}));
    EXPECT_EQ(stored(store), R"({"accessToken":"acc \"2\"","refreshToken":"ref-2"})");
    auto tokens = load_secure_tokens(store);
    ASSERT_TRUE(tokens) << tokens.error().text;
    EXPECT_EQ(tokens->access_token, "acc \"2\"");
    EXPECT_EQ(tokens->refresh_token, "ref-2");
    EXPECT_TRUE(has_secure_tokens(store));
    ASSERT_TRUE(clear_secure_tokens(store));
    EXPECT_FALSE(stored(store));
    EXPECT_FALSE(has_secure_tokens(store));
    EXPECT_TRUE(clear_secure_tokens(store));  // nothing to clear is fine
}

TEST(TokenStore, TokensInALockedKeyringAreKeptWithoutAskingToUnlock) {
    FakeSecretStore store;
    EXPECT_FALSE(secure_tokens_kept(store));
    ASSERT_TRUE(save_secure_tokens(store, {"acc", "ref"}));
    EXPECT_TRUE(secure_tokens_kept(store));
    // A locked item cannot be read, yet it counts as kept. The prompt counter shows that asking
    // did not try to unlock the store, while a load of the same item fails with Locked.
    store.locked = true;
    EXPECT_TRUE(secure_tokens_kept(store));
    EXPECT_EQ(store.unlock_prompts, 0);
    auto loaded = load_secure_tokens(store);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, LoadError::Locked) << loaded.error().text;
    store.put(token_service, token_account, "not json");
    // Once the store is open the text can be examined, and an item that does not decode no longer
    // counts as kept. The load then reports Failed, not Locked.
    store.locked = false;
    EXPECT_FALSE(secure_tokens_kept(store));
    ASSERT_FALSE(load_secure_tokens(store));
    EXPECT_EQ(load_secure_tokens(store).error().code, LoadError::Failed);
}

TEST(TokenStore, StoredTextIsReadStrictly) {
    // An array is read by position, access token first. An object may have its fields in any order
    // and carry unknown ones, but a missing field, a repeated field or a value that is not a
    // string makes the whole item unreadable.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"(["acc","ref"])", true},
        {R"({"refreshToken":"ref","other":5,"accessToken":"acc"})", true},
        {"not json", false},
        {R"({"accessToken":"acc"})", false},
        {R"({"accessToken":"a","refreshToken":"r","refreshToken":"s"})", false},
        {R"({"accessToken":"a","refreshToken":7})", false},
    };
    for (const auto& [text, readable] : cases) {
        SCOPED_TRACE(text);
        FakeSecretStore store;
        store.put(token_service, token_account, text);
        auto tokens = load_secure_tokens(store);
        EXPECT_EQ(tokens.has_value(), readable);
        // Text that is present but unreadable counts as having no tokens, so this answer has to
        // agree with the load for every case.
        EXPECT_EQ(has_secure_tokens(store), readable);
        if (!tokens) {
            EXPECT_EQ(tokens.error().text.rfind("Failed to decode desktop tokens: ", 0), 0u) << tokens.error().text;
        }
    }
    FakeSecretStore store;
    store.put(token_service, token_account, R"({"accessToken":"acc"})");
    EXPECT_NE(error_of(load_secure_tokens(store)).text.find("missing field `refreshToken`"), std::string::npos);
}

TEST(TokenStore, StoreFailuresCarryTheirPrefixes) {
    FakeSecretStore unreachable;
    // A store that cannot be opened gives load, save and clear the same error, while
    // has_secure_tokens has no way to report one and answers false.
    unreachable.open_error = "no session bus";
    EXPECT_EQ(error_of(load_secure_tokens(unreachable)).text, "Failed to access system keychain: no session bus");
    EXPECT_EQ(error_of(save_secure_tokens(unreachable, {"a", "r"})),
              "Failed to access system keychain: no session bus");
    EXPECT_EQ(error_of(clear_secure_tokens(unreachable)), "Failed to access system keychain: no session bus");
    EXPECT_FALSE(has_secure_tokens(unreachable));

    FakeSecretStore store;
    // Loading from an empty store is an error too, with the prefix of a failed read.
    EXPECT_EQ(error_of(load_secure_tokens(store)).text, "Failed to read desktop tokens from keychain: no such item");
    store.read_error = "locked";
    // Locked is the store's flag, not a word of its text.
    EXPECT_EQ(error_of(load_secure_tokens(store)).text, "Failed to read desktop tokens from keychain: locked");
    EXPECT_EQ(error_of(load_secure_tokens(store)).code, LoadError::Failed);
    // read_error is still set from above, yet the save and the clear each report their own step.
    store.write_error = "denied";
    EXPECT_EQ(error_of(save_secure_tokens(store, {"a", "r"})), "Failed to store desktop tokens in keychain: denied");
    store.remove_error = "denied";
    EXPECT_EQ(error_of(clear_secure_tokens(store)), "Failed to clear desktop tokens from keychain: denied");
}

}  // namespace
}  // namespace app_lib::account::auth
