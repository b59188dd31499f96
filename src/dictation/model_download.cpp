/*
 * Fetches a speech model's archive and installs it, telling listeners how far it has come. The
 * steps run strictly in order on the calling thread, and the first that fails returns its error
 * and ends the progress events. A slot taken at the start covers them all, because the part file,
 * the archive and the staging directory have fixed names that two downloads would share.
 */
#include "dictation/model_download.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/dirs.h"
#include "base/download.h"
#include "base/unpack.h"
#include "dictation/model_files.h"
#include "dictation/transcribe.h"

namespace app_lib::dictation::transcribe {

namespace {

// Scales to 95 to leave room for the later steps: 243'500'000 of 487'000'000 bytes gives 47.5, cut
// to 47. The cap matters when more arrives than `total` foretold.
std::uint32_t percent_of(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 95;
    const double percent = static_cast<double>(received) / static_cast<double>(total) * 95.0;
    return static_cast<std::uint32_t>(std::min(percent, 95.0));
}

void send_progress(events::Emitter& emitter, std::uint32_t percent) {
    emitter.emit(events::Event::ModelDownloadProgress, json::Json(percent));
}

// Receives the archive into `part`, sending progress per received piece.
Status receive(const std::string& url, const ModelInfo& info, const DownloadOptions& options, const fs::path& part,
               events::Emitter& emitter) {
    download::Transfer transfer;
    transfer.url = url;
    transfer.connect_timeout = options.connect_timeout;
    transfer.stall_timeout = options.stall_timeout;
    transfer.on_progress = [&](std::uint64_t so_far, std::optional<std::uint64_t> announced) {
        // Without an announced length the model's own size_bytes serves as the total, which need
        // not match the archive exactly.
        send_progress(emitter, percent_of(so_far, announced.value_or(info.size_bytes)));
    };
    return download::receive_file(transfer, part);
}

// Directories and regular files keep their place; links and the like are left out.
std::optional<fs::path> model_file_rule(const unpack::Entry& entry) {
    if (entry.type == unpack::EntryType::Directory || entry.type == unpack::EntryType::File) {
        return fs::path(entry.path);
    }
    return std::nullopt;
}

// Unpacks into a staging directory beside the model and moves the result into place once the
// model in it is complete. The archive is removed after a successful unpacking.
Status install(const fs::path& archive_file, const fs::path& dir, const ModelInfo& info) {
    unpack::UnpackRequest request;
    request.archive_file = archive_file;
    request.compression = unpack::Compression::Bzip2;
    request.staging_dir = dir / (".staging-" + info.dir_name);
    request.rule = model_file_rule;
    request.log_target = kTranscribeLog;
    return unpack::unpack_into_place(request, dir, [&](const fs::path& staging) -> Status {
        // Removed ahead of the check below, so an archive that lacks tokens.txt does not stay
        // behind either.
        download::remove_archive(archive_file, kTranscribeLog, "Failed to clean up model archive: ");
        std::error_code ec;
        // model_exists looks for the same file, so a model without it would not count as
        // installed. A lookup that fails with an error reads as missing.
        if (!fs::exists(staging / info.dir_name / "tokens.txt", ec)) {
            return fail("Model extraction incomplete: tokens.txt missing");
        }
        return {};
    });
}

}  // namespace

Status download_model(const fs::path& models_dir, std::string_view model_id, events::Emitter& emitter,
                      const DownloadOptions& options) {
    const ModelInfo info = model_info(model_id);
    const fs::path dir = sherpa_dir(models_dir);
    // Lives until the function returns, so it also covers the unpacking. model_info gives the same
    // model for every id, so calls with different ids below one models_dir compete for the same
    // slot.
    const download::Slot slot(dir / info.archive_name);
    if (!slot.held()) return fail("A download of this model is already in progress");

    if (Status made = paths::ensure_private_dir(dir); !made) {
        return fail(fmt::format("Failed to create models dir: {}", made.error()));
    }
    const fs::path part = dir / (info.archive_name + ".part");
    const std::string& url = options.url.empty() ? info.download_url : options.url;
    if (Status received = receive(url, info, options, part, emitter); !received) return received;

    // The archive gets its final name only once it has been received whole; until then it is the
    // ".part" file.
    const fs::path archive_file = dir / info.archive_name;
    if (Status renamed = download::rename_into_place(part, archive_file, "Failed to finalize download: "); !renamed) {
        return renamed;
    }
    send_progress(emitter, 96);

    if (Status installed = install(archive_file, dir, info); !installed) return installed;
    // Sent only after the model is in place; the unpacking sends nothing between 96 and 100.
    send_progress(emitter, 100);
    return {};
}

}  // namespace app_lib::dictation::transcribe
