// In-memory secret store; each operation can be made to fail like an unreachable service.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace app_lib::fakes {

class FakeSecretStore final : public platform::SecretStore {
public:
    Result<std::unique_ptr<platform::SecretEntry>> open(std::string_view service, std::string_view account) override;

    // The stored secret of (service, account), if any.
    std::optional<std::string> secret(const std::string& service, const std::string& account) const;
    void put(const std::string& service, const std::string& account, std::string secret);

    // When set, the operation fails with this text (as Failed, not Missing).
    std::optional<std::string> open_error, read_error, write_error, remove_error;
    // When set, reading throws, as a fault below the store would.
    bool throw_on_read = false;
    // A locked keyring whose unlock prompt is dismissed: items exist but reads and writes fail.
    bool locked = false;
    // The unlocks reads asked for.
    int unlock_prompts = 0;

private:
    friend class FakeSecretEntry;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace app_lib::fakes
