/*
 * Gives qApp an accessible root whose children are rebuilt from Qt's top-level windows on every
 * query. As a result, childCount, indexOfChild and child agree only while the set of windows stays
 * the same between calls. install registers the factory that hands out this root.
 */
#include "platform/accessibility/AccessibleApplication.h"

#include <QGuiApplication>
#include <QWindow>

namespace kelvara {

namespace {

// Qt's children of the application (every top-level window but popups and the desktop), then
// the popups that show, each by its accessible root.
QObjectList topLevelObjects()
{
    QObjectList list;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = window->type();
        if (type == Qt::Desktop || (type == Qt::Popup && !window->isVisible()))
            continue;
        if (QAccessibleInterface* root = window->accessibleRoot()) {
            if (root->object())
                list.append(root->object());
        }
    }
    return list;
}

// Answers only for the application object asked under its own class name; nullptr leaves every
// other object to Qt's other factories.
QAccessibleInterface* applicationFactory(const QString& className, QObject* object)
{
    if (object == qApp && className == QLatin1String(qApp->metaObject()->className()))
        return new AccessibleApplication;
    return nullptr;
}

} // namespace

void AccessibleApplication::install()
{
    // A function-local static runs the registration once, so repeated install calls add no second
    // factory.
    static const bool installed = [] {
        QAccessible::installFactory(applicationFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

int AccessibleApplication::childCount() const { return int(topLevelObjects().size()); }

int AccessibleApplication::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child)
        return -1;
    return int(topLevelObjects().indexOf(child->object()));
}

QAccessibleInterface* AccessibleApplication::child(int index) const
{
    const QObjectList list = topLevelObjects();
    if (index < 0 || index >= list.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(list.at(index));
}

} // namespace kelvara
