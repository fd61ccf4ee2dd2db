#pragma once

#include "support/TestSupport.h"
#include "ui/shell/ShellStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace kelvara::test {

// The popover's content width: 456 points less its 14-point margins.
constexpr int kSettingsWidth = 428;

inline QString settingsArtifactsDir()
{
    const QString dir = QStringLiteral(KELVARA_ARTIFACTS_DIR "/settings");
    QDir().mkpath(dir);
    return dir;
}

// The widget laid out at the tab's width in the popover's dark look, saved for a person to look at.
inline void renderSettings(QWidget* widget, const QString& name, int width = kSettingsWidth)
{
    widget->setPalette(ui::ShellStyle::popoverPalette());
    widget->setAutoFillBackground(true);
    widget->setFixedWidth(width);
    widget->show();
    processEvents();
    // Wrapped text needs the height for the tab's width, not for the width it would like.
    widget->resize(width, widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height());
    processEvents();
    const QPixmap shot = widget->grab();
    QImage picture(shot.size() + QSize(28, 28), QImage::Format_ARGB32);
    picture.fill(ui::ShellStyle::windowBackground());
    QPainter painter(&picture);
    painter.drawPixmap(14, 14, shot);
    painter.end();
    ASSERT_TRUE(picture.save(settingsArtifactsDir() + QLatin1Char('/') + name)) << name.toStdString();
}

// The texts a person sees in the widget: its visible labels and buttons, in widget order.
inline QStringList shownTexts(const QWidget* root)
{
    QStringList texts;
    for (const QWidget* child : root->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(root))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(child); label && !label->text().isEmpty())
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(child); button && !button->text().isEmpty())
            texts << button->text();
    }
    return texts;
}

// The label showing exactly text, or null when none shows it.
inline const QLabel* labelShowing(const QWidget* root, const QString& text)
{
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && label->text() == text)
            return label;
    }
    return nullptr;
}

} // namespace kelvara::test
