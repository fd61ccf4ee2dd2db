#pragma once

#include "TrayDesktop.h"

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <vector>

namespace kelvara::test {

// kelvara as the user starts it, on the test's desktop, with its output collected.
class Kelvara {
public:
    // outputFile: the output goes there instead of a pipe, so that a process it starts and that
    // outlives it (a restart) keeps a place to write to.
    Kelvara(const TrayDesktop& desktop, const QProcessEnvironment& env, const QString& outputFile = {});
    // With env as it stands (a desktop of another kind) and the given arguments.
    Kelvara(const QProcessEnvironment& env, const QStringList& arguments);
    ~Kelvara();

    QString log() const;
    bool waitFor(const QString& text, int count = 1);
    // The record button's latest place on screen.
    QRect recordButton() const;
    // Every place it took (each move logged, even one undone at once) after the first `since`
    // characters of the log.
    QList<QRect> recordButtonPlaces(qsizetype since) const;
    // The latest place of the onboarding button with this title (or name) on the given step.
    QRect onboardingButton(const QString& step, const QString& title) const;
    // Where the popover last showed the control with this title (or accessible name), counting
    // only what it logged after the first `since` characters of the log; empty when it did not.
    QRect control(const QString& name, qsizetype since = 0) const;
    // Where the open utility menu (the tray's or the window's) showed the command with this title,
    // counting only what was logged after the first `since` characters; empty when it did not.
    QRect menuItem(const QString& title, qsizetype since = 0) const;
    // Waits until the log has been quiet for a moment (the popover has settled its layout).
    void settle();
    // Waits until the popover has logged the control (after the first `since` characters of the
    // log), then until the log has settled; its place then, or empty when it never showed.
    QRect waitForControl(const QString& name, qsizetype since = 0);
    // The record button's place once it has been logged and the log has settled; empty when never.
    QRect waitForRecordButton();
    void signal(int sig);
    bool waitForExit();
    QProcess& process() { return process_; }

private:
    // Waits until logged() holds, then until the log has settled; false when it never held.
    bool settledOn(const std::function<bool()>& logged);

    QProcess process_;
    QString outputFile_;
    mutable QString log_;
};

struct MeetingRow {
    QUuid id;
    QString status;
    QString audioDirectory;
    QString errorMessage;
};

// env with HOME and the XDG folders in home, and a fresh private runtime folder (data, settings,
// logs and the instance lock of their own).
QProcessEnvironment withHome(QProcessEnvironment env, const QString& home);

// A stand-in for the desktop's settings program (gnome-control-center), in a folder of its own put
// first on env's PATH: it notes which page it was asked to open.
class StandInSettingsProgram {
public:
    explicit StandInSettingsProgram(QProcessEnvironment& env);
    // Whether it could be written.
    bool ready() const { return ready_; }
    // The page it was asked for, once asked (bounded); empty when it never was.
    QByteArray waitForPage() const;

private:
    QString asked_;
    bool ready_ = false;
};

// name inside folder, which is made when missing (screenshots).
QString artifactPath(const QString& folder, const QString& name);

// Read only while no kelvara runs: a reader's lock would make the program's writes fail.
std::vector<MeetingRow> meetings(const QString& dbPath);
QStringList speakers(const QString& dbPath, const QUuid& meetingId);

} // namespace kelvara::test
