// The system's secret storage: one item named by a service and an account, holding a text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/result.h"

namespace app_lib::platform {

// Why a call failed: the store answered and no such item exists (missing); the item exists in a
// keyring that stays locked, its unlock prompt dismissed or none asked for (locked); anything else.
enum class SecretError { Missing, Locked, Failed };
using SecretFailure = Failure<SecretError>;

// Whether a read may ask the user to unlock a locked keyring (the desktop's prompt; it waits for
// the answer).
enum class Unlock { Ask, DoNotAsk };

template <class T>
using SecretResult = tl::expected<T, SecretFailure>;

// The failure of a read, or of a write, that finds the keyring locked.
inline tl::unexpected<SecretFailure> keyring_locked() {
    return tl::unexpected(SecretFailure{SecretError::Locked, "the keyring is locked and was not unlocked"});
}

// One item of the store. Calls block; they may be made from any thread.
class SecretEntry {
public:
    virtual ~SecretEntry() = default;
    virtual SecretResult<std::string> read(Unlock unlock) = 0;
    // Creates the item or replaces its secret.
    virtual SecretResult<void> write(std::string_view secret) = 0;
    // A missing item fails as Missing.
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
