#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// The rules of a meeting's title after its transcription: which titles are placeholders that a
// better title may replace, and what replaces them without a language model.
namespace MeetingTitles {

// Not empty and beginning (case-sensitively) with "Mon" … "Sun", "Meeting ", "Notes —" or "Notes ─".
bool isPlaceholder(const QString& title);

// The first eight pieces of text split at U+0020 (runs of spaces count as one; line breaks and tabs
// stay inside pieces), joined by single spaces; empty when there are none.
QString firstWords(const QString& text, int limit = 8);

// The fallback title: the summary's first words when it has any, else the transcript's; empty when
// neither gives a word.
QString fallbackTitle(const std::optional<QString>& transcriptText, const std::optional<QString>& summaryText);

// A model's title made safe to store (it later names a file and sits in front matter): line breaks
// and tabs become spaces, then the ends are trimmed.
QString cleanedModelTitle(const QString& title);

} // namespace MeetingTitles

} // namespace kelvara
