#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// What a meeting title is derived from. The title settlement passes the transcript and no summary.
struct LanguageModelTitleRequest {
    std::optional<QString> transcriptText;
    std::optional<QString> summaryText;

    // The text a back end sends: the summary when it holds more than white space, else the
    // transcript, trimmed at both ends; none when that leaves nothing.
    std::optional<QString> textToSend() const;
};

// A model's reply turned into a title: reply cleaning, quotes and blanks trimmed from the ends, the
// first eight words joined by single spaces. Empty when nothing is left.
QString titleFromReply(const QString& reply);

} // namespace kelvara
