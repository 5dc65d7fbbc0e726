// Every way an attempt fails: the warning box, the log line after it, the
// field to correct, and a window ready for a new attempt.
#include "dialoguetexts.h"
#include "fakemodem.h"
#include "modalcatcher.h"
#include "toolwindow.h"
#include "testnetwork.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// The log of an attempt that failed with the given report.
QString failedLog(const QString &before, const QString &report)
{
    return before + QStringLiteral("\n\nERREUR : ") + report;
}

} // namespace

class FailuresTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reportsEachFailureOnceAndIsReadyToRetry_data();
    void reportsEachFailureOnceAndIsReadyToRetry();
    void keepsATickedGroupAndWhatWasTyped();
    void laterErrorsAndDataChangeNothing();
    void nothingAfterDoneChangesTheWindow();
    void refusedThenSilentAddressTimesOutWithin30Seconds();
};

void FailuresTest::initTestCase()
{
    REQUIRE_TEST_NETWORK();
}

void FailuresTest::reportsEachFailureOnceAndIsReadyToRetry_data()
{
    QTest::addColumn<bool>("modemListens");
    QTest::addColumn<QList<QByteArray>>("modemSends");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("expectedReport");
    QTest::addColumn<QString>("logBefore");
    QTest::addColumn<QString>("fieldToCorrect");

    const QString ipLabel = QStringLiteral("&IP du modem :");
    const QString userLabel = QStringLiteral("&Nom d'utilisateur :");
    const QString connecting = QStringLiteral("Connexion au modem...");
    const QString loggingIn = connecting + QStringLiteral("\nAuthentification...");
    const QString closed = closedReport;

    QTest::newRow("connection refused")
        << false << QList<QByteArray> {} << false << QStringLiteral("Connection refused") + advice
        << connecting << ipLabel;
    QTest::newRow("login refused, then the modem hangs up")
        << true
        << QList<QByteArray> {userPrompt, passwordPrompt, "\r\nInvalid username/password\r\n"}
        << false << refusalReport << loggingIn << userLabel;
    QTest::newRow("refusal marker split over two reads")
        << true << QList<QByteArray> {userPrompt, passwordPrompt, "Invalid user", "name/password"}
        << false << refusalReport << loggingIn << userLabel;
    QTest::newRow("refusal, asked again, then the modem hangs up")
        << true
        << QList<QByteArray> {userPrompt, passwordPrompt,
                              "Invalid username/password\r\n" + userPrompt}
        << false << refusalReport << loggingIn + QStringLiteral("\nAuthentification...")
        << userLabel;
    QTest::newRow("refusal marker in another case is no refusal")
        << true << QList<QByteArray> {userPrompt, passwordPrompt, "invalid Username/Password"}
        << false << closed << loggingIn << ipLabel;
    QTest::newRow("modem hangs up before the user-name prompt")
        << true << QList<QByteArray> {"\xff\xfb\x01"} << false << closed << connecting << ipLabel;
    QTest::newRow("modem hangs up after the login")
        << true << QList<QByteArray> {userPrompt, passwordPrompt, "\r\n" + commandPrompt} << false
        << closed << loggingIn + QStringLiteral("\nApplication de la configuration locale...")
        << ipLabel;
    QTest::newRow("modem hangs up after the save command")
        << true
        << QList<QByteArray> {userPrompt, passwordPrompt, commandPrompt, commandPrompt,
                              commandPrompt}
        << false << closed
        << loggingIn
            + QStringLiteral("\nApplication de la configuration locale..."
                             "\nApplication de la configuration serveur..."
                             "\nSauvegarde du paramètrage...")
        << ipLabel;
    QTest::newRow("connection reset after the login")
        << true << QList<QByteArray> {userPrompt, passwordPrompt} << true << closed << loggingIn
        << ipLabel;
}

void FailuresTest::reportsEachFailureOnceAndIsReadyToRetry()
{
    QFETCH(bool, modemListens);
    QFETCH(QList<QByteArray>, modemSends);
    QFETCH(bool, reset);
    QFETCH(QString, expectedReport);
    QFETCH(QString, logBefore);
    QFETCH(QString, fieldToCorrect);

    FakeModem modem;
    if (modemListens) {
        QVERIFY(modem.listen());
        FakeModem::Script script;
        for (const QByteArray &piece : modemSends) {
            script.send(piece);
            if (piece.endsWith(" : ") || piece.endsWith("=>"))
                script.expectLine();
        }
        if (reset)
            script.reset();
        else
            script.hangUp();
        modem.addScript(script);
    }

    ToolWindow t;
    t.window.show();
    ModalCatcher catcher([&t] { return t.log(); });
    QTest::mouseClick(t.goBtn, Qt::LeftButton);

    QTRY_COMPARE(catcher.boxes.size(), 1);
    const ModalCatcher::Box box = catcher.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    QCOMPARE(box.text, expectedReport);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QStringList {QStringLiteral("OK")});
    QVERIFY(box.modal);
    // The box comes first; the log line only once it is dismissed.
    QCOMPARE(box.logWhileShown, logBefore);
    QTRY_COMPARE(t.log(), failedLog(logBefore, expectedReport));

    // Ready to retry.
    QVERIFY(t.paramsGroup->isChecked());
    QVERIFY(t.ipEdit->isEnabled());
    QCOMPARE(t.window.focusWidget(), t.fieldLabelled(fieldToCorrect));
    QVERIFY(t.goBtn->isEnabled());
    QVERIFY(t.closeBtn->isEnabled());
    QVERIFY(!t.showsWaitCursor());
    QTest::qWait(100);
    QCOMPARE(catcher.boxes.size(), 1);
}

void FailuresTest::keepsATickedGroupAndWhatWasTyped()
{
    // Nothing listens: the connection is refused.
    ToolWindow t;
    t.window.show();
    t.paramsGroup->setChecked(true);
    t.userEdit->setText(QStringLiteral("technicien"));
    t.passwordEdit->setText(QStringLiteral("secret"));
    ModalCatcher catcher;
    QTest::mouseClick(t.goBtn, Qt::LeftButton);

    QTRY_COMPARE(catcher.boxes.size(), 1);
    QVERIFY(t.paramsGroup->isChecked());
    QCOMPARE(t.ipEdit->text(), QStringLiteral("192.168.1.254"));
    QCOMPARE(t.userEdit->text(), QStringLiteral("technicien"));
    QCOMPARE(t.passwordEdit->text(), QStringLiteral("secret"));
    QVERIFY(!t.log().contains(QStringLiteral("secret")));
}

void FailuresTest::laterErrorsAndDataChangeNothing()
{
    // While the box is open the socket reports more errors: still one report.
    FakeModem modem;
    QVERIFY(modem.listen());
    FakeModem::Script script;
    script.send(userPrompt).expectLine().send(passwordPrompt).expectLine();
    script.send("Invalid username/password\r\n").hangUp();
    modem.addScript(script);

    ToolWindow t;
    t.window.show();
    auto *socket = t.window.findChild<QTcpSocket *>();
    QVERIFY(socket);
    ModalCatcher catcher([&] {
        emit socket->errorOccurred(QAbstractSocket::NetworkError);
        emit socket->errorOccurred(QAbstractSocket::RemoteHostClosedError);
        emit socket->readyRead();
        return t.log();
    });
    QTest::mouseClick(t.goBtn, Qt::LeftButton);

    QTRY_COMPARE(catcher.boxes.size(), 1);
    QTRY_VERIFY(t.goBtn->isEnabled());
    QTest::qWait(100);
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(t.log().count(QStringLiteral("ERREUR")), 1);
    QCOMPARE(t.window.focusWidget(), t.userEdit);
}

void FailuresTest::nothingAfterDoneChangesTheWindow()
{
    FakeModem modem;
    QVERIFY(modem.listen());
    FakeModem::Script script;
    script.send(userPrompt).expectLine().send(passwordPrompt).expectLine();
    for (int i = 0; i < 4; ++i)
        script.send(commandPrompt).expectLine();
    modem.addScript(script);

    ToolWindow t;
    t.window.show();
    ModalCatcher catcher;
    QTest::mouseClick(t.goBtn, Qt::LeftButton);
    QTRY_VERIFY(modem.closedByTool());
    const QString doneLog = t.log();

    auto *socket = t.window.findChild<QTcpSocket *>();
    emit socket->errorOccurred(QAbstractSocket::RemoteHostClosedError);
    QTest::qWait(100);
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(t.log(), doneLog);
    QVERIFY(!t.goBtn->isEnabled());
    QVERIFY(t.closeBtn->isEnabled());
    QVERIFY(!t.paramsGroup->isChecked());
}

void FailuresTest::refusedThenSilentAddressTimesOutWithin30Seconds()
{
    REQUIRE_SILENT_ADDRESS();

    FakeModem modem;
    QVERIFY(modem.listen());
    FakeModem::Script script;
    script.send(userPrompt).expectLine().send(passwordPrompt).expectLine();
    script.send("Invalid username/password\r\n").hangUp();
    modem.addScript(script);

    ToolWindow t;
    t.window.show();
    ModalCatcher catcher([&t] { return t.log(); });
    QTest::mouseClick(t.goBtn, Qt::LeftButton);
    QTRY_COMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.at(0).text, refusalReport);
    QTRY_COMPARE(t.window.focusWidget(), t.userEdit);

    // The customer tries another address, at which nothing answers.
    t.ipEdit->setText(QStringLiteral("10.77.0.2"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(t.goBtn, Qt::LeftButton);
    QCOMPARE(t.log(), QStringLiteral("Connexion au modem..."));
    QVERIFY(t.showsWaitCursor());

    QTRY_VERIFY_WITH_TIMEOUT(catcher.boxes.size() == 2, 31000);
    qInfo("timed out after %lld ms", clock.elapsed());
    const QString report = QStringLiteral("Connection timed out") + advice;
    QCOMPARE(catcher.boxes.at(1).text, report);
    QCOMPARE(catcher.boxes.at(1).logWhileShown, QStringLiteral("Connexion au modem..."));
    QTRY_COMPARE(t.log(), failedLog(QStringLiteral("Connexion au modem..."), report));
    QCOMPARE(t.window.focusWidget(), t.ipEdit);
    QVERIFY(t.goBtn->isEnabled());
    QVERIFY(!t.showsWaitCursor());
    QCOMPARE(modem.connectionCount(), 1);
}

QTEST_MAIN(FailuresTest)
#include "tst_failures.moc"
