#pragma once

#include "core/records/TranscriptTimeline.h"

#include <QAbstractScrollArea>
#include <QTextLayout>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara::ui {

// The transcript: one row per line, "Me" and "Them" labels in a 38-point column, sparse time
// labels at the right. Built for four-hour meetings: only the rows in view are laid out (the
// others count with an estimated height that is corrected when they come into view), so
// thousands of rows open and scroll without stalls. The text can be selected with the mouse and
// copied; time labels are never part of a selection and read to accessibility as "at " and the
// label.
class TranscriptView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Row = TranscriptTimeline::Row;

    // The speaker column: 38 points, wider only when the type size makes "Them" wider.
    static constexpr int minLabelColumn = 38;
    static constexpr int columnGap = 6;
    static constexpr int rowSpacing = 4;
    static constexpr int timeGap = 8;
    // The height it asks for at most; it takes whatever height the page has left beyond that, so
    // the transcript, not the page around it, is what scrolls.
    static constexpr int compactHeight = 120;
    // Rows it asks room for at least, whatever their wrapping.
    static constexpr int shownRowsAtLeast = 4;

    explicit TranscriptView(QWidget* parent = nullptr);
    ~TranscriptView() override;

    // Replaces the rows; the view scrolls to the top and the selection is cleared.
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

    QString selectedText() const;
    void selectAll();
    void clearSelection();
    // Copies the selection to the clipboard; nothing without one.
    void copy() const;

    int labelColumn() const { return labelColumn_; }
    // Where every row's text starts, speaker or not.
    int textIndent() const { return labelColumn_ + columnGap; }
    // Rows whose text layout is held (those in view and a margin around them).
    int laidOutRowCount() const { return int(layouts_.size()); }
    // The content's height as known now (exact for rows laid out, estimated for the rest).
    qint64 contentHeight() const;
    // The row at a point of the viewport, or -1.
    int rowAt(const QPoint& viewportPoint) const;
    // The row's rectangle in viewport coordinates (empty when its top is unknown).
    QRect rowRect(int row) const;
    // The accessible text of a row's time label ("at 0:07"); empty without a time.
    QString accessibleTimeText(int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Position {
        int row = 0;
        int offset = 0;
        auto operator<=>(const Position&) const = default;
    };
    struct RowLayout {
        std::unique_ptr<QTextLayout> text;
        int height = 0;
    };

    int textWidthFor(int row) const;
    int estimateHeight(int row) const;
    // Lays out a row at the current width and records its exact height; true when the height
    // changed.
    bool layoutRow(int row);
    void resetGeometry();
    void recomputeTops(int from);
    void updateScrollRange();
    // Lays out the rows in view (correcting their heights), then drops the layouts far away.
    void layoutVisibleRows();
    int firstRowAtOrAfter(qint64 y) const;
    std::optional<Position> positionAt(const QPoint& viewportPoint);
    std::pair<int, int> selectedRange(int row) const; // [start, end) of the row's text, or {0, 0}
    bool hasSelection() const;

    std::vector<Row> rows_;
    std::vector<int> heights_;
    std::vector<char> exact_;
    std::vector<qint64> tops_; // tops_[i]: row i's top; tops_[size]: the content's height
    std::map<int, RowLayout> layouts_;
    int layoutWidth_ = -1;
    QFont textFont_;
    QFont labelFont_;
    QFont timeFont_;
    int labelColumn_ = minLabelColumn;
    std::optional<Position> anchor_;
    std::optional<Position> cursor_;
};

} // namespace kelvara::ui
