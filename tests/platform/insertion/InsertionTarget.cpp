// A small text field for the insertion and shortcut tests: it shows "before after" with the caret
// in the middle, makes itself the active window and reports on stdout what happens to it.
//   --class NAME   the class part of WM_CLASS (a terminal's, for the paste chord)
//   --grab         also grabs Control+J on the root window first, as another application would
//   --password     the field is a password field
//   --terminal-role  the field tells AT-SPI it is a terminal (as VTE's and Konsole's views do)
// A line "refocus" on stdin takes the focus away from the field and gives it back; "reset" puts
// back the first text and caret, and says "RESET".
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>

namespace {

void say(QString line)
{
    // A NUL would end the line early: show it.
    line.replace(QChar(0), QStringLiteral("<NUL>"));
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

class Field : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier)) {
            const bool shift = event->modifiers() & Qt::ShiftModifier;
            say(shift ? QStringLiteral("CHORD:ctrl+shift+v") : QStringLiteral("CHORD:ctrl+v"));
            // Like a terminal: Control+Shift+V pastes.
            if (shift) {
                paste();
                return;
            }
        }
        QLineEdit::keyPressEvent(event);
    }
};

class TerminalAccessible : public QAccessibleWidget {
public:
    explicit TerminalAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Terminal) {}
};

QAccessibleInterface* terminalRole(const QString& className, QObject* object)
{
    if (className == QLatin1String("QLineEdit") && object && object->isWidgetType())
        return new TerminalAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int classIndex = int(args.indexOf(QStringLiteral("--class")));
    const QByteArray wmClass = classIndex > 0 && classIndex + 1 < args.size() ? args.at(classIndex + 1).toUtf8() : QByteArray("InsertionTarget");

    if (args.contains(QStringLiteral("--terminal-role")))
        QAccessible::installFactory(terminalRole);
    Field field(QStringLiteral("before after"));
    if (args.contains(QStringLiteral("--password")))
        field.setEchoMode(QLineEdit::Password);
    field.resize(320, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) { say(QStringLiteral("TEXT:") + text); });
    field.show();
    field.activateWindow();
    field.setFocus();
    field.setCursorPosition(6);

    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (args.contains(QStringLiteral("--grab"))) {
        Display* display = x11->display();
        const KeyCode j = XKeysymToKeycode(display, 'j');
        for (const int extra : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)})
            xcb_grab_key(c, 1, root, uint16_t(XCB_MOD_MASK_CONTROL | extra), j, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    QSocketNotifier commands(0, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            commands.setEnabled(false);
            return;
        }
        if (std::strncmp(line, "refocus", 7) == 0) {
            field.clearFocus();
            field.setFocus();
        } else if (std::strncmp(line, "reset", 5) == 0) {
            field.setText(QStringLiteral("before after"));
            field.setCursorPosition(6);
            say(QStringLiteral("RESET"));
        }
    });

    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!field.hasFocus() || !field.isActiveWindow())
            return;
        ready.stop();
        // Without a window manager the test plays its part: the class and the active window.
        const xcb_window_t window = xcb_window_t(field.winId());
        const QByteArray value = wmClass + '\0' + wmClass + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(value.size()),
                            value.constData());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &window);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        say(QStringLiteral("READY %1").arg(QCoreApplication::applicationPid()));
    });
    ready.start(20);
    return app.exec();
}
