/*
 * Turns the bytes received so far on a loopback connection into a complete HTTP response and, for
 * a successful sign-in, the code and state to hand over. It keeps nothing between calls: no value
 * means that the head is still incomplete. The checks go from the request line through the headers
 * to the query, and a refusal at any of them leaves the sign-in waiting. Only a request with the
 * expected state finishes it, with or without a code.
 */
#include "account/callback_response.h"

#include <vector>

#include <fmt/format.h>

#include "base/form.h"
#include "base/http.h"
#include "base/request_head.h"
#include "base/unicode.h"

namespace app_lib::account::auth {

namespace {

// Inserted as a format argument, so its braces are not doubled as they would have to be in the
// template of page().
constexpr std::string_view page_style = R"(      :root {
        color-scheme: light;
      }
      body {
        margin: 0;
        min-height: 100vh;
        display: grid;
        place-items: center;
        font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
        background: linear-gradient(180deg, #f7f8fb 0%, #eef3fb 100%);
        color: #0d1b3e;
      }
      .card {
        width: min(420px, calc(100vw - 32px));
        border: 1px solid rgba(13, 27, 62, 0.08);
        border-radius: 28px;
        background: rgba(255, 255, 255, 0.94);
        box-shadow: 0 24px 60px rgba(15, 23, 42, 0.08);
        padding: 32px;
        text-align: center;
      }
      h1 {
        margin: 0 0 12px;
        font-size: 28px;
      }
      p {
        margin: 0;
        color: #51627f;
        line-height: 1.7;
      })";

// Heading and text go in without HTML escaping, so they must be fixed wording and not parts of the
// request.
std::string page(std::string_view heading, std::string_view text) {
    return fmt::format(R"(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <title>Bransel Flow</title>
    <style>
{}
    </style>
  </head>
  <body>
    <div class="card">
      <h1>{}</h1>
      <p>{}</p>
    </div>
    <script>
      window.close();
      setTimeout(() => window.close(), 150);
    </script>
  </body>
</html>)",
                       page_style, heading, text);
}

std::string response(int status, std::string_view content_type, std::string_view body) {
    // The length is in bytes, as HTTP requires, not in characters.
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       http::status_text(status), content_type, body.size(), body);
}

// A refusal that leaves the sign-in waiting.
CallbackAnswer refused(int status, std::string_view reason) {
    // False keeps the listener serving, so a stray request cannot end the sign-in.
    return {response(status, "text/plain; charset=utf-8", reason), false, std::nullopt};
}
CallbackAnswer refused(const request_head::Refusal& refusal) { return refused(refusal.status, refusal.reason); }

// A request's head: its lines up to the first empty one, without their line ends.
struct Head {
    // These views point into the text given to head_of(), which must outlive the Head.
    std::string_view request_line;
    std::vector<std::string_view> headers;
};

// No value while no empty line ends the head.
std::optional<Head> head_of(std::string_view text) {
    Head head;
    // Only lines already ended by a newline are seen; a partial last line waits for more bytes.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty first line also ends the head, leaving the request line empty; request_line()
        // then finds no words and refuses it with 400.
        if (line.empty()) return head;
        if (start == 0)
            head.request_line = line;
        else
            head.headers.push_back(line);
    }
    return std::nullopt;
}

// The port is part of the match, so "localhost" alone fails, and so does any other name that
// resolves to this machine.
bool own_host(std::string_view host, std::uint16_t port) {
    const std::string name = unicode::ascii_lower(host);
    return name == fmt::format("127.0.0.1:{}", port) || name == fmt::format("localhost:{}", port);
}

struct RequestLine {
    std::string_view method;
    std::string_view target;
};

// The request line's three words, at runs of whitespace; its version one this listener serves.
tl::expected<RequestLine, request_head::Refusal> request_line(std::string_view first) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    // Each turn skips whitespace and then takes one word. Trailing whitespace leaves start equal
    // to i, so it adds no empty piece. The casts are needed because isspace is undefined for
    // negative values.
    while (i < first.size()) {
        while (i < first.size() && std::isspace(static_cast<unsigned char>(first[i]))) ++i;
        const std::size_t start = i;
        while (i < first.size() && !std::isspace(static_cast<unsigned char>(first[i]))) ++i;
        if (i > start) pieces.push_back(first.substr(start, i - start));
    }
    // The count must be checked before the third piece is read as the version.
    if (pieces.size() != 3) return tl::unexpected(request_head::Refusal{400, "The request line is not HTTP/1.x."});
    if (auto version = request_head::check_version(pieces[2])) return tl::unexpected(std::move(*version));
    return RequestLine{pieces[0], pieces[1]};
}

}  // namespace

std::string connected_response() {
    return response(
        200, "text/html; charset=utf-8",
        page("Bransel Flow is connected", "You can close this browser window and return to the desktop app."));
}

std::optional<CallbackAnswer> answer_callback_request(std::string_view request, const CallbackExpectation& expected) {
    // The head, the request line and the target are all views into this copy, so it has to live
    // until the answer is built.
    const std::string text = unicode::utf8_lossy(request);
    const std::optional<Head> head = head_of(text);
    if (!head) {
        // Measured on the bytes received, since replacing invalid ones can change the length of
        // the copy.
        if (request.size() < callback_request_bytes) return std::nullopt;
        return refused(431, "The request's head is too large.");
    }
    const auto line = request_line(head->request_line);
    if (!line) return refused(line.error());
    const auto fields = request_head::parse_fields(head->headers);
    if (!fields) return refused(fields.error());
    const auto host = request_head::single_value(*fields, "Host");
    // The first test catches a header that could not be read as a single value, the second one
    // that is absent.
    if (!host || !*host) return refused(400, "The request needs one Host header.");
    if (!own_host(**host, expected.port)) {
        return refused(421, fmt::format("This listener answers for 127.0.0.1:{} only.", expected.port));
    }
    // The value itself is not used; a missing header passes and only an error refuses the request.
    if (const auto content_type = request_head::single_value(*fields, "Content-Type"); !content_type) {
        return refused(content_type.error());
    }
    // For "/callback?code=a&state=b" the path is "/callback" and the query "code=a&state=b".
    // Without a "?" the whole target is the path and the query is empty.
    const auto question = line->target.find('?');
    const std::string_view path = line->target.substr(0, question);
    if (line->method != "GET" || path != "/callback") return refused(404, "Not Found");
    const std::string_view query = question == std::string_view::npos ? "" : line->target.substr(question + 1);
    auto pairs = form::parse(query);
    // The loop below would keep the last of several values, so a repeated code or state is refused
    // instead of one being picked.
    const bool repeated = form::repeated_name(pairs, {"code", "state"}).has_value();
    std::optional<std::string> code;
    std::optional<std::string> state_value;
    for (auto& [name, value] : pairs) {
        if (name == "code")
            code = std::move(value);
        else if (name == "state")
            state_value = std::move(value);
    }
    // An absent state compares unequal to the expected one. This comes before the look at the
    // code, so a request without the right state cannot end the sign-in.
    if (repeated || state_value != expected.state) {
        return refused(400, "This is not the return of the sign-in in progress.");
    }
    // The state matched, so this is the real return but brings no code. It finishes without a
    // callback: the listener ends, its sender is dropped, and the waiting sign-in gets Closed
    // instead of running into its timeout.
    if (!code) {
        return CallbackAnswer{response(400, "text/html; charset=utf-8",
                                       page("Bransel Flow sign-in did not complete",
                                            "Return to the desktop app and start the sign-in again.")),
                              true, std::nullopt};
    }
    return CallbackAnswer{connected_response(), true,
                          store::state::BrowserAuthCallback{std::move(*code), std::move(*state_value)}};
}

}  // namespace app_lib::account::auth
