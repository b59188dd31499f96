/*
 * Saves downloads started by the program's own pages into the user's download folder and reports
 * the outcome to the page. For each request the handler finds the window, checks its address,
 * makes the folder, picks a free name and only then accepts. When the download finishes, a second
 * handler logs the result and sends it through that window's bridge. Both handlers share a set of
 * names in use, which keeps simultaneous downloads apart.
 */
#include "framework/downloads.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/result.h"
#include "framework/app_window.h"
#include "framework/asset_scheme.h"
#include "framework/bridge.h"

namespace app_lib::framework {

namespace {

// A download without a page gives null, as does one whose page belongs to no listed window.
AppWindow* window_of(const QList<AppWindow*>& windows, const QWebEnginePage* page) {
    for (AppWindow* w : windows) {
        if (page != nullptr && w->page() == page) return w;
    }
    return nullptr;
}

// Emits the bridge's signal directly, past the holding in send_event, so a page that is not
// listening at that moment misses it. "error" is present only on failure.
void tell_page(AppWindow& window, const QUrl& url, const Status& outcome) {
    json::Json payload = {{"url", url.toString().toStdString()}, {"ok", bool(outcome)}};
    if (!outcome) payload["error"] = outcome.error();
    if (auto* bridge = window.findChild<Bridge*>()) {
        Q_EMIT bridge->emitted(kDownloadFinishedEvent, QString::fromStdString(json::to_compact(payload)));
    }
}

// A path that is a file, a directory or a link (even a dangling one) is taken.
bool occupied(const QString& path) {
    // exists() follows links and is false for a dangling one, hence the second test.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Drops any directories, so the name stays inside the download folder: "../../a.txt" becomes
// "a.txt", while "dir/" and ".." become "download".
QString plain_file_name(const QString& suggested) {
    const QString name = QFileInfo(suggested).fileName();
    return name.isEmpty() || name == "." || name == ".." ? QStringLiteral("download") : name;
}

Status outcome_of(const QWebEngineDownloadRequest& download) {
    if (download.state() == QWebEngineDownloadRequest::DownloadCompleted) return {};
    const QString reason = download.interruptReasonString();
    return fail(reason.isEmpty() ? std::string("The download was cancelled") : reason.toStdString());
}

}  // namespace

QString download_directory() {
    // An unset or relative value is not absolute and falls through to Qt's location.
    const QString variable = qEnvironmentVariable("XDG_DOWNLOAD_DIR");
    if (QDir::isAbsolutePath(variable)) return QDir::cleanPath(variable);
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

void save_page_downloads(QWebEngineProfile& profile, const QList<AppWindow*>& windows) {
    // Names given to downloads still being written, which may not exist on disk yet.
    auto reserved = std::make_shared<QSet<QString>>();
    // The lambda keeps a reference to `windows`, so the list must live as long as the profile can
    // report downloads.
    QObject::connect(
        &profile, &QWebEngineProfile::downloadRequested, &profile,
        [&windows, reserved](QWebEngineDownloadRequest* download) {
            AppWindow* window = window_of(windows, download->page());
            const QUrl url = download->url();
            if (window == nullptr || !is_own_page(window->page()->url())) {
                log::warn(log::kAppLog, "Refused a download that no page of the program started: {}",
                          url.toString().toStdString());
                download->cancel();
                return;
            }
            const QDir dir(download_directory());
            // Creates the folder with any missing parents and succeeds if it is already there. The
            // finish handler is not connected yet, so a failure is reported here.
            if (!dir.mkpath(QStringLiteral("."))) {
                download->cancel();
                tell_page(*window, url, fail("Could not create the download folder " + dir.path().toStdString()));
                return;
            }
            // With two downloads of "a.txt" at once, the first may not be on disk yet; its
            // reservation makes the second take another name.
            const QString name = QString::fromStdString(paths::first_free_name(
                plain_file_name(download->suggestedFileName()).toStdString(), [&](const std::string& candidate) {
                    const QString path = dir.filePath(QString::fromStdString(candidate));
                    return reserved->contains(path) || occupied(path);
                }));
            const QString path = dir.filePath(name);
            reserved->insert(path);
            download->setDownloadDirectory(dir.path());
            download->setDownloadFileName(name);
            // Connected before accept(), so the finish cannot be missed. The window is held weakly
            // because it may be gone by then.
            QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download,
                             [download, target = QPointer<AppWindow>(window), url, path, reserved] {
                                 // Released on either outcome: a saved file now blocks the name by
                                 // existing, and a failed download that left no file frees it.
                                 reserved->remove(path);
                                 const Status outcome = outcome_of(*download);
                                 if (outcome) {
                                     log::info(log::kAppLog, "Saved a download to {}", path.toStdString());
                                 } else {
                                     log::warn(log::kAppLog, "Download to {} failed: {}", path.toStdString(),
                                               outcome.error());
                                 }
                                 if (target) tell_page(*target, url, outcome);
                             });
            // Comes last because the folder and file name can only be set before the download is
            // accepted.
            download->accept();
        });
}

}  // namespace app_lib::framework
