#include "toolprocess.h"

#include "toolwindow.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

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
    const QPoint centre = centreOfButton(text);
    if (centre.isNull()) {
        error = QStringLiteral("no button named ") + text;
        return false;
    }
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                    QStringLiteral("--window"), windowId, QString::number(centre.x()),
                    QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
}

int ToolProcess::waitForExit(int msecs)
{
    if (!process.waitForFinished(msecs)) {
        error = QStringLiteral("the tool did not end");
        return -1;
    }
    stderrText = process.readAllStandardError();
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

QPoint ToolProcess::centreOfButton(const QString &text) const
{
    ToolWindow reference;
    reference.window.show();
    if (!QTest::qWaitForWindowExposed(&reference.window))
        return {};
    QPushButton *button = reference.buttonNamed(text);
    return button ? button->mapTo(&reference.window, button->rect().center()) : QPoint();
}
