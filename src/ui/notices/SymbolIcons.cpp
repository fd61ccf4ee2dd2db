/*
 * Draws the program's small icons by name as vector glyphs on a 24-unit grid, so they stay sharp
 * at any size and device pixel ratio. pixmap looks the name up with find in a static table of
 * drawing lambdas. It then makes a transparent image of the requested size plus two, scales the
 * grid onto it and runs the entry's lambda through a Glyph. The Glyph paints in the caller's
 * colour or clears pixels to cut holes. Unknown names log a warning and fall back to an
 * information icon. productMark paints its own square with bars and does not use the table.
 */
#include "ui/notices/SymbolIcons.h"

#include "core/notices/Brand.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>
#include <functional>

// Warnings about names missing from the table are logged under this category.
Q_LOGGING_CATEGORY(lcSymbolIcons, "com.kelvara.SymbolIcons")

namespace kelvara::ui::SymbolIcons {

namespace {

// Glyphs are drawn on a 24 × 24 grid in the symbol colour; "holes" are cleared to transparency,
// as in the filled symbols (a white mark cut out of a coloured disc).
class Glyph {
public:
    // Holds a reference to the caller's painter, so it must not outlive that painter; the colour
    // stays the same for the whole glyph.
    explicit Glyph(QPainter& p, const QColor& color) : p_(p), color_(color) {}

    void fill(const QPainterPath& path)
    {
        // Each call sets its own composition mode, because clear() leaves the painter in Clear
        // mode and a later fill would otherwise erase instead of paint.
        p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p_.fillPath(path, color_);
    }
    void stroke(const QPainterPath& path, qreal width)
    {
        p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p_.strokePath(path, pen(color_, width));
    }
    void clear(const QPainterPath& path)
    {
        // Clear makes every covered pixel fully transparent whatever the brush colour, so black
        // only gives fillPath a brush. It cuts holes only in what earlier calls drew, so a clear
        // must come after the shape it cuts.
        p_.setCompositionMode(QPainter::CompositionMode_Clear);
        p_.fillPath(path, Qt::black);
    }
    void clearStroke(const QPainterPath& path, qreal width)
    {
        p_.setCompositionMode(QPainter::CompositionMode_Clear);
        p_.strokePath(path, pen(Qt::black, width));
    }

private:
    // Round caps and joins give strokes rounded ends and corners; a stroke drawn over a filled
    // shape in the same colour therefore grows the shape by half the width and rounds its corners.
    static QPen pen(const QColor& c, qreal width) { return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }
    QPainter& p_;
    QColor color_;
};

QPainterPath circle(qreal cx, qreal cy, qreal r)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

QPainterPath line(QPointF a, QPointF b)
{
    QPainterPath path(a);
    path.lineTo(b);
    return path;
}

// The first point starts the path and each later one extends it. Repeating the first point at the
// end closes the outline for filling, as the triangle and the paper plane do. An empty list gives
// an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

// A folder with its tab, as the "folder" symbols draw it.
QPainterPath folderShape()
{
    // Traced down the left side, along the bottom, up the right side and back along the top, where
    // the tab rises; each quadTo rounds a corner with a radius of 1.8 units.
    QPainterPath path(QPointF(2.5, 6.5));
    path.lineTo(2.5, 18);
    path.quadTo(2.5, 19.8, 4.3, 19.8);
    path.lineTo(19.7, 19.8);
    path.quadTo(21.5, 19.8, 21.5, 18);
    path.lineTo(21.5, 9.3);
    path.quadTo(21.5, 7.5, 19.7, 7.5);
    path.lineTo(11.2, 7.5);
    path.lineTo(9.2, 4.7);
    path.lineTo(4.3, 4.7);
    path.quadTo(2.5, 4.7, 2.5, 6.5);
    path.closeSubpath();
    return path;
}

void trashCan(Glyph& g, bool filled)
{
    // The can tapers from 13 units wide at the top (x 5.5 to 18.5) to 7 at the bottom. The filled
    // variant clears the two slats out of it, and the outline variant strokes them. The lid and
    // handle are stroked in both variants, after any clearing.
    QPainterPath can(QPointF(5.5, 7.5));
    can.lineTo(6.8, 20);
    can.quadTo(7, 21.5, 8.5, 21.5);
    can.lineTo(15.5, 21.5);
    can.quadTo(17, 21.5, 17.2, 20);
    can.lineTo(18.5, 7.5);
    can.closeSubpath();
    if (filled) {
        g.fill(can);
        g.clearStroke(line({10, 10.5}, {10.3, 18.5}), 1.4);
        g.clearStroke(line({14, 10.5}, {13.7, 18.5}), 1.4);
    } else {
        g.stroke(can, 1.7);
        g.stroke(line({10, 10.5}, {10.3, 18.5}), 1.4);
        g.stroke(line({14, 10.5}, {13.7, 18.5}), 1.4);
    }
    g.stroke(line({3.5, 5.5}, {20.5, 5.5}), 1.8);
    g.stroke(polyline({{9, 5.5}, {9.5, 2.8}, {14.5, 2.8}, {15, 5.5}}), 1.6);
}

// The exclamation mark cut out of a filled shape: a bar above a dot.
void clearExclamation(Glyph& g, qreal cx, qreal top, qreal barHeight, qreal width)
{
    // The bar's corner radius is half its width, which gives it round ends. The dot sits 1.25
    // widths below the bar's foot, with a radius of 0.62 widths. For the triangle (top 8.2, bar
    // 6.4, width 2.2) the bar spans y 8.2–14.6 and the dot is centred at 17.35 with a radius of
    // about 1.36, leaving a gap of about 1.39.
    g.clear(roundedRect(cx - width / 2, top, width, barHeight, width / 2));
    g.clear(circle(cx, top + barHeight + width * 1.25, width * 0.62));
}

void microphone(Glyph& g, bool filled)
{
    // A radius of 3.5 is half the 7-unit width, so the capsule has fully round ends; the stand,
    // stem and base are stroked in both variants.
    const QPainterPath capsule = roundedRect(8.5, 2, 7, 12.5, 3.5);
    if (filled)
        g.fill(capsule);
    else
        g.stroke(capsule, 1.8);
    QPainterPath stand(QPointF(5.2, 10.5));
    stand.cubicTo(5.2, 15.2, 8.2, 17.8, 12, 17.8);
    stand.cubicTo(15.8, 17.8, 18.8, 15.2, 18.8, 10.5);
    g.stroke(stand, 1.8);
    g.stroke(line({12, 17.8}, {12, 21.5}), 1.8);
    g.stroke(line({8.5, 21.5}, {15.5, 21.5}), 1.8);
}

// A diagonal stroke with a transparent gap on both sides, as the ".slash" symbols draw it.
void slash(Glyph& g)
{
    // Clears a band 5 wide first and then strokes 1.8 wide on the same line, leaving (5 − 1.8) / 2
    // = 1.6 units of transparency on each side; in the other order the clearing would erase the
    // slash itself.
    const QPainterPath path = line({3.5, 2.5}, {20.5, 21.5});
    g.clearStroke(path, 5.0);
    g.stroke(path, 1.8);
}

// Five bars of a sound wave, scaled about the centre; cut out of a filled shape when clear.
void waveformBars(Glyph& g, qreal scale, qreal width = 2.2, bool clear = false)
{
    // Offsets and heights are scaled about the grid centre (12, 12). At scale 0.55 the bars stand
    // at x 7.6, 9.8, 12, 14.2 and 16.4, and the tallest, 18 × 0.55 = 9.9, spans y 7.05–16.95.
    const qreal xs[] = {-8, -4, 0, 4, 8};
    const qreal heights[] = {6, 13, 18, 10, 5};
    for (int i = 0; i < 5; ++i) {
        const qreal x = 12 + xs[i] * scale;
        const qreal h = heights[i] * scale;
        const QPainterPath bar = line({x, 12 - h / 2}, {x, 12 + h / 2});
        if (clear)
            g.clearStroke(bar, width);
        else
            g.stroke(bar, width);
    }
}

// A pencil pointing down-left; cut out of a filled disc when clear.
void pencil(Glyph& g, bool clear)
{
    QPainterPath body(QPointF(15.6, 4.6));
    body.lineTo(19.4, 8.4);
    body.lineTo(9.2, 18.6);
    body.lineTo(4.4, 19.6);
    body.lineTo(5.4, 14.8);
    body.closeSubpath();
    if (clear) {
        // Translating, scaling and translating back shrinks the body to 62% about the grid centre
        // rather than about the origin, so it stays centred in the disc.
        QTransform t;
        t.translate(12, 12);
        t.scale(0.62, 0.62);
        t.translate(-12, -12);
        g.clear(t.map(body));
    } else {
        g.stroke(body, 1.7);
        g.stroke(line({13.6, 6.6}, {17.4, 10.4}), 1.5);
    }
}

// The filled shield of the ".shield.fill" symbols.
void filledShield(Glyph& g)
{
    QPainterPath shield(QPointF(12, 1.5));
    shield.lineTo(20.5, 4.8);
    shield.lineTo(20.5, 11);
    shield.cubicTo(20.5, 16.3, 16.8, 20.3, 12, 22.5);
    shield.cubicTo(7.2, 20.3, 3.5, 16.3, 3.5, 11);
    shield.lineTo(3.5, 4.8);
    shield.closeSubpath();
    g.fill(shield);
    // Stroking the outline in the same colour widens the shield by 0.6 on each side and rounds its
    // corners through the pen's round joins.
    g.stroke(shield, 1.2);
}

// A filled bell with its clapper, moved by (dx, dy) from the centre of the grid.
void filledBell(Glyph& g, qreal dx, qreal dy)
{
    QPainterPath bell(QPointF(12, 2.5));
    bell.cubicTo(8, 2.5, 6, 5.5, 6, 9.5);
    bell.lineTo(6, 14);
    bell.lineTo(3.8, 17.2);
    bell.lineTo(20.2, 17.2);
    bell.lineTo(18, 14);
    bell.lineTo(18, 9.5);
    bell.cubicTo(18, 5.5, 16, 2.5, 12, 2.5);
    // The body and the clapper are shifted by the same offset, so they stay together wherever the
    // bell is moved.
    g.fill(bell.translated(dx, dy));
    g.fill(roundedRect(9.5 + dx, 18.4 + dy, 5, 3, 1.5));
}

using Draw = std::function<void(Glyph&)>;

// A symbol name and the lambda that draws it on the grid; find compares the name as Latin-1 text.
struct Entry {
    const char* name;
    Draw draw;
};

// The one table from symbol names to drawings.
const std::vector<Entry>& table()
{
    // A function-local static: it is built once on first use and then shared by every call to
    // find.
    static const std::vector<Entry> entries = {
        {"exclamationmark.triangle.fill",
         [](Glyph& g) {
             const QPainterPath triangle = polyline({{12, 3}, {22, 20.5}, {2, 20.5}, {12, 3}});
             g.fill(triangle);
             // The stroke, 2.6 wide, rounds the triangle's sharp corners and grows it by 1.3. The
             // exclamation is cleared afterwards so the stroke cannot fill it back in.
             g.stroke(triangle, 2.6);
             clearExclamation(g, 12, 8.2, 6.4, 2.2);
         }},
        {"exclamationmark.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             clearExclamation(g, 12, 6, 7.4, 2.2);
         }},
        {"exclamationmark.shield.fill",
         [](Glyph& g) {
             filledShield(g);
             clearExclamation(g, 12, 6.3, 7.2, 2.2);
         }},
        {"checkmark.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             g.clearStroke(polyline({{7.3, 12.4}, {10.6, 15.7}, {16.7, 8.6}}), 2.3);
         }},
        {"xmark.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             g.clearStroke(line({8.4, 8.4}, {15.6, 15.6}), 2.2);
             g.clearStroke(line({15.6, 8.4}, {8.4, 15.6}), 2.2);
         }},
        // The window's menu button: three dots in a ring.
        {"ellipsis.circle",
         [](Glyph& g) {
             g.stroke(circle(12, 12, 10), 1.8);
             for (qreal x : {7.5, 12.0, 16.5})
                 g.fill(circle(x, 12, 1.5));
         }},
        {"stop.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             g.clear(roundedRect(8.3, 8.3, 7.4, 7.4, 1.4));
         }},
        {"pause.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             g.clear(roundedRect(8.4, 7.6, 2.6, 8.8, 0.9));
             g.clear(roundedRect(13, 7.6, 2.6, 8.8, 0.9));
         }},
        {"star.fill",
         [](Glyph& g) {
             QPainterPath star;
             for (int i = 0; i < 10; ++i) {
                 const qreal r = (i % 2 == 0) ? 10.5 : 4.4;
                 // Ten vertices alternate between radius 10.5 (points) and 4.4 (notches), 36°
                 // apart, starting straight up from a centre at y 12.8. Vertex 0 is (12, 2.3), and
                 // vertex 1, at −54°, is about (14.59, 9.24).
                 const qreal a = -M_PI / 2 + i * M_PI / 5;
                 const QPointF p(12 + r * std::cos(a), 12.8 + r * std::sin(a));
                 if (i == 0)
                     star.moveTo(p);
                 else
                     star.lineTo(p);
             }
             star.closeSubpath();
             g.fill(star);
             g.stroke(star, 1.4);
         }},
        {"lightbulb.fill",
         [](Glyph& g) {
             QPainterPath bulb;
             bulb.addEllipse(QRectF(5, 1.5, 14, 14));
             bulb.addRect(QRectF(8.6, 11, 6.8, 5.2));
             // simplified() merges the overlapping ellipse and rectangle into one outline; under
             // the path's default odd-even fill rule their overlap would otherwise stay unfilled.
             g.fill(bulb.simplified());
             g.fill(roundedRect(8.6, 17.4, 6.8, 1.9, 0.9));
             g.fill(roundedRect(9.6, 20.3, 4.8, 1.9, 0.9));
         }},
        {"mic.fill", [](Glyph& g) { microphone(g, true); }},
        {"mic.slash",
         [](Glyph& g) {
             microphone(g, false);
             slash(g);
         }},
        {"mic.slash.fill",
         [](Glyph& g) {
             microphone(g, true);
             slash(g);
         }},
        {"clock.badge.exclamationmark",
         [](Glyph& g) {
             g.stroke(circle(10.5, 13, 8.6), 1.8);
             g.stroke(polyline({{10.5, 8}, {10.5, 13}, {14, 15.2}}), 1.8);
             // Clearing a larger disc before filling the badge leaves a transparent ring 5.6 − 4.3
             // = 1.3 wide between the badge and the clock face.
             g.clear(circle(18.8, 5.2, 5.6));
             g.fill(circle(18.8, 5.2, 4.3));
             clearExclamation(g, 18.8, 2.4, 3.2, 1.3);
         }},
        {"arrow.down.circle",
         [](Glyph& g) {
             g.stroke(circle(12, 12, 10), 1.8);
             g.stroke(line({12, 6.8}, {12, 16.6}), 1.8);
             g.stroke(polyline({{7.9, 12.6}, {12, 16.8}, {16.1, 12.6}}), 1.8);
         }},
        {"waveform.slash",
         [](Glyph& g) {
             const qreal xs[] = {4, 8, 12, 16, 20};
             const qreal heights[] = {7, 15, 20, 11, 6};
             for (int i = 0; i < 5; ++i)
                 g.stroke(line({xs[i], 12 - heights[i] / 2}, {xs[i], 12 + heights[i] / 2}), 2.2);
             slash(g);
         }},
        {"doc.on.clipboard",
         [](Glyph& g) {
             g.stroke(roundedRect(4.5, 4, 15, 18, 2.2), 1.8);
             g.fill(roundedRect(8.5, 2, 7, 4.4, 1.2));
             g.stroke(line({8.5, 11}, {15.5, 11}), 1.6);
             g.stroke(line({8.5, 15}, {15.5, 15}), 1.6);
         }},
        {"xmark",
         [](Glyph& g) {
             g.stroke(line({6, 6}, {18, 18}), 2.6);
             g.stroke(line({18, 6}, {6, 18}), 2.6);
         }},
        // The tray item, the popover and the Listen tab.
        {"mic.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             g.clear(roundedRect(9.6, 5.2, 4.8, 8.4, 2.4));
             QPainterPath stand(QPointF(7.4, 11.2));
             stand.cubicTo(7.4, 14.4, 9.4, 16.2, 12, 16.2);
             stand.cubicTo(14.6, 16.2, 16.6, 14.4, 16.6, 11.2);
             g.clearStroke(stand, 1.5);
             g.clearStroke(line({12, 16.2}, {12, 18.6}), 1.5);
         }},
        {"text.bubble.fill",
         [](Glyph& g) {
             QPainterPath bubble;
             bubble.addRoundedRect(QRectF(2, 3, 20, 14.5), 4.5, 4.5);
             bubble.moveTo(6.5, 16);
             bubble.lineTo(5.5, 21.5);
             bubble.lineTo(11.5, 16.5);
             // The tail is a separate subpath that overlaps the rounded box; simplified() unites
             // them so the overlap is filled rather than left as a hole.
             g.fill(bubble.simplified());
             for (qreal y : {7.4, 10.4, 13.4})
                 g.clearStroke(line({6.4, y}, {y > 13 ? 13.5 : 17.6, y}), 1.6);
         }},
        {"record.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             // Fill, clear, fill: a disc of radius 10.5, a cleared disc of 7.2 and a dot of 5.0
             // leave an outer ring 3.3 thick and a gap of 2.2 around the dot.
             g.clear(circle(12, 12, 7.2));
             g.fill(circle(12, 12, 5.0));
         }},
        {"waveform.circle",
         [](Glyph& g) {
             g.stroke(circle(12, 12, 10), 1.8);
             const qreal xs[] = {7, 9.5, 12, 14.5, 17};
             const qreal heights[] = {3.5, 8, 11, 6.5, 3};
             for (int i = 0; i < 5; ++i)
                 g.stroke(line({xs[i], 12 - heights[i] / 2}, {xs[i], 12 + heights[i] / 2}), 1.7);
         }},
        {"MenuBarIcon",
         [](Glyph& g) {
             // The product mark: a waveform in a rounded square, drawn for an 18-point tray.
             g.stroke(roundedRect(2.5, 2.5, 19, 19, 5.5), 1.9);
             const qreal xs[] = {7, 10.3, 13.7, 17};
             const qreal heights[] = {5, 11, 8, 4};
             for (int i = 0; i < 4; ++i)
                 g.stroke(line({xs[i], 12 - heights[i] / 2}, {xs[i], 12 + heights[i] / 2}), 2.1);
         }},
        {"checkmark.shield.fill",
         [](Glyph& g) {
             filledShield(g);
             g.clearStroke(polyline({{7.8, 11.8}, {10.8, 14.8}, {16.2, 8.6}}), 2.2);
         }},
        {"person.text.rectangle",
         [](Glyph& g) {
             g.stroke(roundedRect(2, 4.5, 20, 15, 2.5), 1.7);
             g.fill(circle(8, 10.2, 2.3));
             QPainterPath body(QPointF(4.6, 16.6));
             body.cubicTo(4.8, 13.8, 11.2, 13.8, 11.4, 16.6);
             body.closeSubpath();
             g.fill(body);
             g.stroke(line({14, 9.5}, {19, 9.5}), 1.6);
             g.stroke(line({14, 13}, {19, 13}), 1.6);
         }},
        {"bell.slash.fill",
         [](Glyph& g) {
             filledBell(g, 0, 0);
             slash(g);
         }},
        {"pause.fill",
         [](Glyph& g) {
             g.fill(roundedRect(5.5, 3.5, 4.6, 17, 1.2));
             g.fill(roundedRect(13.9, 3.5, 4.6, 17, 1.2));
         }},
        {"power",
         [](Glyph& g) {
             QPainterPath arc;
             // Open at the top, where the stem stands.
             arc.arcMoveTo(QRectF(4, 4.5, 16, 16), 125);
             arc.arcTo(QRectF(4, 4.5, 16, 16), 125, 290);
             g.stroke(arc, 2.0);
             g.stroke(line({12, 2.5}, {12, 11.5}), 2.0);
         }},
        // The Records tab.
        {"waveform", [](Glyph& g) { waveformBars(g, 1.0); }},
        {"waveform.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             waveformBars(g, 0.55, 1.8, true);
         }},
        {"record.circle",
         [](Glyph& g) {
             g.stroke(circle(12, 12, 10), 1.8);
             g.fill(circle(12, 12, 5.2));
         }},
        {"pencil", [](Glyph& g) { pencil(g, false); }},
        {"pencil.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             pencil(g, true);
         }},
        {"lock.shield.fill",
         [](Glyph& g) {
             filledShield(g);
             g.clear(roundedRect(8.6, 10.6, 6.8, 5.6, 1.0));
             g.clearStroke(roundedRect(9.9, 6.9, 4.2, 6.0, 2.1), 1.5);
         }},
        {"clock.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             g.clearStroke(polyline({{12, 6.5}, {12, 12}, {15.8, 14.4}}), 2.0);
         }},
        {"arrow.clockwise",
         [](Glyph& g) {
             QPainterPath arc;
             // Starts at 80° and sweeps 300° anticlockwise to 20°, leaving a 60° gap at the upper
             // right; the arrowhead is filled at the 80° end.
             arc.arcMoveTo(QRectF(4, 4, 16, 16), 80);
             arc.arcTo(QRectF(4, 4, 16, 16), 80, 300);
             g.stroke(arc, 2.0);
             g.fill(polyline({{11.2, 1.6}, {16.2, 4.3}, {11.6, 7.6}, {11.2, 1.6}}));
         }},
        // Onboarding.
        {"arrow.up",
         [](Glyph& g) {
             g.stroke(line({12, 4}, {12, 20.5}), 2.0);
             g.stroke(polyline({{5.5, 10.5}, {12, 4}, {18.5, 10.5}}), 2.0);
         }},
        {"square", [](Glyph& g) { g.stroke(roundedRect(3.5, 3.5, 17, 17, 3.5), 1.7); }},
        {"checkmark.square.fill",
         [](Glyph& g) {
             g.fill(roundedRect(2.8, 2.8, 18.4, 18.4, 4));
             g.clearStroke(polyline({{7.3, 12.4}, {10.6, 15.7}, {16.7, 8.6}}), 2.3);
         }},
        {"globe",
         [](Glyph& g) {
             g.stroke(circle(12, 12, 9.8), 1.6);
             QPainterPath meridian;
             meridian.addEllipse(QPointF(12, 12), 4.4, 9.8);
             g.stroke(meridian, 1.4);
             g.stroke(line({2.2, 12}, {21.8, 12}), 1.4);
             g.stroke(line({4, 7}, {20, 7}), 1.2);
             g.stroke(line({4, 17}, {20, 17}), 1.2);
         }},
        {"shield.lefthalf.filled",
         [](Glyph& g) {
             QPainterPath shield(QPointF(12, 1.8));
             shield.lineTo(20.3, 5);
             shield.lineTo(20.3, 11);
             shield.cubicTo(20.3, 16.2, 16.7, 20.1, 12, 22.2);
             shield.cubicTo(7.3, 20.1, 3.7, 16.2, 3.7, 11);
             shield.lineTo(3.7, 5);
             shield.closeSubpath();
             QPainterPath left;
             left.addRect(QRectF(0, 0, 12, 24));
             // Intersecting with the rectangle x 0–12 keeps the part of the shield left of the
             // centre line; the whole outline is then stroked, so the right half shows only as an
             // outline.
             g.fill(shield.intersected(left));
             g.stroke(shield, 1.7);
         }},
        {"bell.badge.fill",
         [](Glyph& g) {
             // The bell moves 1 left and 0.5 down. A cleared disc of 4.6 and then a badge of 3.4
             // leave a gap of 1.2 where the badge overlaps the bell's top right.
             filledBell(g, -1, 0.5);
             g.clear(circle(18.5, 5.5, 4.6));
             g.fill(circle(18.5, 5.5, 3.4));
         }},
        {"waveform.badge.mic",
         [](Glyph& g) {
             const qreal xs[] = {2.5, 6, 9.5, 13};
             const qreal heights[] = {5, 12, 17, 8};
             for (int i = 0; i < 4; ++i)
                 g.stroke(line({xs[i], 10.5 - heights[i] / 2}, {xs[i], 10.5 + heights[i] / 2}), 2.0);
             // The cleared disc of radius 6.5 at (18, 16) makes room for the microphone badge and
             // cuts off any bar that reaches into it.
             g.clear(circle(18, 16, 6.5));
             g.fill(roundedRect(16, 10.5, 4, 7, 2));
             QPainterPath stand(QPointF(14, 15.5));
             stand.cubicTo(14, 18.2, 15.8, 19.6, 18, 19.6);
             stand.cubicTo(20.2, 19.6, 22, 18.2, 22, 15.5);
             g.stroke(stand, 1.4);
             g.stroke(line({18, 19.6}, {18, 22.3}), 1.4);
         }},
        {"menubar.arrow.up.rectangle",
         [](Glyph& g) {
             g.stroke(roundedRect(2.5, 3.5, 19, 17, 2.5), 1.6);
             g.stroke(line({2.5, 7.5}, {21.5, 7.5}), 1.6);
             g.stroke(line({12, 18}, {12, 11}), 1.7);
             g.stroke(polyline({{8.8, 14}, {12, 10.8}, {15.2, 14}}), 1.7);
         }},
        // The Records tab's folder row, picker, search and transcript header.
        {"folder", [](Glyph& g) { g.stroke(folderShape(), 1.8); }},
        {"folder.fill", [](Glyph& g) { g.fill(folderShape()); }},
        {"folder.badge.plus",
         [](Glyph& g) {
             g.stroke(folderShape(), 1.8);
             // Clears a disc of radius 6 out of the folder's corner, then strokes the plus inside
             // it: two bars 7.4 long crossing at (18, 17.5).
             g.clear(circle(18, 17.5, 6));
             g.stroke(line({18, 13.8}, {18, 21.2}), 1.9);
             g.stroke(line({14.3, 17.5}, {21.7, 17.5}), 1.9);
         }},
        {"trash", [](Glyph& g) { trashCan(g, false); }},
        {"trash.fill", [](Glyph& g) { trashCan(g, true); }},
        {"magnifyingglass",
         [](Glyph& g) {
             g.stroke(circle(10, 10, 6.5), 2.0);
             g.stroke(line({14.8, 14.8}, {20.5, 20.5}), 2.4);
         }},
        {"chevron.down", [](Glyph& g) { g.stroke(polyline({{5.5, 9}, {12, 15.5}, {18.5, 9}}), 2.4); }},
        {"chevron.right", [](Glyph& g) { g.stroke(polyline({{9, 5.5}, {15.5, 12}, {9, 18.5}}), 2.4); }},
        {"chevron.up", [](Glyph& g) { g.stroke(polyline({{5.5, 15}, {12, 8.5}, {18.5, 15}}), 2.4); }},
        {"checkmark", [](Glyph& g) { g.stroke(polyline({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}), 2.6); }},
        {"text.quote",
         [](Glyph& g) {
             g.fill(roundedRect(3, 5, 2.4, 14, 1.2));
             for (qreal y : {7.0, 12.0, 17.0})
                 g.stroke(line({8.5, y}, {y > 16 ? 15.5 : 20.5, y}), 1.8);
         }},
        {"doc.on.doc",
         [](Glyph& g) {
             g.stroke(roundedRect(4, 7, 11.5, 14.5, 2), 1.7);
             g.stroke(polyline({{8.5, 4.5}, {8.5, 4.2}, {9.7, 2.5}, {18.5, 2.5}, {20, 4}, {20, 16}, {18.5, 17.5}, {18, 17.5}}), 1.7);
         }},
        {"square.and.arrow.up",
         [](Glyph& g) {
             g.stroke(polyline({{8, 9.5}, {5, 9.5}, {5, 21.5}, {19, 21.5}, {19, 9.5}, {16, 9.5}}), 1.8);
             g.stroke(line({12, 2.5}, {12, 15}), 1.8);
             g.stroke(polyline({{8.3, 6.2}, {12, 2.5}, {15.7, 6.2}}), 1.8);
         }},
        // The settings' permission rows.
        {"speaker.wave.2",
         [](Glyph& g) {
             // The closed polyline is filled as the speaker. The arcs run from −50° to 50° and
             // from −55° to 55°, both centred on three o'clock, so the waves face right.
             g.fill(polyline({{2.5, 9}, {6.5, 9}, {11.5, 4.5}, {11.5, 19.5}, {6.5, 15}, {2.5, 15}, {2.5, 9}}));
             QPainterPath inner, outer;
             inner.arcMoveTo(QRectF(9.5, 8, 8, 8), -50);
             inner.arcTo(QRectF(9.5, 8, 8, 8), -50, 100);
             outer.arcMoveTo(QRectF(8, 4, 14, 16), -55);
             outer.arcTo(QRectF(8, 4, 14, 16), -55, 110);
             g.stroke(inner, 1.8);
             g.stroke(outer, 1.8);
         }},
        {"speaker.slash",
         [](Glyph& g) {
             g.stroke(polyline({{3.5, 9}, {7.5, 9}, {12.5, 4.5}, {12.5, 19.5}, {7.5, 15}, {3.5, 15}, {3.5, 9}}), 1.7);
             slash(g);
         }},
        {"accessibility",
         [](Glyph& g) {
             g.fill(circle(12, 4.2, 2.3));
             g.stroke(polyline({{4, 8.2}, {12, 9.6}, {20, 8.2}}), 2.0);
             g.stroke(line({12, 9.6}, {12, 14.2}), 2.2);
             g.stroke(polyline({{8.2, 21.5}, {12, 14.2}, {15.8, 21.5}}), 2.0);
         }},
        // The settings: web meetings, the dictionary and feedback.
        {"globe",
         [](Glyph& g) {
             g.stroke(circle(12, 12, 9.5), 1.7);
             QPainterPath meridian;
             meridian.addEllipse(QPointF(12, 12), 4.2, 9.5);
             g.stroke(meridian, 1.5);
             g.stroke(line({2.5, 12}, {21.5, 12}), 1.5);
             g.stroke(line({4.2, 7}, {19.8, 7}), 1.3);
             g.stroke(line({4.2, 17}, {19.8, 17}), 1.3);
         }},
        {"book.closed",
         [](Glyph& g) {
             g.stroke(roundedRect(5, 2.8, 14, 18.4, 2), 1.7);
             g.stroke(line({8.5, 3}, {8.5, 21}), 1.5);
             g.stroke(line({11.5, 7.5}, {16, 7.5}), 1.4);
         }},
        {"minus.circle.fill",
         [](Glyph& g) {
             g.fill(circle(12, 12, 10.5));
             g.clearStroke(line({7.5, 12}, {16.5, 12}), 2.4);
         }},
        {"paperplane",
         [](Glyph& g) {
             g.stroke(polyline({{3, 11}, {21, 3}, {14, 21}, {11, 13}, {3, 11}}), 1.7);
             g.stroke(line({11, 13}, {21, 3}), 1.5);
         }},
        {"paperplane.fill",
         [](Glyph& g) {
             g.fill(polyline({{3, 11}, {21, 3}, {14, 21}, {11, 13}, {3, 11}}));
             g.clearStroke(line({11, 13}, {19, 5}), 1.3);
         }},
    };
    return entries;
}

// A linear scan in table order: the first entry whose name matches is returned, and null when none
// does.
const Entry* find(const QString& name)
{
    for (const Entry& entry : table()) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

} // namespace

// True exactly when pixmap would draw the name from the table rather than use the fallback icon.
bool isBundled(const QString& name) { return find(name) != nullptr; }

// The pixmap holds size × dpr physical pixels, and the ratio set on it gives it a logical size of
// size. Everything scales with size: for 32 the corner radius is 7.04 and the pen is 2.4 wide. The
// bars stand at x 8.32, 12.16, 16, 19.84 and 23.68, and the tallest is 19.84 high, centred
// vertically.
QPixmap productMark(int size, qreal dpr)
{
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    // Brand::teal's channels are converted to float for QColor::fromRgbF.
    p.fillPath(square, QColor::fromRgbF(float(Brand::teal.red), float(Brand::teal.green), float(Brand::teal.blue)));
    p.setPen(QPen(Qt::white, size * 0.075, Qt::SolidLine, Qt::RoundCap));
    const qreal heights[] = {0.22, 0.46, 0.62, 0.38, 0.2};
    for (int i = 0; i < 5; ++i) {
        const qreal x = size * (0.26 + i * 0.12);
        const qreal h = size * heights[i];
        p.drawLine(QPointF(x, size / 2.0 - h / 2), QPointF(x, size / 2.0 + h / 2));
    }
    return pixmap;
}

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr)
{
    // A symbol "of font size n" is a little taller than n: its box is a 24-unit grid at n + 2.
    const int box = size + 2;
    if (const Entry* entry = find(name)) {
        // A premultiplied ARGB image keeps the alpha channel that the Clear composition mode
        // writes, so the cut-out holes stay transparent.
        QImage image(QSize(box, box) * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Maps the 24-unit grid onto the box. For size 16 the box is 18 and the factor is 0.75, so
        // the grid centre 12 lands at 9; with dpr 2 the image holds 36 × 36 pixels.
        painter.scale(box / 24.0, box / 24.0);
        Glyph glyph(painter, color);
        entry->draw(glyph);
        // Painting has to end before the image is converted to a pixmap.
        painter.end();
        return QPixmap::fromImage(image);
    }
    // The fallback icon gets the same box, so a missing name still takes the space a bundled
    // symbol would.
    qCWarning(lcSymbolIcons).noquote() << "No bundled symbol for" << name << "- using the information icon";
    QIcon icon = QIcon::fromTheme(QStringLiteral("dialog-information"));
    // When the desktop theme has no such icon, the style's standard information icon is used
    // instead.
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    return icon.pixmap(QSize(box, box), dpr);
}

} // namespace kelvara::ui::SymbolIcons
