// The system's secret storage: one item named by a service and an account, holding a text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/result.h"

namespace app_lib::platform {

struct SecretError {
    // True when the store answered and no such item exists.
    bool missing = false;
    std::string message;
};

template <class T>
using SecretResult = tl::expected<T, SecretError>;

// One item of the store. Calls block; they may be made from any thread.
class SecretEntry {
public:
    virtual ~SecretEntry() = default;
    virtual SecretResult<std::string> read() = 0;
    // Creates the item or replaces its secret.
    virtual SecretResult<void> write(std::string_view secret) = 0;
    // A missing item is reported as `missing`.
    virtual SecretResult<void> remove() = 0;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Fails (with the store's reason) when the store cannot be reached.
    virtual Result<std::unique_ptr<SecretEntry>> open(std::string_view service, std::string_view account) = 0;
};

// The platform's store: the Secret Service through libsecret.
std::unique_ptr<SecretStore> create_secret_store();

}  // namespace app_lib::platform
