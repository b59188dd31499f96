// A single-user account service for one machine: the browser sign-in page, and the exchange,
// refresh and sign-out of desktop sessions. HTTP-free, so the rules can be driven directly;
// routes.h maps HTTP requests onto it, and server.h serves them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"

namespace app_lib::account_service {

using Clock = std::function<std::chrono::system_clock::time_point()>;
// Replaces a file with `contents` whole (paths::replace_file); a test may hold a write.
using FileWriter = std::function<Status(const std::filesystem::path& file, std::string_view contents)>;

inline constexpr std::chrono::seconds code_lifetime{60};
inline constexpr std::chrono::seconds access_lifetime{3600};
// A refresh token ends unused after this long; each refresh grants a new one for as long again.
inline constexpr std::chrono::hours refresh_lifetime{24 * 28};
// Sessions kept per device; a sign-in beyond them ends the device's oldest.
inline constexpr std::size_t sessions_per_device = 3;
// Sessions kept in all, so that the saved file stays far below what its load reads; a sign-in beyond
// them ends the least recently used (the one granted or renewed longest ago).
inline constexpr std::size_t sessions_kept = 256;
// The longest device id a sign-in may name, in bytes (the program's own are 36-character UUIDs).
inline constexpr std::size_t device_id_bytes = 128;
// Sign-in codes waiting for their exchange, per device and in all. A start beyond a device's is
// refused; one beyond all of them ends the oldest code, so that starts of other devices cannot keep
// a user from signing in (a code is exchanged a moment after its start).
inline constexpr std::size_t pending_codes_per_device = 16;
inline constexpr std::size_t pending_codes = 4096;

// One HTTP answer; `location` is set for a redirect.
struct Answer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::string location;
};

// The query of the sign-in page; absent parameters are empty.
struct StartQuery {
    std::optional<std::string> callback;
    std::optional<std::string> state;
    std::optional<std::string> device_id;
    std::optional<std::string> app_version;
};

// The port of "http://127.0.0.1:<port>/callback", the only callback accepted.
std::optional<unsigned> loopback_callback_port(std::string_view callback);

class Service {
public:
    // Keeps its sessions in `data_dir`/sessions.json (directory 0700, file 0600); creates the
    // directory, removes what interrupted saves left and reads an earlier file, without its ended
    // sessions. A damaged file (too large, not UTF-8, not the sessions) is set aside as
    // "sessions.json.damaged-<UTC time>" and logged, and the service starts with no sessions. Fails on
    // a directory it cannot make private or a file it cannot open or move aside, never starting with
    // the sessions of that file silently lost, and when no SHA-256 digest can be made (codes and
    // tokens could not be checked), naming the library. Saves go through `write`, replace_file when
    // empty.
    static Result<std::unique_ptr<Service>> open(const std::filesystem::path& data_dir,
                                                 Clock now = std::chrono::system_clock::now, FileWriter write = {});

    // GET /desktop-auth/start: 302 to the callback with a fresh one-time code and the same state,
    // and a short page naming the device; 400 with a sentence for a bad callback, a missing state or
    // a missing or overlong device id; 429 while the device has too many codes waiting.
    // It never waits for a save.
    Answer start(const StartQuery& query) EXCLUDES(mutex_);
    // POST /api/desktop/exchange, /api/desktop/refresh, /api/desktop/logout with their JSON bodies.
    // These and start() answer 503 for a code or token they cannot digest, keeping nothing. Each
    // answers once its change is saved; they save one at a time.
    Answer exchange(std::string_view body) EXCLUDES(save_mutex_, mutex_);
    Answer refresh(std::string_view body) EXCLUDES(save_mutex_, mutex_);
    Answer logout(std::string_view body) EXCLUDES(save_mutex_, mutex_);

private:
    struct Code {
        std::string digest;
        std::string device_id;
        std::chrono::system_clock::time_point expires;
    };
    using Codes = std::list<Code>;
    // Tokens are kept only as SHA-256 digests.
    struct Session {
        std::string session_id;
        std::string device_id;
        std::string refresh_digest;
        std::string access_digest;
        std::chrono::system_clock::time_point access_expires;
        std::chrono::system_clock::time_point refresh_expires;
    };
    struct Stored {
        std::string user_id;
        std::vector<Session> sessions;
    };

    // What a session file holds, in its order, or why it is damaged. Sessions saved before refresh
    // tokens aged end at `unaged_refresh_expires`.
    static Result<Stored> read_sessions(std::string_view text,
                                        std::chrono::system_clock::time_point unaged_refresh_expires);

    // A change of the sessions in memory, to be saved: the answer once it is saved, the text to
    // save, and the sessions from before, put back when the save fails (with `failure` and the
    // reason as a 500). No text: the answer stands as it is, nothing changed.
    struct Change {
        Answer answer;
        std::optional<std::string> text = std::nullopt;
        std::vector<Session> before = {};
        std::string failure = {};
    };

    Service(std::filesystem::path file, Clock now, FileWriter write);
    // What was read; the text to save when the file needs writing again.
    Result<std::optional<std::string>> load() REQUIRES(mutex_);
    // Sets a damaged file aside and starts afresh with no sessions, to be saved as the text given.
    Result<std::string> start_afresh(std::string_view reason) REQUIRES(mutex_);
    std::string sessions_text() const REQUIRES(mutex_);
    Status write_sessions(const std::string& text) const REQUIRES(save_mutex_) EXCLUDES(mutex_);
    // Saves a change, the sessions open to readers meanwhile; puts them back when the save fails.
    Answer commit(Change change) REQUIRES(save_mutex_) EXCLUDES(mutex_);
    // Makes `change` under the lock (it requires mutex_), then commits it.
    Answer change_sessions(const std::function<Change()>& change) EXCLUDES(save_mutex_, mutex_);
    // A new session (or a renewed `session_id`) for `device_id`; the answer carries its tokens.
    // A new one ends the device's oldest beyond sessions_per_device, and the least recently used
    // beyond sessions_kept.
    Change grant(std::string session_id, const std::string& device_id) REQUIRES(mutex_);
    // Forgets the sessions whose refresh token has ended; gives how many.
    std::size_t drop_ended_sessions() REQUIRES(mutex_);
    // Forgets the codes that have expired, oldest first, and the code `it`.
    void drop_expired_codes(std::chrono::system_clock::time_point now) REQUIRES(mutex_);
    void forget_code(Codes::iterator it) REQUIRES(mutex_);
    // The session whose current refresh token is `refresh_token`, or end(); an error when the
    // token cannot be digested.
    Result<std::vector<Session>::iterator> session_of(const std::string& refresh_token) REQUIRES(mutex_);

    std::filesystem::path file_;
    Clock now_;
    FileWriter write_;
    // Held by a request that changes the sessions, from before its change until it is saved, so
    // that changes are saved in their order and a failed one can be put back.
    Mutex save_mutex_ ACQUIRED_BEFORE(mutex_){Mutex::Hold::AcrossWaits};
    Mutex mutex_;
    std::string user_id_ GUARDED_BY(mutex_);
    // In memory only: the codes in the order issued (so they expire in order), indexed by digest,
    // and how many each device has.
    Codes codes_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, Codes::iterator> code_index_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, std::size_t> codes_of_device_ GUARDED_BY(mutex_);
    std::vector<Session> sessions_ GUARDED_BY(mutex_);  // least recently used first
};

}  // namespace app_lib::account_service
