#pragma once

namespace kelvara {

// Starts a second instance of this program that takes over once this one has quit.
class AppRelauncher {
public:
    virtual ~AppRelauncher() = default;
    // Starts the new instance with the launch argument "-relaunch"; false when it could not start.
    virtual bool startNewInstance() = 0;
};

// This executable again, as a detached process.
class ProcessAppRelauncher : public AppRelauncher {
public:
    bool startNewInstance() override;
};

} // namespace kelvara
