/*
 * Turns browser sign-ins into saved sessions. start() hands out a one-time code and remembers its
 * digest in memory; exchange() uses that code up and grants a session with two tokens, refresh()
 * replaces both tokens, and logout() removes the session. These three take save_mutex_, change the
 * list under mutex_, then write the JSON file with mutex_ released, and a failed write puts the
 * earlier list back. Codes and tokens leave in the clear once and are matched later by SHA-256.
 * Instances come from open(), which loads or creates the user id and the file before any request.
 */
#include "account_service/service.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "account_service/log_targets.h"
#include "base/decimal.h"
#include "base/dirs.h"
#include "base/files.h"
#include "base/form.h"
#include "base/json.h"
#include "base/log.h"
#include "base/random.h"
#include "base/rfc3339.h"
#include "base/sha256.h"

namespace app_lib::account_service {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::size_t token_bytes = 32;  // 256 bits

// One text covers three cases because a used or expired code is forgotten, and from then on cannot
// be told from one never issued.
constexpr std::string_view bad_code =
    "This sign-in code is not valid: it was already used, has expired or was never issued. Sign in again.";
constexpr std::string_view bad_refresh_token = "This session has ended or was never granted. Sign in again.";
// Given only while the ended session is still in the list. Once a grant or a load has dropped it,
// the same token gets bad_refresh_token.
constexpr std::string_view ended_refresh_token = "This session has expired after weeks without use. Sign in again.";
constexpr std::string_view other_device = "This sign-in belongs to another device. Sign in again on this device.";

Answer json_answer(int status, const json::Json& body) {
    return {status, "application/json", json::to_compact(body), ""};
}

Answer error_answer(int status, std::string_view message) {
    json::Json body = json::Json::object();
    body["error"] = message;
    return json_answer(status, body);
}

Answer text_answer(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text), ""}; }

// The answer to a request whose code or token cannot be digested, so neither checked nor kept.
std::string unavailable_text(std::string_view reason) {
    // Kept apart from the JSON answer because start() sends this sentence as plain text.
    return fmt::format("The account service cannot check sign-ins now: {}", reason);
}
Answer unavailable_answer(std::string_view reason) { return error_answer(503, unavailable_text(reason)); }

// The request's members named in `keys`, each required to be a string.
Result<std::map<std::string, std::string>> string_members(std::string_view body,
                                                          std::initializer_list<std::string_view> keys) {
    // A body that does not parse becomes null, so it fails the object test below and gets the same
    // message as a body of the wrong shape.
    const json::Json value = json::parse_foreign(body).value_or(nullptr);
    std::map<std::string, std::string> out;
    for (const auto key : keys) {
        const auto it = value.is_object() ? value.find(key) : value.end();
        // The order matters: `it` may be dereferenced only after the end iterator is ruled out.
        if (!value.is_object() || it == value.end() || !it->is_string()) {
            return fail(fmt::format("The request body must be a JSON object whose member {} is a string.", key));
        }
        // Other members of the body are ignored. On success every key asked for is in the map, so
        // the callers' at() with those keys cannot throw.
        out.emplace(key, it->get<std::string>());
    }
    return out;
}

// Escapes both quotes as well as the markup characters, because the result is used inside a quoted
// href and not just as text. Each input character is handled once, so the & of an entity is not
// escaped again: a&"b becomes a&amp;&quot;b.
std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// All three values come from the request at least in part, so each is escaped here. The link leads
// where the redirect does, for a browser that does not follow it by itself.
std::string connecting_page(std::string_view device_id, std::string_view app_version, std::string_view next) {
    const std::string version = app_version.empty() ? "" : fmt::format(" (version {})", html_escape(app_version));
    return fmt::format(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Connecting device</title></head>\n"
        "<body>\n<p>Connecting device {}{} to the account of this computer&hellip;</p>\n"
        "<p><a href=\"{}\">Continue</a></p>\n</body>\n</html>\n",
        html_escape(device_id), version, html_escape(next));
}

// Drops the fraction, so 12:00:00.750 becomes 12:00:00. Expiry times held in memory are then the
// same whole seconds that the file is given.
system_clock::time_point whole_seconds(system_clock::time_point t) {
    return std::chrono::time_point_cast<std::chrono::seconds>(t);
}

}  // namespace

std::optional<unsigned> loopback_callback_port(std::string_view callback) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    constexpr std::string_view suffix = "/callback";
    if (!callback.starts_with(prefix) || !callback.ends_with(suffix)) return std::nullopt;
    const std::string_view digits = callback.substr(prefix.size(), callback.size() - prefix.size() - suffix.size());
    // Refusing a leading zero rules out port 0 and gives each port a single spelling. Five digits
    // reach 99999, hence the range check after parsing.
    if (digits.empty() || digits.size() > 5 || digits.front() == '0') return std::nullopt;
    const auto port = parse_decimal<unsigned>(digits);
    if (!port || *port > 65535) return std::nullopt;
    return port;
}

Result<Service::Stored> Service::read_sessions(std::string_view text, system_clock::time_point unaged_refresh_expires) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error());
    const json::Json& value = *parsed;
    // Each contains() must come before its lookup, because operator[] on a const JSON object is
    // undefined for a missing key.
    if (!value.is_object() || !value.contains("userId") || !value["userId"].is_string() ||
        !value.contains("sessions") || !value["sessions"].is_array()) {
        return fail("not an object with a userId and a list of sessions");
    }
    Stored out;
    out.user_id = value["userId"].get<std::string>();
    for (const auto& item : value["sessions"]) {
        Session session;
        std::string expires;
        // The default is written as text so that it takes the same path through the parser as a
        // time read from the file.
        std::string refresh_expires = rfc3339::format_utc(unaged_refresh_expires);
        // at() throws for a missing member or an item that is not an object, and get() for a wrong
        // type. One such item rejects the whole file, so the sessions before it are not kept
        // either.
        try {
            session.session_id = item.at("sessionId").get<std::string>();
            session.device_id = item.at("deviceId").get<std::string>();
            session.refresh_digest = item.at("refreshTokenSha256").get<std::string>();
            session.access_digest = item.at("accessTokenSha256").get<std::string>();
            expires = item.at("accessExpiresAt").get<std::string>();
            if (item.contains("refreshExpiresAt")) refresh_expires = item.at("refreshExpiresAt").get<std::string>();
        } catch (const json::Json::exception&) {
            // Counts from one: after two good sessions, the message names session 3.
            return fail(fmt::format("session {} is not a session", out.sessions.size() + 1));
        }
        const auto access_instant = rfc3339::parse(expires);
        const auto refresh_instant = rfc3339::parse(refresh_expires);
        if (!access_instant || !refresh_instant) {
            return fail(fmt::format("session {} has a time that is not RFC 3339", out.sessions.size() + 1));
        }
        session.access_expires = access_instant->seconds;
        session.refresh_expires = refresh_instant->seconds;
        out.sessions.push_back(std::move(session));
    }
    return out;
}

// Calling an empty std::function throws, so an empty `write` is replaced here and write_sessions()
// can call it without a test.
Service::Service(fs::path file, Clock now, FileWriter write)
    : file_(std::move(file)),
      now_(std::move(now)),
      write_(write ? std::move(write) : FileWriter(paths::replace_file)) {}

Result<std::unique_ptr<Service>> Service::open(const fs::path& data_dir, Clock now, FileWriter write) {
    // Checked before the disk is touched, so that without digests no directory or file is made or
    // changed.
    if (Status digests = sha256::available(); !digests) {
        return fail("Sign-in codes and tokens cannot be checked: " + digests.error());
    }
    if (auto made = paths::ensure_private_dir(data_dir); !made) {
        return fail(fmt::format("Cannot create the data directory {}: {}", paths::path_text(data_dir), made.error()));
    }
    std::error_code ec;
    // Replaces the mode rather than adding to it, so a directory that already existed loses its
    // group and other permissions too.
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        return fail(
            fmt::format("Cannot make the data directory {} private: {}", paths::path_text(data_dir), ec.message()));
    }
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<Service> service(new Service(data_dir / "sessions.json", std::move(now), std::move(write)));
    paths::remove_interrupted_replacements(service->file_);
    // No other thread has the service yet; the locks meet what load() and write_sessions()
    // require. This one is declared after `service`, so on an error it is released before the
    // mutex is destroyed.
    const MutexLock saving(service->save_mutex_);
    std::optional<std::string> text;
    {
        // Scoped to end before the write below, which must run without mutex_.
        const MutexLock lock(service->mutex_);
        auto loaded = service->load();
        if (!loaded) return fail(loaded.error());
        text = std::move(*loaded);
    }
    // Text is present for a new file or one that lost sessions. Saving it now makes a file that
    // cannot be written fail the opening instead of the first sign-in.
    if (text) {
        if (Status saved = service->write_sessions(*text); !saved) return fail(saved.error());
    }
    return service;
}

Result<std::optional<std::string>> Service::load() {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone counts as present and
    // is not taken for a first run.
    if (!fs::exists(fs::symlink_status(file_, ec))) return start_afresh("");
    const auto text = paths::read_text_file(file_, paths::small_file_limit);
    // Only damaged contents lead to a fresh start. After another read error the file may still be
    // good, so opening fails rather than replacing it.
    if (!text && text.error().code != paths::ReadError::Damaged) {
        return fail(fmt::format("Cannot read the session file {}: {}", paths::path_text(file_), text.error().text));
    }
    if (!text) return start_afresh(text.error().text);
    // Sessions saved without a refresh expiry get a full lifetime counted from this load.
    auto stored = read_sessions(*text, whole_seconds(now_()) + refresh_lifetime);
    if (!stored) return start_afresh(stored.error());
    user_id_ = std::move(stored->user_id);
    sessions_ = std::move(stored->sessions);
    // Taken before the three trims below, so that comparing sizes afterwards shows whether the
    // file still matches memory.
    const std::size_t read = sessions_.size();
    drop_ended_sessions();
    std::erase_if(sessions_, [](const Session& s) { return s.device_id.size() > device_id_bytes; });
    if (sessions_.size() > sessions_kept) {
        // The least recently used stand first, so the surplus goes from the front: of 260 sessions
        // the first 4 go and 256 stay.
        sessions_.erase(sessions_.begin(), sessions_.end() - static_cast<std::ptrdiff_t>(sessions_kept));
    }
    if (sessions_.size() < read) return sessions_text();
    return std::nullopt;
}

// An empty `reason` means there was no file, so there is nothing to log or set aside.
Result<std::string> Service::start_afresh(std::string_view reason) {
    if (!reason.empty()) {
        log::warn(kAccountServiceLog, "The session file {} is damaged ({}); starting with no sessions",
                  paths::path_text(file_), reason);
        (void)paths::set_aside_damaged(file_, kAccountServiceLog);  // what stays there is refused below
        std::error_code ec;
        // Looks at the path again instead of relying on the move's result: if a file is still
        // there, the save that follows would overwrite it.
        if (fs::exists(fs::symlink_status(file_, ec))) {
            return fail(
                fmt::format("The session file {} is damaged and cannot be moved aside; move it away to "
                            "start with no sessions.",
                            paths::path_text(file_)));
        }
    }
    // The earlier user id was in the file that is gone or unreadable, so a new one is made along
    // with the empty list.
    user_id_ = random::uuid_v4();
    sessions_.clear();
    return sessions_text();
}

std::size_t Service::drop_ended_sessions() {
    const auto now = now_();
    // A session that ends exactly now counts as ended, the same boundary that refresh() uses.
    return std::erase_if(sessions_, [&](const Session& s) { return s.refresh_expires <= now; });
}

// The array keeps the order of sessions_, which is the only record of which session was used least
// recently. The member names must stay those that read_sessions() looks up.
std::string Service::sessions_text() const {
    json::Json sessions = json::Json::array();
    for (const auto& s : sessions_) {
        json::Json item = json::Json::object();
        item["sessionId"] = s.session_id;
        item["deviceId"] = s.device_id;
        item["refreshTokenSha256"] = s.refresh_digest;
        item["accessTokenSha256"] = s.access_digest;
        item["accessExpiresAt"] = rfc3339::format_utc(s.access_expires);
        item["refreshExpiresAt"] = rfc3339::format_utc(s.refresh_expires);
        sessions.push_back(std::move(item));
    }
    json::Json value = json::Json::object();
    value["userId"] = user_id_;
    value["sessions"] = std::move(sessions);
    return json::to_pretty(value);
}

// Works from finished text and not from sessions_, which is why it can run without mutex_.
Status Service::write_sessions(const std::string& text) const {
    if (auto written = write_(file_, text); !written) {
        return fail(fmt::format("Cannot write {}: {}", paths::path_text(file_), written.error()));
    }
    return {};
}

Answer Service::commit(Change change) {
    // Refusals carry no text, so they return without touching the file.
    if (!change.text) return std::move(change.answer);
    if (Status saved = write_sessions(*change.text); !saved) {
        const MutexLock lock(mutex_);
        // Putting the whole list back loses no other change, because save_mutex_ has been held
        // since before this one was made. The new tokens are dropped with the answer. A code used
        // up by exchange() stays used, so the user has to start again.
        sessions_ = std::move(change.before);
        return error_answer(500, change.failure + saved.error());
    }
    return std::move(change.answer);
}

Answer Service::start(const StartQuery& query) {
    if (!query.callback || !loopback_callback_port(*query.callback)) {
        return text_answer(400, "The sign-in callback must be http://127.0.0.1:<port>/callback.\n");
    }
    if (!query.state || query.state->empty()) return text_answer(400, "The sign-in request has no state.\n");
    if (!query.device_id || query.device_id->empty()) {
        return text_answer(400, "The sign-in request has no device id.\n");
    }
    if (query.device_id->size() > device_id_bytes) {
        return text_answer(400, fmt::format("The device id is longer than {} bytes.\n", device_id_bytes));
    }
    const std::string code = random::hex(token_bytes);
    auto digest = sha256::hex_of(code);
    if (!digest) return text_answer(503, unavailable_text(digest.error()) + "\n");
    // The accepted callback ends in /callback and so has no query of its own, which lets the
    // question mark be added directly.
    const std::string location = *query.callback + "?" + form::serialize({{"code", code}, {"state", *query.state}});
    {
        const MutexLock lock(mutex_);
        const auto now = now_();
        // Comes before the limits are tested, so that expired codes do not count towards them.
        drop_expired_codes(now);
        const auto of_device = codes_of_device_.find(*query.device_id);
        // With 16 codes waiting, the 17th start is refused; the device can start again once a code
        // is exchanged or expires.
        if (of_device != codes_of_device_.end() && of_device->second >= pending_codes_per_device) {
            return text_answer(429, "Too many sign-ins of this device are waiting; try again in a minute.\n");
        }
        // The front is the oldest code. Forgetting it may erase the entry behind `of_device`, so
        // that iterator must not be used from here on.
        if (codes_.size() >= pending_codes) forget_code(codes_.begin());
        // The count, the list and the index change together under the lock; forget_code() undoes
        // all three. The index can hold list iterators because they stay valid while other codes
        // come and go.
        ++codes_of_device_[*query.device_id];
        const auto it = codes_.insert(codes_.end(), Code{std::move(*digest), *query.device_id, now + code_lifetime});
        code_index_.emplace(it->digest, it);
    }
    Answer answer{302, "text/html; charset=utf-8",
                  connecting_page(*query.device_id, query.app_version.value_or(""), location), location};
    return answer;
}

// Each code gets the same lifetime, so the list is in order of expiry and the loop can stop at the
// first live one.
void Service::drop_expired_codes(system_clock::time_point now) {
    while (!codes_.empty() && codes_.front().expires <= now) forget_code(codes_.begin());
}

// `it` is taken by value for a reason: exchange() passes the iterator stored in the index entry
// that the first line erases. The list node goes last, since its digest and device id are read
// before that. A count that reaches zero is erased, so the map does not grow with every device id
// seen.
void Service::forget_code(Codes::iterator it) {
    code_index_.erase(it->digest);
    const auto of_device = codes_of_device_.find(it->device_id);
    if (of_device != codes_of_device_.end() && --of_device->second == 0) codes_of_device_.erase(of_device);
    codes_.erase(it);
}

Service::Change Service::grant(std::string session_id, const std::string& device_id) {
    const std::string access = random::hex(token_bytes);
    const std::string refresh_token = random::hex(token_bytes);
    // Both digests are made before anything changes, so a failure here leaves the sessions as they
    // were and needs no save.
    auto refresh_digest = sha256::hex_of(refresh_token);
    auto access_digest = sha256::hex_of(access);
    if (!refresh_digest || !access_digest) {
        return {unavailable_answer(refresh_digest ? access_digest.error() : refresh_digest.error())};
    }
    const auto granted = whole_seconds(now_());
    const auto expires = granted + access_lifetime;
    // Copied before the ended sessions are dropped, so that a failed save also brings back those
    // and whatever is evicted below.
    std::vector<Session> before = sessions_;
    drop_ended_sessions();
    auto it =
        std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& s) { return s.session_id == session_id; });
    if (it == sessions_.end()) {
        const auto of_device = [&](const Session& s) { return s.device_id == device_id; };
        // A loop because a loaded file may hold more than the limit for one device. With three
        // sessions, the oldest goes and the new one becomes the third again.
        while (static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), of_device)) >=
               sessions_per_device) {
            sessions_.erase(std::find_if(sessions_.begin(), sessions_.end(), of_device));
        }
        if (sessions_.size() >= sessions_kept) sessions_.erase(sessions_.begin());
        it = sessions_.insert(sessions_.end(), Session{session_id, device_id, "", "", {}, {}});
    } else {
        // The renewed session becomes the most recently used.
        it = std::rotate(it, it + 1, sessions_.end());
    }
    // Overwriting the digest ends the previous refresh token at once: presented again, it matches
    // no session.
    it->refresh_digest = std::move(*refresh_digest);
    it->access_digest = std::move(*access_digest);
    it->access_expires = expires;
    it->refresh_expires = granted + refresh_lifetime;
    json::Json state = json::Json::object();
    state["status"] = "authenticated";
    state["userId"] = user_id_;
    state["email"] = nullptr;
    state["deviceId"] = device_id;
    state["sessionId"] = session_id;
    state["entitlementStatus"] = "active";
    // This is the end of the access token, an hour after the grant, not the end of the session.
    state["expiresAt"] = rfc3339::format_utc(expires);
    json::Json body = json::Json::object();
    body["accessToken"] = access;
    body["refreshToken"] = refresh_token;
    body["authState"] = std::move(state);
    // The text is made here, under mutex_, so the later write saves exactly this state.
    return {json_answer(200, body), sessions_text(), std::move(before),
            "The account service could not store the session. "};
}

// Goes through the list, which sessions_kept keeps short. The iterator holds only while mutex_ is
// held and until sessions_ next changes. A digest failure stays separate from no match, so callers
// can answer 503 instead of 401.
Result<std::vector<Service::Session>::iterator> Service::session_of(const std::string& refresh_token) {
    const auto digest = sha256::hex_of(refresh_token);
    if (!digest) return fail(digest.error());
    return std::find_if(sessions_.begin(), sessions_.end(),
                        [&](const Session& s) { return s.refresh_digest == *digest; });
}

Answer Service::change_sessions(const std::function<Change()>& change) {
    // Taken first and held through commit(). If it were released between the change and the save,
    // an earlier request could write its older text over a later one's.
    const MutexLock saving(save_mutex_);
    Change made;
    {
        const MutexLock lock(mutex_);
        made = change();
    }
    return commit(std::move(made));
}

Answer Service::exchange(std::string_view body) {
    const auto request = string_members(body, {"code", "deviceId"});
    if (!request) return error_answer(400, request.error());
    const auto digest = sha256::hex_of(request->at("code"));
    if (!digest) return unavailable_answer(digest.error());
    return change_sessions([&]() REQUIRES(mutex_) -> Change {
        const auto found = code_index_.find(*digest);
        if (found == code_index_.end()) return {error_answer(401, bad_code)};
        // A copy, because the next line destroys the listed code.
        const Code code = *found->second;
        forget_code(found->second);  // single use, whatever follows
        // Needed because expired codes are cleared only by start(), so one may still be listed
        // here.
        if (code.expires <= now_()) return {error_answer(401, bad_code)};
        // By now the code is used up, so naming the wrong device costs the sign-in.
        if (code.device_id != request->at("deviceId")) return {error_answer(401, other_device)};
        return grant(random::uuid_v4(), code.device_id);
    });
}

Answer Service::refresh(std::string_view body) {
    const auto request = string_members(body, {"refreshToken", "deviceId"});
    if (!request) return error_answer(400, request.error());
    return change_sessions([&]() REQUIRES(mutex_) -> Change {
        const auto found = session_of(request->at("refreshToken"));
        if (!found) return {unavailable_answer(found.error())};
        const auto it = *found;
        if (it == sessions_.end()) return {error_answer(401, bad_refresh_token)};
        // Ended sessions stay listed until the next grant or load, so the end has to be tested
        // here as well.
        if (it->refresh_expires <= now_()) return {error_answer(401, ended_refresh_token)};
        // Unlike in exchange(), a wrong device changes nothing here: the session and its token
        // stay valid.
        if (it->device_id != request->at("deviceId")) return {error_answer(401, other_device)};
        return grant(it->session_id, it->device_id);
    });
}

Answer Service::logout(std::string_view body) {
    const auto request = string_members(body, {"refreshToken"});
    if (!request) return error_answer(400, request.error());
    // The end of the session is not tested, so one that has ended but is still listed can be
    // signed out too.
    return change_sessions([&]() REQUIRES(mutex_) -> Change {
        const auto found = session_of(request->at("refreshToken"));
        if (!found) return {unavailable_answer(found.error())};
        const auto it = *found;
        if (it == sessions_.end()) return {error_answer(401, bad_refresh_token)};
        // Copied before the erase, so that a failed save brings the session back and its token
        // goes on working.
        std::vector<Session> before = sessions_;
        sessions_.erase(it);
        return {json_answer(200, json::Json::object()), sessions_text(), std::move(before),
                "The account service could not end the session. "};
    });
}

}  // namespace app_lib::account_service
