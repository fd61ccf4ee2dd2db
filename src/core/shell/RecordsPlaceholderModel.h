#pragma once

#include "core/shell/ShellServices.h"

#include <QObject>
#include <QString>

namespace kelvara {

class NavigationRouter;

// The Records tab until the records view exists: the selected meeting's title and status. Main
// thread; changed() when the selection moves or refresh() reads the meeting again.
class RecordsPlaceholderModel : public QObject {
    Q_OBJECT
public:
    RecordsPlaceholderModel(NavigationRouter& router, ShellServices services, QObject* parent = nullptr);
    // The meeting's title, or "No meeting selected".
    QString title() const { return title_; }
    // "Status: complete", or empty without a meeting.
    QString status() const { return status_; }
    void refresh();

signals:
    void changed();

private:
    NavigationRouter& router_;
    ShellServices services_;
    QString title_;
    QString status_;
};

} // namespace kelvara
