#pragma once

#include <QProcess>
#include <QProcessEnvironment>

namespace kelvara::test {

// A stand-in Zoom: a shell under Zoom's executable name whose child records from the test
// microphone, as the real client's audio process does. Ending the child ends the call while the
// application stays open.
class StandInZoom {
public:
    explicit StandInZoom(const QProcessEnvironment& env);
    // The recorder is the shell's background job: stopping the shell alone would leave it holding
    // the test microphone for the live tests that follow.
    ~StandInZoom();

    bool inCall() const;
    void endCall();

private:
    QProcess process_;
    qint64 recorder_ = 0;
};

} // namespace kelvara::test
