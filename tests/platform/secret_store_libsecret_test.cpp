// Against the real Secret Service (scripts/with-test-services gives a private unlocked keyring).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#define SECRET_API_SUBJECT_TO_CHANGE  // secret_service_encode_dbus_secret, for the collection's password
#include <libsecret/secret.h>

#include "account/token_store.h"
#include "platform/secret_store.h"

namespace app_lib::platform {
namespace {

class LibsecretStore : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so nothing reaches the user's own keyring.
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
    // Same service, different account: the two must be separate items, which the last reads
    // confirm.
    auto other = store->open("com.bransel.tts.test-item", "someone-else");
    ASSERT_TRUE(other) << other.error();

    auto absent = (*entry)->read(Unlock::Ask);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, SecretError::Missing) << absent.error().text;

    ASSERT_TRUE((*entry)->write("first")) << (*entry)->write("first").error().text;
    ASSERT_TRUE((*entry)->write(R"({"x":"second ü"})"));
    ASSERT_TRUE((*other)->write("other"));
    // A fresh store and entry show that the value comes from the keyring and not from memory held
    // by the first entry. The quotes and the non-ASCII letter must come back unchanged.
    auto again = create_secret_store()->open("com.bransel.tts.test-item", "tester");
    ASSERT_TRUE(again);
    auto read = (*again)->read(Unlock::Ask);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, R"({"x":"second ü"})");

    ASSERT_TRUE((*entry)->remove());
    // Removing an absent item is an error with its own code here, whereas clear_secure_tokens
    // below treats it as success.
    auto removed_twice = (*entry)->remove();
    ASSERT_FALSE(removed_twice);
    EXPECT_EQ(removed_twice.error().code, SecretError::Missing);
    EXPECT_FALSE((*entry)->read(Unlock::Ask));
    EXPECT_EQ((*other)->read(Unlock::Ask).value_or(""), "other");
    ASSERT_TRUE((*other)->remove());
}

TEST_F(LibsecretStore, TokenStoreKeepsTheCompactPairInTheSessionItem) {
    auto store = create_secret_store();
    // The session item has a fixed name, so an earlier run may have left one; clearing works
    // either way and gives a known start.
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
    // Reads the item past the token store to pin its service name, account and exact JSON text. A
    // change to the key names, their order or the spacing fails here even if saving and loading
    // still agree with each other.
    auto raw = (*store->open("com.bransel.tts.desktop-auth", "desktop-session"))->read(Unlock::Ask);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, R"({"accessToken":"access-b","refreshToken":"refresh-b"})");

    ASSERT_TRUE(account::auth::clear_secure_tokens(*store));
    EXPECT_FALSE(account::auth::has_secure_tokens(*store));
    EXPECT_TRUE(account::auth::clear_secure_tokens(*store));
}

// A collection of the test's own, made with a password (gnome-keyring's call for that asks no
// prompt) and locked, holding one item; deleted at the end. Locking it touches no other test.
class LockedCollection {
public:
    // These two values are used both when secret-tool stores the item and when the test opens it;
    // if they differed, the read would report a missing item instead of a locked one.
    static constexpr const char* service = "com.bransel.tts.test-locked";
    static constexpr const char* account = "tester";

    // The steps depend on each other: open a session, create the collection, store the item, then
    // lock. An early return leaves the flags false, so ready() reports the failure to the test.
    LockedCollection() {
        // The session has to be open already, because the password is encoded for transfer with
        // it.
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
        if (service_ == nullptr) return;
        SecretValue* password = secret_value_new("collection password", -1, "text/plain");
        GVariant* secret = secret_service_encode_dbus_secret(service_, password);
        secret_value_unref(password);
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("Bransel locked test"));
        GVariant* made = call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                              "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, secret));
        if (made == nullptr) return;
        const gchar* path = nullptr;
        // "&o" lends a pointer into the reply, so the path must be copied before the reply is
        // released.
        g_variant_get(made, "(&o)", &path);
        path_ = path;
        g_variant_unref(made);
        // The item goes in before the lock, since storing into a locked collection would first
        // need it unlocked.
        const std::string store = "printf 'kept secret' | secret-tool store --label='locked test item' --collection='" +
                                  path_ + "' service " + service + " account " + account;
        stored_ = std::system(store.c_str()) == 0;
        // The temporary array lives until the end of the full expression, and g_variant_new_objv
        // copies the path before that.
        GVariant* locked = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                g_variant_new("(@ao)", g_variant_new_objv(std::array{path_.c_str()}.data(), 1)));
        if (locked) g_variant_unref(locked);
        locked_ = locked != nullptr;
    }

    // The path is set as soon as the collection exists, so it is deleted even when storing or
    // locking failed. The service goes last because the delete call uses its connection.
    ~LockedCollection() {
        if (!path_.empty()) {
            if (GVariant* deleted = call(path_, "org.freedesktop.Secret.Collection", "Delete", nullptr))
                g_variant_unref(deleted);
        }
        if (service_) g_object_unref(service_);
    }

    bool ready() const { return stored_ && locked_; }

private:
    // Blocks for up to ten seconds and returns null on any D-Bus error, whose details are dropped.
    // The caller owns a non-null reply and must unref it; floating arguments are consumed by the
    // call.
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* arguments) {
        return g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)),
                                           "org.freedesktop.secrets", path.c_str(), interface, method, arguments,
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    }

    SecretService* service_ = nullptr;
    // Empty means that no collection was created and there is nothing to delete.
    std::string path_;
    bool stored_ = false;
    bool locked_ = false;
};

// The item is there, its keyring locked: that is told apart from a missing item and from a failure.
TEST_F(LibsecretStore, AnItemInALockedKeyringReadsAsLocked) {
    LockedCollection collection;
    ASSERT_TRUE(collection.ready());
    auto entry = create_secret_store()->open(LockedCollection::service, LockedCollection::account);
    ASSERT_TRUE(entry) << entry.error();
    // With Unlock::Ask the keyring could put up a password prompt that nobody answers in a test
    // run.
    auto read = (*entry)->read(Unlock::DoNotAsk);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, SecretError::Locked) << read.error().text;
}

}  // namespace
}  // namespace app_lib::platform
