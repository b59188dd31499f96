#include "framework/clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <array>
#include <atomic>
#include <memory>

#include "base/gui_thread.h"

namespace app_lib::framework {
namespace {

QClipboard::Mode mode(platform::Selection selection) {
    return selection == platform::Selection::Primary ? QClipboard::Selection : QClipboard::Clipboard;
}

Status writable(platform::Selection selection) {
    if (selection == platform::Selection::Primary && !QGuiApplication::clipboard()->supportsSelection()) {
        return fail("the desktop has no primary selection");
    }
    return {};
}

// QClipboard lives on the GUI thread: each call runs there, and between calls the GUI thread
// is free to answer other programs' requests for what it owns. What other programs offer is read
// by `reader` on the calling thread instead: QClipboard would wait for the owner on the GUI thread,
// the windows with it, and keep all of a format before its size could be checked.
class QtClipboard final : public platform::Clipboard {
public:
    QtClipboard(std::shared_ptr<platform::MainThread> gui_thread, std::unique_ptr<platform::SelectionReader> reader)
        : gui_thread_(std::move(gui_thread)), reader_(std::move(reader)) {
        gui_thread_->run([changes = changes_] {
            QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [changes](QClipboard::Mode changed) {
                if (changed != QClipboard::FindBuffer) ++(*changes)[changed == QClipboard::Selection ? 1 : 0];
            });
        });
    }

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
            if (auto ok = writable(selection); !ok) return ok;
            QGuiApplication::clipboard()->setText(QString::fromStdString(text), mode(selection));
            return {};
        });
    }

    Result<std::vector<std::string>> formats(platform::Selection selection) override {
        return reader_->formats(selection);
    }

    tl::expected<std::string, platform::ReadFailure> data(platform::Selection selection, const std::string& type,
                                                          std::size_t limit) override {
        return reader_->data(selection, type, limit);
    }

    Status set_formats(platform::Selection selection, const std::vector<platform::ClipboardFormat>& formats) override {
        return on_gui_thread<Status>([selection, &formats]() -> Status {
            if (auto ok = writable(selection); !ok) return ok;
            if (formats.empty()) {
                QGuiApplication::clipboard()->clear(mode(selection));
                return {};
            }
            auto data = std::make_unique<QMimeData>();
            for (const auto& format : formats) {
                data->setData(QString::fromStdString(format.type),
                              QByteArray(format.bytes.data(), static_cast<qsizetype>(format.bytes.size())));
            }
            QGuiApplication::clipboard()->setMimeData(data.release(), mode(selection));  // the clipboard owns it
            return {};
        });
    }

    std::uint64_t changes(platform::Selection selection) override {
        return (*changes_)[selection == platform::Selection::Primary ? 1 : 0].load();
    }

private:
    using Counts = std::array<std::atomic<std::uint64_t>, 2>;  // CLIPBOARD, PRIMARY

    template <class T, class F>
    T on_gui_thread(F work) {
        std::optional<T> result;
        gui_thread_->run([&] {
            assert_gui_thread();
            result.emplace(work());
        });
        return std::move(*result);
    }

    std::shared_ptr<platform::MainThread> gui_thread_;
    std::unique_ptr<platform::SelectionReader> reader_;
    // Counted on the GUI thread by the clipboard's signal, which may outlive this object.
    std::shared_ptr<Counts> changes_ = std::make_shared<Counts>();
};

}  // namespace

std::unique_ptr<platform::Clipboard> create_clipboard(std::shared_ptr<platform::MainThread> gui_thread,
                                                      std::unique_ptr<platform::SelectionReader> reader) {
    return std::make_unique<QtClipboard>(std::move(gui_thread), std::move(reader));
}

}  // namespace app_lib::framework
