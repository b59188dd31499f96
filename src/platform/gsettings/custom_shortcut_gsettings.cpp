// GNOME's custom shortcuts through gsettings: the keys of the program's own entry, then its path in the
// list that gnome-settings-daemon reads, which keeps the user's other entries.
#include <array>
#include <chrono>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/build_settings.h"
#include "base/log.h"
#include "base/process.h"
#include "base/unicode.h"
#include "platform/custom_shortcut.h"
#include "platform/gsettings/keybinding_list.h"
#include "platform/log_targets.h"
#include "platform/portal/triggers.h"

namespace app_lib::platform {
namespace {

// Binds a key combination to a command in GNOME by running the gsettings program. set() turns the
// combination into GNOME's accelerator text; write() then reads the current list, stores the
// entry's three values and extends the list if it lacks the entry. Each step stops at the first
// failure, whose text travels up to the caller. No state is kept between calls, so a repeated
// set() rewrites the same entry at its fixed path.
constexpr const char* list_schema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* list_key = "custom-keybindings";
constexpr const char* entry_schema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* entry_path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/bransel-tts/";
constexpr std::chrono::seconds gsettings_limit{10};

// Runs gsettings with `args`; its output, or why it failed in a sentence that names the call.
Result<std::string> gsettings(const std::vector<std::string>& args) {
    // Built before anything runs, because every failure text below begins with it.
    const std::string call = fmt::format("gsettings {}", fmt::join(args, " "));
    auto program = process::find_on_path("gsettings");
    if (!program) return fail(fmt::format("{} cannot run: gsettings is not installed", call));
    process::SpawnOptions options;
    options.program = *program;
    options.args = args;
    options.stdout_to = process::Output::capture();
    options.stderr_to = process::Output::capture();
    auto done = process::run(options, gsettings_limit);
    if (!done) {
        // A timeout is told apart from the other run errors, since there the program did start;
        // the rest are reported as a failed start with the runner's own text.
        if (done.error().code == process::RunError::TimedOut)
            return fail(fmt::format("{} did not finish within {} s", call, gsettings_limit.count()));
        return fail(fmt::format("{} could not start: {}", call, done.error().text));
    }
    if (!done->status.success()) {
        // The program ran but reported failure: its stderr gives the reason, trimmed so that the
        // final newline does not end up inside the message.
        return fail(fmt::format("{} {}: {}", call, process::describe(done->status), unicode::trim_end(done->err)));
    }
    return std::move(done->out);
}

class GnomeCustomShortcut final : public CustomShortcut {
public:
    Status set(const std::string& combination, const std::string& command) override {
        auto binding = portal::gnome_accelerator(combination);
        if (!binding) return fail(binding.error());
        if (auto written = write(*binding, command); !written) {
            return fail("GNOME's keyboard shortcuts were not changed: " + written.error());
        }
        log::info(kPlatformLog, "GNOME's custom shortcut {} runs the hotkey's toggle", *binding);
        return {};
    }

private:
    // The entry's keys first: the list names only a complete entry.
    static Status write(const std::string& binding, const std::string& command) {
        // Reading and parsing the list comes before any write, so a list that cannot be read or
        // understood ends the call with every setting as it was.
        auto listed = gsettings({"get", list_schema, list_key});
        if (!listed) return fail(listed.error());
        auto list = gsettings::list_with(*listed, entry_path);
        if (!list) return fail(list.error());
        // The entry's schema has no fixed path of its own, so gsettings needs it as "schema:path".
        const std::string entry = fmt::format("{}:{}", entry_schema, entry_path);
        const std::array<std::pair<const char*, std::string>, 3> keys{
            {{"name", fmt::format("{} dictation (start or stop)", build::product_name)},
             {"command", command},
             {"binding", binding}}};
        // gsettings parses each value as GVariant text, hence variant_string(): a command holding
        // it's is passed as 'it\'s'. A failed set returns before the list is touched.
        for (const auto& [key, value] : keys) {
            if (auto written = gsettings({"set", entry, key, gsettings::variant_string(value)}); !written)
                return fail(written.error());
        }
        // The outer result is already known to be good; the inner optional is empty when the path
        // is listed already, and then the new key values are enough.
        if (*list) {
            if (auto written = gsettings({"set", list_schema, list_key, **list}); !written)
                return fail(written.error());
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<CustomShortcut> create_gnome_custom_shortcut() { return std::make_unique<GnomeCustomShortcut>(); }

}  // namespace app_lib::platform
