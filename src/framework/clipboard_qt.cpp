#include "framework/clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace app_lib::framework {
namespace {

class QtClipboard final : public platform::Clipboard {
public:
    Status open() override {
        if (QGuiApplication::clipboard() == nullptr) return fail("the system clipboard is not available");
        return {};
    }

    Result<std::optional<std::string>> text() override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (data == nullptr || !data->hasText()) return std::optional<std::string>();
        return std::optional<std::string>(data->text().toStdString());
    }

    Status set_text(const std::string& text) override {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
        return {};
    }
};

}  // namespace

std::unique_ptr<platform::Clipboard> create_clipboard() { return std::make_unique<QtClipboard>(); }

}  // namespace app_lib::framework
