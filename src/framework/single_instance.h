// One running instance per user: a lock file and a local socket in a directory private to the user.
#pragma once

#include <QLocalServer>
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

    // True when this process now is the running instance; false when another instance was told
    // to show itself. `on_second_instance` runs on the GUI thread for every later launch.
    Result<bool> claim(std::function<void()> on_second_instance);

private:
    Result<bool> notify_running_instance();
    void accept();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    std::function<void()> on_second_instance_;
};

}  // namespace app_lib::framework
