// The built program itself, on a real display: whatever state it is in and
// however the customer closes it, it ends cleanly with exit code 0 and
// prints nothing.
#include "fakemodem.h"
#include "toolprocess.h"
#include "toolwindow.h"
#include "testnetwork.h"

#include <QtTest>

namespace {

enum class State { Idle, Connecting, WaitingForModem, BoxOpen, ReadyToRetry, Done };
enum class CloseBy { Button, Frame };

} // namespace

Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(CloseBy)

class ExecutableTest : public QObject
{
    Q_OBJECT

private slots:
    void endsWithExitCodeZeroFromEveryState_data();
    void endsWithExitCodeZeroFromEveryState();
};

void ExecutableTest::endsWithExitCodeZeroFromEveryState_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<CloseBy>("closeBy");
    QTest::newRow("idle, Fermer") << State::Idle << CloseBy::Button;
    QTest::newRow("idle, frame") << State::Idle << CloseBy::Frame;
    QTest::newRow("still connecting, frame") << State::Connecting << CloseBy::Frame;
    QTest::newRow("modem silent after the login, frame")
        << State::WaitingForModem << CloseBy::Frame;
    QTest::newRow("warning box open, frame") << State::BoxOpen << CloseBy::Frame;
    QTest::newRow("ready to retry, Fermer") << State::ReadyToRetry << CloseBy::Button;
    QTest::newRow("ready to retry, frame") << State::ReadyToRetry << CloseBy::Frame;
    QTest::newRow("done, Fermer") << State::Done << CloseBy::Button;
}

void ExecutableTest::endsWithExitCodeZeroFromEveryState()
{
    QFETCH(State, state);
    QFETCH(CloseBy, closeBy);
    const bool modemAddressIsLocal = isLocalAddress(QStringLiteral("192.168.1.254"));
    if (state != State::Idle && !modemAddressIsLocal)
        QSKIP("192.168.1.254 is not local: run inside the test network namespace (netns-run.sh)");

    FakeModem modem;
    const QByteArray prompt = "\r\n{Administrator}=>";
    FakeModem::Script script;
    script.send("Username : ").expectLine().send("Password : ").expectLine();
    if (state == State::Done) {
        for (int i = 0; i < 4; ++i)
            script.send(prompt).expectLine();
    }
    modem.addScript(script);
    // Nothing listens in the failing states: the connection is refused.
    if (state == State::WaitingForModem || state == State::Done)
        QVERIFY(modem.listen());

    ToolProcess tool;
    QVERIFY2(tool.start(), qPrintable(tool.errorString()));
    if (state == State::Connecting) {
        REQUIRE_SILENT_ADDRESS();
        QVERIFY2(tool.clickParamsCheckBox(), qPrintable(tool.errorString()));
        QVERIFY2(tool.typeIntoField(QStringLiteral("&IP du modem :"), QStringLiteral("10.77.0.2")),
                 qPrintable(tool.errorString()));
    }
    if (state != State::Idle)
        QVERIFY2(tool.clickButton(QStringLiteral("Lancer la procédure")),
                 qPrintable(tool.errorString()));

    switch (state) {
    case State::Idle:
        break;
    case State::Connecting:
        QTest::qWait(500);
        break;
    case State::WaitingForModem:
        QTRY_VERIFY(modem.scriptDone());
        break;
    case State::BoxOpen:
        QVERIFY2(tool.waitForBox(), qPrintable(tool.errorString()));
        // The box is modal: the main window does not close under it...
        QVERIFY(tool.closeThroughFrame());
        QTest::qWait(500);
        QVERIFY(tool.isRunning());
        // ...and once it is dismissed, the window closes as asked.
        QVERIFY2(tool.dismissBox(), qPrintable(tool.errorString()));
        QVERIFY(tool.focusMainWindow());
        break;
    case State::ReadyToRetry:
        QVERIFY2(tool.waitForBox(), qPrintable(tool.errorString()));
        QVERIFY2(tool.dismissBox(), qPrintable(tool.errorString()));
        QVERIFY(tool.focusMainWindow());
        break;
    case State::Done:
        QTRY_VERIFY(modem.closedByTool());
        break;
    }

    if (closeBy == CloseBy::Button)
        QVERIFY2(tool.clickButton(QStringLiteral("Fermer")), qPrintable(tool.errorString()));
    else
        QVERIFY(tool.closeThroughFrame());
    QCOMPARE(tool.waitForExit(), 0);
    QCOMPARE(tool.standardError(), QByteArray());
    QCOMPARE(tool.standardOutput(), QByteArray());
}

QTEST_MAIN(ExecutableTest)
#include "tst_executable.moc"
