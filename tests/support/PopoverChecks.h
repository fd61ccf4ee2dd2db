#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace kelvara::test {

// The popover's page: its one scroll area that holds the tabs.
inline QScrollArea* popoverPage(QWidget* popover)
{
    for (QScrollArea* area : popover->findChildren<QScrollArea*>())
        if (area->widget() && area->widget()->objectName() == QStringLiteral("content"))
            return area;
    return nullptr;
}

// The width the popover gives a tab: the viewport less the page's 14-point margins, so 428 points
// of the popover's 456, less the scroll bar while the page scrolls.
inline int tabWidth(QScrollArea* page) { return page->viewport()->width() - 2 * 14; }

// Every text and control of the page that shows ends inside the page's viewport: nothing is cut
// off at the right, at the width the popover really gives.
inline void expectNothingCutOff(QScrollArea* page, const char* state)
{
    ASSERT_NE(page, nullptr);
    QWidget* viewport = page->viewport();
    for (QWidget* w : page->widget()->findChildren<QWidget*>()) {
        const bool text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)
            || qobject_cast<QLineEdit*>(w);
        if (!text || !w->isVisibleTo(page) || w->width() <= 0)
            continue;
        const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
        QString name = w->objectName();
        if (const auto* label = qobject_cast<QLabel*>(w))
            name += QStringLiteral(" \"") + label->text().left(40) + QLatin1Char('"');
        else if (const auto* button = qobject_cast<QAbstractButton*>(w))
            name += QStringLiteral(" \"") + button->text() + QLatin1Char('"');
        EXPECT_GE(r.left(), 0) << state << ": " << name.toStdString();
        EXPECT_LE(r.right(), viewport->width() - 1) << state << ": " << name.toStdString() << " ends at " << r.right()
                                                    << " of " << viewport->width();
    }
}

} // namespace kelvara::test
