#include "framework/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/build_settings.h"
#include "base/errno_text.h"
#include "base/gui_thread.h"
#include "base/log.h"
#include "base/loopback_server.h"
#include "base/unique_fd.h"
#include "framework/shell.h"

namespace app_lib::framework {

namespace {

constexpr std::string_view kTarget = "app_lib";
constexpr std::string_view kShowRequest = "show\n";
// An action's answer: this line, or "error: " and the reason.
constexpr std::string_view kDone = "ok\n";
constexpr std::string_view kRefused = "error: ";
// How long a sender waits for the running instance's answer.
constexpr int kAnswerWaitMs = 3000;

// A launch sends one short line and closes: a peer that sends more without ending its line is cut
// off, each has two seconds, and past the limit of peers a newer one takes the place of one that
// has sent nothing. Out of descriptors, the listener rests and listens on.
loopback::ServerLimits launch_limits() {
    loopback::ServerLimits limits;
    limits.request_bytes = 64;
    limits.request_time = std::chrono::seconds(2);
    limits.connections = 16;
    limits.log_target = kTarget;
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

// $XDG_RUNTIME_DIR/com.bransel.tts, or a per-user directory in the temporary directory.
QString instance_dir() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return base.isEmpty() ? QDir::tempPath() + "/" + build::identifier + "-" + QString::number(getuid())
                          : base + "/" + build::identifier;
}

// instance_dir(), made when missing; 0700 and ours.
Result<QString> private_dir() {
    const QString dir = instance_dir();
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

// A connected socket to the running instance at `path`.
Result<UniqueFd> connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return fail("the path is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(system_reason(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(system_reason(errno));
    }
    return fd;
}

// The running instance's one-line answer, without its line end.
Result<std::string> read_answer(int fd) {
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    while (answer.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(system_reason(errno));
        if (ready == 0) return fail("it did not answer in time");
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(system_reason(errno));
        if (got == 0) return fail("it closed the connection without an answer");
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.substr(0, answer.find('\n'));
}

}  // namespace

Status send_to_running_instance(std::string_view action) {
    const std::string socket = QFile::encodeName(instance_dir() + "/instance.sock").toStdString();
    auto peer = connect_to(socket);
    if (!peer) {
        return fail(fmt::format("{} is not running (nothing answers on {}: {}); start it first", build::product_name,
                                socket, peer.error()));
    }
    const std::string request = fmt::format("{}\n", action);
    if (::send(peer->get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return fail(fmt::format("Failed to reach the running {}: {}", build::product_name, system_reason(errno)));
    }
    auto answer = read_answer(peer->get());
    if (!answer) return fail(fmt::format("The running {} took no action: {}", build::product_name, answer.error()));
    if (*answer == kDone.substr(0, kDone.size() - 1)) return {};
    if (answer->starts_with(kRefused)) return fail(answer->substr(kRefused.size()));
    return fail(
        fmt::format("The running {} gave an answer this program does not know: {}", build::product_name, *answer));
}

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
    const std::string socket = QFile::encodeName(*dir + "/instance.sock").toStdString();
    auto listening = listen_at(socket);
    if (!listening) return fail("Failed to listen on " + socket + ": " + listening.error());
    auto server = loopback::Server::create(std::move(*listening), launch_limits(),
                                           [this](std::string_view received) -> std::optional<loopback::Reply> {
                                               const std::size_t end = received.find('\n');
                                               if (end == std::string_view::npos) return std::nullopt;
                                               const std::string_view line = received.substr(0, end + 1);
                                               if (line == kShowRequest) {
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
                log::error(kTarget, "Stopped answering later launches: {}", served.error());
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
    if (done) return std::string(kDone);
    log::info(kTarget, "A later launch's action {} was refused: {}", action, done.error());
    return fmt::format("{}{}\n", kRefused, done.error());
}

void SingleInstance::show_requested() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            assert_gui_thread();
            log::info(kTarget, "A later launch asked for the main window");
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
            peer.write(kShowRequest.data(), static_cast<qint64>(kShowRequest.size()));
            peer.waitForBytesWritten(1000);
            peer.disconnectFromServer();
            return false;
        }
        QThread::msleep(50);
    }
    return fail("Another instance is running but does not answer on " + socket.toStdString());
}

}  // namespace app_lib::framework
