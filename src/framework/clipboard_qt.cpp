#include "framework/clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace app_lib::framework {
namespace {

QClipboard::Mode mode(platform::Selection selection) {
    return selection == platform::Selection::Primary ? QClipboard::Selection : QClipboard::Clipboard;
}

// QClipboard lives on the GUI thread: each call runs there, and between calls the GUI thread
// is free to answer other programs' requests for the text it owns.
class QtClipboard final : public platform::Clipboard {
public:
    explicit QtClipboard(std::shared_ptr<platform::MainThread> gui_thread) : gui_thread_(std::move(gui_thread)) {}

    Status open() override {
        return on_gui_thread<Status>([]() -> Status {
            if (QGuiApplication::clipboard() == nullptr) return fail("the system clipboard is not available");
            return {};
        });
    }

    Result<std::optional<std::string>> text(platform::Selection selection) override {
        return on_gui_thread<Result<std::optional<std::string>>>([selection] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode(selection));
            if (data == nullptr || !data->hasText()) return std::optional<std::string>();
            return std::optional<std::string>(data->text().toStdString());
        });
    }

    Status set_text(platform::Selection selection, const std::string& text) override {
        return on_gui_thread<Status>([selection, &text]() -> Status {
            if (selection == platform::Selection::Primary && !QGuiApplication::clipboard()->supportsSelection()) {
                return fail("the desktop has no primary selection");
            }
            QGuiApplication::clipboard()->setText(QString::fromStdString(text), mode(selection));
            return {};
        });
    }

private:
    template <class T, class F>
    T on_gui_thread(F work) {
        std::optional<T> result;
        gui_thread_->run([&] { result.emplace(work()); });
        return std::move(*result);
    }

    std::shared_ptr<platform::MainThread> gui_thread_;
};

}  // namespace

std::unique_ptr<platform::Clipboard> create_clipboard(std::shared_ptr<platform::MainThread> gui_thread) {
    return std::make_unique<QtClipboard>(std::move(gui_thread));
}

}  // namespace app_lib::framework
