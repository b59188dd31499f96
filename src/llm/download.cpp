// Downloads of the llama-server release archive and of the model, and the archive's unpacking.
#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/build_settings.h"
#include "base/dirs.h"
#include "base/download.h"
#include "base/files.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "base/unpack.h"
#include "llm/llm.h"
#include "llm/log_targets.h"

namespace app_lib::llm {
namespace {

namespace fs = std::filesystem;

// The two assumed sizes matter only when the server announces no length. They affect the
// percentages shown, not how much is received.
constexpr std::uint64_t assumed_archive_bytes = 15'000'000;
constexpr std::uint64_t assumed_model_bytes = 2'100'000'000;
std::string engine_missing() {
    return "Smart Cleanup needs the llama-server program: install llama.cpp so that the llama-server command is "
           "found on your PATH (the section on Smart Cleanup in " +
           paths::path_text(paths::readme_path()) + " says how), then try again.";
}
constexpr std::string_view model_hub_path =
    "/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q4_k_m.gguf";

void send_progress(events::Emitter& events, std::uint32_t percent) {
    events.emit(events::Event::LlmDownloadProgress, json::Json(percent));
}

// Rounds down and stops at `scale`: with a total of 15,000,000 and scale 90, 7,500,000 bytes give
// 45, and 20,000,000 would give 120 but yield 90. `total` must not be zero; receive() sees to
// that.
std::uint32_t percent_of(std::uint64_t received, std::uint64_t total, double scale) {
    const double percent = static_cast<double>(received) / static_cast<double>(total) * scale;
    return static_cast<std::uint32_t>(std::min(percent, scale));
}

// Streams `url` into `file`, sending percentages up to `scale` of the announced (or assumed)
// length; `digest`, when given, sees every byte.
Status receive(const std::string& url, const DownloadConfig& config, const fs::path& file, events::Emitter& events,
               std::uint64_t assumed_total, double scale, sha256::Digest* digest = nullptr) {
    download::Transfer transfer;
    transfer.url = url;
    transfer.connect_timeout = config.connect_timeout;
    transfer.stall_timeout = config.stall_timeout;
    transfer.on_progress = [&](std::uint64_t so_far, std::optional<std::uint64_t> announced) {
        // An announced length of 0 is treated like none, which keeps the division in percent_of()
        // away from zero.
        const std::uint64_t total = announced.value_or(0) > 0 ? *announced : assumed_total;
        send_progress(events, percent_of(so_far, total, scale));
    };
    if (digest) transfer.on_piece = [digest](std::string_view piece) { digest->add(piece); };
    return download::receive_file(transfer, file);
}

Status create_llm_dir() {
    if (auto made = paths::ensure_private_dir(llm_dir()); !made) {
        return fail(fmt::format("Failed to create LLM dir: {}", made.error()));
    }
    return {};
}

// Upper and lower case digits both pass, matching the comparison in download_binary(). The
// unsigned char matters because isxdigit() is undefined for negative values.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// "….so", optionally followed by numeric version groups: "libllama.so.0.0.8429".
bool is_shared_library(std::string_view name) {
    // For "libllama.so.0.0.8429" the rest is ".0.0.8429", and each round takes off a dot and its
    // digits until nothing is left. "libx.so.1a" fails because "a" is no dot, and "libx.so."
    // because no digit follows.
    const auto so = name.rfind(".so");
    if (so == std::string_view::npos) return false;
    std::string_view rest = name.substr(so + 3);
    while (!rest.empty()) {
        if (rest.front() != '.') return false;
        rest.remove_prefix(1);
        // When only digits remain the search gives npos, which the minimum turns into the length
        // of the rest.
        const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
        if (digits == 0) return false;
        rest.remove_prefix(digits);
    }
    return true;
}

// Deletes the other .gguf entries in the directory. A partial download ends in ".tmp" and is not
// matched. A file that cannot be removed is passed over, and an error while listing ends the loop
// quietly.
void remove_other_models(const fs::path& dir) {
    const std::string keep = model_path().filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".gguf") || name == keep) continue;
        log::info(kLlmLog, "Removing old model file: {}", name);
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// Without an archive digest nothing is downloaded: the llama-server on PATH is linked into the
// llm directory (replacing the name atomically) and runs from where it is installed.
Status link_system_server(events::Emitter& events) {
    const auto system = system_server();
    if (!system) {
        log::info(kLlmLog, "No llama-server on PATH; a build with LLAMA_SERVER_ARCHIVE_SHA256 downloads one");
        return fail(engine_missing());
    }
    std::error_code ec;
    // The link needs an absolute target: a relative one would be resolved from the llm directory,
    // not from the working directory.
    const fs::path target = fs::absolute(*system, ec);
    const fs::path link = llm_dir() / "llama-server.link";
    // A link left by an interrupted run would make create_symlink() fail. Removing a name that
    // does not exist is no error.
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
    // The link is made under a second name and then renamed, so the final name goes straight from
    // old to new. This also replaces a link whose program is gone.
    if (!ec) fs::rename(link, binary_path(), ec);
    if (ec) {
        fs::remove(link, ec);
        return fail(fmt::format("Failed to use {}: {}", paths::path_text(target), ec.message()));
    }
    log::info(kLlmLog, "Using the llama-server installed at {}", paths::path_text(target));
    send_progress(events, 100);
    return {};
}

}  // namespace

std::optional<fs::path> system_server() { return process::find_on_path("llama-server"); }

// The two timeouts are not build settings; they keep the struct's defaults of 15 and 60 seconds.
DownloadConfig default_download_config() {
    DownloadConfig config;
    config.release_base = build::llama_server_release_base;
    config.release_tag = build::llama_server_release_tag;
    config.platform = build::llama_server_platform;
    config.model_hub_base = build::llm_model_hub_base;
    config.archive_sha256 = build::llama_server_archive_sha256;
    return config;
}

// The tag occurs twice, as folder and in the file name: tag "b8429" and platform "bin-ubuntu-x64"
// give ".../b8429/llama-b8429-bin-ubuntu-x64.tar.gz".
std::string llama_server_url(const DownloadConfig& config) {
    return fmt::format("{}/{}/llama-{}-{}.tar.gz", config.release_base, config.release_tag, config.release_tag,
                       config.platform);
}

std::string model_url(const DownloadConfig& config) { return config.model_hub_base + std::string(model_hub_path); }

// Expects a bare name: "bin/llama-server" does not match. "libggml.so.0" does, while "llama-cli"
// does not.
bool is_wanted_binary(std::string_view name) {
    return name == "llama-server" || name.ends_with(".dylib") || is_shared_library(name);
}

// Two callbacks share `found`: the rule picks entries and notes the server program, and the last
// step refuses the staged result when it was not seen.
Status extract_binary_archive(const fs::path& archive, const fs::path& dest) {
    bool found = false;
    unpack::UnpackRequest request;
    request.archive_file = archive;
    request.compression = unpack::Compression::Gzip;
    request.staging_dir = dest / ".staging-llama-server";
    request.flatten_link_targets = true;
    request.log_target = kLlmLog;
    request.rule = [&found](const unpack::Entry& entry) -> std::optional<fs::path> {
        // Only the last path component is used, so "build/bin/llama-server" lands as
        // "llama-server" and folders in the archive cannot steer where a file goes. Entries with
        // the same bare name therefore share one destination.
        const std::string name = fs::path(entry.path).filename().string();
        if (name.empty() || name.find("..") != std::string::npos || !is_wanted_binary(name)) return std::nullopt;
        if (entry.type == unpack::EntryType::Symlink) {
            // A link's target is reduced to its bare name as well, in line with
            // flatten_link_targets; a target without a usable name drops the link.
            const std::string target = fs::path(entry.link_target).filename().string();
            if (target.empty() || target.find("..") != std::string::npos) return std::nullopt;
        } else if (entry.type != unpack::EntryType::File) {
            return std::nullopt;
        }
        // A symbolic link called "llama-server" does not count, since it may point to something
        // that was not unpacked.
        if (entry.type == unpack::EntryType::File && name == "llama-server") found = true;
        return fs::path(name);
    };
    return unpack::unpack_into_place(request, dest, [&found](const fs::path& staging) -> Status {
        if (!found) return fail("llama-server binary not found in archive");
        std::error_code ec;
        // The server has to be executable whatever mode the archive gave it. A failure to set the
        // mode is not reported here.
        fs::permissions(staging / "llama-server", static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
        return {};
    });
}

// The order is download to a temporary name, rename, compare the digest, unpack, remove the
// archive. A server already present ends the call early with success and without progress events.
Status download_binary(events::Emitter& events, const DownloadConfig& config) {
    if (Status made = create_llm_dir(); !made) return made;
    if (binary_exists()) return {};
    // An empty digest, or one that is not 64 hex digits, leads to the installed program instead,
    // so no archive is fetched that could not be compared.
    if (!is_sha256_hex(config.archive_sha256)) return link_system_server(events);
    const fs::path dir = llm_dir();
    const fs::path archive = dir / "llama-server.tar.gz";
    // Lives until the function returns, so it covers the unpacking as well as the transfer.
    const download::Slot slot(archive);
    if (!slot.held()) return fail("A llama-server download is already running");
    const fs::path temporary = dir / "llama-server.tar.gz.tmp";
    // Fed while the bytes arrive, so the archive is not read a second time. Scale 90 leaves the
    // last tenth of the progress for checking and unpacking.
    sha256::Digest archive_digest;
    if (Status received =
            receive(llama_server_url(config), config, temporary, events, assumed_archive_bytes, 90, &archive_digest);
        !received) {
        return received;
    }
    // The final name says only that the transfer is complete; the digest is compared afterwards,
    // and unpacking waits for that.
    if (Status renamed = download::rename_into_place(temporary, archive, "Failed to finalize download: "); !renamed) {
        return renamed;
    }
    const auto digest = archive_digest.hex();
    if (!digest) {
        return fail(fmt::format("The downloaded llama-server archive could not be checked ({}); it was not unpacked",
                                digest.error()));
    }
    if (!unicode::equal_ignoring_ascii_case(*digest, config.archive_sha256)) {
        return fail(
            fmt::format("The downloaded llama-server archive does not have the expected SHA-256 digest "
                        "(expected {}, got {}); it was not unpacked",
                        config.archive_sha256, *digest));
    }
    send_progress(events, 95);
    if (Status extracted = extract_binary_archive(archive, dir); !extracted) return extracted;
    // The server is in place by now, so the outcome of this removal does not change the result.
    download::remove_archive(archive, kLlmLog, "Failed to clean up LLM archive: ");
    send_progress(events, 100);
    return {};
}

Status download_model(events::Emitter& events, const DownloadConfig& config) {
    if (Status made = create_llm_dir(); !made) return made;
    if (model_exists()) return {};
    const download::Slot slot(model_path());
    if (!slot.held()) return fail("A language-model download is already running");

    const fs::path dir = llm_dir();
    // Comes after the slot check, so a refused second call deletes nothing, and before the
    // transfer, so the old model's space is free by then. If the transfer then fails, the old
    // model is gone all the same.
    remove_other_models(dir);
    // The partial file has a name of its own, so model_path() does not name an incomplete model;
    // the rename at the end puts it there.
    const fs::path temporary = dir / (model_path().filename().string() + ".tmp");
    if (Status received = receive(model_url(config), config, temporary, events, assumed_model_bytes, 100); !received) {
        return received;
    }
    return download::rename_into_place(temporary, model_path(), "Failed to finalize model download: ");
}

}  // namespace app_lib::llm
