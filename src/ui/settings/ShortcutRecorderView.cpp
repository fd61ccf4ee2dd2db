/*
 * Shows one recordable shortcut: a chip with the current keys, a record/cancel button, an optional
 * hint or reset link, and an optional error. Button clicks call the model. The model's changed
 * signal re-runs refresh(), which copies every text and visibility from the model. The model's
 * recordingChanged signal drives setWatching, which installs the view as an application-wide event
 * filter while recording. The filter passes key events to the model. Hiding the view stops
 * recording, and destroying it removes the filter.
 */
#include "ui/settings/ShortcutRecorderView.h"

#include "core/settings/ShortcutRecorderModel.h"
#include "ui/records/RecordsStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace RecordsStyle;

ShortcutRecorderView::ShortcutRecorderView(ShortcutRecorderModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("ShortcutRecorder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(textLabel(QStringLiteral("Shortcut"), TextStyle::callout, primaryText(), false, this));
    row->addStretch(1);
    chip_ = textLabel(QString(), TextStyle::callout, primaryText(), false, this, QFont::DemiBold);
    chip_->setObjectName(QStringLiteral("chip"));
    chip_->setAttribute(Qt::WA_StyledBackground);
    chip_->setContentsMargins(10, 3, 10, 3);
    // The corner radius comes from the callout text size. With a 13 px callout it is (13 + 10) / 2
    // = 11 by integer division.
    chip_->setStyleSheet(QStringLiteral("#chip { %1 }")
                             .arg(roundedBox(withOpacity(secondaryText(), 0.12), (pixelSize(TextStyle::callout) + 10) / 2)));
    row->addWidget(chip_);
    toggle_ = button(QString(), ButtonStyle::bordered, TextStyle::caption, this);
    toggle_->setObjectName(QStringLiteral("toggle"));
    // The button only asks the model to toggle. The change of recording state comes back through
    // recordingChanged, connected below.
    connect(toggle_, &QPushButton::clicked, this, [this] { model_.toggleRecording(); });
    row->addWidget(toggle_);
    column->addLayout(row);

    hint_ = textLabel(QString(), TextStyle::caption, secondaryText(), true, this);
    hint_->setObjectName(QStringLiteral("hint"));
    column->addWidget(hint_);
    reset_ = button(QString(), ButtonStyle::link, TextStyle::caption, this);
    reset_->setObjectName(QStringLiteral("reset"));
    connect(reset_, &QPushButton::clicked, this, [this] { model_.resetToDefault(); });
    column->addWidget(reset_, 0, Qt::AlignLeft);
    error_ = textLabel(QString(), TextStyle::caption, orange(), true, this);
    error_->setObjectName(QStringLiteral("error"));
    column->addWidget(error_);

    // Both connections are made before the initial sync, so no change is missed between reading
    // the model and subscribing.
    connect(&model_, &ShortcutRecorderModel::changed, this, &ShortcutRecorderView::refresh);
    connect(&model_, &ShortcutRecorderModel::recordingChanged, this, &ShortcutRecorderView::setWatching);
    // A model that is already recording when the view is built starts the key watch at once.
    setWatching(model_.isRecording());
    refresh();
}

// Removes the application filter if this view installed one. When not watching, setWatching does
// nothing.
ShortcutRecorderView::~ShortcutRecorderView() { setWatching(false); }

void ShortcutRecorderView::refresh()
{
    chip_->setText(model_.chipText());
    // While recording, the chip is drawn in the secondary colour to mark it as pending.
    setTextColor(chip_, model_.isRecording() ? secondaryText() : primaryText());
    QString title = model_.buttonTitle();
    // The ampersand is doubled so QPushButton shows a literal '&' instead of treating it as a
    // mnemonic marker. For example, "Save & Quit" becomes "Save && Quit".
    toggle_->setText(title.replace(QLatin1Char('&'), QLatin1String("&&")));
    const auto hint = model_.hintText();
    hint_->setText(hint.value_or(QString()));
    // A nullopt hint both empties the label and hides it. An empty string that is present is still
    // shown.
    hint_->setVisible(hint.has_value());
    const auto reset = model_.resetTitle();
    QString resetTitle = reset.value_or(QString());
    reset_->setText(resetTitle.replace(QLatin1Char('&'), QLatin1String("&&")));
    // The reset link is shown only when the model gives it a title.
    reset_->setVisible(reset.has_value());
    const auto& error = model_.errorText();
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

void ShortcutRecorderView::setWatching(bool watching)
{
    // Does nothing when the state is unchanged, so the filter is never installed twice or removed
    // without being installed. Without a QApplication it also does nothing and leaves watching_
    // unchanged.
    if (watching == watching_ || !qApp)
        return;
    watching_ = watching;
    if (watching)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void ShortcutRecorderView::hideEvent(QHideEvent* event)
{
    // Recording is stopped before the base handler runs, so a hidden recorder never keeps
    // capturing keys.
    if (model_.isRecording())
        model_.stopRecording();
    QWidget::hideEvent(event);
}

bool ShortcutRecorderView::eventFilter(QObject* watched, QEvent* event)
{
    // A real key press reaches the window and then its focus widget: both passes are seen, and
    // every step below holds when it is repeated.
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Modifier keys are reported only on KeyPress, not on ShortcutOverride. They are never
        // consumed, so the focused widget still gets them.
        if (ShortcutRecorderKeys::modifierForKey(key->key())) {
            if (event->type() == QEvent::KeyPress)
                model_.modifierKeyChanged(key->key(), true);
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // Claimed, so no application shortcut fires; the key-down that follows is consumed.
            event->accept();
            return true;
        }
        // For other keys, the model's return value decides whether the key-down is consumed.
        return model_.keyPressed(key->key());
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (ShortcutRecorderKeys::modifierForKey(key->key()))
            model_.modifierKeyChanged(key->key(), false);
        // Releases always pass through. Only modifier releases are reported, so the model can
        // track which modifiers are held.
        return false;
    }
    default:
        // Events other than key events go to the base filter untouched.
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace kelvara::ui
