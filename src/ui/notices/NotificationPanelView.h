#pragma once

#include "ui/notices/FloatingPanel.h"

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelvara {
struct Notice;
}

namespace kelvara::ui {

class LimitedTextLabel;
class SelectableTextView;

// One notice on screen: its coloured symbol, a one-line semibold title, a message of at most two
// lines, the start of the words it holds (at most two lines; where that leaves words out, "Show
// All" shows them whole, selectable, scrolling past twelve lines), the primary button when the
// notice has one, and "Dismiss".
class NotificationPanelView : public FloatingPanel {
    Q_OBJECT
public:
    NotificationPanelView(const Notice& notice, std::function<void()> onPrimary, std::function<void()> onDismiss);

    QLabel* symbol() const { return symbol_; }
    LimitedTextLabel* titleLabel() const { return title_; }
    LimitedTextLabel* messageLabel() const { return message_; }
    // The start of the words the notice holds; null when it holds none.
    LimitedTextLabel* quoteLabel() const { return quote_; }
    // The words whole, shown in place of their start while expanded; null (as is the button that
    // expands them) when their start leaves nothing out.
    SelectableTextView* wholeQuote() const { return wholeQuote_; }
    QPushButton* showAllButton() const { return showAll_; }
    bool isQuoteExpanded() const;
    void setQuoteExpanded(bool expanded);
    static constexpr int wholeQuoteMaxLines = 12;
    // Null when the notice has no primary button.
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* dismissButton() const { return dismiss_; }

    // The lines the title and the message take at most in the panel's one row.
    static constexpr int titleLines = 1;
    static constexpr int messageLines = 2;
    static constexpr int minPanelWidth = 300;
    static constexpr int minContentWidth = 320;

    // Narrower than the panel's one row (over a window, or beside the popover on a small screen),
    // the buttons go under the texts, which may take twice their lines.
    void fitWidth(int maxWidth) override;

private:
    QVBoxLayout* texts_;
    QHBoxLayout* buttons_;
    QLabel* symbol_;
    LimitedTextLabel* title_;
    LimitedTextLabel* message_;
    LimitedTextLabel* quote_ = nullptr;
    SelectableTextView* wholeQuote_ = nullptr;
    QPushButton* showAll_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* dismiss_;
};

} // namespace kelvara::ui
