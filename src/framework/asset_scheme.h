// The app:// scheme: serves the embedded front end to the windows.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace app_lib::framework {

inline constexpr const char* kAppScheme = "app";
// The settings window's page, and the overlay's (only what the pill needs).
inline constexpr const char* kPageUrl = "app://localhost/index.html";
inline constexpr const char* kOverlayPageUrl = "app://localhost/overlay.html";

// Whether `url` is one of the program's own pages (served from app://localhost).
bool is_own_page(const QUrl& url);

// Must run before the application object exists.
void register_app_scheme();

// The pages' content security policy (frontend/content-security-policy.json), with the pages'
// entry scripts' hashes in script-src.
QString content_security_policy();

struct ServedAsset {
    QByteArray content_type;
    QByteArray body;
};

// Request path to asset: one trailing "/" dropped, empty means index.html, then the path, the path
// with ".html", and finally "/index.html". HTML gets the policy as a meta element.
ServedAsset serve_asset(const QString& decoded_path);

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace app_lib::framework
