#include "framework/clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace app_lib::framework {
namespace {

QClipboard::Mode mode(platform::Selection selection) {
    return selection == platform::Selection::Primary ? QClipboard::Selection : QClipboard::Clipboard;
}

class QtClipboard final : public platform::Clipboard {
public:
    Status open() override {
        if (QGuiApplication::clipboard() == nullptr) return fail("the system clipboard is not available");
        return {};
    }

    Result<std::optional<std::string>> text(platform::Selection selection) override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode(selection));
        if (data == nullptr || !data->hasText()) return std::optional<std::string>();
        return std::optional<std::string>(data->text().toStdString());
    }

    Status set_text(platform::Selection selection, const std::string& text) override {
        if (selection == platform::Selection::Primary && !QGuiApplication::clipboard()->supportsSelection()) {
            return fail("the desktop has no primary selection");
        }
        QGuiApplication::clipboard()->setText(QString::fromStdString(text), mode(selection));
        return {};
    }
};

}  // namespace

std::unique_ptr<platform::Clipboard> create_clipboard() { return std::make_unique<QtClipboard>(); }

}  // namespace app_lib::framework
