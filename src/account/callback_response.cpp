#include "account/callback_response.h"

#include <fmt/format.h>

#include "base/form.h"
#include "base/unicode.h"

namespace app_lib::auth {

namespace {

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

std::string response(std::string_view status_line, std::string_view content_type, std::string_view body) {
    return fmt::format("{}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status_line,
                       content_type, body.size(), body);
}

struct RequestLine {
    std::string method;
    std::string target = "/";
};

RequestLine request_line(std::string_view text) {
    RequestLine line;
    if (text.empty()) return line;
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < first.size()) {
        while (i < first.size() && std::isspace(static_cast<unsigned char>(first[i]))) ++i;
        const std::size_t start = i;
        while (i < first.size() && !std::isspace(static_cast<unsigned char>(first[i]))) ++i;
        if (i > start) pieces.push_back(first.substr(start, i - start));
    }
    if (!pieces.empty()) line.method = pieces[0];
    if (pieces.size() > 1) line.target = pieces[1];
    return line;
}

}  // namespace

std::string connected_response() {
    return response(
        "HTTP/1.1 200 OK", "text/html; charset=utf-8",
        page("Bransel Flow is connected", "You can close this browser window and return to the desktop app."));
}

CallbackAnswer answer_callback_request(std::string_view request) {
    const std::string text = unicode::utf8_lossy(request);
    const RequestLine line = request_line(text);
    const auto question = line.target.find('?');
    const std::string_view path = std::string_view(line.target).substr(0, question);
    if (line.method != "GET" || path != "/callback") {
        return {response("HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", "Not Found"), false, std::nullopt};
    }
    const std::string query = question == std::string::npos ? "" : line.target.substr(question + 1);
    std::optional<std::string> code;
    std::optional<std::string> state_value;
    for (auto& [name, value] : form::parse(query)) {
        if (name == "code")
            code = std::move(value);
        else if (name == "state")
            state_value = std::move(value);
    }
    if (!code || !state_value) {
        return {response("HTTP/1.1 400 Bad Request", "text/html; charset=utf-8",
                         page("Bransel Flow sign-in did not complete",
                              "Return to the desktop app and start the sign-in again.")),
                true, std::nullopt};
    }
    return {connected_response(), true, state::BrowserAuthCallback{std::move(*code), std::move(*state_value)}};
}

}  // namespace app_lib::auth
