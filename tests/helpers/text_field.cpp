// A focused text field in a window of its own, for insertion tests. Puts its first argument on the
// clipboard (or, given a second, that file's bytes as image/png, and shows no window), then prints "ready", every
// change of the field ("field:<text>"), of the clipboard's text ("clipboard:<text>") and each key pressed with its
// modifiers ("key:Ctrl+Shift+V") on standard output.
#include <cstdio>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>

namespace {

void say(const char* what, const QString& text) {
    std::printf("%s%s\n", what, text.toUtf8().constData());
    std::fflush(stdout);
}

class Field final : public QLineEdit {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta) {
            say("key:", QKeySequence(event->keyCombination()).toString(QKeySequence::PortableText));
        }
        QLineEdit::keyPressEvent(event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Field field;
    field.setWindowTitle("Bransel test field");
    field.resize(600, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) { say("field:", text); });
    if (argc > 2) {
        QFile image(QString::fromLocal8Bit(argv[2]));
        if (!image.open(QIODevice::ReadOnly)) return 1;
        auto* data = new QMimeData;
        data->setData("image/png", image.readAll());
        QGuiApplication::clipboard()->setMimeData(data);  // the clipboard owns it
    } else {
        field.show();
        field.activateWindow();
        field.setFocus();
        if (argc > 1) QGuiApplication::clipboard()->setText(QString::fromUtf8(argv[1]));
    }

    QString last = QGuiApplication::clipboard()->text();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&last] {
        const QString now = QGuiApplication::clipboard()->text();
        if (now != last) say("clipboard:", now);
        last = now;
    });
    poll.start(100);
    QTimer::singleShot(0, [] { say("ready", QString()); });
    return app.exec();
}
