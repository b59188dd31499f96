// The platform services that commands and the shell reach, passed in (never found through a global)
// so tests can swap in fakes. Each area adds its own service here as a member.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio_backend.h"
#include "platform/clipboard.h"
#include "platform/custom_shortcut.h"
#include "platform/global_shortcuts.h"
#include "platform/key_listener.h"
#include "platform/key_sender.h"
#include "platform/login_item.h"
#include "platform/secret_store.h"

namespace app_lib::platform {

// Runs work on the GUI (main) thread: windows. From another thread it waits until the
// work has run; on the GUI thread it runs it at once.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void run(std::function<void()> work) = 0;
};

struct Platform {
    std::shared_ptr<LoginItem> login_item;
    std::shared_ptr<MainThread> main_thread;
    std::shared_ptr<KeyInput> key_input;
    std::shared_ptr<GlobalShortcuts> shortcuts;       // null where the desktop offers no shortcut service
    std::shared_ptr<CustomShortcut> custom_shortcut;  // GNOME's, where it has no shortcut service
    std::shared_ptr<SecretStore> secret_store;
    std::shared_ptr<AudioBackend> audio;
    std::shared_ptr<Clipboard> clipboard;  // any thread
    std::shared_ptr<KeySenderFactory> keys;
    // What no paste of the desktop's reaches, as the user is told it; empty where the paste reaches
    // every window.
    std::string paste_limit;
    // What the session's choice tells the screens: the desktop whose own services the program uses
    // ("GNOME", "KDE"; else empty), and whether the key sender names the window the keys reach (so
    // that terminals get their paste keys).
    std::string desktop;
    bool names_focused_window = true;
};

}  // namespace app_lib::platform
