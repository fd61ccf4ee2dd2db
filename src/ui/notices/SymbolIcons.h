#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace kelvara::ui {

// Symbol names the services pass (e.g. "exclamationmark.triangle.fill") drawn as monochrome
// glyphs in a colour. The symbols the services use are bundled as vector drawings, so they look the
// same on every desktop; an unknown name falls back to the theme's information icon, then to the
// style's.
namespace SymbolIcons {

// True when name has a bundled drawing.
bool isBundled(const QString& name);

// The symbol at about size logical pixels (a glyph as tall as a font of that size), drawn for the
// device pixel ratio dpr.
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr = 1.0);

// The product's mark (the application logo): a teal rounded square with a white sound wave.
QPixmap productMark(int size, qreal dpr = 1.0);

} // namespace SymbolIcons

} // namespace kelvara::ui
