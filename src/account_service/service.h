// A single-user account service for one machine: the browser sign-in page, and the exchange,
// refresh and sign-out of desktop sessions. HTTP-free, so the rules can be driven directly;
// routes.h maps HTTP requests onto it, and server.h serves them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib::account_service {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::chrono::seconds code_lifetime{60};
inline constexpr std::chrono::seconds access_lifetime{3600};
// A refresh token ends unused after this long; each refresh grants a new one for as long again.
inline constexpr std::chrono::hours refresh_lifetime{24 * 28};
// Sessions kept per device; a sign-in beyond them ends the device's oldest.
inline constexpr std::size_t sessions_per_device = 3;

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
    // sessions. Fails on a directory it cannot make private or a file it cannot read, never starting
    // with the sessions of that file silently lost.
    static Result<std::unique_ptr<Service>> open(const std::filesystem::path& data_dir,
                                                 Clock now = std::chrono::system_clock::now);

    // GET /desktop-auth/start: 302 to the callback with a fresh one-time code and the same state,
    // and a short page naming the device; 400 with a sentence for a bad callback or a missing state.
    Answer start(const StartQuery& query);
    // POST /api/desktop/exchange, /api/desktop/refresh, /api/desktop/logout with their JSON bodies.
    Answer exchange(std::string_view body);
    Answer refresh(std::string_view body);
    Answer logout(std::string_view body);

private:
    struct Code {
        std::string device_id;
        std::chrono::system_clock::time_point expires;
    };
    // Tokens are kept only as SHA-256 digests.
    struct Session {
        std::string session_id;
        std::string device_id;
        std::string refresh_digest;
        std::string access_digest;
        std::chrono::system_clock::time_point access_expires;
        std::chrono::system_clock::time_point refresh_expires;
    };

    Service(std::filesystem::path file, Clock now);
    Status load();
    Status save() const;
    // A new session (or a renewed `session_id`) for `device_id`, saved; the answer carries its tokens.
    // A new one ends the device's oldest beyond sessions_per_device.
    Answer grant(std::string session_id, const std::string& device_id);
    // Forgets the sessions whose refresh token has ended; gives how many.
    std::size_t drop_ended_sessions();
    // The session whose current refresh token is `refresh_token`, or end().
    std::vector<Session>::iterator session_of(const std::string& refresh_token);

    std::filesystem::path file_;
    Clock now_;
    std::mutex mutex_;
    std::string user_id_;
    std::map<std::string, Code> codes_;  // by code digest, in memory only
    std::vector<Session> sessions_;
};

}  // namespace app_lib::account_service
