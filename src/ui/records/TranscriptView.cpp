/*
 * Paints a transcript as rows, each with an optional speaker label, wrapped text and an optional
 * time at the right edge, and lets the user select, copy and read them through accessibility. Row
 * heights start as estimates and are replaced by exact heights when painting lays a row out; tops_
 * holds the running sum that maps scroll offsets to rows. Only rows near the view keep a
 * QTextLayout. Selection is an anchor and a cursor, each a row and a character offset, driven by
 * mouse and keys. An accessibility factory exposes the view as a list of lazily made row
 * interfaces, which setRows drops before the rows change.
 */
#include "ui/records/TranscriptView.h"

#include "ui/records/RecordsStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace kelvara::ui {

using namespace RecordsStyle;

namespace {

// Layouts kept beyond the rows in view, so a small scroll back does not lay them out again.
constexpr int kLayoutMargin = 40;

// Plain rows give an empty label, which the accessible name and copying read as "no speaker
// prefix".
QString speakerLabel(TranscriptTimeline::Kind kind)
{
    switch (kind) {
    case TranscriptTimeline::Kind::me: return QStringLiteral("Me");
    case TranscriptTimeline::Kind::them: return QStringLiteral("Them");
    case TranscriptTimeline::Kind::plain: return {};
    }
    return {};
}

// Any kind but me is orange; paintEvent calls this only for speaker rows.
QColor speakerColor(TranscriptTimeline::Kind kind)
{
    return kind == TranscriptTimeline::Kind::me ? teal() : orange();
}

// A row's time label, read as "at 0:07".
class TimeLabelAccessible : public QAccessibleInterface {
public:
    // Holds a row index rather than row data, so the row is looked up again on each query; the
    // QPointer goes null once the view is destroyed.
    TimeLabelAccessible(TranscriptView* view, int row) : view_(view), row_(row) {}
    // Only the upper bound is checked; the index comes from the owning row, whose index child()
    // has already checked against zero.
    bool isValid() const override { return view_ && row_ < int(view_->rows().size()); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // Resolved through the view's interface, whose child(row_) returns the RowAccessible that owns
    // this label.
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? view_->accessibleTimeText(row_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }

private:
    QPointer<TranscriptView> view_;
    int row_;
};

// One transcript row: its speaker and text, with the time label as its child.
class RowAccessible : public QAccessibleInterface {
public:
    // Owns its time-label interface, made on the first child(0) call and deleted by unique id in
    // the destructor.
    RowAccessible(TranscriptView* view, int row) : view_(view), row_(row) {}
    ~RowAccessible() override
    {
        if (time_)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(time_));
    }
    bool isValid() const override { return view_ && row_ < int(view_->rows().size()); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int index) const override
    {
        // A row has at most one child, and only while it has a start time.
        if (index != 0 || childCount() == 0)
            return nullptr;
        if (!time_) {
            // Registered so it has a unique id, which the destructor uses to delete it through Qt.
            time_ = new TimeLabelAccessible(view_, row_);
            QAccessible::registerAccessibleInterface(time_);
        }
        return time_;
    }
    // An engaged startMs counts, whatever its value; a row without a time has no children.
    int childCount() const override { return isValid() && view_->rows()[size_t(row_)].startMs ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override { return child && child == time_ ? 0 : -1; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        const auto& row = view_->rows()[size_t(row_)];
        const QString speaker = speakerLabel(row.kind);
        // A speaker row reads, for example, "Them: hello"; a plain row reads its text alone.
        return speaker.isEmpty() ? row.text : speaker + QStringLiteral(": ") + row.text;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // rowRect is in viewport coordinates and is mapped to screen coordinates here; an
        // off-screen row still gets a rect, while a zero-height one gets an empty rect.
        const QRect r = view_->rowRect(row_);
        return r.isEmpty() ? QRect() : QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        s.selectableText = true;
        return s;
    }

private:
    QPointer<TranscriptView> view_;
    int row_;
    mutable TimeLabelAccessible* time_ = nullptr;
};

QAccessibleInterface* TimeLabelAccessible::parent() const
{
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(view_.data());
    return view ? view->child(row_) : nullptr;
}

// The transcript as a list of its rows; row interfaces are made when asked for.
class TranscriptAccessible : public QAccessibleWidget {
public:
    // The view is reported to assistive tools as a list whose children are the rows.
    explicit TranscriptAccessible(TranscriptView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~TranscriptAccessible() override { dropRows(); }

    int childCount() const override { return int(view()->rows().size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Row interfaces are cached by index and registered with Qt the first time each is asked
        // for.
        auto it = rowInterfaces_.find(index);
        if (it == rowInterfaces_.end()) {
            auto* row = new RowAccessible(view(), index);
            QAccessible::registerAccessibleInterface(row);
            it = rowInterfaces_.emplace(index, row).first;
        }
        return it->second;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only interfaces made so far can match, so a linear scan of the cache is enough.
        for (const auto& [index, row] : rowInterfaces_) {
            if (row == child)
                return index;
        }
        return -1;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("Transcript") : QAccessibleWidget::text(t);
    }
    // Deleting each row through Qt runs its destructor, which also deletes its time label; setRows
    // calls this before replacing the rows so no interface keeps an index into the old rows.
    void dropRows()
    {
        for (const auto& [index, row] : rowInterfaces_)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(row));
        rowInterfaces_.clear();
    }

private:
    TranscriptView* view() const { return static_cast<TranscriptView*>(widget()); }
    mutable std::map<int, RowAccessible*> rowInterfaces_;
};

QAccessibleInterface* transcriptAccessibleFactory(const QString& className, QObject* object)
{
    // Matched by the fully qualified class name; any other object yields nullptr so Qt's other
    // factories handle it.
    if (className == QLatin1String("kelvara::ui::TranscriptView") && object && object->isWidgetType())
        return new TranscriptAccessible(static_cast<TranscriptView*>(object));
    return nullptr;
}

} // namespace

TranscriptView::TranscriptView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // The local static runs the installation once per process, on the first view built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(transcriptAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;

    setObjectName(QStringLiteral("TranscriptView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    // Transparent background and a thin vertical scrollbar without arrow buttons.
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"
                                 " QScrollBar:vertical { background: transparent; width: 7px; margin: 0; }"
                                 " QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 24px; }"
                                 " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    textFont_ = RecordsStyle::font(TextStyle::callout);
    labelFont_ = RecordsStyle::font(TextStyle::callout, QFont::Bold);
    timeFont_ = RecordsStyle::font(TextStyle::caption2);
    // The label column fits "Them" in the bold label font plus 2 px, and is never narrower than
    // minLabelColumn.
    labelColumn_ = std::max(minLabelColumn, QFontMetrics(labelFont_).horizontalAdvance(QStringLiteral("Them")) + 2);
    // One arrow or wheel step scrolls one text line.
    verticalScrollBar()->setSingleStep(QFontMetrics(textFont_).lineSpacing());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::setRows(std::vector<Row> rows)
{
    // Row interfaces must go before rows_ changes, while their indices still match the old rows.
    if (auto* accessible = dynamic_cast<TranscriptAccessible*>(QAccessible::queryAccessibleInterface(this)))
        accessible->dropRows();
    rows_ = std::move(rows);
    // Positions point into the old rows, so any selection is cleared.
    anchor_.reset();
    cursor_.reset();
    layoutWidth_ = -1;
    // All heights go back to estimates and layouts are dropped; the new transcript then opens
    // scrolled to the top.
    resetGeometry();
    verticalScrollBar()->setValue(0);
    // sizeHint depends on the first rows' tops, so the parent layout is asked to query it again.
    updateGeometry();
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Geometry

int TranscriptView::textWidthFor(int row) const
{
    // If the viewport is 300 px, the indent 50, the time label 30 and timeGap 8, the text gets 300
    // - 50 - 38 = 212 px; it never drops below 40.
    int width = viewport()->width() - textIndent();
    if (rows_[size_t(row)].startMs) {
        const QString label = TranscriptTimeline::label(*rows_[size_t(row)].startMs);
        width -= QFontMetrics(timeFont_).horizontalAdvance(label) + timeGap;
    }
    return std::max(width, 40);
}

// Guesses lines from average character width: at 200 px and 8 px per character a line holds 25, so
// 60 characters estimate to ceil(60 / 25) = 3 lines. Empty text still counts as one line, and both
// divisors are kept at least 1.
int TranscriptView::estimateHeight(int row) const
{
    const QFontMetrics metrics(textFont_);
    const int perLine = std::max(1, textWidthFor(row) / std::max(1, metrics.averageCharWidth()));
    const int chars = int(rows_[size_t(row)].text.size());
    const int lines = std::max(1, (chars + perLine - 1) / perLine);
    return lines * metrics.lineSpacing();
}

// Wrapping depends on width, so a width change discards every layout and exact height and starts
// again from estimates.
void TranscriptView::resetGeometry()
{
    layouts_.clear();
    layoutWidth_ = viewport()->width();
    const size_t n = rows_.size();
    heights_.assign(n, 0);
    exact_.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
        heights_[i] = estimateHeight(int(i));
    // tops_ has one entry more than rows: tops_[i] is row i's top and the last entry is the
    // content height.
    tops_.assign(n + 1, 0);
    recomputeTops(0);
    updateScrollRange();
}

// tops_[from] must already be correct. With heights 20 and 40 and a rowSpacing of 6, tops become
// 0, 26, 66; no spacing follows the last row.
void TranscriptView::recomputeTops(int from)
{
    const size_t n = rows_.size();
    for (size_t i = size_t(std::max(from, 0)); i < n; ++i)
        tops_[i + 1] = tops_[i] + heights_[i] + (i + 1 < n ? rowSpacing : 0);
}

qint64 TranscriptView::contentHeight() const { return tops_.empty() ? 0 : tops_.back(); }

// The range stops one page before the end and is zero when the content fits, so there is then
// nothing to scroll.
void TranscriptView::updateScrollRange()
{
    const int page = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(page);
    bar->setRange(0, int(std::max<qint64>(0, contentHeight() - page)));
}

// Lays the row out at its text width and returns true when this is its first exact height or the
// height changed, so callers know the tops below must move.
bool TranscriptView::layoutRow(int row)
{
    const Row& r = rows_[size_t(row)];
    auto layout = std::make_unique<QTextLayout>(r.text, textFont_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int width = textWidthFor(row);
    qreal y = 0;
    layout->beginLayout();
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    // The height is at least one label line, and with a time at least the time font plus the 2 px
    // it is drawn below the row top.
    int height = int(std::ceil(y));
    height = std::max(height, QFontMetrics(labelFont_).height());
    if (r.startMs)
        height = std::max(height, QFontMetrics(timeFont_).height() + 2);
    const bool changed = !exact_[size_t(row)] || heights_[size_t(row)] != height;
    heights_[size_t(row)] = height;
    exact_[size_t(row)] = 1;
    layouts_[row] = RowLayout{std::move(layout), height};
    // Only the first shownRowsAtLeast rows feed sizeHint, so only their changes ask for new
    // geometry.
    if (changed && row < shownRowsAtLeast)
        updateGeometry();
    return changed;
}

int TranscriptView::firstRowAtOrAfter(qint64 y) const
{
    if (rows_.empty())
        return -1;
    // The last row whose top is at or above y.
    auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
    // The final total is left out of the search. With tops 0, 26, 66: y = 30 gives row 1, y = 0
    // gives row 0, a negative y gives row 0 and any y past the last top gives the last row.
    return std::max(0, int(it - tops_.begin()) - 1);
}

// Called at the start of each paint so every row drawn has an exact height. Rows are walked from
// the one covering the top edge until one starts below the bottom edge, and at least one row is
// always handled.
void TranscriptView::layoutVisibleRows()
{
    if (rows_.empty())
        return;
    if (layoutWidth_ != viewport()->width())
        resetGeometry();
    const qint64 top = verticalScrollBar()->value();
    const qint64 bottom = top + viewport()->height();
    const int first = firstRowAtOrAfter(top);
    bool changed = false;
    int last = first;
    for (int i = first; i < int(rows_.size()); ++i) {
        if (tops_[size_t(i)] >= bottom && i > first)
            break;
        // A row that already has a layout is exact and is not laid out again.
        if (!layouts_.count(i) && layoutRow(i))
            changed = true;
        // The next row's top follows this row's (possibly corrected) height at once.
        tops_[size_t(i) + 1] = tops_[size_t(i)] + heights_[size_t(i)] + (size_t(i) + 1 < rows_.size() ? rowSpacing : 0);
        last = i;
    }
    // Rows below the walked span shift by any height change, so their tops and the scroll range
    // are rebuilt.
    if (changed) {
        recomputeTops(last + 1);
        updateScrollRange();
        updateGeometry();
    }
    // Only the rows around the view keep their layouts.
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        // Layouts more than kLayoutMargin rows outside the walked span are discarded.
        if (it->first < first - kLayoutMargin || it->first > last + kLayoutMargin)
            it = layouts_.erase(it);
        else
            ++it;
    }
}

int TranscriptView::rowAt(const QPoint& p) const
{
    if (rows_.empty())
        return -1;
    // The spacing below a row counts as that row; points past the content or with no rows give -1.
    const qint64 y = qint64(p.y()) + verticalScrollBar()->value();
    if (y < 0 || y >= contentHeight())
        return -1;
    return firstRowAtOrAfter(y);
}

QRect TranscriptView::rowRect(int row) const
{
    if (row < 0 || row >= int(rows_.size()))
        return {};
    // The rect may start above zero or below the viewport; it spans the full viewport width.
    const qint64 y = tops_[size_t(row)] - verticalScrollBar()->value();
    return QRect(0, int(y), viewport()->width(), heights_[size_t(row)]);
}

QString TranscriptView::accessibleTimeText(int row) const
{
    if (row < 0 || row >= int(rows_.size()) || !rows_[size_t(row)].startMs)
        return {};
    return QStringLiteral("at ") + TranscriptTimeline::label(*rows_[size_t(row)].startMs);
}

QSize TranscriptView::sizeHint() const
{
    // At least the first rows whole, also when they wrap, so a transcript never opens as a sliver.
    const qint64 firstRows = tops_.empty() ? 0 : tops_[std::min<size_t>(shownRowsAtLeast, tops_.size() - 1)];
    const qint64 wanted = std::max<qint64>(compactHeight, firstRows);
    // For example, with compactHeight 120 and first rows ending at 200, content of 500 asks for
    // 200 while content of 90 asks for 90; it is never less than one text line.
    const int height = int(std::min<qint64>(wanted, std::max<qint64>(contentHeight(), QFontMetrics(textFont_).height())));
    return QSize(320, height);
}

// The minimum height equals the preferred height, so layouts cannot squeeze the view below it.
QSize TranscriptView::minimumSizeHint() const { return QSize(120, sizeHint().height()); }

void TranscriptView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Only a width change rewraps text; a height change alters just the page step and range.
    if (layoutWidth_ != viewport()->width())
        resetGeometry();
    else
        updateScrollRange();
}

// No pixels are moved; paint reads the scrollbar value and redraws the visible rows.
void TranscriptView::scrollContentsBy(int, int) { viewport()->update(); }

// ---------------------------------------------------------------------------------------------
// Painting

void TranscriptView::paintEvent(QPaintEvent*)
{
    // Layout comes before painting because only rows in layouts_ are drawn, and their tops must
    // already be corrected.
    layoutVisibleRows();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (rows_.empty())
        return;
    const int width = viewport()->width();
    const qint64 scroll = verticalScrollBar()->value();
    const QFontMetrics labelMetrics(labelFont_);
    const QFontMetrics timeMetrics(timeFont_);
    const QColor highlight = withOpacity(teal(), 0.45);

    for (const auto& [index, layout] : layouts_) {
        const qint64 y = tops_[size_t(index)] - scroll;
        // Rows kept in the layout margin but outside the viewport are skipped.
        if (y + layout.height < 0 || y > viewport()->height())
            continue;
        const Row& row = rows_[size_t(index)];
        const bool speaker = row.kind != TranscriptTimeline::Kind::plain;
        if (speaker) {
            painter.setFont(labelFont_);
            painter.setPen(speakerColor(row.kind));
            painter.drawText(QRect(0, int(y), labelColumn_, labelMetrics.height()), Qt::AlignLeft | Qt::AlignTop,
                             speakerLabel(row.kind));
        }
        // Speaker rows use the primary text colour and plain rows the secondary one.
        painter.setPen(speaker ? primaryText() : secondaryText());
        QList<QTextLayout::FormatRange> selections;
        // The highlight is passed to the layout as a format range over the row's selected
        // characters.
        const auto [start, end] = selectedRange(index);
        if (end > start) {
            QTextLayout::FormatRange range;
            range.start = start;
            range.length = end - start;
            range.format.setBackground(highlight);
            selections.append(range);
        }
        layout.text->draw(&painter, QPointF(textIndent(), y), selections);
        if (row.startMs) {
            painter.setFont(timeFont_);
            painter.setPen(tertiaryText());
            const QString label = TranscriptTimeline::label(*row.startMs);
            // The time is drawn flush with the right edge, 2 px below the row top.
            painter.drawText(QRect(width - timeMetrics.horizontalAdvance(label), int(y) + 2, timeMetrics.horizontalAdvance(label),
                                   timeMetrics.height()),
                             Qt::AlignRight | Qt::AlignTop, label);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Selection and copying

std::optional<TranscriptView::Position> TranscriptView::positionAt(const QPoint& p)
{
    // Returns nullopt only when there are no rows; every other point maps to some row.
    if (rows_.empty())
        return std::nullopt;
    // Clamping makes points above the content land in the first row and points below it in the
    // last, which lets dragging past the ends select to them.
    const qint64 y = std::clamp<qint64>(qint64(p.y()) + verticalScrollBar()->value(), 0, std::max<qint64>(0, contentHeight() - 1));
    const int row = firstRowAtOrAfter(y);
    // A row just scrolled in may lack a layout; laying it out here can change its height without
    // moving the tops below.
    if (!layouts_.count(row))
        layoutRow(row);
    const QTextLayout& layout = *layouts_[row].text;
    const qreal localY = qreal(y - tops_[size_t(row)]);
    const qreal localX = qreal(p.x() - textIndent());
    int offset = 0;
    if (localX < 0) {
        // Left of the text (on the speaker label): the start of the line at that height.
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (localY < line.y() + line.height() || i == layout.lineCount() - 1) {
                offset = line.textStart();
                break;
            }
        }
    } else {
        // Defaults to the end of the text; the line at the pointer's height, or the last line for
        // points below every line, turns x into an offset.
        offset = int(rows_[size_t(row)].text.size());
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (localY < line.y() + line.height() || i == layout.lineCount() - 1) {
                offset = line.xToCursor(localX);
                break;
            }
        }
    }
    return Position{row, offset};
}

// A click sets anchor and cursor equal, which counts as no selection.
bool TranscriptView::hasSelection() const { return anchor_ && cursor_ && *anchor_ != *cursor_; }

std::pair<int, int> TranscriptView::selectedRange(int row) const
{
    if (!hasSelection())
        return {0, 0};
    // Ordered by Position's comparison so dragging upward works the same as downward.
    const Position from = std::min(*anchor_, *cursor_);
    const Position to = std::max(*anchor_, *cursor_);
    if (row < from.row || row > to.row)
        return {0, 0};
    // From (2, 5) to (4, 3): row 2 gives 5 to its end, row 3 all of it, row 4 gives 0 to 3.
    // Offsets are clamped to the row's length.
    const int length = int(rows_[size_t(row)].text.size());
    const int start = row == from.row ? from.offset : 0;
    const int end = row == to.row ? to.offset : length;
    return {std::clamp(start, 0, length), std::clamp(end, 0, length)};
}

QString TranscriptView::selectedText() const
{
    if (!hasSelection())
        return {};
    const Position from = std::min(*anchor_, *cursor_);
    const Position to = std::max(*anchor_, *cursor_);
    QStringList lines;
    for (int row = from.row; row <= to.row; ++row) {
        const auto [start, end] = selectedRange(row);
        QString text = rows_[size_t(row)].text.mid(start, end - start);
        // Whole lines copied together keep their speakers, as the stored transcript writes them.
        const QString speaker = speakerLabel(rows_[size_t(row)].kind);
        // A selection inside one row copies bare text, and so does a first row entered mid-text.
        if (from.row != to.row && start == 0 && !speaker.isEmpty())
            text = speaker + QStringLiteral(": ") + text;
        lines << text;
    }
    return lines.join(u'\n');
}

void TranscriptView::selectAll()
{
    if (rows_.empty())
        return;
    anchor_ = Position{0, 0};
    // Runs from the start of the first row to the end of the last.
    cursor_ = Position{int(rows_.size()) - 1, int(rows_.back().text.size())};
    viewport()->update();
}

void TranscriptView::clearSelection()
{
    anchor_.reset();
    cursor_.reset();
    viewport()->update();
}

void TranscriptView::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TranscriptView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const auto position = positionAt(event->position().toPoint());
    // Shift-click extends an existing selection from its anchor; a plain click resets both ends,
    // so it clears the selection.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && anchor_)
        cursor_ = position;
    else
        anchor_ = cursor_ = position;
    viewport()->update();
}

void TranscriptView::mouseMoveEvent(QMouseEvent* event)
{
    // Dragging only continues a selection begun by a left press.
    if (!(event->buttons() & Qt::LeftButton) || !anchor_)
        return;
    const QPoint p = event->position().toPoint();
    // Dragging past an edge scrolls.
    if (p.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - verticalScrollBar()->singleStep());
    else if (p.y() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + verticalScrollBar()->singleStep());
    cursor_ = positionAt(p);
    viewport()->update();
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const auto position = positionAt(event->position().toPoint());
    // There is nothing to select with no rows.
    if (!position)
        return;
    // A double click selects the word under the pointer.
    const QString& text = rows_[size_t(position->row)].text;
    int start = position->offset;
    int end = position->offset;
    // Apostrophes and underscores count as word characters, so "don't" is selected whole; a click
    // on a space can still grow over a word beside it.
    auto wordChar = [](QChar c) { return c.isLetterOrNumber() || c == u'\'' || c == u'_'; };
    while (start > 0 && wordChar(text[start - 1]))
        --start;
    while (end < text.size() && wordChar(text[end]))
        ++end;
    anchor_ = Position{position->row, start};
    cursor_ = Position{position->row, end};
    viewport()->update();
}

void TranscriptView::keyPressEvent(QKeyEvent* event)
{
    // Copy and Select All are handled here; every other key, such as arrows and Page Down, goes to
    // the scroll area.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("Copy"), this, &TranscriptView::copy);
    // Copy is offered only while something is selected; exec blocks until the menu closes.
    copyAction->setEnabled(hasSelection());
    menu.addAction(QStringLiteral("Select All"), this, &TranscriptView::selectAll);
    menu.exec(event->globalPos());
}

} // namespace kelvara::ui
