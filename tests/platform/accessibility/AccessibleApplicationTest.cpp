#include "platform/accessibility/AccessibleApplication.h"

#include "support/TestSupport.h"

#include <QAccessible>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace kelvara;

namespace {

// The application's children as a screen reader walks them: each child's object, and whether the
// child answers its own index back.
QObjectList applicationChildren()
{
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    QObjectList objects;
    if (!app)
        return objects;
    for (int i = 0; i < app->childCount(); ++i) {
        QAccessibleInterface* child = app->child(i);
        if (!child)
            continue;
        EXPECT_EQ(app->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), app);
        objects << child->object();
    }
    return objects;
}

} // namespace

// A popup that shows (the tray popover) is a child of the application, so its controls can be
// reached from the root; a hidden popup (a menu kept for later) is not, and ordinary windows are
// listed as before.
TEST(AccessibleApplication, ShowingPopupsAreChildrenOfTheApplication)
{
    AccessibleApplication::install();
    auto popup = std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* button = new QPushButton(QStringLiteral("Start Listening"), popup.get());
    auto hiddenPopup = std::make_unique<QWidget>(nullptr, Qt::Popup);
    auto window = std::make_unique<QWidget>();
    popup->resize(200, 100);
    window->show();
    hiddenPopup->show();
    hiddenPopup->hide();
    popup->show();
    ASSERT_TRUE(test::runUntil([&] { return popup->isVisible() && window->isVisible(); }));

    const QObjectList children = applicationChildren();
    EXPECT_TRUE(children.contains(popup.get()));
    EXPECT_TRUE(children.contains(window.get()));
    EXPECT_FALSE(children.contains(hiddenPopup.get()));

    // The popup's button is reached by walking down from the root.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(popup.get());
    ASSERT_NE(root, nullptr);
    bool found = false;
    for (int i = 0; i < root->childCount(); ++i)
        found = found || (root->child(i) && root->child(i)->text(QAccessible::Name) == QStringLiteral("Start Listening"));
    EXPECT_TRUE(found);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->parent(), root);

    popup->hide();
    EXPECT_FALSE(applicationChildren().contains(popup.get()));
}
