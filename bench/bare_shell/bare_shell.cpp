// The floor for the program's start-up and idle memory: a bare Qt WebEngine program with two
// windows on an empty page (one shown, one hidden, as the program's settings and overlay windows).
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView overlay, settings;
    for (QWebEngineView* view : {&overlay, &settings}) {
        view->setHtml(QStringLiteral("<!doctype html><title>empty</title>"));
        view->resize(800, 600);
    }
    settings.show();
    return app.exec();
}
