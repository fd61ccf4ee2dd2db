/*
 * Finds and drives a running program's controls through the AT-SPI accessibility tree instead of
 * input events. Each public query passes a visitor to visit, which walks the showing objects of
 * the windows belonging to pid_ and stops at the first node the visitor accepts. Most queries
 * repeat that walk through runUntil with the caller's bound. contents and names walk once and
 * collect. The library is set up once per process by the first constructor.
 */
#include "AccessibleDriver.h"

#include "support/TestSupport.h"

#include <atspi/atspi.h>

#include <functional>

namespace kelvara::test {

namespace {

// Takes ownership of a string returned by the library and frees it; null becomes an empty QString.
QString takeText(gchar* text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

// The state set can itself be null, which counts as not showing.
bool showing(AtspiAccessible* object)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return shown;
}

// The text an object shows: its name, or for a label without one its text.
QString shownText(AtspiAccessible* object)
{
    QString name = takeText(atspi_accessible_get_name(object, nullptr));
    if (!name.isEmpty())
        return name;
    // The range 0 to -1 asks for the whole text.
    if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        name = takeText(atspi_text_get_text(text, 0, -1, nullptr));
        g_object_unref(text);
    }
    return name;
}

// Visits the showing objects of the program's windows, depth first, until visit returns true.
bool visit(qint64 pid, const std::function<bool(AtspiAccessible*)>& fn)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return false;
    bool done = false;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !done; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, nullptr) == guint(pid)) {
            // The program's tree changes as the test goes; never answer from a cache.
            atspi_accessible_clear_cache(app);
            // The budget is shared by the whole walk of one application and the depth is capped at
            // 60. Once either runs out, every remaining node returns false, so a huge or cyclic
            // tree ends the search instead of hanging it.
            int budget = 20000;
            std::function<bool(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
                if (--budget < 0 || depth > 60)
                    return false;
                // Depth 0 is the application and depth 1 its windows; they are visited even when
                // not showing. Closed windows can stay listed, so windowGone and placeOnScreen
                // check showing themselves.
                if (depth > 1 && !showing(node))
                    return false;
                if (fn(node))
                    return true;
                const int children = atspi_accessible_get_child_count(node, nullptr);
                for (int c = 0; c < children; ++c) {
                    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, c, nullptr);
                    if (!child)
                        continue;
                    const bool found = walk(child, depth + 1);
                    g_object_unref(child);
                    if (found)
                        return true;
                }
                return false;
            };
            done = walk(app, 0);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return done;
}

// The window an object lies in: its ancestor whose parent is the application. Owned by the caller.
AtspiAccessible* windowOf(AtspiAccessible* node)
{
    // Takes its own reference so the caller can always unref the result. With no parent, the node
    // itself is returned.
    AtspiAccessible* top = node;
    g_object_ref(top);
    for (;;) {
        AtspiAccessible* parent = atspi_accessible_get_parent(top, nullptr);
        if (!parent)
            break;
        const bool isApplication = atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION;
        if (isApplication) {
            g_object_unref(parent);
            break;
        }
        g_object_unref(top);
        top = parent;
    }
    return top;
}

bool inWindow(AtspiAccessible* node, const QString& window)
{
    // An empty window title matches any window.
    if (window.isEmpty())
        return true;
    AtspiAccessible* top = windowOf(node);
    const bool named = takeText(atspi_accessible_get_name(top, nullptr)) == window;
    g_object_unref(top);
    return named;
}

std::optional<QRect> screenRect(AtspiAccessible* object)
{
    AtspiComponent* component = atspi_accessible_get_component_iface(object);
    if (!component)
        return std::nullopt;
    AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!extents)
        return std::nullopt;
    const QRect rect(extents->x, extents->y, extents->width, extents->height);
    // The extents are a plain allocation, freed with g_free rather than unref.
    g_free(extents);
    return rect;
}

} // namespace

AccessibleDriver::AccessibleDriver(qint64 pid) : pid_(pid)
{
    // The static runs its initialiser once per process, so later drivers share one connection and
    // one timeout setting.
    static const bool started = [] {
        const bool ok = atspi_init() >= 0;
        // A program that stops answering costs seconds, not the default's minutes.
        atspi_set_timeout(2000, 10000);
        return ok;
    }();
    Q_UNUSED(started);
}

bool AccessibleDriver::press(const QString& name, std::chrono::milliseconds within) const { return press(name, QString(), within); }

bool AccessibleDriver::press(const QString& name, const QString& window, std::chrono::milliseconds within) const
{
    return runUntil([&] {
        return visit(pid_, [&](AtspiAccessible* node) {
            if (takeText(atspi_accessible_get_name(node, nullptr)) != name || !inWindow(node, window))
                return false;
            AtspiAction* action = atspi_accessible_get_action_iface(node);
            if (!action)
                return false;
            GError* error = nullptr;
            // Action 0 is the control's default action. A node with no actions or a failed action
            // returns false, so the walk moves on to the next node with that name.
            const bool pressed = atspi_action_get_n_actions(action, nullptr) > 0 && atspi_action_do_action(action, 0, &error);
            if (error)
                g_error_free(error);
            g_object_unref(action);
            return pressed;
        });
    }, within);
}

bool AccessibleDriver::shows(const QString& fragment, std::chrono::milliseconds within) const
{
    return runUntil([&] { return visit(pid_, [&](AtspiAccessible* node) { return shownText(node).contains(fragment); }); }, within);
}

bool AccessibleDriver::windowGone(const QString& window, std::chrono::milliseconds within) const
{
    return runUntil([&] {
        // visit returns true while a showing window with that title exists, so the negation holds
        // once it is gone.
        return !visit(pid_, [&](AtspiAccessible* node) {
            // A window no longer showing may stay listed until it is deleted.
            return atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_APPLICATION
                && takeText(atspi_accessible_get_name(node, nullptr)) == window && showing(node);
        });
    }, within);
}

QStringList AccessibleDriver::contents(const QString& window) const
{
    QStringList result;
    // The visitor never accepts a node, so the whole tree is walked. Each entry is the role name
    // and text, such as "push button: Record".
    visit(pid_, [&](AtspiAccessible* node) {
        const QString text = shownText(node);
        if (!text.isEmpty() && inWindow(node, window))
            result << takeText(atspi_accessible_get_role_name(node, nullptr)) + QStringLiteral(": ") + text;
        return false;
    });
    return result;
}

std::optional<QRect> AccessibleDriver::placeInWindow(const QString& name, const QString& window, std::chrono::milliseconds within) const
{
    std::optional<QRect> place;
    runUntil([&] {
        return visit(pid_, [&](AtspiAccessible* node) {
            if (takeText(atspi_accessible_get_name(node, nullptr)) != name)
                return false;
            AtspiAccessible* top = windowOf(node);
            const bool wanted = window.isEmpty() || takeText(atspi_accessible_get_name(top, nullptr)) == window;
            // Both rectangles are read only for a match in the wanted window.
            const auto control = wanted ? screenRect(node) : std::nullopt;
            const auto frame = wanted ? screenRect(top) : std::nullopt;
            g_object_unref(top);
            // An empty rectangle means the control is not laid out yet, so the search keeps going.
            // For example, a control at screen 1100,640 in a frame at 1000,600 gives 100,40.
            if (control && frame && !control->isEmpty())
                place = control->translated(-frame->topLeft());
            return place.has_value();
        });
    }, within);
    return place;
}

std::optional<QRect> AccessibleDriver::placeOnScreen(const QString& name, const QString& window, std::chrono::milliseconds within) const
{
    std::optional<QRect> place;
    runUntil([&] {
        return visit(pid_, [&](AtspiAccessible* node) {
            // A window already closed may stay listed until it is deleted.
            if (takeText(atspi_accessible_get_name(node, nullptr)) != name || !showing(node) || !inWindow(node, window))
                return false;
            // A node without extents leaves place empty, so the walk continues.
            place = screenRect(node);
            return place.has_value();
        });
    }, within);
    return place;
}

QStringList AccessibleDriver::names() const
{
    QStringList result;
    // Walks the whole tree like contents, but keeps only the text, unfiltered by window.
    visit(pid_, [&](AtspiAccessible* node) {
        const QString text = shownText(node);
        if (!text.isEmpty())
            result << text;
        return false;
    });
    return result;
}

} // namespace kelvara::test
