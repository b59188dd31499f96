/*
 * Computes SHA-256 through libcrypto functions looked up at run time. The first Digest triggers
 * the lookup, and a failure there, at the start or in add() is stored in its state; that is why
 * add() returns nothing and hex() reports the error. hex_of() and of_file() both follow the same
 * order: construct, add, then hex() once.
 */
#include "base/sha256.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/errno_text.h"
#include "base/files.h"
#include "base/shared_library.h"

namespace app_lib::sha256 {

namespace {

// OpenSSL's digest functions, from the library opened at the first digest rather than at the
// program's start.
struct Crypto {
    // The types come from OpenSSL's header, so calls are type-checked although the addresses are
    // found at run time. A new function needs a member here and a line in take_crypto(), or its
    // pointer stays null.
    decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

Status take_crypto(const shared_library::Library& library, Crypto& c) {
    using shared_library::take;
    return shared_library::all_taken({
        take(library, "EVP_MD_CTX_new", c.ctx_new),
        take(library, "EVP_MD_CTX_free", c.ctx_free),
        take(library, "EVP_sha256", c.sha256),
        take(library, "EVP_DigestInit_ex", c.init),
        take(library, "EVP_DigestUpdate", c.update),
        take(library, "EVP_DigestFinal_ex", c.final),
    });
}

const Result<Crypto>& loaded_crypto() { return shared_library::functions(BRANSEL_CRYPTO_LIBRARY, take_crypto); }

// The functions; only called once a digest found the library loaded.
const Crypto& crypto() { return *loaded_crypto(); }

}  // namespace

Status available() {
    if (!loaded_crypto()) {
        return fail(fmt::format("SHA-256 digests cannot be made without {}: {}", BRANSEL_CRYPTO_LIBRARY,
                                loaded_crypto().error()));
    }
    return {};
}

struct Digest::State {
    struct Deleter {
        // unique_ptr calls this only for a non-null context, which can exist only once the library
        // is loaded.
        void operator()(EVP_MD_CTX* ctx) const { crypto().ctx_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> ctx;
    std::string error;  // the first failure, which every later step keeps
};

Digest::Digest() : state_(std::make_unique<State>()) {
    // Without the library there is no function to call, so the constructor stops here and leaves
    // the context null.
    if (Status usable = available(); !usable) {
        state_->error = std::move(usable.error());
        return;
    }
    state_->ctx.reset(crypto().ctx_new());
    if (!state_->ctx || crypto().init(state_->ctx.get(), crypto().sha256(), nullptr) != 1) {
        state_->error = "the SHA-256 digest could not be started";
    }
}

Digest::~Digest() = default;

void Digest::add(std::string_view bytes) {
    // A failed start may have left no context to update.
    if (!state_->error.empty()) return;
    if (crypto().update(state_->ctx.get(), bytes.data(), bytes.size()) != 1) {
        state_->error = "the SHA-256 digest could not take its input";
    }
}

Result<std::string> Digest::hex() {
    if (!state_->error.empty()) return fail(state_->error);
    // The array has room for the largest digest; length becomes the size really written, 32 bytes
    // for SHA-256 and so 64 hex digits.
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (crypto().final(state_->ctx.get(), value, &length) != 1) return fail("the SHA-256 digest could not be finished");
    std::string out;
    // Two digits for each byte, with a leading zero: 10 gives "0a".
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", value[i]);
    return out;
}

Result<std::string> hex_of(std::string_view bytes) {
    Digest digest;
    digest.add(bytes);
    return digest.hex();
}

Result<std::string> of_file(const std::filesystem::path& file, std::uintmax_t limit) {
    auto opened = paths::open_regular_file(file, limit);
    if (!opened) return fail(std::move(opened.error().text));
    Digest digest;
    char buffer[1 << 16];
    for (std::uintmax_t total = 0;;) {
        const ssize_t n = ::read(opened->fd.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_reason(errno));
        if (n == 0) break;
        total += static_cast<std::uintmax_t>(n);
        // Checked before the bytes are hashed; a file of exactly `limit` bytes passes.
        if (total > limit) return fail(fmt::format("file is larger than {} bytes", limit));  // it grew while read
        digest.add({buffer, static_cast<std::size_t>(n)});
    }
    return digest.hex();
}

}  // namespace app_lib::sha256
