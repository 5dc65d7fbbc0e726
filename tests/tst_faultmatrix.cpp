// Every fault a modem or the network can cause, at every stage of the
// dialogue: what the window shows afterwards and what the modem received.
#include "dialoguetexts.h"
#include "fakemodem.h"
#include "modalcatcher.h"
#include "testnetwork.h"
#include "toolwindow.h"

#include <QScopeGuard>
#include <QtTest>

namespace {

// The command prompt as a modem prints it, on a line of its own.
const QByteArray promptLine = "\r\n" + commandPrompt;

// One exchange of a successful dialogue: what the modem sends, what the tool
// answers, and the line the log gains.
struct Exchange
{
    QByteArray modemSends;
    QByteArray toolAnswers;
    QString logLine;
};

const QList<Exchange> &successfulDialogue()
{
    static const QList<Exchange> exchanges {
        {willEcho + willSuppressGoAhead + "\r\n  Thomson TG585 v7\r\n\r\n", {}, {}},
        {userPrompt, defaultUser.toLatin1() + "\r\n", loginLog},
        {passwordPrompt, "Pw-s3cret\r\n", {}},
        {promptLine, localCommand, localLog},
        {promptLine, serverCommand, serverLog},
        {promptLine, saveCommand, saveLog},
        {promptLine, {}, '\n' + doneLog},
    };
    return exchanges;
}

// The stages at which a fault strikes: after this many exchanges.
const QStringList stageNames {
    QStringLiteral("before the user-name prompt"),
    QStringLiteral("before the password prompt"),
    QStringLiteral("after the login"),
    QStringLiteral("after the first command prompt"),
    QStringLiteral("after the second command"),
    QStringLiteral("after the save command"),
    QStringLiteral("after the fourth prompt"),
};
const int doneStage = 7;

enum Fault {
    PeerCloses,
    PeerResets,
    PeerStopsAnswering,
    RefusedThenCloses,
    RefusalSplitThenCloses,
    RefusedThreeTimes,
    NoiseBeforeNextPrompt,
    NoiseInsideNextPrompt,
    PromptInsideData,
};

enum class Outcome { Busy, Done, ReadyToRetry };

// Every message the toolkit or the tool prints while a case runs.
QStringList printed;
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    printed << message;
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class FaultMatrixTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faultAtStage_data();
    void faultAtStage();
    void promptsSplitAtEveryPosition_data();
    void promptsSplitAtEveryPosition();
};

void FaultMatrixTest::initTestCase()
{
    REQUIRE_TEST_NETWORK();
}

void FaultMatrixTest::faultAtStage_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<Fault>("fault");

    const QList<QPair<Fault, QString>> everywhere {
        {PeerCloses, QStringLiteral("modem closes")},
        {PeerResets, QStringLiteral("connection reset")},
        {PeerStopsAnswering, QStringLiteral("modem stops answering")},
        {RefusedThenCloses, QStringLiteral("refusal text, then modem closes")},
    };
    const QList<QPair<Fault, QString>> beforeAPrompt {
        {NoiseBeforeNextPrompt,
         QStringLiteral("NUL, 0xFF, telnet commands and a long line "
                        "before the next prompt")},
        {NoiseInsideNextPrompt, QStringLiteral("a NUL inside the next prompt")},
        {PromptInsideData, QStringLiteral("next prompt followed by more data")},
    };
    for (int stage = 1; stage <= doneStage; ++stage) {
        for (const auto &[fault, name] : everywhere)
            QTest::addRow("%s, %s", qPrintable(name), qPrintable(stageNames.at(stage - 1)))
                << stage << fault;
        if (stage == doneStage)
            continue;
        for (const auto &[fault, name] : beforeAPrompt)
            QTest::addRow("%s, %s", qPrintable(name), qPrintable(stageNames.at(stage - 1)))
                << stage << fault;
    }
    QTest::newRow("refusal split over two reads, after the login") << 3 << RefusalSplitThenCloses;
    QTest::newRow("login refused three times, after the login") << 3 << RefusedThreeTimes;
}

void FaultMatrixTest::faultAtStage()
{
    QFETCH(int, stage);
    QFETCH(Fault, fault);
    const QList<Exchange> &dialogue = successfulDialogue();

    // What the modem plays, and what the customer and the modem should see.
    FakeModem::Script script;
    QByteArray expectedReceived;
    QStringList expectedLog {connectingLog};
    auto play = [&](const Exchange &exchange) {
        script.send(exchange.modemSends);
        if (!exchange.toolAnswers.isEmpty())
            script.expectLine();
        expectedReceived += exchange.toolAnswers;
        if (!exchange.logLine.isNull())
            expectedLog << exchange.logLine;
    };
    for (int i = 0; i < stage; ++i)
        play(dialogue.at(i));

    Outcome outcome = stage == doneStage ? Outcome::Done : Outcome::ReadyToRetry;
    QString report = closedReport;
    const QByteArray noise = QByteArray("\0\xff\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0\r\n", 13)
        + QByteArray(100000, 'x');
    switch (fault) {
    case PeerCloses:
        script.hangUp();
        break;
    case PeerResets:
        script.reset();
        break;
    case PeerStopsAnswering:
        if (outcome != Outcome::Done)
            outcome = Outcome::Busy;
        break;
    case RefusedThenCloses:
        script.send("\r\n" + refusalMarker + "\r\n").hangUp();
        if (outcome != Outcome::Done)
            report = refusalReport;
        break;
    case RefusalSplitThenCloses:
        script.send("\r\n" + refusalMarker.left(12)).send(refusalMarker.mid(12) + "\r\n").hangUp();
        report = refusalReport;
        break;
    case RefusedThreeTimes:
        for (int i = 0; i < 2; ++i) {
            play({refusalMarker + "\r\n" + userPrompt, defaultUser.toLatin1() + "\r\n", loginLog});
            play(dialogue.at(2));
        }
        script.send(refusalMarker + "\r\n").hangUp();
        report = refusalReport;
        break;
    case NoiseBeforeNextPrompt:
        script.send(noise);
        for (int i = stage; i < dialogue.size(); ++i)
            play(dialogue.at(i));
        outcome = Outcome::Done;
        break;
    case NoiseInsideNextPrompt: {
        QByteArray broken = dialogue.at(stage).modemSends;
        broken.insert(broken.size() - 3, '\0');
        script.send(broken);
        outcome = Outcome::Busy;
        break;
    }
    case PromptInsideData:
        script.send(dialogue.at(stage).modemSends + "x");
        outcome = Outcome::Busy;
        break;
    }

    FakeModem modem;
    QVERIFY(modem.listen());
    modem.addScript(script);
    ToolWindow t;
    t.window.show();
    t.passwordEdit->setText(QStringLiteral("Pw-s3cret"));
    ModalCatcher catcher([&t] { return t.log(); });
    printed.clear();
    // Put back on every way out of the row: a row that fails midway must not
    // leave the rows after it printing into this list instead of the test log.
    const QtMessageHandler testLogHandler = qInstallMessageHandler(recordMessage);
    const auto restoreHandler
        = qScopeGuard([testLogHandler] { qInstallMessageHandler(testLogHandler); });
    QTest::mouseClick(t.goBtn, Qt::LeftButton);
    QTRY_VERIFY(modem.scriptDone());

    switch (outcome) {
    case Outcome::Done:
        QTRY_VERIFY(t.closeBtn->isEnabled());
        QTRY_VERIFY(modem.closedByTool());
        QVERIFY(!t.goBtn->isEnabled());
        QVERIFY(!t.showsWaitCursor());
        QVERIFY(!t.paramsGroup->isChecked());
        QCOMPARE(t.log(), expectedLog.join('\n'));
        break;
    case Outcome::Busy:
        QTest::qWait(300);
        QVERIFY(!t.goBtn->isEnabled());
        QVERIFY(!t.closeBtn->isEnabled());
        QVERIFY(t.showsWaitCursor());
        QCOMPARE(t.log(), expectedLog.join('\n'));
        break;
    case Outcome::ReadyToRetry:
        QTRY_COMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.at(0).text, report);
        QCOMPARE(catcher.boxes.at(0).logWhileShown, expectedLog.join('\n'));
        QTRY_VERIFY(t.goBtn->isEnabled());
        QCOMPARE(t.log(), failedLog(expectedLog.join('\n'), report));
        QCOMPARE(t.window.focusWidget(), report == refusalReport ? t.userEdit : t.ipEdit);
        QVERIFY(t.closeBtn->isEnabled());
        QVERIFY(t.paramsGroup->isChecked());
        QVERIFY(!t.showsWaitCursor());
        break;
    }
    QCOMPARE(modem.received(), expectedReceived);
    QTest::qWait(50);
    QVERIFY(catcher.boxes.size() <= 1);

    // The password goes to the modem and nowhere else.
    QVERIFY(!t.log().contains(QStringLiteral("s3cret")));
    QVERIFY(!printed.join('\n').contains(QStringLiteral("s3cret")));
    for (const ModalCatcher::Box &box : catcher.boxes)
        QVERIFY(!box.text.contains(QStringLiteral("s3cret")));
}

void FaultMatrixTest::promptsSplitAtEveryPosition_data()
{
    QTest::addColumn<int>("exchange");
    QTest::addColumn<int>("position");
    const QList<Exchange> &dialogue = successfulDialogue();
    for (int exchange : {1, 2, 3}) {
        const QByteArray prompt = dialogue.at(exchange).modemSends;
        for (int position = 1; position < prompt.size(); ++position)
            QTest::addRow("\"%s\" | \"%s\"",
                          prompt.left(position).replace("\r\n", "\\r\\n").constData(),
                          prompt.mid(position).replace("\r\n", "\\r\\n").constData())
                << exchange << position;
    }
}

void FaultMatrixTest::promptsSplitAtEveryPosition()
{
    QFETCH(int, exchange);
    QFETCH(int, position);
    const QList<Exchange> &dialogue = successfulDialogue();

    FakeModem::Script script;
    QByteArray expectedReceived;
    for (int i = 0; i < dialogue.size(); ++i) {
        const Exchange &e = dialogue.at(i);
        if (i == exchange)
            script.send(e.modemSends.left(position)).send(e.modemSends.mid(position));
        else
            script.send(e.modemSends);
        if (!e.toolAnswers.isEmpty())
            script.expectLine();
        expectedReceived += e.toolAnswers;
    }
    FakeModem modem;
    QVERIFY(modem.listen());
    modem.addScript(script);
    ToolWindow t;
    t.passwordEdit->setText(QStringLiteral("Pw-s3cret"));
    ModalCatcher catcher;
    QTest::mouseClick(t.goBtn, Qt::LeftButton);

    QTRY_VERIFY(modem.closedByTool());
    QCOMPARE(modem.received(), expectedReceived);
    QVERIFY(t.log().endsWith(doneLog));
    QCOMPARE(t.log().count(loginLog), 1);
    QVERIFY(catcher.boxes.isEmpty());
}

QTEST_MAIN(FaultMatrixTest)
#include "tst_faultmatrix.moc"
