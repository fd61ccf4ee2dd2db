#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kelvara {

// The folder export format, stored under "export.defaultFormat" as its raw value.
enum class ExportFormat {
    markdown, // "md": Markdown with the identity comment
    obsidian, // "obsidian": Markdown with front matter
};

// Every case, in listing order.
constexpr std::array<ExportFormat, 2> allExportFormats() { return {ExportFormat::markdown, ExportFormat::obsidian}; }

// "md" / "obsidian"; also the format's identifier.
QString rawValue(ExportFormat format);
// Nothing for any other text.
std::optional<ExportFormat> exportFormatFromRaw(const QString& raw);
// "Markdown (.md)" / "Obsidian (.md)".
QString displayName(ExportFormat format);
// The file type both formats write: the "md" extension.
QString fileExtension(ExportFormat format);
QString toString(ExportFormat format);

} // namespace kelvara
