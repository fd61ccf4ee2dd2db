#include "core/capture/ConsentNoticeService.h"

#include "core/common/DefaultsStore.h"

#include <QLoggingCategory>

#include <mutex>

Q_LOGGING_CATEGORY(lcConsentNotice, "com.kelvara.ConsentNoticeService")

namespace kelvara {

namespace {
std::mutex writerMutex;
std::function<void(const QString&)>& clipboardWriter()
{
    static std::function<void(const QString&)> writer;
    return writer;
}

// Spaces and tabs only: a name that is just a line break still counts as a name.
QString trimHorizontal(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto horizontal = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && horizontal(text[start]))
        ++start;
    while (end > start && horizontal(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}
} // namespace

std::optional<QString> ConsentNoticeService::displayName(DefaultsStore& store) { return store.optionalString(displayNameKey); }

std::optional<QString> ConsentNoticeService::displayName() { return displayName(DefaultsStore::shared()); }

void ConsentNoticeService::setDisplayName(DefaultsStore& store, const std::optional<QString>& name)
{
    if (name)
        store.setString(displayNameKey, *name);
    else
        store.remove(displayNameKey);
}

void ConsentNoticeService::setDisplayName(const std::optional<QString>& name) { setDisplayName(DefaultsStore::shared(), name); }

bool ConsentNoticeService::hasDisplayName(DefaultsStore& store)
{
    const auto name = displayName(store);
    return name && !trimHorizontal(*name).isEmpty();
}

bool ConsentNoticeService::hasDisplayName() { return hasDisplayName(DefaultsStore::shared()); }

QString ConsentNoticeService::noticeText(const QString& name)
{
    const QString trimmed = trimHorizontal(name);
    QString text = !trimmed.isEmpty() ? QStringLiteral("This meeting is being transcribed locally by ") + trimmed + QStringLiteral(" with ")
                                      : QStringLiteral("This meeting is being transcribed locally with ");
    text += QStringLiteral("Kelvara (") + productWebAddress + QStringLiteral("). ");
    text += QStringLiteral("Audio is deleted after transcription, only the transcript is kept.");
    return text;
}

QString ConsentNoticeService::noticeText(DefaultsStore& store) { return noticeText(displayName(store).value_or(QString())); }

QString ConsentNoticeService::noticeText() { return noticeText(DefaultsStore::shared()); }

void ConsentNoticeService::copyToClipboard()
{
    std::function<void(const QString&)> writer;
    {
        std::lock_guard lock(writerMutex);
        writer = clipboardWriter();
    }
    const QString text = noticeText();
    if (!writer) {
        qCInfo(lcConsentNotice) << "No clipboard available; consent notice not copied";
        return;
    }
    writer(text);
}

void ConsentNoticeService::setClipboardWriter(std::function<void(const QString&)> writer)
{
    std::lock_guard lock(writerMutex);
    clipboardWriter() = std::move(writer);
}

} // namespace kelvara
