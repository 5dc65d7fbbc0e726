#ifndef TOOLPROCESS_H
#define TOOLPROCESS_H

#include <QPoint>
#include <QProcess>
#include <QString>

// The built tool, started as its own process on the X display the test runs
// on, and driven as a user would: real pointer clicks and key presses sent
// to its window by xdotool.
class ToolProcess
{
public:
    ToolProcess();
    ~ToolProcess();

    // Starts the program named by the TOOL_EXECUTABLE environment variable
    // and waits until its window is shown; false, with the reason in
    // errorString(), if that fails.
    bool start();
    // Clicks the middle of the button with this text.
    bool clickButton(const QString &text);
    // Waits for the program to end; its exit code, or -1 if it did not end
    // normally within the time given.
    int waitForExit(int msecs = 10000);

    QString errorString() const { return error; }
    QByteArray standardError() const { return stderrText; }

private:
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr);
    // Where a widget of the window sits, found on a window of the same build
    // laid out on the same display.
    QPoint centreOfButton(const QString &text) const;

    QProcess process;
    QString windowId;
    QString error;
    QByteArray stderrText;
};

#endif // TOOLPROCESS_H
