/*
 * Runs HTTP transfers through libcurl, whose functions are looked up at run time and kept in a
 * Curl table. send() and stream() follow one path: new_easy() gets the table, initialises libcurl
 * and makes a handle, set_common() sets what both share, then perform() blocks and calls back into
 * append_body() or the stream_ functions. The callbacks cannot hand a reason through libcurl, so
 * they leave it in a BoundedBody or StreamTransfer on the caller's stack, and the caller turns it
 * into an error text once perform() has returned. Separate helpers turn a status number into text.
 */
#include "base/http.h"

#include <exception>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/mutex.h"
#include "base/shared_library.h"

namespace app_lib::http {
namespace {

// libcurl's functions, from the library opened at the first transfer: the program's start does not
// load it, nor the libraries it needs (TLS, compression, name lookup).
struct Curl {
    // decltype only names the function, without calling it, and gives the pointer the exact type
    // that curl's header declares. The members stay null until take_curl() fills them.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Pairs each symbol's name with the member that will hold it. A function added to Curl needs its
// line here too, or its pointer stays null.
Status take_curl(const shared_library::Library& library, Curl& c) {
    using shared_library::take;
    return shared_library::all_taken({
        take(library, "curl_global_init", c.global_init),
        take(library, "curl_easy_init", c.easy_init),
        take(library, "curl_easy_setopt", c.setopt),
        take(library, "curl_easy_perform", c.perform),
        take(library, "curl_easy_getinfo", c.getinfo),
        take(library, "curl_easy_strerror", c.strerror),
        take(library, "curl_easy_cleanup", c.cleanup),
        take(library, "curl_slist_append", c.slist_append),
        take(library, "curl_slist_free_all", c.slist_free_all),
    });
}

// Holds either the table or the reason it could not be had, so it must be tested before it is
// dereferenced. new_easy() does that for both kinds of transfer; curl() relies on it.
const Result<Curl>& loaded_curl() { return shared_library::functions(BRANSEL_CURL_LIBRARY, take_curl); }

// The functions of the library; only called once a transfer's handle exists, so after it loaded.
const Curl& curl() { return *loaded_curl(); }

// unique_ptr calls its deleter only for a non-null handle, and such a handle comes from easy_init,
// so the table that curl() dereferences is there by then.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl().cleanup(handle); }
};
// Frees the whole chain from its head, so a HeaderList must own the first node.
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

Result<Easy> new_easy() {
    // Has to come first: curl() below dereferences the table without a test.
    if (!loaded_curl()) return fail("HTTP client could not start: " + loaded_curl().error());
    // A function-local static is initialised once even when several threads arrive together. Its
    // result is kept, so after a failure later transfers fail with the same text instead of trying
    // again.
    static const CURLcode init_code = curl().global_init(CURL_GLOBAL_DEFAULT);
    if (init_code != CURLE_OK) {
        return fail(fmt::format("HTTP client could not start: {}", curl().strerror(init_code)));
    }
    Easy easy(curl().easy_init());
    if (!easy) return fail("HTTP client could not start: out of memory");
    return easy;
}

// Settings every transfer shares: plain HTTP(S) only, no signals, no redirects.
void set_common(CURL* easy, const std::string& url, std::chrono::milliseconds connect_timeout, char* error_buffer) {
    // libcurl copies this string, unlike the body that send() passes with CURLOPT_POSTFIELDS.
    curl().setopt(easy, CURLOPT_URL, url.c_str());
    curl().setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Signals act on the whole process, so a time-out built on them would disturb other threads.
    curl().setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A redirect then comes back as an ordinary answer: send() returns a 302 as its status.
    // stream() may set this option again, so it has to call set_common() first.
    curl().setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // setopt takes variable arguments, so the compiler converts nothing to the expected type: such
    // options must be passed as exactly a long, hence the cast here and the L on the constants.
    curl().setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl().setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    // An empty text is how describe() knows that libcurl wrote no detail; the callers pass an
    // uninitialised array.
    error_buffer[0] = '\0';
}

// Prefers the text libcurl wrote for this one transfer over the general sentence for its code.
std::string describe(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') return error_buffer;
    return curl().strerror(code);
}

// Stays 0 when no status has arrived. libcurl writes through the pointer as a long, so the
// variable must have that type.
long response_status(CURL* easy) {
    long status = 0;
    curl().getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The body as it arrives, up to its bound.
struct BoundedBody {
    std::string* body = nullptr;
    // append_body() never lets the body grow past this, so its subtraction cannot wrap below zero.
    std::size_t limit = 0;
    // Tells send() that the write error came from the bound and not from the connection.
    bool passed = false;
};

// libcurl calls this for each piece of the body. Returning the piece's size goes on;
// CURL_WRITEFUNC_ERROR ends the transfer and makes perform() fail.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* kept = static_cast<BoundedBody*>(user);
    const size_t n = size * count;
    // Compares with the room left, so no sum of sizes can overflow. With a limit of 10 and 6 bytes
    // kept, a piece of 4 still fits, while one of 5 is refused whole.
    if (n > kept->limit - kept->body->size()) {
        kept->passed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    kept->body->append(data, n);
    return n;
}

// On the first call the list is null and slist_append starts a new one. When it fails it returns
// null and leaves the old list alone, which the HeaderList then still owns. The line's text is
// copied, so a temporary will do.
bool append_header(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl().slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();  // curl_slist_append returned the same list, now one longer
    // Without the release above, reset() would free the old head, which is the very list just
    // grown.
    list.reset(grown);
    return true;
}

}  // namespace

Result<Response> send(const Request& request) {
    // The calling thread blocks until the transfer ends, so a lock held here would stall the
    // threads waiting for it.
    assert_no_lock_held("a network request while a lock is held");
    auto easy = new_easy();
    if (!easy) return fail(easy.error());
    CURL* h = easy->get();
    char error_buffer[CURL_ERROR_SIZE];
    set_common(h, request.url, request.connect_timeout, error_buffer);
    // Bounds the whole exchange, connecting included. stream() sets no such limit and relies on
    // its stall check.
    curl().setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));

    // The comparison is exact: "get" would reach the last branch and go out as a method of its
    // own. GET and HEAD leave request.body unsent.
    if (request.method == "GET") {
        curl().setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells libcurl to expect no body; with only the method's name changed it would wait for
        // the bytes the headers announce.
        curl().setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // CURLOPT_POSTFIELDS makes the request a POST; for "PUT" the custom name replaces just the
        // word in the request line, and the body travels the same way.
        if (request.method != "POST") curl().setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // With an explicit size the body may contain zero bytes; otherwise libcurl would measure
        // it up to the first one. CURLOPT_POSTFIELDS keeps only the pointer, so request.body must
        // not change until perform() returns.
        curl().setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl().setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    // libcurl keeps a pointer to this list and no copy, so it has to live until perform() has
    // returned.
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        if (!append_header(headers, fmt::format("{}: {}", name, value)))
            return fail("HTTP client could not start: out of memory");
    }
    // Without this curl sends "Expect: 100-continue" for larger bodies and waits for it.
    if (!append_header(headers, "Expect:")) return fail("HTTP client could not start: out of memory");
    curl().setopt(h, CURLOPT_HTTPHEADER, headers.get());

    Response response;
    BoundedBody kept{&response.body, request.max_body_bytes};
    curl().setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl().setopt(h, CURLOPT_WRITEDATA, &kept);

    const CURLcode code = curl().perform(h);
    // Read before the checks, so that final_status is written for a failed transfer too. A failure
    // before perform() leaves it untouched.
    response.status = response_status(h);
    if (request.final_status) *request.final_status = response.status;
    // Comes before the test of the code: the refused piece also makes perform() fail, with a write
    // error that would not name the bound.
    if (kept.passed) return fail(fmt::format("the answer is longer than {} bytes", request.max_body_bytes));
    if (code != CURLE_OK) return fail(describe(code, error_buffer));
    return response;
}

namespace {

// State shared with the C callbacks of one streamed transfer; no exception leaves them.
struct StreamTransfer {
    const StreamRequest* request = nullptr;
    CURL* easy = nullptr;
    std::uint64_t received = 0;
    // The status seen with the latest body chunk; 0 while none has arrived.
    long status = 0;
    bool stalled = false;
    bool aborted_by_caller = false;
    std::string callback_error;
    // Starts when the struct is made, just before perform(), so the time spent connecting counts
    // as silence too.
    std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
};

// libcurl reports -1 when the answer announces no length; that becomes an absent value, so that a
// true length of 0 stays distinct.
std::optional<std::uint64_t> announced_length(CURL* easy) {
    curl_off_t length = -1;
    if (curl().getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

// Each way of refusing a chunk leaves its own trace in StreamTransfer before returning the error,
// because perform() reports the same write error for all of them.
size_t stream_chunk(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<StreamTransfer*>(user);
    const size_t n = size * count;
    t->last_data = std::chrono::steady_clock::now();
    t->status = response_status(t->easy);
    // Stops before on_data sees anything, so an error page never mixes with the download. The
    // stored status, such as 404, lets stream() name it.
    if (t->status < 200 || t->status > 299) return CURL_WRITEFUNC_ERROR;
    try {
        if (t->request->on_data && !t->request->on_data(std::string_view(data, n))) {
            t->aborted_by_caller = true;
            return CURL_WRITEFUNC_ERROR;
        }
        // Counted before on_progress runs, so the total it gets includes this chunk.
        t->received += n;
        if (t->request->on_progress) t->request->on_progress(t->received, announced_length(t->easy));
    } catch (const std::exception& e) {
        t->callback_error = e.what();
        return CURL_WRITEFUNC_ERROR;
    } catch (...) {
        t->callback_error = "unknown error";
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Header lines count as signs of life. The full size must be returned, or libcurl ends the
// transfer.
size_t stream_header(char*, size_t size, size_t count, void* user) {
    static_cast<StreamTransfer*>(user)->last_data = std::chrono::steady_clock::now();
    return size * count;
}

// libcurl calls this repeatedly during the transfer, also while nothing arrives, which is when a
// stall can be noticed. A result other than 0 makes perform() fail.
int stream_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<StreamTransfer*>(user);
    if (std::chrono::steady_clock::now() - t->last_data > t->request->stall_timeout) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

}  // namespace

Status stream(const StreamRequest& request) {
    assert_no_lock_held("a network request while a lock is held");
    auto easy = new_easy();
    if (!easy) return fail(easy.error());
    CURL* h = easy->get();
    char error_buffer[CURL_ERROR_SIZE];
    set_common(h, request.url, request.connect_timeout, error_buffer);
    curl().setopt(h, CURLOPT_HTTPGET, 1L);
    // With 0 the setting from set_common() stands, and a 302 ends as "the server answered HTTP
    // 302".
    if (request.max_redirects > 0) {
        curl().setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl().setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
        // Limits the redirect targets only; the first address may still be plain http.
        curl().setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }

    StreamTransfer transfer;
    transfer.request = &request;
    transfer.easy = h;
    curl().setopt(h, CURLOPT_WRITEFUNCTION, stream_chunk);
    curl().setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl().setopt(h, CURLOPT_HEADERFUNCTION, stream_header);
    curl().setopt(h, CURLOPT_HEADERDATA, &transfer);
    // libcurl leaves the progress callback uncalled by default; without this line stream_tick()
    // would never run and a stall would go unnoticed.
    curl().setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl().setopt(h, CURLOPT_XFERINFOFUNCTION, stream_tick);
    curl().setopt(h, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl().perform(h);
    if (request.final_status) *request.final_status = response_status(h);
    if (code == CURLE_OK) {
        // An answer without a body never reaches stream_chunk(), so its status has to be fetched
        // here.
        transfer.status = response_status(h);
        if (transfer.status >= 200 && transfer.status <= 299) return {};
    }
    // The causes are tried from the most telling to the most general. A status outside 2xx comes
    // first, since stream_chunk() itself broke off that transfer; 0 means no chunk came and says
    // nothing.
    if (transfer.status != 0 && (transfer.status < 200 || transfer.status > 299)) {
        return fail(fmt::format("the server answered HTTP {}", transfer.status));
    }
    if (transfer.stalled) {
        return fail(fmt::format("no data received for {} ms", request.stall_timeout.count()));
    }
    if (transfer.aborted_by_caller) return fail("the transfer was stopped");
    if (!transfer.callback_error.empty()) return fail(transfer.callback_error);
    // What is left failed inside libcurl, for instance a refused connection or too many redirects.
    return fail(describe(code, error_buffer));
}

// A table of the status lines' texts; its length is the table's.
std::string status_text(long status) {
    static const std::pair<long, const char*> reasons[] = {{100, "Continue"},
                                                           {101, "Switching Protocols"},
                                                           {200, "OK"},
                                                           {201, "Created"},
                                                           {202, "Accepted"},
                                                           {203, "Non Authoritative Information"},
                                                           {204, "No Content"},
                                                           {205, "Reset Content"},
                                                           {206, "Partial Content"},
                                                           {300, "Multiple Choices"},
                                                           {301, "Moved Permanently"},
                                                           {302, "Found"},
                                                           {303, "See Other"},
                                                           {304, "Not Modified"},
                                                           {305, "Use Proxy"},
                                                           {307, "Temporary Redirect"},
                                                           {308, "Permanent Redirect"},
                                                           {400, "Bad Request"},
                                                           {401, "Unauthorized"},
                                                           {402, "Payment Required"},
                                                           {403, "Forbidden"},
                                                           {404, "Not Found"},
                                                           {405, "Method Not Allowed"},
                                                           {406, "Not Acceptable"},
                                                           {407, "Proxy Authentication Required"},
                                                           {408, "Request Timeout"},
                                                           {409, "Conflict"},
                                                           {410, "Gone"},
                                                           {411, "Length Required"},
                                                           {412, "Precondition Failed"},
                                                           {413, "Payload Too Large"},
                                                           {414, "URI Too Long"},
                                                           {415, "Unsupported Media Type"},
                                                           {416, "Range Not Satisfiable"},
                                                           {417, "Expectation Failed"},
                                                           {418, "I'm a teapot"},
                                                           {421, "Misdirected Request"},
                                                           {422, "Unprocessable Entity"},
                                                           {423, "Locked"},
                                                           {424, "Failed Dependency"},
                                                           {426, "Upgrade Required"},
                                                           {428, "Precondition Required"},
                                                           {429, "Too Many Requests"},
                                                           {431, "Request Header Fields Too Large"},
                                                           {451, "Unavailable For Legal Reasons"},
                                                           {500, "Internal Server Error"},
                                                           {501, "Not Implemented"},
                                                           {502, "Bad Gateway"},
                                                           {503, "Service Unavailable"},
                                                           {504, "Gateway Timeout"},
                                                           {505, "HTTP Version Not Supported"},
                                                           {506, "Variant Also Negotiates"},
                                                           {507, "Insufficient Storage"},
                                                           {508, "Loop Detected"},
                                                           {510, "Not Extended"},
                                                           {511, "Network Authentication Required"}};
    for (const auto& [code, reason] : reasons) {
        if (code == status) return fmt::format("{} {}", code, reason);
    }
    // The bare number is also the sign by which status_description() knows that the table has no
    // entry.
    return std::to_string(status);
}

// 404 gives "404 Not Found", which differs from "404" and stays as it is; 299 gives just "299" and
// gets the suffix.
std::string status_description(long status) {
    std::string text = status_text(status);
    if (text == std::to_string(status)) text += " <unknown status code>";
    return text;
}

}  // namespace app_lib::http
