#pragma once

#include "platform/accessibility/AccessibilityTrust.h"

namespace kelvara {

// Trust that tests script: the answer of the check, and whether a request grants it.
class FakeAccessibilityTrust : public AccessibilityTrust {
public:
    bool isProcessTrusted() override
    {
        ++checks;
        return trusted;
    }
    bool requestTrust() override
    {
        ++requests;
        if (requestGrants)
            trusted = true;
        return trusted;
    }

    bool trusted = false;
    bool requestGrants = false;
    int checks = 0;
    int requests = 0;
};

} // namespace kelvara
