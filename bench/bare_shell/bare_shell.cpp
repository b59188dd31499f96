// The floor for the program's start-up and memory: a bare Qt WebEngine program that shows the
// program's own pages, served through the same app:// scheme, in two windows (the settings window
// shown maximised, the overlay hidden, as the program starts; with --minimized neither is shown).
// It has no stores, keyring, tray or speech runtime; each page gets a stand-in for the bridge with
// its window's label whose commands never answer, so the page runs the program's start-up path up
// to its first command.
#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cstring>

#include "framework/asset_scheme.h"

namespace {

void show_page(QWebEngineView& view, const QString& label, const char* url) {
    QWebEngineScript stand_in;
    stand_in.setSourceCode(
        QStringLiteral("window.__BRANSEL__ = { windowLabel: '%1', ready: new Promise(() => {}),"
                       " invoke: () => new Promise(() => {}), listen: () => new Promise(() => {}) };")
            .arg(label));
    stand_in.setInjectionPoint(QWebEngineScript::DocumentCreation);
    stand_in.setWorldId(QWebEngineScript::MainWorld);
    stand_in.setRunsOnSubFrames(false);
    view.page()->scripts().insert(stand_in);
    view.load(QUrl(QString::fromUtf8(url)));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace app_lib::framework;
    const bool minimized = argc > 1 && std::strcmp(argv[1], "--minimized") == 0;
    register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    AssetSchemeHandler scheme;
    QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(kAppScheme, &scheme);
    QWebEngineView overlay, settings;
    overlay.resize(300, 64);
    settings.resize(1400, 900);
    show_page(overlay, QStringLiteral("overlay"), kOverlayPageUrl);
    show_page(settings, QStringLiteral("settings"), kPageUrl);
    // As the program: the window is shown by the first task of the event loop.
    if (!minimized) QTimer::singleShot(0, &settings, [&settings] { settings.showMaximized(); });
    return app.exec();
}
