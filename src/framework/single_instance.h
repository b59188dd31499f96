// One running instance per user: a lock file and a local socket in a directory private to the user.
#pragma once

#include <QLockFile>
#include <QObject>
#include <functional>
#include <memory>

#include "base/result.h"

namespace app_lib::framework {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process now is the running instance; false when another instance was told
    // to show itself. `on_second_instance` runs on the GUI thread for every later launch.
    Result<bool> claim(std::function<void()> on_second_instance);

private:
    struct Listener;

    Result<bool> notify_running_instance();
    // From the listener's thread: runs on_second_instance_ on the GUI thread.
    void show_requested();

    std::unique_ptr<QLockFile> lock_;
    std::function<void()> on_second_instance_;
    std::unique_ptr<Listener> listener_;  // goes first: its thread may still ask for the GUI thread
};

}  // namespace app_lib::framework
