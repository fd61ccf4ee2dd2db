#pragma once

#include <QObject>

#include <functional>

namespace kelvara {

class Clock;
class DefaultsStore;

// The legal step of onboarding: an unticked box that must be ticked before "Continue", which
// records the acknowledgement and its moment, then calls the flow's accept action. Main thread.
class LegalAcknowledgement : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool accepted READ accepted NOTIFY acceptedChanged)
public:
    static inline const QString acknowledgedKey = QStringLiteral("legal.acknowledged");
    static inline const QString acknowledgedAtKey = QStringLiteral("legal.acknowledgedAt");

    LegalAcknowledgement(DefaultsStore& defaults, Clock& clock, std::function<void()> onAccept, QObject* parent = nullptr);

    // Always false at first, whatever an earlier run stored.
    bool accepted() const { return accepted_; }
    bool canContinue() const { return accepted_; }
    // The check box.
    void toggle();
    // Stores true under "legal.acknowledged" and the clock's time as seconds since 1970 (fraction
    // kept) under "legal.acknowledgedAt", then calls onAccept. Does nothing while unticked.
    void continuePressed();

signals:
    void acceptedChanged();

private:
    DefaultsStore& defaults_;
    Clock& clock_;
    std::function<void()> onAccept_;
    bool accepted_ = false;
};

} // namespace kelvara
