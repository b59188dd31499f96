/*
 * Unpacks a compressed tar archive into a staging directory and moves the result into the target.
 * Data is pulled through: libarchive asks read_callback() for bytes, and the Decompressor reads
 * and inflates the next piece of the file. unpack_archive() goes through the headers and applies
 * the entry limit, the path checks, the request's rule and the size limits before place_entry()
 * writes anything for an entry. unpack_into_place() sets the order of the whole: clear staging,
 * unpack, check, move, and clear staging again on failure.
 */
#include "base/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errno_text.h"
#include "base/files.h"
#include "base/log.h"
#include "base/shared_library.h"
#include "base/unique_fd.h"

namespace app_lib::unpack {

namespace {

constexpr std::size_t buffer_size = 256 * 1024;

// A decompressor over the archive file, read by libarchive as a plain tar stream.
// Concatenated streams (parallel compressors write them) are read one after the other.
class Decompressor {
public:
    Decompressor(UniqueFd fd, Compression compression) : fd_(std::move(fd)), compression_(compression) {}
    // Frees the stream's state when reading stopped midway; between streams it does nothing.
    ~Decompressor() { end_stream(); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Decompressed bytes in `out`; 0 at the end; an error text on failure.
    Result<std::size_t> read(const char** out) {
        *out = output_.data();
        // Repeats until a step yields bytes, because a step may consume input, such as a header,
        // without output, and a returned 0 would tell libarchive that the data has ended.
        while (!finished_) {
            if (avail_in() == 0 && !input_done_) {
                if (auto filled = fill(); !filled) return fail(filled.error());
            }
            // Reached for an empty file, or when a stream ended just as the buffer ran out and the
            // next fill() found the end of the file.
            if (avail_in() == 0 && input_done_ && !started_) return std::size_t{0};
            if (!started_) {
                if (auto begun = begin_stream(); !begun) return fail(begun.error());
            }
            Result<Step> step = inflate_some();
            if (!step) return fail(step.error());
            // Each step writes from the start of the buffer, so the space used up is exactly what
            // this step produced.
            const std::size_t produced = output_.size() - avail_out();
            if (*step == Step::StreamEnd) {
                // Input left over after the end belongs to the next stream, which a later round
                // starts with fresh state.
                end_stream();
                if (avail_in() == 0 && input_done_) finished_ = true;
            } else if (produced == 0 && avail_in() == 0 && input_done_) {
                // No output, no input left and no end marker: the file was cut short. Bytes still
                // produced are returned first, and the error follows on a later call.
                return fail("unexpected end of compressed data");
            }
            // The bytes stay valid only until the next read(), which overwrites the buffer.
            if (produced > 0) return produced;
        }
        return std::size_t{0};
    }

private:
    Status fill() {
        const ssize_t n = ::read(fd_.get(), input_.data(), input_.size());
        if (n < 0) return fail(system_reason(errno));
        if (n == 0) input_done_ = true;
        // fill() is called only once the input is used up, so starting again at the front loses
        // nothing.
        next_in_ = input_.data();
        left_in_ = static_cast<std::size_t>(n);
        return {};
    }

    std::size_t avail_in() const { return left_in_; }
    std::size_t avail_out() const { return left_out_; }

    Status begin_stream() {
        int rc = 0;
        if (compression_ == Compression::Bzip2) {
            // Zeroed allocator fields make the library use its default allocator; clearing also
            // drops what the previous stream left behind.
            bz_ = {};
            rc = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK ? 0 : -1;
        } else {
            z_ = {};
            // 15 allows the largest window, 2^15 bytes, and the added 16 makes zlib expect a gzip
            // header instead of its own.
            rc = inflateInit2(&z_, 15 + 16) == Z_OK ? 0 : -1;
        }
        if (rc != 0) return fail("cannot start the decompressor");
        started_ = true;
        return {};
    }

    void end_stream() {
        if (!started_) return;
        if (compression_ == Compression::Bzip2)
            BZ2_bzDecompressEnd(&bz_);
        else
            inflateEnd(&z_);
        started_ = false;
    }

    enum class Step { More, StreamEnd };

    // Decompresses into the output buffer, up to the end of one compressed stream.
    Result<Step> inflate_some() {
        left_out_ = output_.size();
        if (compression_ == Compression::Bzip2) {
            // The position lives in this class and is copied in and out around each call, so
            // read() works the same for both formats. The narrowing casts lose nothing, as a
            // buffer holds at most 262144 bytes.
            bz_.next_in = next_in_;
            bz_.avail_in = static_cast<unsigned>(left_in_);
            bz_.next_out = output_.data();
            bz_.avail_out = static_cast<unsigned>(left_out_);
            const int rc = BZ2_bzDecompress(&bz_);
            next_in_ = bz_.next_in, left_in_ = bz_.avail_in, left_out_ = bz_.avail_out;
            if (rc == BZ_STREAM_END) return Step::StreamEnd;
            if (rc != BZ_OK) return fail(fmt::format("bzip2 data error ({})", rc));
            return Step::More;
        }
        z_.next_in = reinterpret_cast<Bytef*>(next_in_);
        z_.avail_in = static_cast<uInt>(left_in_);
        z_.next_out = reinterpret_cast<Bytef*>(output_.data());
        z_.avail_out = static_cast<uInt>(left_out_);
        const int rc = inflate(&z_, Z_NO_FLUSH);
        next_in_ = reinterpret_cast<char*>(z_.next_in), left_in_ = z_.avail_in, left_out_ = z_.avail_out;
        if (rc == Z_STREAM_END) return Step::StreamEnd;
        // Z_BUF_ERROR only says that no progress was possible with the buffers as they are; read()
        // then fetches more input or reports the early end.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return fail(fmt::format("gzip data error: {}", z_.msg ? z_.msg : std::to_string(rc)));
        }
        return Step::More;
    }

    UniqueFd fd_;
    Compression compression_;
    std::array<char, buffer_size> input_{};
    std::array<char, buffer_size> output_{};
    char* next_in_ = nullptr;
    std::size_t left_in_ = 0;
    std::size_t left_out_ = 0;
    bool input_done_ = false;
    bool started_ = false;
    bool finished_ = false;
    bz_stream bz_{};
    z_stream z_{};
};

// libarchive's functions, from the library opened at the first unpack rather than at the program's
// start.
struct Libarchive {
    // A new libarchive call needs a member here and a line in take_libarchive(), or its pointer
    // stays null.
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_read_support_format_tar) support_format_tar = nullptr;
    decltype(&archive_read_open) read_open = nullptr;
    decltype(&archive_read_next_header) read_next_header = nullptr;
    decltype(&archive_read_data_block) read_data_block = nullptr;
    decltype(&archive_set_error) set_error = nullptr;
    decltype(&archive_error_string) error_string = nullptr;
    decltype(&archive_entry_pathname) entry_pathname = nullptr;
    decltype(&archive_entry_filetype) entry_filetype = nullptr;
    decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&archive_entry_symlink) entry_symlink = nullptr;
    decltype(&archive_entry_size) entry_size = nullptr;
};

Status take_libarchive(const shared_library::Library& library, Libarchive& l) {
    using shared_library::take;
    // One missing name fails the whole load, so after a success every member is set.
    return shared_library::all_taken({
        take(library, "archive_read_new", l.read_new),
        take(library, "archive_read_free", l.read_free),
        take(library, "archive_read_support_format_tar", l.support_format_tar),
        take(library, "archive_read_open", l.read_open),
        take(library, "archive_read_next_header", l.read_next_header),
        take(library, "archive_read_data_block", l.read_data_block),
        take(library, "archive_set_error", l.set_error),
        take(library, "archive_error_string", l.error_string),
        take(library, "archive_entry_pathname", l.entry_pathname),
        take(library, "archive_entry_filetype", l.entry_filetype),
        take(library, "archive_entry_hardlink", l.entry_hardlink),
        take(library, "archive_entry_symlink", l.entry_symlink),
        take(library, "archive_entry_size", l.entry_size),
    });
}

const Result<Libarchive>& loaded_libarchive() {
    return shared_library::functions(BRANSEL_ARCHIVE_LIBRARY, take_libarchive);
}

// The functions; only called once an unpack found the library loaded.
const Libarchive& libarchive() { return *loaded_libarchive(); }

la_ssize_t read_callback(struct archive* a, void* user, const void** buffer) {
    // `user` is the Decompressor given to read_open(). libarchive gets a pointer into its output
    // buffer, not a copy; 0 means the end and -1 a failure.
    auto* source = static_cast<Decompressor*>(user);
    const char* out = nullptr;
    Result<std::size_t> n = source->read(&out);
    if (!n) {
        // Stored in the archive object, where archive_error() finds it later. The "%s" keeps a per
        // cent sign in the text from being read as a format.
        libarchive().set_error(a, EIO, "%s", n.error().c_str());
        return -1;
    }
    *buffer = out;
    return static_cast<la_ssize_t>(*n);
}

struct ArchiveCloser {
    void operator()(struct archive* a) const { libarchive().read_free(a); }
};

std::string archive_error(struct archive* a) {
    // libarchive returns null when no error text has been set.
    const char* text = libarchive().error_string(a);
    return text ? text : "unknown error";
}

// The target a link entry is created with.
fs::path link_target(const UnpackRequest& request, const Entry& entry) {
    // Flattened, "../lib/libx.so.1" becomes "libx.so.1". The check and the creation both take the
    // target from here, so they judge and create the same one.
    return request.flatten_link_targets ? fs::path(entry.link_target).filename() : fs::path(entry.link_target);
}

// Whether the link at `link` (relative to the staging directory) with `target` names something
// inside it. ".." may only lead the target and climb the link's own directories, and those must be
// real directories (created here when missing), so no other link can carry it outside; the rest of
// the target descends, through links that were checked the same way.
bool link_stays_inside(const fs::path& staging_dir, const fs::path& link, const fs::path& target) {
    if (target.empty() || target.is_absolute()) return false;
    std::size_t ups = 0;
    bool descending = false;
    for (const fs::path& part : target) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            descending = true;
        } else if (descending) {
            // A ".." after a name, as in "a/../b", is refused: if "a" is a link, the ".." climbs
            // from wherever it leads, which counting parts cannot tell.
            return false;
        } else {
            ++ups;
        }
    }
    if (ups == 0) return true;
    std::vector<fs::path> parents;
    for (const fs::path& part : link.parent_path()) {
        if (!part.empty() && part != ".") parents.push_back(part);
    }
    // The link "lib/a/current" has two parents, so "../../x" ends at the staging directory and may
    // pass, while "../../../x" climbs three levels and is refused.
    if (ups > parents.size()) return false;
    std::error_code ec;
    // The error is not looked at, because the loop below refuses the link if a directory is still
    // missing.
    fs::create_directories(staging_dir / link.parent_path(), ec);
    fs::path dir = staging_dir;
    for (const fs::path& part : parents) {
        dir /= part;
        // symlink_status does not follow links, so a link to a directory fails this test.
        if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) return false;
    }
    return true;
}

Status copy_entry_data(struct archive* a, const fs::path& destination, const std::string& name) {
    // O_NOFOLLOW makes the open fail if an earlier entry left a symbolic link at this name,
    // instead of writing through it. The mode is 0666 less the umask; the archive's permission
    // bits are not applied.
    const UniqueFd fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return fail(fmt::format("Failed to create {}: {}", name, system_reason(errno)));
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int rc = libarchive().read_data_block(a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        // libarchive's codes fall with severity, so warnings pass here and only real failures stop
        // the extraction.
        if (rc < ARCHIVE_WARN) {
            return fail(fmt::format("Failed to extract {}: {}", name, archive_error(a)));
        }
        // Each block has its own offset; the holes of a sparse file are skipped and read back as
        // zeros.
        if (::lseek(fd.get(), offset, SEEK_SET) < 0) {
            return fail(fmt::format("Failed to extract {}: {}", name, system_reason(errno)));
        }
        if (auto written = paths::write_all(fd.get(), {static_cast<const char*>(block), size}); !written) {
            return fail(fmt::format("Failed to extract {}: {}", name, written.error()));
        }
    }
}

Entry describe(struct archive_entry* e, std::string path) {
    Entry entry;
    entry.path = std::move(path);
    const mode_t type = libarchive().entry_filetype(e);
    // Tested before the type, since a hard link's header may also say regular file. As Other it is
    // left out.
    if (libarchive().entry_hardlink(e))
        entry.type = EntryType::Other;
    else if (type == AE_IFDIR)
        entry.type = EntryType::Directory;
    else if (type == AE_IFREG)
        entry.type = EntryType::File;
    else if (type == AE_IFLNK)
        entry.type = EntryType::Symlink;
    if (const char* target = libarchive().entry_symlink(e)) entry.link_target = target;
    return entry;
}

// The "._NAME" entry an archive made on macOS carries beside NAME: its AppleDouble metadata.
bool is_apple_double(const fs::path& path) { return path.filename().native().starts_with("._"); }

Status place_entry(struct archive* a, const UnpackRequest& request, const Entry& entry, const fs::path& destination) {
    std::error_code ec;
    switch (entry.type) {
        case EntryType::Directory:
            fs::create_directories(destination, ec);
            if (ec) return fail(fmt::format("Failed to create dir {}: {}", entry.path, ec.message()));
            return {};
        case EntryType::File:
            // An archive need not list a directory before the files in it.
            fs::create_directories(destination.parent_path(), ec);
            if (ec) return fail(fmt::format("Failed to create parent dir: {}", ec.message()));
            return copy_entry_data(a, destination, entry.path);
        case EntryType::Symlink:
            fs::create_directories(destination.parent_path(), ec);
            if (ec) return fail(fmt::format("Failed to create parent dir: {}", ec.message()));
            // create_symlink fails on a name that exists, so an earlier entry there goes first.
            // The next call overwrites ec, and only the creation's result counts.
            fs::remove(destination, ec);
            fs::create_symlink(link_target(request, entry), destination, ec);
            if (ec) return fail(fmt::format("Failed to create {}: {}", entry.path, ec.message()));
            return {};
        case EntryType::Other: return {};
    }
    return {};
}

// What the archive's headers have claimed so far, against its bounds.
class Budget {
public:
    // Keeps a reference to the request, which must outlive the budget.
    Budget(const UnpackRequest& request, std::uint64_t free_bytes) : request_(request), free_bytes_(free_bytes) {}

    Status count_entry() {
        // With a limit of 100, the hundredth entry passes and the next one fails.
        if (++entries_ > request_.max_entries) {
            return fail(fmt::format("The archive has more than {} entries", request_.max_entries));
        }
        return {};
    }

    Status add_file(std::uint64_t declared) {
        // Works from the size in the header, so a file that would go over a bound is refused
        // before any of it is written.
        bytes_ += declared;
        if (bytes_ > request_.max_total_bytes) {
            return fail(fmt::format("The archive unpacks to more than {} bytes", request_.max_total_bytes));
        }
        // The free space was read once, before the first entry, so the running total is compared
        // with it: with 100 bytes free, files of 60 and 50 fail at the second.
        if (bytes_ > free_bytes_) {
            return fail(fmt::format("The archive unpacks to more than the {} bytes free in {}", free_bytes_,
                                    request_.staging_dir.parent_path().string()));
        }
        return {};
    }

private:
    const UnpackRequest& request_;
    std::uint64_t free_bytes_;
    std::size_t entries_ = 0;
    std::uint64_t bytes_ = 0;
};

std::uint64_t declared_size(struct archive_entry* e) {
    const la_int64_t size = libarchive().entry_size(e);
    // An unset size reads as 0. A negative one also counts as 0, because the cast would turn it
    // into a huge number.
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

}  // namespace

std::optional<fs::path> safe_relative_path(std::string_view path) {
    // Rebuilds the path part by part: "./a//b/" gives "a/b", while "/a" and "a/../b" give no
    // value. "." gives an empty path, which stands for the base directory itself.
    if (path.starts_with('/')) return std::nullopt;
    fs::path out;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        // Without a slash this was the last part. npos + 1 would wrap to 0 and the loop would
        // never end.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        out /= std::string(part);
    }
    return out;
}

Status unpack_archive(const UnpackRequest& request) {
    UniqueFd fd(::open(request.archive_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(fmt::format("Failed to open archive: {}", system_reason(errno)));
    // On the heap because its two buffers take 512 KiB. Declared before the archive handle, it is
    // destroyed after it, so the pointer libarchive holds stays valid.
    auto source = std::make_unique<Decompressor>(std::move(fd), request.compression);

    // Must come before the first libarchive() call, which dereferences this result.
    if (!loaded_libarchive()) return fail("Failed to read tar: " + loaded_libarchive().error());
    std::unique_ptr<struct archive, ArchiveCloser> a(libarchive().read_new());
    if (!a) return fail("Failed to read tar: out of memory");
    // Only the tar format is enabled and no filter, as the bytes arrive already decompressed.
    libarchive().support_format_tar(a.get());
    if (libarchive().read_open(a.get(), source.get(), nullptr, read_callback, nullptr) != ARCHIVE_OK) {
        return fail(fmt::format("Failed to read tar: {}", archive_error(a.get())));
    }
    std::error_code ec;
    fs::create_directories(request.staging_dir, ec);
    if (ec) return fail(fmt::format("Failed to create dir {}: {}", request.staging_dir.string(), ec.message()));
    // Asked after the directory is created, since the query needs an existing path.
    const fs::space_info space = fs::space(request.staging_dir, ec);
    if (ec)
        return fail(fmt::format("Failed to read the free space of {}: {}", request.staging_dir.string(), ec.message()));
    Budget budget(request, space.available);

    for (;;) {
        struct archive_entry* e = nullptr;
        const int rc = libarchive().read_next_header(a.get(), &e);
        if (rc == ARCHIVE_EOF) return {};
        if (rc < ARCHIVE_WARN) {
            return fail(fmt::format("Failed to read tar entry: {}", archive_error(a.get())));
        }
        // Counted before anything is skipped, so entries that are left out use up the limit too.
        if (Status counted = budget.count_entry(); !counted) return counted;
        const char* raw_path = libarchive().entry_pathname(e);
        if (!raw_path) return fail(fmt::format("Invalid tar path: {}", archive_error(a.get())));
        // Copies what is needed out of the header, which libarchive reuses for the next entry.
        const Entry entry = describe(e, raw_path);
        // A skipped entry's data needs no reading here: read_next_header() passes over whatever is
        // left of it.
        if (entry.type == EntryType::Other) continue;

        const std::optional<fs::path> stored = safe_relative_path(entry.path);
        if (!stored) {
            log::warn(request.log_target, "Skipping suspicious archive path: {}", entry.path);
            continue;
        }
        if (is_apple_double(*stored)) continue;
        const std::optional<fs::path> kept = request.rule(entry);
        if (!kept) continue;
        // The rule may rename an entry, and its answer can be built from the archive's own text,
        // so it goes through the same check as the stored path.
        const std::optional<fs::path> relative = safe_relative_path(kept->generic_string());
        const bool link_escapes = relative && entry.type == EntryType::Symlink &&
                                  !link_stays_inside(request.staging_dir, *relative, link_target(request, entry));
        // An empty path is the staging directory itself, which only a directory entry may name.
        if (!relative || link_escapes || (relative->empty() && entry.type != EntryType::Directory)) {
            log::warn(request.log_target, "Skipping suspicious archive path: {}", entry.path);
            continue;
        }
        if (entry.type == EntryType::File) {
            if (Status fits = budget.add_file(declared_size(e)); !fits) return fits;
        }
        if (Status placed = place_entry(a.get(), request, entry, request.staging_dir / *relative); !placed) {
            return placed;
        }
    }
}

// Replaces the target's top-level names one by one; names that staging lacks stay untouched. On a
// failure the name in hand is put back if possible, while those moved before it stay moved.
Status move_into_place(const fs::path& staging_dir, const fs::path& target_dir) {
    std::error_code ec;
    fs::create_directories(target_dir, ec);
    if (ec) return fail(fmt::format("Failed to create dir {}: {}", target_dir.string(), ec.message()));
    // Collected first, because the loop below moves entries out of the directory, and changing it
    // during the iteration could skip some.
    std::vector<fs::path> names;
    fs::directory_iterator it(staging_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename());
    }
    if (ec) return fail(fmt::format("Failed to read {}: {}", staging_dir.string(), ec.message()));

    for (const fs::path& name : names) {
        const fs::path destination = target_dir / name;
        const fs::path old = target_dir / paths::hidden_name(name.string(), ".old");
        // A leftover from an interrupted run would block the rename below if it were a non-empty
        // directory.
        fs::remove_all(old, ec);
        // Looks at the name itself, so a link whose target is missing also counts as something to
        // replace.
        const bool replacing = fs::exists(fs::symlink_status(destination, ec));
        if (replacing) {
            // Set aside rather than deleted, so that it can come back if the next rename fails. A
            // directory with content could not be renamed over either.
            fs::rename(destination, old, ec);
            if (ec) {
                return fail(fmt::format("Failed to replace {}: {}", destination.string(), ec.message()));
            }
        }
        // A rename does not copy, so staging and target must be on the same file system.
        fs::rename(staging_dir / name, destination, ec);
        if (ec) {
            // Saved now because putting the old one back reuses ec.
            const std::string reason = ec.message();
            if (replacing) fs::rename(old, destination, ec);
            return fail(fmt::format("Failed to move {} into place: {}", name.string(), reason));
        }
        if (replacing) fs::remove_all(old, ec);
    }
    fs::remove_all(staging_dir, ec);
    return {};
}

Status unpack_into_place(const UnpackRequest& request, const fs::path& target_dir,
                         const std::function<Status(const fs::path& staging_dir)>& check) {
    std::error_code ec;
    // Files left by an earlier run would otherwise be moved into place with the new ones.
    fs::remove_all(request.staging_dir, ec);
    Status done = unpack_archive(request);
    // Runs on the complete staging directory while the target is still unchanged; an empty
    // function means no check.
    if (done && check) done = check(request.staging_dir);
    if (done) done = move_into_place(request.staging_dir, target_dir);
    // The outcome of this clean-up is ignored, so the caller gets the reason of the step that
    // failed.
    if (!done) fs::remove_all(request.staging_dir, ec);
    return done;
}

}  // namespace app_lib::unpack
