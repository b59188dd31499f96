/*
 * Keeps secrets in one map keyed by service and account, and reaches them through entries that
 * open() hands out. Entries hold no secret themselves: two entries for the same pair see each
 * other's writes. The failure settings are looked up on every call, so they also affect entries
 * already open. An entry refers to its store, which must outlive it.
 */
#include "fakes/fake_secret_store.h"

#include <stdexcept>

namespace app_lib::fakes {
namespace {

tl::unexpected<platform::SecretFailure> failed(std::string text) {
    return tl::unexpected(platform::SecretFailure{platform::SecretError::Failed, std::move(text)});
}

tl::unexpected<platform::SecretFailure> no_item() {
    return tl::unexpected(platform::SecretFailure{platform::SecretError::Missing, "no such item"});
}

}  // namespace

class FakeSecretEntry final : public platform::SecretEntry {
public:
    FakeSecretEntry(FakeSecretStore& store, std::string service, std::string account)
        : store_(store), key_(std::move(service), std::move(account)) {}

    platform::SecretResult<std::string> read(platform::Unlock unlock) override {
        std::lock_guard lock(store_.mutex_);
        // Only an existing item reports the lock; a missing one still ends as Missing unless an
        // error is set.
        if (store_.locked && store_.items_.count(key_) != 0) {
            // The prompt is counted, yet the read fails either way.
            if (unlock == platform::Unlock::Ask) ++store_.unlock_prompts;
            return platform::keyring_locked();
        }
        if (store_.read_error) return failed(*store_.read_error);
        if (store_.throw_on_read) throw std::runtime_error("secret store fault");
        auto it = store_.items_.find(key_);
        if (it == store_.items_.end()) return no_item();
        return it->second;
    }
    platform::SecretResult<void> write(std::string_view secret) override {
        std::lock_guard lock(store_.mutex_);
        if (store_.write_error) return failed(*store_.write_error);
        // Unlike read, this refuses new items as well.
        if (store_.locked) {
            return platform::keyring_locked();
        }
        store_.items_[key_] = std::string(secret);
        return {};
    }
    // Does not look at `locked`, so an item can be removed from a locked store.
    platform::SecretResult<void> remove() override {
        std::lock_guard lock(store_.mutex_);
        if (store_.remove_error) return failed(*store_.remove_error);
        if (store_.items_.erase(key_) == 0) return no_item();
        return {};
    }

private:
    FakeSecretStore& store_;
    std::pair<std::string, std::string> key_;
};

Result<std::unique_ptr<platform::SecretEntry>> FakeSecretStore::open(std::string_view service,
                                                                     std::string_view account) {
    std::lock_guard lock(mutex_);
    // Whether the item exists is not checked here; that shows at read or remove.
    if (open_error) return fail(*open_error);
    return std::unique_ptr<platform::SecretEntry>(
        new FakeSecretEntry(*this, std::string(service), std::string(account)));
}

std::optional<std::string> FakeSecretStore::secret(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

// Bypasses `locked` and write_error, and replaces a secret already there.
void FakeSecretStore::put(const std::string& service, const std::string& account, std::string secret) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = std::move(secret);
}

}  // namespace app_lib::fakes
