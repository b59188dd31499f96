// Against the real Secret Service (scripts/with-test-services gives a private unlocked keyring).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "account/token_store.h"
#include "platform/secret_store.h"

namespace app_lib::platform {
namespace {

class LibsecretStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the private keyring of the test services: these tests overwrite the session item.
        const char* services = std::getenv("BRANSEL_TEST_SERVICES");
        if (!services || std::string(services) != "1") GTEST_SKIP() << "needs scripts/with-test-services";
    }
};

TEST_F(LibsecretStore, WritesReadsReplacesAndRemovesOneItem) {
    auto store = create_secret_store();
    auto entry = store->open("com.bransel.tts.test-item", "tester");
    ASSERT_TRUE(entry) << entry.error();
    auto other = store->open("com.bransel.tts.test-item", "someone-else");
    ASSERT_TRUE(other) << other.error();

    auto absent = (*entry)->read(Unlock::Ask);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, SecretError::Missing) << absent.error().text;

    ASSERT_TRUE((*entry)->write("first")) << (*entry)->write("first").error().text;
    ASSERT_TRUE((*entry)->write(R"({"x":"second ü"})"));
    ASSERT_TRUE((*other)->write("other"));
    auto again = create_secret_store()->open("com.bransel.tts.test-item", "tester");
    ASSERT_TRUE(again);
    auto read = (*again)->read(Unlock::Ask);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, R"({"x":"second ü"})");

    ASSERT_TRUE((*entry)->remove());
    auto removed_twice = (*entry)->remove();
    ASSERT_FALSE(removed_twice);
    EXPECT_EQ(removed_twice.error().code, SecretError::Missing);
    EXPECT_FALSE((*entry)->read(Unlock::Ask));
    EXPECT_EQ((*other)->read(Unlock::Ask).value_or(""), "other");
    ASSERT_TRUE((*other)->remove());
}

TEST_F(LibsecretStore, TokenStoreKeepsTheCompactPairInTheSessionItem) {
    auto store = create_secret_store();
    ASSERT_TRUE(account::auth::clear_secure_tokens(*store));
    EXPECT_FALSE(account::auth::has_secure_tokens(*store));

    ASSERT_TRUE(account::auth::save_secure_tokens(*store, {"access-a", "refresh-a"}));
    ASSERT_TRUE(account::auth::save_secure_tokens(*store, {"access-b", "refresh-b"}));
    auto later_run = create_secret_store();
    EXPECT_TRUE(account::auth::has_secure_tokens(*later_run));
    auto tokens = account::auth::load_secure_tokens(*later_run);
    ASSERT_TRUE(tokens) << tokens.error().text;
    EXPECT_EQ(tokens->access_token, "access-b");
    EXPECT_EQ(tokens->refresh_token, "refresh-b");
    auto raw = (*store->open("com.bransel.tts.desktop-auth", "desktop-session"))->read(Unlock::Ask);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, R"({"accessToken":"access-b","refreshToken":"refresh-b"})");

    ASSERT_TRUE(account::auth::clear_secure_tokens(*store));
    EXPECT_FALSE(account::auth::has_secure_tokens(*store));
    EXPECT_TRUE(account::auth::clear_secure_tokens(*store));
}

}  // namespace
}  // namespace app_lib::platform
