#include "platform/insertion/QtStringClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPointer>

#include <memory>

Q_LOGGING_CATEGORY(lcClipboard, "com.kelvara.Clipboard")

namespace kelvara {

namespace {
QClipboard* systemClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
} // namespace

QtStringClipboard::QtStringClipboard(Clock& clock) : clock_(clock) {}

ClipboardSnapshot QtStringClipboard::snapshot()
{
    QClipboard* clipboard = systemClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || data->formats().isEmpty())
        return {};
    std::map<QString, QByteArray> item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull())
            item.emplace(format, bytes);
    }
    if (item.empty())
        return {};
    return {item};
}

bool QtStringClipboard::setString(const QString& text)
{
    QClipboard* clipboard = systemClipboard();
    heldBack_.reset();
    if (!clipboard)
        return false;
    if (onWayland() && !QGuiApplication::focusWindow()) {
        const bool held = *taken_ == text && clipboard->ownsClipboard() && clipboard->text() == text;
        qCInfo(lcClipboard) << "No window of ours has the keyboard focus: the desktop would not say whether it takes the text; "
                               "nothing is written"
                            << (held ? "(the clipboard holds it from an earlier copy)" : "");
        heldBack_ = HeldBack{text, held};
        return true;
    }
    taken_->reset();
    clipboard->clear();
    clipboard->setText(text);
    return clipboard->ownsClipboard() && clipboard->text() == text;
}

bool QtStringClipboard::setSelection(const QString& text)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard || !clipboard->supportsSelection())
        return false;
    clipboard->setText(text, QClipboard::Selection);
    return clipboard->ownsSelection() && clipboard->text(QClipboard::Selection) == text;
}

void QtStringClipboard::restore(const ClipboardSnapshot& snapshot)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return;
    clipboard->clear();
    if (snapshot.empty())
        return;
    auto* data = new QMimeData;
    for (const auto& item : snapshot) {
        for (const auto& [format, bytes] : item)
            data->setData(format, bytes);
    }
    clipboard->setMimeData(data);
}

void QtStringClipboard::whenTaken(const QString& text, std::function<void(bool taken)> done)
{
    QClipboard* clipboard = systemClipboard();
    // Qt may still own an earlier copy of the same text that the desktop never took.
    if (heldBack_ && heldBack_->text == text) {
        done(heldBack_->held);
        return;
    }
    const auto ours = [clipboard, text] { return clipboard && clipboard->ownsClipboard() && clipboard->text() == text; };
    if (!clipboard || !onWayland() || !ours()) {
        done(ours());
        return;
    }
    struct Wait {
        bool settled = false;
        QMetaObject::Connection announced;
        std::optional<TimerId> limit;
    };
    auto wait = std::make_shared<Wait>();
    Clock* clock = &clock_;
    auto settle = [record = taken_, text, wait, clock, done = std::move(done)](bool taken) {
        if (wait->settled)
            return;
        wait->settled = true;
        if (taken)
            *record = text;
        QObject::disconnect(wait->announced);
        if (wait->limit)
            clock->cancel(*wait->limit);
        done(taken);
    };
    // A selection event (ours announced) or a cancellation (ours dropped) comes as a change; without
    // the focus neither comes, and the write is taken to have failed.
    wait->announced = QObject::connect(clipboard, &QClipboard::changed, clipboard, [settle, ours](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            settle(ours());
    });
    wait->limit = clock_.after(answerLimitMs, [settle] { settle(false); });
}

} // namespace kelvara
