#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// The address of a browser's front tab.
//
// Linux implementation: Chromium-family browsers cannot be read (nothing answers). Firefox: the
// selected tab of the selected window in the profile's session-restore file, which Firefox
// rewrites about every 15 s.
class BrowserTabReader {
public:
    virtual ~BrowserTabReader() = default;
    // This user's browsers. Created on first use; any thread.
    static BrowserTabReader& system();
    // The front tab's current address of the browser with this key; nothing when unknown. May block
    // on file reads; any thread. Never logs the address.
    virtual std::optional<QString> activeTabURL(const QString& bundleID) = 0;
};

} // namespace kelvara
