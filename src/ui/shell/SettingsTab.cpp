/*
 * Builds the Settings tab as one column: the optional settings view, then Redo Setup, the update
 * check and Quit, separated by dividers, with a stretch below. Each button forwards its click to a
 * callback copied out of the context and does nothing when that callback is empty. The update
 * button's text and enabled state follow the recording coordinator's state through its change
 * signal.
 */
#include "ui/shell/SettingsTab.h"

#include "core/capture/RecordingCoordinator.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/shell/ShellStyle.h"

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace ShellStyle;

QWidget* makeSettingsTab(const SettingsTabContext& context, QWidget* parent)
{
    auto* tab = new QWidget(parent);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Without makeSettingsView the tab holds only the commands.
    if (context.makeSettingsView)
        column->addWidget(context.makeSettingsView(tab));
    column->addWidget(divider(tab));
    QPushButton* redo = button(QStringLiteral("Redo Setup…"), ButtonKind::link, ShellColor::accent, TextStyle::callout, tab);
    // The callback is copied into the lambda, so the button keeps working after context goes out
    // of scope.
    QObject::connect(redo, &QPushButton::clicked, tab, [redoSetup = context.redoSetup] {
        if (redoSetup)
            redoSetup();
    });
    column->addWidget(redo, 0, Qt::AlignLeft);
    column->addWidget(divider(tab));
    QPushButton* updates = button(QString(), ButtonKind::link, ShellColor::accent, TextStyle::callout, tab);
    // Recording is captured by reference, so the coordinator must outlive the button. The check is
    // enabled only when not recording and canCheck exists and returns true; an empty canCheck
    // keeps it disabled.
    const auto bindUpdates = [updates, &recording = context.recording, canCheck = context.canCheckForUpdates] {
        updates->setText(recording.isRecording() ? QStringLiteral("Updates unavailable during recording")
                                                 : QStringLiteral("Check for Updates…"));
        updates->setEnabled(!recording.isRecording() && canCheck && canCheck());
    };
    QObject::connect(updates, &QPushButton::clicked, tab, [check = context.checkForUpdates] {
        if (check)
            check();
    });
    // Updates is the receiver context, so the connection ends when the button is destroyed;
    // bindUpdates runs once right after so the first state is correct before any signal.
    QObject::connect(&context.recording, &RecordingCoordinator::isRecordingChanged, updates, bindUpdates);
    bindUpdates();
    column->addWidget(updates, 0, Qt::AlignLeft);
    column->addWidget(divider(tab));
    QPushButton* quit = button(QStringLiteral("Quit Kelvara"), ButtonKind::plain, ShellColor::secondary, TextStyle::callout, tab);
    quit->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("power"), color(ShellColor::secondary), pixelSize(TextStyle::callout))));
    // Appends to the button's existing style sheet so left-aligned text sits beside the power icon
    // without dropping the base style.
    quit->setStyleSheet(quit->styleSheet() + QStringLiteral(" QPushButton { text-align: left; }"));
    QObject::connect(quit, &QPushButton::clicked, tab, [q = context.quit] {
        if (q)
            q();
    });
    column->addWidget(quit);
    column->addStretch();
    return tab;
}

} // namespace kelvara::ui
