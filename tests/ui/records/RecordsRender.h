#pragma once

#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace kelvara::test {

// Types text into a widget key by key, as a user would.
inline void typeInto(QWidget* widget, const QString& text)
{
    widget->setFocus();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// The popover's dark background.
inline const QColor kPopoverBackground(0x26, 0x26, 0x28);

// The popover's content width: 456 points less its 14-point margins (and less its scroll bar while
// the page scrolls: the renders inside the real popover check that).
constexpr int kTabWidth = 428;

inline QString artifactsDir()
{
    const QString dir = QStringLiteral(KELVARA_ARTIFACTS_DIR "/records");
    QDir().mkpath(dir);
    return dir;
}

// The widget laid out at the tab's width over the popover's dark background, saved for a person
// to look at.
inline void render(QWidget* widget, const QString& name, int width = kTabWidth)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, kPopoverBackground);
    widget->setPalette(palette);
    widget->setFixedWidth(width);
    widget->show();
    processEvents();
    widget->adjustSize();
    processEvents();
    const QPixmap shot = widget->grab();
    QImage picture(shot.size() + QSize(24, 24), QImage::Format_ARGB32);
    picture.fill(kPopoverBackground);
    QPainter painter(&picture);
    painter.drawPixmap(12, 12, shot);
    painter.end();
    ASSERT_TRUE(picture.save(artifactsDir() + QLatin1Char('/') + name)) << name.toStdString();
}


} // namespace kelvara::test
