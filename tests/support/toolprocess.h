#ifndef TOOLPROCESS_H
#define TOOLPROCESS_H

#include <QPoint>
#include <QProcess>
#include <QString>

#include <functional>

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
    // Clicks the check box of the connection parameters' group.
    bool clickParamsCheckBox();
    // Clicks into the field with this label, selects its text and types over it.
    bool typeIntoField(const QString &label, const QString &text);
    // Presses keys, in xdotool's names ("Return", "ctrl+a").
    bool pressKeys(const QString &keys);
    // Asks the window to close, as the close button of its frame does.
    bool closeThroughFrame();
    // Waits for the warning box, titled "Erreur", and gives it the focus;
    // false if none shows up in time.
    bool waitForBox(int msecs = 40000);
    // Presses Return in the warning box and waits until it is gone.
    bool dismissBox();
    // Gives the main window the focus back, as a desktop would once a box closes.
    bool focusMainWindow();
    // What a user gets by selecting all and copying: in the log view, or in
    // the field that has the focus.
    QString copyLog();
    QString copyFocusedField();
    // Whether the program is still running.
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    // Waits for the program to end; its exit code, or -1 if it did not end
    // normally within the time given.
    int waitForExit(int msecs = 10000);

    QString errorString() const { return error; }
    QByteArray standardError() const { return stderrText; }
    QByteArray standardOutput() const { return stdoutText; }

private:
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr);
    // Where a widget of the window sits, found on a window of the same build
    // laid out on the same display.
    QPoint centreOf(const std::function<QPoint(const class ToolWindow &)> &locate) const;
    bool clickAt(const QPoint &point);
    QString clipboard();

    QProcess process;
    QString windowId;
    QString error;
    QByteArray stderrText;
    QByteArray stdoutText;
    QString boxId;
};

#endif // TOOLPROCESS_H
