#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// The rules of a meeting's title after its transcription: which titles are placeholders that a
// better title may replace, and what replaces them without a language model.
namespace MeetingTitles {

// Not empty and beginning (case-sensitively) with "Mon" … "Sun", "Meeting ", "Notes —" or "Notes ─".
bool isPlaceholder(const QString& title);

// The first eight words of text (split at any white space), joined by single spaces; empty when
// there are none.
QString firstWords(const QString& text, int limit = 8);

// The fallback title: the summary's first words when it has any, else the first words spoken in
// the transcript (its speaker labels left out); empty when neither gives a word.
QString fallbackTitle(const std::optional<QString>& transcriptText, const std::optional<QString>& summaryText);

// Longest title a model may set, in UTF-16 units.
constexpr qsizetype kMaximumTitleLength = 200;

// A title as the user typed it, made safe to store: tabs, line breaks and the other control
// characters that read as space become one space each, any other control character (a NUL among
// them) goes; spacing and length stay as given.
QString printableTitle(const QString& title);

// A model's title made safe to store (it later names a file and sits in front matter): a thinking
// block (an unclosed one to the end) is removed, white space runs become one space, other control
// characters go, the ends are trimmed and a title longer than kMaximumTitleLength is cut at the
// last space before it. Empty when nothing is left.
QString cleanedModelTitle(const QString& title);

} // namespace MeetingTitles

} // namespace kelvara
