/*
 * Draws a path on one line, shortened in the middle to the current width, while the tooltip and
 * accessible name keep the full path. It emits clicked() when a left-button release lands inside
 * the widget.
 */
#include "ui/settings/ElidedPathLink.h"

#include <QMouseEvent>
#include <QPainter>

namespace kelvara::ui {

ElidedPathLink::ElidedPathLink(const QString& path, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), path_(path), color_(color)
{
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setToolTip(path);
    setAccessibleName(path);
    // The Ignored horizontal policy lets layouts give it less than sizeHint(), which is when the
    // middle elision appears.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedPathLink::shownText() const { return fontMetrics().elidedText(path_, Qt::ElideMiddle, width()); }

QSize ElidedPathLink::sizeHint() const { return {fontMetrics().horizontalAdvance(path_), fontMetrics().height()}; }

QSize ElidedPathLink::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, fontMetrics().height()}; }

void ElidedPathLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(color_);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

void ElidedPathLink::mouseReleaseEvent(QMouseEvent* event)
{
    // Checking the release point means a press dragged off the widget before release does not
    // count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace kelvara::ui
