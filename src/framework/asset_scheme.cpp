#include "framework/asset_scheme.h"

#include <QBuffer>
#include <QHash>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "framework/embedded_assets.h"

namespace app_lib::framework {

namespace {

// Keys need a leading "/", because serve_asset adds one before each lookup. The values point into
// the embedded array, so nothing is copied.
const QHash<QString, const embedded::Asset*>& asset_table() {
    static const QHash<QString, const embedded::Asset*> table = [] {
        QHash<QString, const embedded::Asset*> t;
        for (std::size_t i = 0; i < embedded::asset_count; ++i) {
            t.insert(QString::fromUtf8(embedded::assets[i].path), &embedded::assets[i]);
        }
        return t;
    }();
    return table;
}

QByteArray content_type_for(const QString& path) {
    static const QHash<QString, QByteArray> types = {
        {"html", "text/html"}, {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},   {"json", "application/json"}, {"svg", "image/svg+xml"},
        {"png", "image/png"},  {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},  {"webp", "image/webp"},       {"ico", "image/x-icon"},
        {"woff", "font/woff"}, {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
        {"otf", "font/otf"},   {"wav", "audio/wav"},         {"mp3", "audio/mpeg"},
        {"txt", "text/plain"}, {"wasm", "application/wasm"},
    };
    // "/a/app.min.JS" gives "js". A path without a dot comes back whole, matches no key and gets
    // the octet-stream default.
    const QString ext = path.section('.', -1).toLower();
    return types.value(ext, "application/octet-stream");
}

QByteArray with_policy(QByteArray html) {
    const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                            content_security_policy().toHtmlEscaped().toUtf8() + "\">";
    // Right after the head tag, so the policy is in force before any script or stylesheet.
    const QByteArray lower = html.toLower();
    qsizetype at = -1;
    // "<head" also begins "<header>", so the character after it must be ">" or white space.
    // Lowercasing keeps the length, so an offset found in the copy fits the original.
    for (qsizetype from = lower.indexOf("<head"); from >= 0; from = lower.indexOf("<head", from + 1)) {
        const char next = from + 5 < lower.size() ? lower[from + 5] : '\0';
        if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
            at = lower.indexOf('>', from);
            break;
        }
    }
    if (at >= 0) {
        html.insert(at + 1, meta);
    } else {
        html.prepend(meta);
    }
    return html;
}

}  // namespace

bool is_own_page(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String("localhost");
}

void register_app_scheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    // Host syntax gives the URL a host part, which is_own_page compares.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString content_security_policy() { return QString::fromUtf8(embedded::content_security_policy); }

ServedAsset serve_asset(const QString& decoded_path) {
    QString path = decoded_path;
    // "/about/" becomes "/about", then "/about.html" if that is missing, then "/index.html".
    // `path` is rewritten at each fallback, so the content type follows the asset found, not the
    // one requested.
    if (path.endsWith('/')) path.chop(1);
    if (path.isEmpty()) path = "index.html";
    if (!path.startsWith('/')) path.prepend('/');
    const auto& table = asset_table();
    const embedded::Asset* asset = table.value(path);
    if (!asset) {
        path += ".html";
        asset = table.value(path);
    }
    if (!asset) {
        path = "/index.html";
        asset = table.value(path);
    }
    if (!asset) return {"text/plain", QByteArray()};
    QByteArray body = qUncompress(asset->data, static_cast<qsizetype>(asset->size));
    const QByteArray type = content_type_for(path);
    if (type == "text/html") body = with_policy(std::move(body));
    return {type, body};
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!is_own_page(url)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    ServedAsset asset = serve_asset(url.path(QUrl::FullyDecoded));
    // The job is the buffer's parent: the reply reads from it after this method returns, and it is
    // freed with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(asset.body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(asset.content_type, buffer);
}

}  // namespace app_lib::framework
