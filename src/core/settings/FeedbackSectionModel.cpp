/*
 * Holds the feedback form's fields and drives a send. send() marks the form as sending, runs the
 * submit callback on the task pool with copies of the fields, then posts the outcome back to the
 * main thread, where it becomes sent or failed. A success clears the message; a failure keeps it
 * so it can be copied.
 */
#include "core/settings/FeedbackSectionModel.h"

#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/shell/Clipboard.h"

#include <QPointer>

namespace kelvara {

FeedbackSectionModel::FeedbackSectionModel(const SettingsServices& services, QObject* parent) : QObject(parent), services_(services) {}

void FeedbackSectionModel::setMessage(const QString& text)
{
    if (text == message_)
        return;
    message_ = text;
    // Typing a new, non-empty message drops a sent or failed result back to idle; emptying the
    // field keeps the result.
    if (!text.isEmpty() && (sendState_ == SendState::sent || sendState_ == SendState::failed))
        sendState_ = SendState::idle;
    emit changed();
}

void FeedbackSectionModel::setReplyEmail(const QString& text)
{
    replyEmail_ = text;
    emit changed();
}

void FeedbackSectionModel::setIncludeDiagnostics(bool include)
{
    includeDiagnostics_ = include;
    emit changed();
}

bool FeedbackSectionModel::isAvailable() const
{
    // Both the submit callback and the availability check must be wired, and the check must return
    // true.
    return services_.submitFeedback && services_.feedbackAvailable && services_.feedbackAvailable();
}

void FeedbackSectionModel::send()
{
    const QString message = trimmedMessage();
    // A second send while one is still running is ignored.
    if (message.isEmpty() || sendState_ == SendState::sending || !isAvailable())
        return;
    sendState_ = SendState::sending;
    emit changed();
    // The model may be destroyed before the task ends; the guarded pointer is then null and the
    // answer is dropped.
    QPointer<FeedbackSectionModel> self(this);
    // The callback and field values are captured by copy, so edits made during the send do not
    // change what is sent.
    runTask([self, submit = services_.submitFeedback, message, reply = replyEmail_, diagnostics = includeDiagnostics_] {
        bool ok = true;
        // Any exception thrown by submit counts as a failure.
        try {
            submit(message, reply, diagnostics);
        } catch (...) {
            ok = false;
        }
        onMain([self, ok] {
            if (!self)
                return;
            self->sendState_ = ok ? SendState::sent : SendState::failed;
            if (ok)
                self->message_.clear();
            emit self->changed();
        });
    });
}

QString FeedbackSectionModel::failureText() const
{
    return QStringLiteral("Couldn't send. Check your connection. Your message is kept below; you can copy it and email us at ")
        + services_.supportEmail + QLatin1Char('.');
}

void FeedbackSectionModel::copyMessage() { copy(message_); }

void FeedbackSectionModel::copySupportEmail() { copy(services_.supportEmail); }

void FeedbackSectionModel::copy(const QString& text)
{
    if (!services_.clipboard)
        return;
    services_.clipboard->clear();
    services_.clipboard->setText(text);
}

QString FeedbackSectionModel::versionLine() const
{
    // An empty version or build is shown as "?".
    const auto orUnknown = [](const QString& value) { return value.isEmpty() ? QStringLiteral("?") : value; };
    return QStringLiteral("Kelvara ") + orUnknown(services_.appVersion) + QStringLiteral(" (") + orUnknown(services_.appBuild)
        + QLatin1Char(')');
}

} // namespace kelvara
