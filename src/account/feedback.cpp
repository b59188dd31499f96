/*
 * Builds a feedback message and posts it to the configured webhook, at most once per wait period
 * after a success. send_feedback_command checks the text, copies two facts from the shared history
 * under its lock, and passes a context to Sender::send, which applies the wait, serializes the
 * message and posts it. The only state kept between sends is the start time of the last success,
 * so a failed attempt can be repeated at once.
 */
#include "account/feedback.h"

#include <fmt/format.h>

#include "base/build_settings.h"
#include "base/http.h"
#include "base/rfc3339.h"
#include "base/unicode.h"

namespace app_lib::account::feedback {
namespace {

// Counted from the start of the last successful send: with a success begun at 1000, a try at 1100
// is told to wait 200 more seconds.
constexpr std::uint64_t wait_after_success_secs = 300;
constexpr std::size_t max_text_code_points = 2000;

// Counts decoded code points, not bytes, so a two-byte "é" uses one of the 2000 allowed.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) pos += unicode::decode(text, pos).length;
    return count;
}

// Whole days from `oldest` to `now_secs`, truncated toward zero; none when it does not parse.
std::optional<std::int64_t> days_since(const std::optional<std::string>& oldest, std::uint64_t now_secs) {
    if (!oldest) return std::nullopt;
    const auto instant = rfc3339::parse(*oldest);
    if (!instant) return std::nullopt;
    using namespace std::chrono;
    const nanoseconds since_epoch = instant->seconds.time_since_epoch() + instant->fraction;
    // Subtracting in nanoseconds keeps the timestamp's fraction until the final cast. An age of 47
    // hours gives 1 day; a timestamp 12 hours in the future gives 0, and one 36 hours ahead gives
    // -1.
    const nanoseconds elapsed = seconds(static_cast<std::int64_t>(now_secs)) - since_epoch;
    return duration_cast<days>(elapsed).count();
}

}  // namespace

std::uint64_t now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A negative count cast to unsigned would become a huge time.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string os_text() {
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#else
    constexpr const char* arch = "unknown";
#endif
    return std::string("linux ") + arch;
}

json::Json webhook_message(const FeedbackContext& context) {
    // Members in ascending key order.
    auto field = [](std::string name, std::string value) {
        return json::Json{{"inline", true}, {"name", std::move(name)}, {"value", std::move(value)}};
    };
    const std::string days =
        context.days_since_install ? std::to_string(*context.days_since_install) + " days" : "unknown";
    json::Json embed = {
        {"color", 15775523},
        {"description", context.text},
        {"fields", json::Json::array({field("Version", context.version), field("OS", context.os),
                                      field("Dictations", std::to_string(context.dictation_count)),
                                      field("Days since install", days)})},
        {"title", "Bransel TTS Feedback"},
    };
    return json::Json{{"embeds", json::Json::array({embed})}};
}

Sender& Sender::program() {
    static Sender sender(Config{build::feedback_webhook_url, build::support_email});
    return sender;
}

Status Sender::send(const FeedbackContext& context) {
    // Tested first, so an unconfigured build reports this even during a wait.
    if (config_.webhook_url.empty()) {
        return fail("Feedback is not configured in this build. Email " + config_.support_email + ".");
    }
    const std::uint64_t started = config_.now();
    const std::uint64_t last = last_feedback_ts_.load(std::memory_order_relaxed);
    // Zero means that no send has succeeded yet, so there is nothing to wait for.
    if (last > 0) {
        // If the clock was set back, the unsigned difference would wrap to a huge value and end
        // the wait; zero makes the full 300 seconds apply instead.
        const std::uint64_t elapsed = started > last ? started - last : 0;
        if (elapsed < wait_after_success_secs) {
            return fail(fmt::format("Please wait {} more second(s) before sending feedback again.",
                                    wait_after_success_secs - elapsed));
        }
    }
    http::Request request;
    request.method = "POST";
    request.url = config_.webhook_url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::to_compact(webhook_message(context));
    request.total_timeout = config_.timeout;
    auto response = http::send(request);
    if (!response) return fail("Failed to send feedback: " + response.error());
    if (response->status >= 400 && response->status <= 599) {
        return fail("Discord returned an error: " + http::status_description(response->status));
    }
    // Reached only after a reply outside 400 to 599, so failures never start the wait. The time
    // stored is from before the request, so a slow reply doesn't lengthen it.
    last_feedback_ts_.store(started, std::memory_order_relaxed);
    return {};
}

Status send_feedback_command(Sender& sender, std::string_view text, store::state::SharedState& shared) {
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty()) return fail("Feedback text cannot be empty.");
    if (code_points(trimmed) > max_text_code_points) return fail("Feedback text cannot exceed 2000 characters.");
    std::uint64_t count = 0;
    std::optional<std::string> oldest;
    {
        // The block limits the lock to copying the count and timestamp; the network request, which
        // may last until its timeout, runs after the release.
        store::state::Lock locked(shared);
        count = locked->history.size();
        if (!locked->history.empty()) oldest = locked->history.front()->timestamp;
    }
    // The age uses the sender's clock, the same one that times the wait, so a replaced clock
    // governs both.
    FeedbackContext context{std::string(trimmed), build::app_version, os_text(), count,
                            days_since(oldest, sender.now())};
    return sender.send(context);
}

}  // namespace app_lib::account::feedback
