/*
 * Tests a transcript view that must stay fast on very long meetings and expose its rows as text.
 * It checks four things: that only the rows on screen are laid out, even when scrolled to the end;
 * that the size hint fits small transcripts and caps long ones; that selection and copy give
 * speaker labels without times; and that the accessibility tree lists rows with their times. Each
 * test builds a Shown, which sizes, fills, shows and paints the view before any check runs.
 */
#include "support/TestSupport.h"
#include "ui/records/TranscriptView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::ui;
using Row = TranscriptTimeline::Row;
using Kind = TranscriptTimeline::Kind;

namespace {

// A four-hour meeting: 4,800 turns of about eight words, alternating speakers.
std::vector<Row> longMeeting(int count = 4800)
{
    // Rows alternate by parity: even ids are Kind::me and odd ids are Kind::them.
    std::vector<Row> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Row r;
        r.id = i;
        r.kind = i % 2 ? Kind::them : Kind::me;
        r.text = QStringLiteral("turn %1 we talked about the roadmap and the budget").arg(i);
        // Each turn starts 3 s after the last, so 4,800 turns span 14,400,000 ms, which is four
        // hours.
        r.startMs = qint64(i) * 3000;
        rows.push_back(r);
    }
    return rows;
}

// Holds a view that is already sized, filled, shown and painted, so a test can query layout and
// geometry at once.
struct Shown {
    TranscriptView view;
    explicit Shown(std::vector<Row> rows)
    {
        view.resize(400, 284);
        view.setRows(std::move(rows));
        view.show();
        test::processEvents();
        // Paints at once rather than waiting for the event loop, so laidOutRowCount reflects the
        // rows this paint needed.
        view.viewport()->repaint();
    }
};

// The changing button is always LeftButton; `buttons` gives the buttons held after the event, so a
// release passes NoButton.
void press(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons)
{
    // The global position is mapped from the widget point so both positions in the event agree.
    QMouseEvent event(type, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

} // namespace

TEST(TranscriptView, OnlyTheRowsInViewAreLaidOutAlsoAfterScrollingToTheEnd)
{
    Shown shown(longMeeting());
    TranscriptView& view = shown.view;
    EXPECT_GT(view.laidOutRowCount(), 0);
    EXPECT_LT(view.laidOutRowCount(), 100);
    // All 4,800 rows count toward the height at more than 10 px each, even though fewer than 100
    // are laid out.
    EXPECT_GT(view.contentHeight(), 4800 * 10);

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    // Repaints after the jump so that layout follows the new scroll position before counting
    // again.
    view.viewport()->repaint();
    EXPECT_LT(view.laidOutRowCount(), 100);
    // A point 2 px above the viewport's bottom edge should land in one of the last ten rows.
    const int last = view.rowAt(QPoint(10, view.viewport()->height() - 2));
    EXPECT_GE(last, 4790) << "the end of the meeting is reachable";
    // A long transcript asks for its first four rows whole (at least the compact height), not more.
    view.verticalScrollBar()->setValue(0);
    // With the view scrolled back to the top, this row's top is the height taken by the rows above
    // it.
    const int fourRows = view.rowRect(TranscriptView::shownRowsAtLeast).top();
    EXPECT_EQ(view.sizeHint().height(), std::max(TranscriptView::compactHeight, fourRows));
}

TEST(TranscriptView, ASmallTranscriptTakesOnlyItsHeight)
{
    // Rows are built as id, kind, text, start time; the second row has no text and no time.
    Shown shown({{0, Kind::me, QStringLiteral("hello"), 0}, {1, Kind::plain, QString(), std::nullopt}});
    EXPECT_LT(shown.view.sizeHint().height(), 80);
    EXPECT_EQ(shown.view.verticalScrollBar()->maximum(), 0);
}

TEST(TranscriptView, SelectingAcrossRowsCopiesTheTextWithoutTimes)
{
    Shown shown({{0, Kind::me, QStringLiteral("Good morning everyone"), 0},
                 {1, Kind::them, QStringLiteral("Morning"), 7000},
                 {2, Kind::plain, QStringLiteral("a plain note"), std::nullopt}});
    TranscriptView& view = shown.view;
    QWidget* vp = view.viewport();
    const QRect first = view.rowRect(0);
    const QRect third = view.rowRect(2);
    // From the start of "morning" in the first row to the end of the third row.
    const int morningX = view.textIndent() + QFontMetrics(view.font()).horizontalAdvance(QStringLiteral("Good "));
    press(vp, QEvent::MouseButtonPress, QPoint(morningX, first.center().y()), Qt::LeftButton);
    press(vp, QEvent::MouseMove, QPoint(vp->width() - 60, third.center().y()), Qt::LeftButton);
    press(vp, QEvent::MouseButtonRelease, QPoint(vp->width() - 60, third.center().y()), Qt::NoButton);
    const QString selected = view.selectedText();
    // The drag starts mid-row, so only the tail is checked: "Them: " labels the them row, the
    // plain row has no label, and the 7,000 ms time is left out.
    EXPECT_TRUE(selected.endsWith(QStringLiteral("everyone\nThem: Morning\na plain note"))) << selected.toStdString();
    EXPECT_FALSE(selected.contains(QStringLiteral("0:07")));

    view.selectAll();
    view.copy();
    // A full selection also brings the "Me: " label of the first row.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Me: Good morning everyone\nThem: Morning\na plain note"));
    view.clearSelection();
    EXPECT_TRUE(view.selectedText().isEmpty());
}

TEST(TranscriptView, RowsAndTheirTimesReadToAccessibility)
{
    Shown shown({{0, Kind::me, QStringLiteral("Hello"), 7000}, {1, Kind::plain, QStringLiteral("note"), std::nullopt}});
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&shown.view);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->childCount(), 2);
    QAccessibleInterface* row = list->child(0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Me: Hello"));
    ASSERT_EQ(row->childCount(), 1);
    // The row's 7,000 ms start time is read as a single child; the plain row without a time has
    // none.
    EXPECT_EQ(row->child(0)->text(QAccessible::Name), QStringLiteral("at 0:07"));
    EXPECT_EQ(list->child(1)->childCount(), 0);
    EXPECT_EQ(list->indexOfChild(row), 0);

    // New rows drop the old interfaces.
    shown.view.setRows({{0, Kind::them, QStringLiteral("Bye"), std::nullopt}});
    // The same list interface is queried again and reflects the replaced rows.
    ASSERT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("Them: Bye"));
}
