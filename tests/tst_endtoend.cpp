// The built program and the stand-in modem, as a customer meets them: real
// clicks and key presses on the real window, the modem at the tool's default
// address, what the window shows read back the way a user can copy it, and
// what the modem received byte for byte. (The warning box's title is checked
// here; its text, which the toolkit copies only on Windows, is the log's
// last line and is checked in full by the in-process tests.)
#include "dialoguetexts.h"
#include "standinprocess.h"
#include "testnetwork.h"
#include "toolprocess.h"
#include "toolwindow.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

const QByteArray commands = localCommand + serverCommand + saveCommand;
// The stand-in modem where the tool looks for it by default.
const QStringList atTheDefaultAddress = {QStringLiteral("--address"), defaultModemAddress,
                                         QStringLiteral("--port"), QStringLiteral("23")};

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void configuresTheModemWithTheDefaults();
    void refusedLoginThenCorrectedRetry();
    void connectionDroppedAfterTheLogin();
    void silentAddressIsReportedWithin30Seconds();

private:
    void closeWithFermer(ToolProcess &tool);
};

void EndToEndTest::initTestCase()
{
    REQUIRE_TEST_NETWORK();
}

void EndToEndTest::closeWithFermer(ToolProcess &tool)
{
    QVERIFY2(tool.clickButton(closeText), qPrintable(tool.errorString()));
    QCOMPARE(tool.waitForExit(), 0);
    QCOMPARE(tool.standardError(), QByteArray());
    QCOMPARE(tool.standardOutput(), QByteArray());
}

void EndToEndTest::configuresTheModemWithTheDefaults()
{
    StandinProcess modem;
    QVERIFY2(modem.start(atTheDefaultAddress), qPrintable(modem.errorString()));
    ToolProcess tool;
    QVERIFY2(tool.start(), qPrintable(tool.errorString()));
    QVERIFY2(tool.clickButton(goText), qPrintable(tool.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(!modem.sessionEnd().isEmpty(), 10000);
    const QJsonObject end = modem.sessionEnd();
    QCOMPARE(end.value("reason").toString(), QStringLiteral("closed by client"));
    QVERIFY(end.value("saved").toBool());
    QCOMPARE(end.value("settings").toObject().value("url").toString(),
             QStringLiteral("http://" KELTO_ACS_ADDRESS ":7777/"));
    QCOMPARE(end.value("settings").toObject().value("state").toString(), QStringLiteral("enabled"));
    QCOMPARE(modem.received(), loginLines() + commands);
    QCOMPARE(tool.copyLog(), successLog);

    // Done: starting again does nothing; the window is only to be closed.
    QVERIFY2(tool.clickButton(goText), qPrintable(tool.errorString()));
    QTest::qWait(500);
    QCOMPARE(modem.connectionCount(), 1);
    closeWithFermer(tool);
    QCOMPARE(modem.stop(), 0);
    QVERIFY(modem.standardError().contains("saved: yes"));
}

void EndToEndTest::refusedLoginThenCorrectedRetry()
{
    StandinProcess modem;
    QVERIFY2(modem.start(atTheDefaultAddress
                         + QStringList {QStringLiteral("--password"), QStringLiteral("s3cret")}),
             qPrintable(modem.errorString()));
    ToolProcess tool;
    QVERIFY2(tool.start(), qPrintable(tool.errorString()));
    QVERIFY2(tool.clickButton(goText), qPrintable(tool.errorString()));

    // The modem asks three times, gets the empty password each time, hangs up.
    QVERIFY2(tool.waitForBox(), qPrintable(tool.errorString()));
    QTRY_VERIFY(!modem.sessionEnd().isEmpty());
    QCOMPARE(modem.received(), loginLines().repeated(3));
    QVERIFY2(tool.dismissBox(), qPrintable(tool.errorString()));
    QVERIFY(tool.focusMainWindow());
    QCOMPARE(tool.copyFocusedField(), defaultUser);
    QCOMPARE(tool.copyLog(),
             failedLog(QStringList {connectingLog, loginLog, loginLog, loginLog}.join('\n'),
                       refusalReport));

    // The customer types the password (the group is open now) and tries again.
    QVERIFY2(tool.typeIntoField(passwordLabel, QStringLiteral("s3cret")),
             qPrintable(tool.errorString()));
    QVERIFY2(tool.clickButton(goText), qPrintable(tool.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!modem.sessionEnd(2).isEmpty(), 10000);
    QCOMPARE(modem.received(2), loginLines(defaultUser, "s3cret") + commands);
    QVERIFY(modem.sessionEnd(2).value("saved").toBool());
    QCOMPARE(tool.copyLog(), successLog);
    closeWithFermer(tool);
    // The modem's own account of the sessions leaves the password out.
    QCOMPARE(modem.stop(), 0);
    const QByteArray account = modem.standardError();
    QVERIFY2(account.contains("saved: yes"), account.constData());
    QVERIFY2(!account.contains("s3cret"), account.constData());
}

void EndToEndTest::connectionDroppedAfterTheLogin()
{
    StandinProcess modem;
    QVERIFY2(
        modem.start(atTheDefaultAddress
                    + QStringList {QStringLiteral("--close-after-prompts"), QStringLiteral("1")}),
        qPrintable(modem.errorString()));
    ToolProcess tool;
    QVERIFY2(tool.start(), qPrintable(tool.errorString()));
    QVERIFY2(tool.clickButton(goText), qPrintable(tool.errorString()));

    QVERIFY2(tool.waitForBox(), qPrintable(tool.errorString()));
    QTRY_VERIFY(!modem.sessionEnd().isEmpty());
    QCOMPARE(modem.received(), loginLines());
    QVERIFY2(tool.dismissBox(), qPrintable(tool.errorString()));
    QVERIFY(tool.focusMainWindow());
    QCOMPARE(tool.copyFocusedField(), defaultModemAddress);
    QCOMPARE(tool.copyLog(),
             failedLog(connectingLog + '\n' + loginLog + '\n' + localLog, closedReport));
    closeWithFermer(tool);
}

void EndToEndTest::silentAddressIsReportedWithin30Seconds()
{
    REQUIRE_SILENT_ADDRESS();
    StandinProcess modem;
    QVERIFY2(modem.start(atTheDefaultAddress), qPrintable(modem.errorString()));
    ToolProcess tool;
    QVERIFY2(tool.start(), qPrintable(tool.errorString()));
    QVERIFY2(tool.clickParamsCheckBox(), qPrintable(tool.errorString()));
    QVERIFY2(tool.typeIntoField(ipLabel, QStringLiteral("10.77.0.2")),
             qPrintable(tool.errorString()));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(tool.clickButton(goText), qPrintable(tool.errorString()));

    QVERIFY2(tool.waitForBox(31000), qPrintable(tool.errorString()));
    qInfo("reported after %lld ms", clock.elapsed());
    QVERIFY2(tool.dismissBox(), qPrintable(tool.errorString()));
    QVERIFY(tool.focusMainWindow());
    QCOMPARE(tool.copyFocusedField(), QStringLiteral("10.77.0.2"));
    QCOMPARE(tool.copyLog(), failedLog(connectingLog, timedOutReport));
    QCOMPARE(modem.connectionCount(), 0);
    closeWithFermer(tool);
}

QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
