#include "base/sha256.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/errno_text.h"
#include "base/files.h"

namespace app_lib::sha256 {

struct Digest::State {
    struct Deleter {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> ctx{EVP_MD_CTX_new()};
};

Digest::Digest() : state_(std::make_unique<State>()) {
    if (state_->ctx) EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
}

Digest::~Digest() = default;

void Digest::add(std::string_view bytes) {
    if (state_->ctx) EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

std::string Digest::hex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!state_->ctx || EVP_DigestFinal_ex(state_->ctx.get(), value, &length) != 1) return "";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", value[i]);
    return out;
}

std::string hex_of(std::string_view bytes) {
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_reason(errno));
        if (n == 0) break;
        total += static_cast<std::uintmax_t>(n);
        if (total > limit) return fail(fmt::format("file is larger than {} bytes", limit));  // it grew while read
        digest.add({buffer, static_cast<std::size_t>(n)});
    }
    std::string hex = digest.hex();
    if (hex.empty()) return fail("the digest could not be made");
    return hex;
}

}  // namespace app_lib::sha256
