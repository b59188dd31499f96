// Login item as an XDG autostart desktop entry.
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "base/build_settings.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/login_item.h"

namespace app_lib::platform {

namespace {

// A CMake build folder holds its cache beside the programs it builds.
bool in_build_folder(const std::filesystem::path& executable) {
    std::error_code ec;
    return std::filesystem::is_regular_file(executable.parent_path() / "CMakeCache.txt", ec);
}

class XdgLoginItem final : public LoginItem {
public:
    XdgLoginItem(std::filesystem::path executable, const std::filesystem::path& dir)
        : executable_(std::move(executable)),
          file_(login_item_file(dir)),
          earlier_file_(dir / (std::string(build::product_name) + ".desktop")),
          from_build_folder_(in_build_folder(executable_)) {}

    Status enable() override {
        if (auto removed = remove_earlier_entry(); !removed) return removed;
        if (from_build_folder_) return leave_out_build_folder();
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        if (ec) return fail("Failed to create " + file_.parent_path().string() + ": " + ec.message());
        auto written = paths::replace_file(file_, autostart_entry(executable_));
        if (!written) return fail("Failed to write " + file_.string() + ": " + written.error());
        return {};
    }

    Status disable() override {
        if (auto removed = remove_earlier_entry(); !removed) return removed;
        return remove_entry(file_);
    }

    bool is_enabled() const override {
        std::error_code ec;
        return std::filesystem::is_regular_file(file_, ec);
    }

private:
    static Status remove_entry(const std::filesystem::path& file) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if (ec) return fail("Failed to remove " + file.string() + ": " + ec.message());
        return {};
    }

    // Earlier versions named the entry after the product; left behind it would start the program
    // at login after the user turned that off.
    Status remove_earlier_entry() const { return remove_entry(earlier_file_); }

    // A program run from its build folder writes no entry: one pointing into the folder would break
    // once the folder is gone. An entry it wrote before is removed; another program's stays.
    // Said once a run: every settings change applies the login item again.
    Status leave_out_build_folder() {
        if (!build_folder_said_.exchange(true)) {
            log::info(log::kAppLog, "Started from the build folder {}: no login item is written for it",
                      paths::path_text(executable_.parent_path()));
        }
        auto text = paths::read_utf8_file(file_);
        if (text && *text == autostart_entry(executable_)) return remove_entry(file_);
        return {};
    }

    std::filesystem::path executable_;
    std::filesystem::path file_;
    std::filesystem::path earlier_file_;
    bool from_build_folder_;
    std::atomic<bool> build_folder_said_ = false;
};

}  // namespace

std::filesystem::path login_item_file(const std::filesystem::path& autostart_dir) {
    return autostart_dir / (std::string(build::identifier) + ".desktop");
}

std::unique_ptr<LoginItem> create_login_item(std::filesystem::path executable,
                                             const std::filesystem::path& autostart_dir) {
    return std::make_unique<XdgLoginItem>(std::move(executable), autostart_dir);
}

std::filesystem::path autostart_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::filesystem::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".config" / "autostart";
}

std::string escape_string_value(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // Inside double quotes these take a backslash; "%" starts a field code unless doubled.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escape_string_value(quoted);
}

std::string autostart_entry(const std::filesystem::path& executable) {
    std::string name = build::product_name;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "TryExec=" +
           escape_string_value(executable.string()) +
           "\n"
           "Exec=" +
           quote_exec_argument(executable.string()) +
           " --minimized\n"
           "Icon=" +
           build::identifier +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace app_lib::platform
