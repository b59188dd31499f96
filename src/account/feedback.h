// User feedback, posted as one message to the chat webhook of the build.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/state.h"

namespace app_lib::account::feedback {

// One send: the trimmed message and a little context about the installation.
struct FeedbackContext {
    std::string text;
    std::string version;
    std::string os;
    std::uint64_t dictation_count = 0;
    std::optional<std::int64_t> days_since_install;
};

// Unix time in whole seconds; 0 when the clock reads earlier than 1970.
std::uint64_t now_secs();

// The build's system and processor names, e.g. "linux x86_64".
std::string os_text();

// The webhook message: one embed with the text and four context fields.
json::Json webhook_message(const FeedbackContext& context);

class Sender {
public:
    struct Config {
        std::string webhook_url;  // empty: feedback is not configured
        std::string support_email;
        std::function<std::uint64_t()> now = now_secs;
        std::chrono::milliseconds timeout{15'000};
    };

    explicit Sender(Config config) : config_(std::move(config)) {}

    // The program's sender: the build's webhook and support address, the system clock. The
    // wait after a success therefore holds for the whole process and starts afresh with it.
    static Sender& program();

    // Posts the message unless feedback is off or the last success began under 300 s ago.
    Status send(const FeedbackContext& context);

    std::uint64_t now() const { return config_.now(); }

private:
    Config config_;
    std::atomic<std::uint64_t> last_feedback_ts_{0};
};

// Checks the text (trimmed, 1 to 2000 characters), adds the dictation count and the days since
// the oldest dictation, and sends it.
Status send_feedback_command(Sender& sender, std::string_view text, store::state::SharedState& shared);

}  // namespace app_lib::account::feedback
