#pragma once

#include <QProcess>
#include <QProcessEnvironment>

namespace kelvara::test {

// A stand-in Zoom: a shell under Zoom's executable name whose child records from the test
// microphone, as the real client's audio process does. Ending the child ends the call while the
// application stays open.
class StandInZoom {
public:
    // How it comes to run: started directly, or as launchers and vendors' start scripts run a
    // program: a shell that sets up for 3 s and then execs it, under this process (which runs
    // another program) or with that shell's parent gone by then.
    enum class Start { directly, throughWrapper, throughOrphanedWrapper };

    explicit StandInZoom(const QProcessEnvironment& env, Start start = Start::directly);
    // The recorder is the shell's background job: stopping the shell alone would leave it holding
    // the test microphone for the live tests that follow.
    ~StandInZoom();

    bool inCall() const;
    void endCall();

private:
    QProcess process_;
    bool adopted_ = false; // Zoom is no child of process_, which only launched it
    qint64 zoom_ = 0;
    qint64 recorder_ = 0;
};

} // namespace kelvara::test
