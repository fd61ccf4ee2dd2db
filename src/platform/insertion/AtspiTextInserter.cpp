// GLib's headers use the names Qt defines as keywords: they come first.
#include <atspi/atspi.h>

#include "platform/insertion/AtspiTextInserter.h"

#include "platform/insertion/EditableTextElement.h"

#include <QByteArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAtspi, "com.kelvara.textinsertion")

namespace kelvara {

namespace {

// Milliseconds, applied in start to both limits atspi_set_timeout takes, so a hung target
// application stalls a call for at most this long.
constexpr int kCallTimeoutMs = 500;

// Frees a GError and says whether there was one.
bool failed(GError*& error)
{
    // Clears the pointer after freeing, so the same variable can be passed to the next call; the
    // message is dropped.
    if (!error)
        return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

// Adapts one accessible and its text and editable-text interfaces to EditableTextElement, so
// insertIntoElement can drive it.
class AtspiElement : public EditableTextElement {
public:
    // Takes over one reference each of text and editable; object is only borrowed, its reference
    // stays with the caller, who must keep it alive as long as this element.
    AtspiElement(AtspiAccessible* object, AtspiText* text, AtspiEditableText* editable)
        : object_(object), text_(text), editable_(editable)
    {
    }
    ~AtspiElement() override
    {
        g_object_unref(text_);
        g_object_unref(editable_);
    }

    // An empty string when the call fails or returns no name.
    QString roleName() override
    {
        GError* error = nullptr;
        gchar* name = atspi_accessible_get_role_name(object_, &error);
        failed(error);
        const QString role = name ? QString::fromUtf8(name) : QString();
        g_free(name);
        return role;
    }
    bool isPasswordField() override
    {
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(object_, &error);
        // Unknown counts as a password field: the splice is the one thing it must never get.
        return failed(error) || role == ATSPI_ROLE_PASSWORD_TEXT;
    }
    std::optional<std::pair<qint64, qint64>> selection() override
    {
        GError* error = nullptr;
        // Only the first selection is read; with none, no selection is reported.
        const gint count = atspi_text_get_n_selections(text_, &error);
        if (failed(error) || count <= 0)
            return std::nullopt;
        AtspiRange* range = atspi_text_get_selection(text_, 0, &error);
        if (failed(error) || !range)
            return std::nullopt;
        // The offsets are copied out before the range is freed.
        std::pair<qint64, qint64> result{range->start_offset, range->end_offset};
        g_free(range);
        return result;
    }
    std::optional<qint64> caretOffset() override
    {
        GError* error = nullptr;
        const gint caret = atspi_text_get_caret_offset(text_, &error);
        // A negative offset is treated as no caret.
        if (failed(error) || caret < 0)
            return std::nullopt;
        return caret;
    }
    bool insertText(qint64 position, const QString& text) override
    {
        GError* error = nullptr;
        const QByteArray utf8 = text.toUtf8();
        // GTK reads the length in bytes; Qt's bridge cuts (or pads) the text to that many UTF-16 units.
        const gint length = isQt() ? gint(text.size()) : gint(utf8.size());
        const gboolean ok = atspi_editable_text_insert_text(editable_, gint(position), utf8.constData(), length, &error);
        return !failed(error) && ok;
    }
    // For a Qt target offsets count UTF-16 units, matching QString::size; otherwise the base
    // class's rule applies.
    qint64 offsetLength(const QString& text) override { return isQt() ? text.size() : EditableTextElement::offsetLength(text); }
    bool deleteText(qint64 start, qint64 end) override
    {
        GError* error = nullptr;
        const gboolean ok = atspi_editable_text_delete_text(editable_, gint(start), gint(end), &error);
        return !failed(error) && ok;
    }
    std::optional<QString> text() override
    {
        GError* error = nullptr;
        // Offsets 0 to -1 ask for the whole text.
        gchar* value = atspi_text_get_text(text_, 0, -1, &error);
        if (failed(error) || !value)
            return std::nullopt;
        QString result = QString::fromUtf8(value);
        g_free(value);
        return result;
    }
    bool setTextContents(const QString& text) override
    {
        GError* error = nullptr;
        const gboolean ok = atspi_editable_text_set_text_contents(editable_, text.toUtf8().constData(), &error);
        return !failed(error) && ok;
    }
    bool setCaretOffset(qint64 offset) override
    {
        GError* error = nullptr;
        const gboolean ok = atspi_text_set_caret_offset(text_, gint(offset), &error);
        return !failed(error) && ok;
    }

private:
    // Looked up once per element and cached in toolkit_; a failure at any step leaves name null
    // and counts as not Qt.
    bool isQt()
    {
        if (!toolkit_) {
            // The toolkit is a property of the application object only.
            GError* error = nullptr;
            AtspiAccessible* app = atspi_accessible_get_application(object_, &error);
            gchar* name = nullptr;
            if (!failed(error) && app)
                name = atspi_accessible_get_toolkit_name(app, &error);
            failed(error);
            // Case-insensitive prefix match, so any toolkit name starting with "qt" counts.
            toolkit_ = name && g_ascii_strncasecmp(name, "qt", 2) == 0;
            g_free(name);
            if (app)
                g_object_unref(app);
        }
        return *toolkit_;
    }

    std::optional<bool> toolkit_;
    AtspiAccessible* object_;
    AtspiText* text_;
    AtspiEditableText* editable_;
};


// True only when the state set exists and contains every wanted state; a missing set gives false.
bool hasStates(AtspiAccessible* object, std::initializer_list<AtspiStateType> wanted)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    bool all = states != nullptr;
    for (const AtspiStateType state : wanted)
        all = all && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return all;
}

// Focused (and editable when asked) and, when the front process is known, in that process.
bool isUsable(AtspiAccessible* object, qint64 frontPid, bool editable = true)
{
    const bool usable = editable ? hasStates(object, {ATSPI_STATE_FOCUSED, ATSPI_STATE_EDITABLE})
                                 : hasStates(object, {ATSPI_STATE_FOCUSED});
    // With no known front process (0 or negative) the state check alone decides.
    if (!usable || frontPid <= 0)
        return usable;
    GError* error = nullptr;
    const qint64 pid = qint64(atspi_accessible_get_process_id(object, &error));
    return !failed(error) && pid == frontPid;
}

// Walks a tree for its focused editable object, within a bound on the objects read.
AtspiAccessible* findFocusedIn(AtspiAccessible* object, int depth, int& budget)
{
    // Each visited object costs one from budget, which is shared across the whole search; depth
    // beyond 40 stops the descent.
    if (--budget < 0 || depth > 40)
        return nullptr;
    // Returns a new reference the caller must release; the tree search passes 0, so no process
    // check is made at each node.
    if (isUsable(object, 0))
        return ATSPI_ACCESSIBLE(g_object_ref(object));
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(object, &error);
    if (failed(error))
        return nullptr;
    // Stops reading siblings once the budget runs out, whatever the child count says.
    for (gint i = 0; i < count && budget > 0; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        if (failed(error) || !child)
            continue;
        AtspiAccessible* found = findFocusedIn(child, depth + 1, budget);
        g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

// The focused editable object of the front application, for when no focus change was seen (the
// target gained focus before we listened, or its bridge was not ready to report it). Without the
// front process (a Wayland session tells no window's process) the active window of any
// application is searched instead.
AtspiAccessible* findFocused(qint64 frontPid)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return nullptr;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    AtspiAccessible* found = nullptr;
    // At most 5000 objects are read across all applications, bounding the time spent in slow
    // targets.
    int budget = 5000;
    for (gint i = 0; !failed(error) && i < count && !found && budget > 0; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (failed(error) || !app)
            continue;
        if (frontPid > 0) {
            // Only the application whose process matches is searched, from its root; the others
            // are skipped.
            if (qint64(atspi_accessible_get_process_id(app, &error)) == frontPid && !failed(error))
                found = findFocusedIn(app, 0, budget);
        } else {
            const gint windows = atspi_accessible_get_child_count(app, &error);
            for (gint w = 0; !failed(error) && w < windows && !found && budget > 0; ++w) {
                AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, &error);
                if (failed(error) || !window)
                    continue;
                // Each window read costs from the budget even when it is not active.
                --budget;
                if (hasStates(window, {ATSPI_STATE_ACTIVE}))
                    found = findFocusedIn(window, 1, budget);
                g_object_unref(window);
            }
        }
        g_object_unref(app);
    }
    failed(error);
    g_object_unref(desktop);
    return found;
}

} // namespace

// State shared with the AT-SPI focus callback; focused holds one reference to the last object that
// gained focus, or null.
struct AtspiTextInserter::Private {
    std::function<bool()> trusted;
    std::function<qint64()> frontPid;
    AtspiEventListener* listener = nullptr;
    AtspiAccessible* focused = nullptr;
    bool started = false;

    static void onFocus(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<Private*>(data);
        // detail1 is nonzero when the focused state was gained; losses are ignored, so focused
        // keeps the last object that gained focus until another does.
        if (event->detail1 && event->source) {
            if (self->focused)
                g_object_unref(self->focused);
            self->focused = ATSPI_ACCESSIBLE(g_object_ref(event->source));
        }
        // The event is freed whether or not focus was taken from it.
        g_boxed_free(atspi_event_get_type(), event);
    }
};

AtspiTextInserter::AtspiTextInserter(std::function<bool()> trusted, std::function<qint64()> frontPid) : d_(new Private)
{
    d_->trusted = std::move(trusted);
    d_->frontPid = std::move(frontPid);
}

AtspiTextInserter::~AtspiTextInserter()
{
    if (d_->listener) {
        atspi_event_listener_deregister(d_->listener, "object:state-changed:focused", nullptr);
        g_object_unref(d_->listener);
    }
    if (d_->focused)
        g_object_unref(d_->focused);
    delete d_;
}

// Setup runs only once; later calls report whether the listener was registered then, so a failure
// is not retried.
bool AtspiTextInserter::start()
{
    if (d_->started)
        return d_->listener != nullptr;
    d_->started = true;
    // atspi_init returns 0 on success and 1 when already initialised; anything larger is a
    // failure.
    if (atspi_init() > 1) {
        qCWarning(lcAtspi) << "AT-SPI is not available";
        return false;
    }
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    d_->listener = atspi_event_listener_new(&Private::onFocus, d_, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(d_->listener, "object:state-changed:focused", &error)) {
        qCWarning(lcAtspi) << "Cannot follow focus through AT-SPI:" << (error ? error->message : "");
        if (error)
            g_error_free(error);
        g_object_unref(d_->listener);
        d_->listener = nullptr;
        return false;
    }
    return true;
}

bool AtspiTextInserter::hasFocusTarget() const { return d_->focused != nullptr; }

bool AtspiTextInserter::focusIsTerminal()
{
    // False when trusted says no, AT-SPI cannot start, or no focus event was ever seen; no tree
    // search is made here.
    if ((d_->trusted && !d_->trusted()) || !start() || !d_->focused)
        return false;
    // A terminal's view need not say it is editable; that it has the focus is enough here.
    if (!isUsable(d_->focused, d_->frontPid ? d_->frontPid() : 0, false))
        return false;
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(d_->focused, &error);
    return !failed(error) && role == ATSPI_ROLE_TERMINAL;
}

AccessibilityInsertion AtspiTextInserter::insert(const QString& text)
{
    if (d_->trusted && !d_->trusted())
        return AccessibilityInsertion::notTrusted;
    // Its result is not checked: without a listener focused stays null and the tree search below
    // still runs.
    start();
    const qint64 front = d_->frontPid ? d_->frontPid() : 0;
    AtspiAccessible* object = nullptr;
    // The remembered object is used only while still focused, editable and in the front process;
    // otherwise the tree is searched, which also covers focus gained before the listener existed.
    if (d_->focused && isUsable(d_->focused, front))
        object = ATSPI_ACCESSIBLE(g_object_ref(d_->focused));
    else
        object = findFocused(front);
    if (!object) {
        qCInfo(lcAtspi).noquote() << QStringLiteral("AX: no focused element (err=%1)").arg(-1);
        return AccessibilityInsertion::noFocusedField;
    }
    // Both interfaces are needed; an object exposing only one of them is refused.
    AtspiText* textIface = atspi_accessible_get_text_iface(object);
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    AccessibilityInsertion outcome = AccessibilityInsertion::fieldRefused;
    if (textIface && editable) {
        // The element now owns textIface and editable and releases them as it leaves scope, before
        // object is unreferenced below.
        AtspiElement element(object, textIface, editable);
        if (insertIntoElement(element, text))
            outcome = AccessibilityInsertion::inserted;
    } else {
        // Without the pair, whichever interface was obtained is released here, since no element
        // takes it.
        if (textIface)
            g_object_unref(textIface);
        if (editable)
            g_object_unref(editable);
        qCInfo(lcAtspi).noquote() << QStringLiteral("AX: no focused element (err=%1)").arg(-2);
    }
    // Drops the reference taken either from focused or by findFocused.
    g_object_unref(object);
    return outcome;
}

} // namespace kelvara
