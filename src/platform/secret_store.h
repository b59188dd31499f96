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
    // True when the item exists in a keyring that stays locked (its unlock prompt was dismissed,
    // or none was asked for).
    bool locked = false;
};

// The message of a `locked` error, also when a write finds the keyring locked.
inline constexpr std::string_view keyring_locked_message = "the keyring is locked and was not unlocked";

// Whether a read may ask the user to unlock a locked keyring (the desktop's prompt; it waits for
// the answer).
enum class Unlock { Ask, DoNotAsk };

template <class T>
using SecretResult = tl::expected<T, SecretError>;

// One item of the store. Calls block; they may be made from any thread.
class SecretEntry {
public:
    virtual ~SecretEntry() = default;
    virtual SecretResult<std::string> read(Unlock unlock) = 0;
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
