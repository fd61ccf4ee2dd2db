/*
 * Maps ExportFormat to its stored raw text and its label; the returns after each switch serve only
 * values outside the two enumerators.
 */
#include "core/library/ExportFormat.h"

namespace kelvara {

QString rawValue(ExportFormat format)
{
    switch (format) {
    case ExportFormat::markdown:
        return QStringLiteral("md");
    case ExportFormat::obsidian:
        return QStringLiteral("obsidian");
    }
    return QStringLiteral("md");
}

std::optional<ExportFormat> exportFormatFromRaw(const QString& raw)
{
    // An exact, case-sensitive match against each raw value, so "MD" gives nothing.
    for (ExportFormat format : allExportFormats()) {
        if (rawValue(format) == raw)
            return format;
    }
    return std::nullopt;
}

QString displayName(ExportFormat format)
{
    switch (format) {
    case ExportFormat::markdown:
        return QStringLiteral("Markdown (.md)");
    case ExportFormat::obsidian:
        return QStringLiteral("Obsidian (.md)");
    }
    return {};
}

// The argument is ignored.
QString fileExtension(ExportFormat) { return QStringLiteral("md"); }

QString toString(ExportFormat format) { return rawValue(format); }

} // namespace kelvara
