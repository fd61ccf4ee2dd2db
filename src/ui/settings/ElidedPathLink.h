#pragma once

#include <QWidget>

namespace kelvara::ui {

// A path shown as a link on one line, shortened in the middle when it does not fit; drawn as plain
// text. Clicking it emits clicked().
class ElidedPathLink : public QWidget {
    Q_OBJECT
public:
    ElidedPathLink(const QString& path, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    const QString& path() const { return path_; }
    // What is drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString path_;
    QColor color_;
};

} // namespace kelvara::ui
