/*
 * Runs work on the GUI thread and returns only when it has finished, whichever thread asked.
 */
#include "framework/main_thread_qt.h"

#include <QCoreApplication>
#include <QThread>

#include "base/mutex.h"

namespace app_lib::framework {
namespace {

class GuiThread final : public platform::MainThread {
public:
    void run(std::function<void()> work) override {
        // Already on the GUI thread, the work runs directly: a blocking queued call from a thread
        // to itself would wait forever.
        if (QThread::currentThread() == qApp->thread()) {
            work();
            return;
        }
        // The GUI thread might need that very lock before it reaches the queued work, and then
        // neither thread could go on.
        assert_no_lock_held("a call waits for the GUI thread while a lock is held");
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::BlockingQueuedConnection);
    }
};

}  // namespace

std::shared_ptr<platform::MainThread> create_main_thread() { return std::make_shared<GuiThread>(); }

}  // namespace app_lib::framework
