#pragma once

#include "platform/accessibility/AccessibilityTrust.h"

#include <QString>

namespace kelvara {

// AccessibilityTrust on AT-SPI's status flag (see AccessibilityTrust).
class AtSpiAccessibilityTrust : public AccessibilityTrust {
public:
    static constexpr int readTimeoutMs = 500;
    // A user's click may wait a little longer while the bus launcher starts.
    static constexpr int writeTimeoutMs = 2000;

    // busAddress: a D-Bus address to use instead of the session bus (tests).
    explicit AtSpiAccessibilityTrust(QString busAddress = {});
    ~AtSpiAccessibilityTrust() override;

    bool isProcessTrusted() override;
    bool requestTrust() override;

private:
    QString busAddress_;
    QString connectionName_;
};

} // namespace kelvara
