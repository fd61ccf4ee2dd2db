#pragma once

#include <QApplication>
#include <QPointer>

namespace kelvara::ui {

// The part both panel presenters share: registers the presenter with its panel for the holder's
// lifetime and owns the one floating window on screen. Main thread.
template <typename Panel, typename Presenter, typename View>
class PanelWindow {
public:
    PanelWindow(Panel& panel, Presenter* presenter) : panel_(&panel), presenter_(presenter) { panel.setPresenter(presenter); }
    ~PanelWindow()
    {
        if (panel_ && panel_->presenter() == presenter_)
            panel_->setPresenter(nullptr);
        delete view_.data();
    }
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    // Takes a new window (the previous one is already closed), shows it without taking focus and
    // plays the alert sound.
    void open(View* view)
    {
        view_ = view;
        view_->present();
        QApplication::beep();
    }

    void close()
    {
        if (!view_)
            return;
        view_->hide();
        // The window may be closing from one of its own buttons.
        view_->deleteLater();
        view_ = nullptr;
    }

    // Null once the panel is gone; button callbacks hold this rather than the panel.
    QPointer<Panel> panel() const { return panel_; }
    View* view() const { return view_; }

private:
    QPointer<Panel> panel_;
    Presenter* presenter_;
    QPointer<View> view_;
};

} // namespace kelvara::ui
