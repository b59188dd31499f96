// Secret Service backend: items are found by their "service" and "account" attributes.
#include <libsecret/secret.h>

#include "base/build_settings.h"
#include "platform/secret_store.h"

namespace app_lib::platform {
namespace {

// Stores, reads and deletes secrets in the desktop's keyring through libsecret's blocking calls.
// LibsecretStore::open() first checks that the Secret Service can be reached and then makes an
// entry, which holds just the service and account names. The entry's methods pass these two as
// search attributes along with the one shared schema, so the same pair finds the same item in a
// later run. The schema is zeroed at the start because libsecret reads its attributes up to the
// first one without a name, and its flag makes searches ignore the schema name.
SecretSchema make_schema() {
    SecretSchema schema{};
    schema.name = "com.bransel.tts.Secret";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

// Built once, at the first use, and kept for the life of the program, so the pointer given to
// libsecret stays valid.
const SecretSchema& item_schema() {
    static const SecretSchema schema = make_schema();
    return schema;
}

// Takes the GError, giving its message.
std::string take_message(GError* error) {
    std::string message = error && error->message ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    return message;
}

class LibsecretEntry final : public SecretEntry {
public:
    LibsecretEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    SecretResult<std::string> read() override {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_nonpageable_sync(&item_schema(), nullptr, &error, "service",
                                                                service_.c_str(), "account", account_.c_str(), nullptr);
        // The error is tested first, because a null secret alone means only that nothing matched.
        // The flag in SecretError keeps the two apart: true for a missing item, false for a failed
        // call.
        if (error) return tl::unexpected(SecretError{false, take_message(error)});
        if (!secret) return tl::unexpected(SecretError{true, "no matching item in the Secret Service"});
        std::string text(secret);
        // Memory from the nonpageable lookup must go back through libsecret's own free function,
        // not g_free; the text was copied before.
        secret_password_free(secret);
        return text;
    }

    SecretResult<void> write(std::string_view secret) override {
        // libsecret takes C strings, and a string_view need not end in a null character.
        const std::string text(secret);
        // The label is what keyring programs show to the user; lookups go by the attributes.
        const std::string label = std::string(build::product_name) + " (" + service_ + ")";
        GError* error = nullptr;
        // An item with the same attributes is updated, so writing twice leaves one item. The final
        // null ends the variable list of attribute names and values.
        const gboolean stored =
            secret_password_store_sync(&item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                       &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
        if (error) return tl::unexpected(SecretError{false, take_message(error)});
        if (!stored) return tl::unexpected(SecretError{false, "the keyring is locked and was not unlocked"});
        return {};
    }

    SecretResult<void> remove() override {
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(&item_schema(), nullptr, &error, "service",
                                                            service_.c_str(), "account", account_.c_str(), nullptr);
        if (error) return tl::unexpected(SecretError{false, take_message(error)});
        // False without an error means that nothing matched, reported like a missing item in
        // read() so callers can treat it as already gone.
        if (!removed) return tl::unexpected(SecretError{true, "no matching item in the Secret Service"});
        return {};
    }

private:
    std::string service_;
    std::string account_;
};

class LibsecretStore final : public SecretStore {
public:
    Result<std::unique_ptr<SecretEntry>> open(std::string_view service, std::string_view account) override {
        GError* error = nullptr;
        // Connecting here makes an absent service show up when the entry is opened, not at its
        // first read. Only the outcome matters: the reference is dropped at once, and the entry's
        // calls find the service themselves.
        SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!connection) return fail(take_message(error));
        g_object_unref(connection);
        return std::unique_ptr<SecretEntry>(new LibsecretEntry(std::string(service), std::string(account)));
    }
};

}  // namespace

std::unique_ptr<SecretStore> create_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace app_lib::platform
