// Synthetic keys through the compositor's virtual keyboard (zwp_virtual_keyboard_manager_v1), on a
// connection of its own. One keyboard serves every paste for the program's life: a keyboard made
// for a paste can lose its first keys, and with none left between pastes a seat without a real
// keyboard has none at all, which some toolkits answer by dropping the focus.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/mutex.h"
#include "base/unique_fd.h"
#include "platform/key_sender.h"
#include "platform/wayland/display.h"
#include "platform/wayland/keymap.h"
#include "platform/wayland/protocols.h"

namespace app_lib::platform {
namespace {

// wl_keyboard's keymap format for an xkb text keymap, and its key states.
constexpr std::uint32_t xkb_v1_format = 1;
constexpr std::uint32_t key_released = 0, key_pressed = 1;

tl::unexpected<SenderFailure> unavailable(std::string text) {
    return tl::unexpected(SenderFailure{SenderError::Unavailable, std::move(text)});
}

std::string environment_variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The keymap's text in a sealed memory file, as the protocol hands it over.
Result<UniqueFd> keymap_file(const std::string& text) {
    UniqueFd file(memfd_create("bransel-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file) return fail(fmt::format("Cannot make the keymap's file: {}", system_reason(errno)));
    const std::size_t size = text.size() + 1;  // with its terminating zero
    std::size_t written = 0;
    while (written < size) {
        const ssize_t put = ::write(file.get(), text.c_str() + written, size - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(fmt::format("Cannot write the keymap's file: {}", system_reason(errno)));
        written += static_cast<std::size_t>(put);
    }
    fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return file;
}

// The connection and its one keyboard.
class VirtualKeyboard {
public:
    static Result<std::unique_ptr<VirtualKeyboard>> open() {
        auto keymap = wayland::Keymap::compile(wayland::keymap_names(&environment_variable));
        if (!keymap) return fail(keymap.error());
        std::unique_ptr<VirtualKeyboard> keyboard(new VirtualKeyboard(std::move(*keymap)));
        if (auto made = keyboard->make(); !made) return fail(made.error());
        return keyboard;
    }

    ~VirtualKeyboard() {
        if (keyboard_) {
            wl_proxy_marshal_flags(keyboard_, wayland::virtual_keyboard::destroy, nullptr,
                                   wl_proxy_get_version(keyboard_), WL_MARSHAL_FLAG_DESTROY);
        }
        if (manager_) wl_proxy_destroy(manager_);
        if (seat_) wl_proxy_destroy(seat_);
        if (display_) wl_display_flush(display_.get());
    }
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    bool broken() const { return wl_display_get_error(display_.get()) != 0; }

    Result<std::uint32_t> code_of(SyntheticKey key) const {
        auto code = keymap_.evdev_code(key);
        if (!code) return fail("no key of the keyboard layout types it");
        return *code;
    }

    // Sends the key's change and the modifiers it leaves, and waits until the compositor has them.
    Status send(std::uint32_t code, bool down) {
        const auto time = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        wl_proxy_marshal_flags(keyboard_, wayland::virtual_keyboard::key, nullptr, wl_proxy_get_version(keyboard_), 0,
                               time, code, down ? key_pressed : key_released);
        const wayland::Keymap::Modifiers mods = keymap_.update(code, down);
        wl_proxy_marshal_flags(keyboard_, wayland::virtual_keyboard::modifiers, nullptr,
                               wl_proxy_get_version(keyboard_), 0, mods.depressed, mods.latched, mods.locked,
                               mods.group);
        if (down) {
            held_.insert(code);
        } else {
            held_.erase(code);
        }
        return round_trip();
    }

    // Lets go of every key this keyboard still holds.
    Status release_all() {
        while (!held_.empty()) {
            if (auto sent = send(*held_.begin(), false); !sent) return sent;
        }
        return {};
    }

private:
    explicit VirtualKeyboard(wayland::Keymap keymap) : keymap_(std::move(keymap)) {}

    Status make() {
        auto display = wayland::connect_display();
        if (!display) return fail(display.error());
        display_ = std::move(*display);
        auto registry = wayland::Registry::read(display_.get());
        if (!registry) return fail(registry.error());
        manager_ = (*registry)->bind(wayland::virtual_keyboard_manager_interface, 1);
        if (!manager_) return fail("The compositor offers no zwp_virtual_keyboard_manager_v1.");
        seat_ = (*registry)->bind(wl_seat_interface, 1);
        if (!seat_) return fail("The compositor offers no seat.");
        keyboard_ = wl_proxy_marshal_flags(manager_, wayland::virtual_keyboard_manager::create_virtual_keyboard,
                                           &wayland::virtual_keyboard_interface, wl_proxy_get_version(manager_), 0,
                                           seat_, nullptr);
        auto file = keymap_file(keymap_.text());
        if (!file) return fail(file.error());
        wl_proxy_marshal_flags(keyboard_, wayland::virtual_keyboard::keymap, nullptr, wl_proxy_get_version(keyboard_),
                               0, xkb_v1_format, file->get(), static_cast<std::uint32_t>(keymap_.text().size() + 1));
        return round_trip();
    }

    Status round_trip() {
        if (wl_display_roundtrip(display_.get()) < 0) {
            // The virtual keyboard's only error: the compositor refused this client the keyboard.
            return fail("The compositor refused the virtual keyboard: " + wayland::display_fault(display_.get()));
        }
        return {};
    }

    wayland::Keymap keymap_;
    wayland::DisplayHandle display_;
    wl_proxy* manager_ = nullptr;
    wl_proxy* seat_ = nullptr;
    wl_proxy* keyboard_ = nullptr;
    std::set<std::uint32_t> held_;
};

// The keyboard that every sender uses in turn.
struct Shared {
    Mutex turn{Mutex::Hold::AcrossWaits};  // held by a sender across a whole paste
    std::unique_ptr<VirtualKeyboard> keyboard GUARDED_BY(turn);
};

// Holds the keyboard for one paste.
class VirtualKeyboardSender final : public KeySender {
public:
    VirtualKeyboardSender(std::shared_ptr<Shared> shared, const std::function<WindowClass()>& focused)
        : shared_(std::move(shared)), turn_(shared_->turn), keyboard_(*shared_->keyboard), focused_(focused) {}

    ~VirtualKeyboardSender() override { [[maybe_unused]] auto released = keyboard_.release_all(); }

    // The modifiers the user holds belong to another keyboard: the compositor takes the state of
    // the keyboard a key comes from, so only this one's own keys are let go.
    Status release_held_modifiers() override { return keyboard_.release_all(); }

    Status press(SyntheticKey key) override { return send(key, {true}); }
    Status click(SyntheticKey key) override { return send(key, {true, false}); }
    Status release(SyntheticKey key) override { return send(key, {false}); }

    WindowClass focused_window_class() override { return focused_(); }

private:
    Status send(SyntheticKey key, std::initializer_list<bool> changes) {
        auto code = keyboard_.code_of(key);
        if (!code) return fail(code.error());
        for (bool down : changes) {
            if (auto sent = keyboard_.send(*code, down); !sent) return sent;
        }
        return {};
    }

    std::shared_ptr<Shared> shared_;
    MutexLock turn_;  // released before the shared keyboard
    VirtualKeyboard& keyboard_;
    const std::function<WindowClass()> focused_;
};

class VirtualKeyboardSenderFactory final : public KeySenderFactory {
public:
    VirtualKeyboardSenderFactory(std::unique_ptr<VirtualKeyboard> keyboard, std::function<WindowClass()> focused)
        : focused_(std::move(focused)) {
        MutexLock turn(shared_->turn);
        shared_->keyboard = std::move(keyboard);
    }

    // A keyboard whose connection broke is made again; the broken one stays until one is made.
    tl::expected<std::unique_ptr<KeySender>, SenderFailure> create() override {
        {
            MutexLock turn(shared_->turn);
            if (shared_->keyboard->broken()) {
                auto opened = VirtualKeyboard::open();
                if (!opened) return unavailable(opened.error());
                shared_->keyboard = std::move(*opened);
            }
        }
        return std::unique_ptr<KeySender>(new VirtualKeyboardSender(shared_, focused_));
    }

private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    const std::function<WindowClass()> focused_;
};

}  // namespace

Result<std::unique_ptr<KeySenderFactory>> create_virtual_keyboard_sender_factory(std::function<WindowClass()> focused) {
    auto keyboard = VirtualKeyboard::open();
    if (!keyboard) return fail(keyboard.error());
    return std::unique_ptr<KeySenderFactory>(
        std::make_unique<VirtualKeyboardSenderFactory>(std::move(*keyboard), std::move(focused)));
}

}  // namespace app_lib::platform
