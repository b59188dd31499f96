// File downloads started by the windows' pages (the history export).
#pragma once

#include <QList>
#include <QString>

class QWebEngineProfile;

namespace app_lib::framework {

class AppWindow;

// The event a page hears when a download it started has ended:
// {"url": the download's address, "ok": true} or {"url", "ok": false, "error": the reason}.
inline constexpr const char* kDownloadFinishedEvent = "download-finished";

// $XDG_DOWNLOAD_DIR when it is an absolute path, else the desktop's download directory
// (user-dirs.dirs, falling back to ~/Downloads).
QString download_directory();

// Saves the downloads that the program's own pages in `windows` start into download_directory()
// under the suggested name, never over an existing file (" (1)" and so on are added), and tells
// the page when the file is written or why it is not. Every other download is cancelled.
void save_page_downloads(QWebEngineProfile& profile, const QList<AppWindow*>& windows);

}  // namespace app_lib::framework
