// Secret Service backend: items are found by their "service" and "account" attributes.
#include <libsecret/secret.h>

#include "base/build_settings.h"
#include "platform/secret_store.h"

namespace app_lib::platform {
namespace {

// Value-initialising the struct zeroes the attribute entries after "account", and libsecret takes
// the first null name as the end of the list.
SecretSchema make_schema() {
    SecretSchema schema{};
    schema.name = "com.bransel.tts.Secret";
    // Matching goes by the two attributes alone, so an item stored under another schema name is
    // found too.
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

// Built once, on first use. C++ makes that initialisation thread-safe, which matters because
// entries may be used from any thread.
const SecretSchema& item_schema() {
    static const SecretSchema schema = make_schema();
    return schema;
}

// Takes the GError, giving its message.
std::string take_message(GError* error) {
    // The message is copied before the GError that owns it is freed.
    std::string message = error && error->message ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    return message;
}

tl::unexpected<SecretFailure> secret_failed(std::string text) {
    return tl::unexpected(SecretFailure{SecretError::Failed, std::move(text)});
}

tl::unexpected<SecretFailure> no_item() {
    return tl::unexpected(SecretFailure{SecretError::Missing, "no matching item in the Secret Service"});
}

class LibsecretEntry final : public SecretEntry {
public:
    LibsecretEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    // Searches for the item instead of asking for its password directly, because only the item
    // itself can tell "locked" from "missing". Without SECRET_SEARCH_ALL the search gives at most
    // one match.
    SecretResult<std::string> read(Unlock unlock) override {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service) return secret_failed(take_message(error));
        GHashTable* attributes =
            secret_attributes_build(&item_schema(), "service", service_.c_str(), "account", account_.c_str(), nullptr);
        // With DoNotAsk a locked item still comes back, but without its secret, and secret_of()
        // reports it as Locked.
        const int flags = SECRET_SEARCH_LOAD_SECRETS | (unlock == Unlock::Ask ? SECRET_SEARCH_UNLOCK : 0);
        GList* items = secret_service_search_sync(service, &item_schema(), attributes,
                                                  static_cast<SecretSearchFlags>(flags), nullptr, &error);
        // Released before the error test, so neither exit leaks them.
        g_hash_table_unref(attributes);
        g_object_unref(service);
        // The error decides, not the list: a null list without an error just means nothing
        // matched.
        if (error) return secret_failed(take_message(error));
        // secret_of() copies the text, so the result outlives the items freed next.
        SecretResult<std::string> found = secret_of(items ? SECRET_ITEM(items->data) : nullptr);
        g_list_free_full(items, g_object_unref);
        return found;
    }

    SecretResult<void> write(std::string_view secret) override {
        // A string_view need not end in a null character, which the C call requires.
        const std::string text(secret);
        const std::string label = std::string(build::product_name) + " (" + service_ + ")";
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(&item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                       &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
        if (error) return secret_failed(take_message(error));
        // Not stored, yet no error: this is reported as a keyring left locked.
        if (!stored) return keyring_locked();
        return {};
    }

    SecretResult<void> remove() override {
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(&item_schema(), nullptr, &error, "service",
                                                            service_.c_str(), "account", account_.c_str(), nullptr);
        if (error) return secret_failed(take_message(error));
        // False without an error means nothing was cleared.
        if (!removed) return no_item();
        return {};
    }

private:
    // A locked item (its keyring not unlocked) is told apart from a missing one.
    static SecretResult<std::string> secret_of(SecretItem* item) {
        if (item == nullptr) return no_item();
        // Tested before the secret is fetched; otherwise a locked item, having no loaded secret,
        // would end as Failed.
        if (secret_item_get_locked(item)) {
            return keyring_locked();
        }
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) return secret_failed("the item's secret could not be loaded");
        // The text belongs to `value`, so it is copied before the unref; it is null when the
        // secret is not text.
        const gchar* text = secret_value_get_text(value);
        SecretResult<std::string> secret =
            text ? SecretResult<std::string>(std::string(text)) : secret_failed("the item's secret is not text");
        secret_value_unref(value);
        return secret;
    }

    std::string service_;
    std::string account_;
};

class LibsecretStore final : public SecretStore {
public:
    // Connects only to prove the service can be reached, then drops its reference: each entry call
    // gets the service for itself. No session is opened, as no secret is transferred here.
    Result<std::unique_ptr<SecretEntry>> open(std::string_view service, std::string_view account) override {
        GError* error = nullptr;
        SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!connection) return fail(take_message(error));
        g_object_unref(connection);
        return std::unique_ptr<SecretEntry>(new LibsecretEntry(std::string(service), std::string(account)));
    }
};

}  // namespace

// Contacts nothing yet; open() is the first to reach the service.
std::unique_ptr<SecretStore> create_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace app_lib::platform
