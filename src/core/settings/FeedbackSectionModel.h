#pragma once

#include "core/settings/SettingsServices.h"

#include <QObject>

namespace kelvara {

// The feedback form: message, reply address, the diagnostics choice and the send state. A send
// runs off the main thread; its answer comes back here. Nothing is stored. Main thread.
class FeedbackSectionModel : public QObject {
    Q_OBJECT
public:
    enum class SendState { idle, sending, sent, failed };
    static inline const QString unavailableText = QStringLiteral("Feedback isn't available in this build.");

    FeedbackSectionModel(const SettingsServices& services, QObject* parent = nullptr);

    const QString& message() const { return message_; }
    void setMessage(const QString& text);
    const QString& replyEmail() const { return replyEmail_; }
    void setReplyEmail(const QString& text);
    bool includeDiagnostics() const { return includeDiagnostics_; }
    void setIncludeDiagnostics(bool include);
    SendState sendState() const { return sendState_; }

    // Whether this build can send at all; otherwise the form is disabled and says so.
    bool isAvailable() const;
    bool inputsEnabled() const { return isAvailable() && sendState_ != SendState::sending; }
    bool canSend() const { return isAvailable() && !trimmedMessage().isEmpty() && sendState_ != SendState::sending; }
    QString trimmedMessage() const { return message_.trimmed(); }
    void send();

    QString failureText() const;
    void copyMessage();
    void copySupportEmail();
    // "Kelvara 0.1.0 (42)".
    QString versionLine() const;

signals:
    void changed();

private:
    void copy(const QString& text);

    const SettingsServices& services_;
    QString message_;
    QString replyEmail_;
    bool includeDiagnostics_ = true;
    SendState sendState_ = SendState::idle;
};

} // namespace kelvara
