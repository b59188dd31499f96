// One running instance per user: a lock file and a local socket in a directory private to the user.
// Later launches ask the running instance to show itself, or hand it an action of the command line.
#pragma once

#include <QLockFile>
#include <QObject>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace app_lib::framework {

// An action of the command line, by its request word, run by the instance's `on_action`.
using InstanceAction = std::function<Status(std::string_view action)>;

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process now is the running instance; false when another instance was told
    // to show itself. `on_second_instance` runs on the GUI thread for every later launch;
    // `on_action` on the socket's thread for each action sent, answering its sender.
    Result<bool> claim(std::function<void()> on_second_instance, InstanceAction on_action);

private:
    struct Listener;

    Result<bool> notify_running_instance();
    // From the listener's thread: runs on_second_instance_ on the GUI thread.
    void show_requested();
    // From the listener's thread: runs on_action_ and words its outcome for the sender.
    std::string answer_action(std::string_view action);

    std::unique_ptr<QLockFile> lock_;
    std::function<void()> on_second_instance_;
    InstanceAction on_action_;
    std::unique_ptr<Listener> listener_;  // goes first: its thread may still ask for the GUI thread
};

}  // namespace app_lib::framework
