#include "toolprocess.h"

#include "dialoguetexts.h"
#include "toolwindow.h"

#include <QDeadlineTimer>
#include <QTest>

#include <cstring>
#include <xcb/xcb.h>

ToolProcess::ToolProcess() = default;

ToolProcess::~ToolProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool ToolProcess::start()
{
    const QString program = qEnvironmentVariable("TOOL_EXECUTABLE");
    if (program.isEmpty()) {
        error = QStringLiteral("TOOL_EXECUTABLE is not set");
        return false;
    }
    process.setProgram(program);
    process.start();
    if (!process.waitForStarted(10000)) {
        error = process.errorString();
        return false;
    }
    QByteArray found;
    // The window shows up once the program has built it; xdotool keeps
    // looking for it under --sync, bounded here.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(process.processId())},
                    &found)
            && !found.trimmed().isEmpty())
            break;
        QTest::qWait(100);
    }
    windowId = QString::fromLatin1(found.trimmed().split('\n').last());
    if (windowId.isEmpty()) {
        error = QStringLiteral("the tool's window did not show up");
        return false;
    }
    // Without a window manager, nothing else gives the window the focus.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId});
}

bool ToolProcess::clickButton(const QString &text)
{
    return clickAt(centreOf([&text](const ToolWindow &window) {
        QPushButton *button = window.buttonNamed(text);
        return button ? button->mapTo(&window.window, button->rect().center()) : QPoint();
    }));
}

bool ToolProcess::clickParamsCheckBox()
{
    return clickAt(centreOf([](const ToolWindow &window) {
        return window.paramsGroup->mapTo(&window.window, window.paramsCheckBox().center());
    }));
}

bool ToolProcess::typeIntoField(const QString &label, const QString &text)
{
    const QPoint centre = centreOf([&label](const ToolWindow &window) {
        QLineEdit *field = window.fieldLabelled(label);
        return field ? field->mapTo(&window.window, field->rect().center()) : QPoint();
    });
    return clickAt(centre) && pressKeys(QStringLiteral("ctrl+a"))
        && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

bool ToolProcess::pressKeys(const QString &keys)
{
    QStringList arguments {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20")};
    arguments += keys.split(' ');
    return xdotool(arguments);
}

bool ToolProcess::closeThroughFrame()
{
    // What a window manager sends when the frame's close button is clicked.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        error = QStringLiteral("no X display");
        return false;
    }
    auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = windowId.toUInt();
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    // A round trip, so that the server has taken the event before the
    // connection goes: a request still unread at disconnection may be dropped.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return true;
}

bool ToolProcess::waitForBox(int msecs)
{
    QByteArray found;
    const QDeadlineTimer deadline(msecs);
    while (!deadline.hasExpired()) {
        if (xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(process.processId()), QStringLiteral("--name"),
                     '^' + boxTitle + '$'},
                    &found)
            && !found.trimmed().isEmpty()) {
            boxId = QString::fromLatin1(found.trimmed().split('\n').last());
            return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), boxId});
        }
        QTest::qWait(100);
    }
    error = QStringLiteral("no warning box showed up");
    return false;
}

bool ToolProcess::dismissBox()
{
    if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), boxId})
        || !pressKeys(QStringLiteral("Return")))
        return false;
    QByteArray visible;
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), QString::number(process.processId())},
                     &visible))
            return false;
        if (!visible.contains(boxId.toLatin1()))
            return true;
        QTest::qWait(50);
    }
    error = QStringLiteral("the warning box did not close");
    return false;
}

QString ToolProcess::copyLog()
{
    const QPoint centre = centreOf([](const ToolWindow &window) {
        return window.logView->mapTo(&window.window, window.logView->rect().center());
    });
    if (!clickAt(centre) || !pressKeys(QStringLiteral("ctrl+a ctrl+c")))
        return QString();
    return clipboard();
}

QString ToolProcess::copyFocusedField()
{
    return pressKeys(QStringLiteral("ctrl+a ctrl+c")) ? clipboard() : QString();
}

QString ToolProcess::clipboard()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!xclip.waitForFinished(5000)) {
        error = QStringLiteral("xclip did not answer");
        return QString();
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

bool ToolProcess::focusMainWindow()
{
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId});
}

bool ToolProcess::clickAt(const QPoint &point)
{
    if (point.isNull()) {
        error = QStringLiteral("no such widget in the window");
        return false;
    }
    // No --sync: it waits for a move that never comes when the pointer is
    // already there. The server takes the move and the click in order.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                    QString::number(point.x()), QString::number(point.y()), QStringLiteral("click"),
                    QStringLiteral("1")});
}

int ToolProcess::waitForExit(int msecs)
{
    if (!process.waitForFinished(msecs)) {
        error = QStringLiteral("the tool did not end");
        return -1;
    }
    stderrText = process.readAllStandardError();
    stdoutText = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool ToolProcess::xdotool(const QStringList &arguments, QByteArray *output)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    if (!run.waitForFinished(10000) || run.exitCode() != 0) {
        error = QStringLiteral("xdotool %1 failed: %2")
                    .arg(arguments.join(' '), QString::fromLocal8Bit(run.readAllStandardError()));
        return false;
    }
    if (output)
        *output = run.readAllStandardOutput();
    return true;
}

QPoint ToolProcess::centreOf(const std::function<QPoint(const ToolWindow &)> &locate) const
{
    ToolWindow reference;
    reference.window.show();
    if (!QTest::qWaitForWindowExposed(&reference.window))
        return {};
    return locate(reference);
}
