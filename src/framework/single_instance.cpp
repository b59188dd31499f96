#include "framework/single_instance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "base/build_settings.h"
#include "base/errno_text.h"

namespace app_lib::framework {

namespace {

constexpr char kShowRequest[] = "show\n";

// $XDG_RUNTIME_DIR/com.bransel.tts, or a per-user directory in the temporary directory; 0700 and ours.
Result<QString> private_dir() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString dir = base.isEmpty() ? QDir::tempPath() + "/" + build::identifier + "-" + QString::number(getuid())
                                 : base + "/" + build::identifier;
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

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

Result<bool> SingleInstance::claim(std::function<void()> on_second_instance) {
    auto dir = private_dir();
    if (!dir) return fail(dir.error());
    lock_ = std::make_unique<QLockFile>(*dir + "/instance.lock");
    lock_->setStaleLockTime(0);  // a lock whose process is gone is taken over
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) return notify_running_instance();
        return fail("Failed to take the instance lock in " + dir->toStdString());
    }
    const QString socket = *dir + "/instance.sock";
    QLocalServer::removeServer(socket);  // left by a run that ended without cleaning up
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socket)) {
        return fail("Failed to listen on " + socket.toStdString() + ": " + server_.errorString().toStdString());
    }
    on_second_instance_ = std::move(on_second_instance);
    return true;
}

Result<bool> SingleInstance::notify_running_instance() {
    const QString socket = QFileInfo(lock_->fileName()).absolutePath() + "/instance.sock";
    // The running instance may still be starting: try for a few seconds.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(500)) {
            peer.write(kShowRequest);
            peer.waitForBytesWritten(1000);
            peer.disconnectFromServer();
            return false;
        }
        QThread::msleep(50);
    }
    return fail("Another instance is running but does not answer on " + socket.toStdString());
}

void SingleInstance::accept() {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            while (peer->canReadLine()) {
                if (peer->readLine() == kShowRequest && on_second_instance_) on_second_instance_();
            }
        });
    }
}

}  // namespace app_lib::framework
