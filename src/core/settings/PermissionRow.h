#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kelvara {

// One permission as the settings show it: granted as a single line with a check mark, otherwise a
// badge, an explanation and the buttons that can fix it.
struct PermissionRow {
    struct Action {
        QString title;
        std::function<void()> handler;
    };
    enum class Layout { granted, notGranted };

    QString name;
    QString icon;
    QString deniedIcon;
    bool granted = false;
    QString statusText;
    QString explainer;
    // In button order; titles are distinct within a row.
    std::vector<Action> actions;

    static Layout renderState(bool granted) { return granted ? Layout::granted : Layout::notGranted; }
    // "<name> ✓", the granted line.
    QString grantedText() const { return name + QStringLiteral(" ✓"); }
    QStringList actionTitles() const
    {
        QStringList titles;
        for (const Action& action : actions)
            titles << action.title;
        return titles;
    }
};

} // namespace kelvara
