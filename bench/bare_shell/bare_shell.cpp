// The floor for the program's start-up and memory: a bare Qt WebEngine program that shows the
// program's own pages, served through the same app:// scheme, with the program's web-engine flags
// (one page process for both windows), in two windows placed as the program places them: the
// settings window at 1400 x 900 (no larger than the screen), centred and shown maximised, then the
// centred overlay, shaped to nothing without a compositing manager as the program's is while no pill
// shows (with --minimized neither is shown, but for the main window minimised where no tray host
// runs, as in the program). A second after the overlay's page has loaded, the heap hands its free
// pages back, as the program's does. It has
// no stores, keyring, tray or speech runtime. Each page runs the program's own bridge script on a
// web channel whose native object is a stand-in: it answers a command named in the answers file
// (--answers FILE, a JSON object of command names and answers) with that answer, an event listen
// with a new id, anything else with null; each command asked for is printed on standard output as
// "asked <command> <args JSON>", so a bench can learn them.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <malloc.h>

#include "compositor.h"

#include "framework/asset_scheme.h"

namespace {

class StandIn final : public QObject {
    Q_OBJECT
public:
    StandIn(const QJsonObject& answers, QObject* parent) : QObject(parent), answers_(answers) {}

public Q_SLOTS:
    void invoke(int id, const QString& command, const QString& args_json, bool) {
        std::printf("asked %s %s\n", qPrintable(command), qPrintable(args_json));
        std::fflush(stdout);
        QString answer = QStringLiteral("null");
        if (command == QLatin1String("plugin:event|listen")) {
            answer = QString::number(next_listen_++);
        } else if (answers_.contains(command)) {
            // A one-element array, less its brackets: the value's JSON text whatever its type.
            const QByteArray list = QJsonDocument(QJsonArray{answers_.value(command)}).toJson(QJsonDocument::Compact);
            answer = QString::fromUtf8(list.mid(1, list.size() - 2));
        }
        // As the program's answers, from a later turn of the event loop.
        QTimer::singleShot(0, this, [this, id, answer] { Q_EMIT answered(id, true, answer); });
    }

Q_SIGNALS:
    void answered(int id, bool ok, const QString& json);
    void emitted(const QString& event, const QString& payload_json);

private:
    QJsonObject answers_;
    int next_listen_ = 1;
};

QString read_resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void show_page(QWebEngineView& view, const QString& label, const char* url, const QJsonObject& answers) {
    QString source = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    source += read_resource(QStringLiteral(":/bransel/bridge_script.js")).replace("@WINDOW_LABEL@", label);
    QWebEngineScript bridge;
    bridge.setSourceCode(source);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    view.page()->scripts().insert(bridge);
    auto* channel = new QWebChannel(view.page());
    channel->registerObject(QStringLiteral("bransel"), new StandIn(answers, view.page()));
    view.page()->setWebChannel(channel, QWebEngineScript::MainWorld);
    view.load(QUrl(QString::fromUtf8(url)));
}

// As the program's windows: no larger than the screen's free area, centred on it.
void center_on_screen(QWidget& window, bool resizable) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    if (resizable) window.resize(std::min(window.width(), area.width()), std::min(window.height(), area.height()));
    QRect frame(QPoint(), window.size());
    frame.moveCenter(area.center());
    window.move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
}

QJsonObject read_answers(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--answers") != 0) continue;
        QFile file(QString::fromLocal8Bit(argv[i + 1]));
        if (file.open(QIODevice::ReadOnly)) return QJsonDocument::fromJson(file.readAll()).object();
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace app_lib::framework;
    bool minimized = false;
    for (int i = 1; i < argc; ++i) minimized = minimized || std::strcmp(argv[i], "--minimized") == 0;
    const QJsonObject answers = read_answers(argc, argv);
    register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
    }
    QApplication app(argc, argv);
    AssetSchemeHandler scheme;
    QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(kAppScheme, &scheme);
    QWebEngineView overlay, settings;
    overlay.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::NoDropShadowWindowHint | Qt::Tool | Qt::WindowTransparentForInput);
    overlay.setAttribute(Qt::WA_ShowWithoutActivating);
    overlay.setAttribute(Qt::WA_TranslucentBackground);
    overlay.page()->setBackgroundColor(Qt::transparent);
    overlay.setFixedSize(300, 64);
    center_on_screen(overlay, false);
    // A region outside the window: nothing of it shows until a pill would.
    if (!compositing_manager_runs()) overlay.setMask(QRegion(-1, -1, 1, 1));
    settings.resize(1400, 900);
    settings.setMinimumSize(900, 600);
    center_on_screen(settings, true);
    QObject::connect(&overlay, &QWebEngineView::loadFinished, &overlay,
                     [] { QTimer::singleShot(1000, [] { malloc_trim(0); }); });
    show_page(overlay, QStringLiteral("overlay"), kOverlayPageUrl, answers);
    show_page(settings, QStringLiteral("settings"), kPageUrl, answers);
    // As the program: the window is shown by the first task of the event loop, the overlay after it;
    // minimised, without a tray to come back from, the window starts minimised.
    if (minimized) {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            QTimer::singleShot(0, &settings, [&settings] { settings.showMinimized(); });
        }
    } else {
        QTimer::singleShot(0, &settings, [&settings, &overlay] {
            settings.showMaximized();
            QTimer::singleShot(0, &overlay, [&overlay] { overlay.show(); });
        });
    }
    return app.exec();
}

#include "bare_shell.moc"
