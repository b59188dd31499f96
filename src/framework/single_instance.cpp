#include "framework/single_instance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/errno_text.h"
#include "base/gui_thread.h"
#include "base/instance_socket.h"
#include "base/log.h"
#include "base/loopback_server.h"
#include "base/unique_fd.h"
#include "framework/shell.h"

namespace app_lib::framework {

namespace {

// A launch sends one short line and closes: a peer that sends more without ending its line is cut
// off, each has two seconds, and past the limit of peers a newer one takes the place of one that
// has sent nothing. Out of descriptors, the listener rests and listens on.
loopback::ServerLimits launch_limits() {
    loopback::ServerLimits limits;
    limits.request_bytes = 64;
    limits.request_time = std::chrono::seconds(2);
    limits.connections = 16;
    limits.log_target = log::kAppLog;
    return limits;
}

// A socket at `path` that only this user can reach, listening and non-blocking. Whatever is at
// `path` is left by a run that ended without cleaning up: the instance lock is ours.
Result<UniqueFd> listen_at(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return fail("the path is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(system_reason(errno));
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        return fail(system_reason(errno));
    }
    return fd;
}

// The instance's directory, made when missing; 0700 and ours.
Result<QString> private_dir() {
    const QString dir = QFile::decodeName(instance_socket::instance_dir().c_str());
    const QByteArray path = QFile::encodeName(dir);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return fail("Failed to create " + dir.toStdString() + ": " + system_reason(errno));
    }
    struct stat st {};
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        return fail(dir.toStdString() + " is not a directory of this user");
    }
    if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) {
        return fail("Failed to make " + dir.toStdString() + " private: " + system_reason(errno));
    }
    return dir;
}

}  // namespace

// Serves the socket on a thread of its own until it goes; the socket file goes with it.
struct SingleInstance::Listener {
    Listener(std::string path, loopback::Server server) : path(std::move(path)), server(std::move(server)) {}
    ~Listener() {
        server.stop();
        if (thread.joinable()) thread.join();
        ::unlink(path.c_str());
    }
    std::string path;
    loopback::Server server;
    std::thread thread;
};

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

Result<bool> SingleInstance::claim(std::function<void()> on_second_instance, InstanceAction on_action) {
    auto dir = private_dir();
    if (!dir) return fail(dir.error());
    lock_ = std::make_unique<QLockFile>(*dir + "/instance.lock");
    lock_->setStaleLockTime(0);  // a lock whose process is gone is taken over
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) return notify_running_instance();
        return fail("Failed to take the instance lock in " + dir->toStdString());
    }
    on_second_instance_ = std::move(on_second_instance);
    on_action_ = std::move(on_action);
    const std::string socket = instance_socket::socket_path().string();
    auto listening = listen_at(socket);
    if (!listening) return fail("Failed to listen on " + socket + ": " + listening.error());
    auto server = loopback::Server::create(std::move(*listening), launch_limits(),
                                           [this](std::string_view received) -> std::optional<loopback::Reply> {
                                               const std::size_t end = received.find('\n');
                                               if (end == std::string_view::npos) return std::nullopt;
                                               const std::string_view line = received.substr(0, end + 1);
                                               if (line == instance_socket::show_request) {
                                                   show_requested();
                                                   return loopback::Reply{};
                                               }
                                               return loopback::Reply{answer_action(line.substr(0, end))};
                                           });
    if (!server) return fail("Failed to listen on " + socket + ": " + server.error());
    auto listener = std::make_unique<Listener>(socket, std::move(*server));
    try {
        listener->thread = std::thread([raw = listener.get()] {
            pthread_setname_np(pthread_self(), "instance-socket");
            if (auto served = raw->server.run(); !served) {
                log::error(log::kAppLog, "Stopped answering later launches: {}", served.error());
            }
        });
    } catch (const std::system_error& e) {
        return fail("Failed to listen on " + socket + ": " + e.code().message());
    }
    listener_ = std::move(listener);
    return true;
}

std::string SingleInstance::answer_action(std::string_view action) {
    Status done = on_action_ ? on_action_(action) : fail("this instance takes no actions");
    if (done) return std::string(instance_socket::done_answer);
    log::info(log::kAppLog, "A later launch's action {} was refused: {}", action, done.error());
    return fmt::format("{}{}\n", instance_socket::refused_answer, done.error());
}

void SingleInstance::show_requested() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            assert_gui_thread();
            log::info(log::kAppLog, "A later launch asked for the main window");
            if (on_second_instance_) on_second_instance_();
        },
        Qt::QueuedConnection);
}

Result<bool> SingleInstance::notify_running_instance() {
    const QString socket = QFileInfo(lock_->fileName()).absolutePath() + "/instance.sock";
    // The running instance may still be starting: try for a few seconds.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(500)) {
            constexpr std::string_view show = instance_socket::show_request;
            peer.write(show.data(), static_cast<qint64>(show.size()));
            peer.waitForBytesWritten(1000);
            peer.disconnectFromServer();
            return false;
        }
        QThread::msleep(50);
    }
    return fail("Another instance is running but does not answer on " + socket.toStdString());
}

}  // namespace app_lib::framework
