// The stand-in modem as its users meet it: the built program, started with
// its options, spoken to over loopback, its records read from its output.
#include "dialoguetexts.h"
#include "standinprocess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The three lines the configuration tool sends, in its order.
const QByteArray toolCommands[] = {localCommand, serverCommand, saveCommand};
const QString toolServerUrl = QStringLiteral("http://" KELTO_ACS_ADDRESS ":7777/");
// The login line of the modem's one account.
const QByteArray userLine = defaultUser.toLatin1() + "\r\n";

const int answerTimeoutMs = 5000;

// A byte string written as a literal, NUL bytes included.
template<int size> QByteArray bytes(const char (&literal)[size])
{
    return QByteArray(literal, size - 1);
}
// How long a modem told to fall silent is watched for a stray byte.
const int quietMs = 300;

// A telnet client that, like the tool, takes the connection as plain bytes.
class Client
{
public:
    Client()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { onReadyRead(); });
    }

    bool connectTo(const StandinProcess &modem)
    {
        socket.connectToHost(modem.address(), modem.port());
        return socket.waitForConnected(answerTimeoutMs);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
        receivedBeforeSend = received.size();
    }

    // Waits for an answer to what was sent last that ends with the suffix.
    bool waitForEnd(const QByteArray &suffix)
    {
        const auto answered
            = [&] { return received.size() > receivedBeforeSend && received.endsWith(suffix); };
        if (QTest::qWaitFor(answered, answerTimeoutMs))
            return true;
        qWarning("Waited for %s, received so far (tail): %s",
                 suffix.toPercentEncoding().constData(),
                 received.right(200).toPercentEncoding().constData());
        return false;
    }

    bool waitForClose()
    {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               answerTimeoutMs);
    }

    // Logs in with the tool's answers to the two login prompts.
    bool logIn(const QByteArray &user = defaultUser.toLatin1(), const QByteArray &password = {})
    {
        if (!waitForEnd(userPrompt))
            return false;
        send(user + "\r\n");
        if (!waitForEnd(passwordPrompt))
            return false;
        send(password + "\r\n");
        return true;
    }

    QTcpSocket socket;
    QByteArray received;
    int reads = 0;

private:
    int receivedBeforeSend = 0;

    void onReadyRead()
    {
        received += socket.readAll();
        ++reads;
    }
};

// A conversation with the modem, one step at a time.
struct Step
{
    enum Kind {
        Send, // send the bytes
        Expect, // wait until everything received ends with the bytes
        Quiet, // the modem sends nothing more for a while and stays connected
        Closed, // the modem closes the connection
    };
    Kind kind;
    QByteArray bytes;
};
using Script = QList<Step>;

Script loginScript(const QByteArray &password = {})
{
    return {{Step::Expect, userPrompt},
            {Step::Send, userLine},
            {Step::Expect, userLine + passwordPrompt},
            {Step::Send, password + "\r\n"}};
}

// Login, then the tool's first `count` commands, each after its prompt.
Script toolScript(int count)
{
    Script script = loginScript();
    for (int i = 0; i < count; ++i)
        script << Step {Step::Expect, "\r\n" + commandPrompt} << Step {Step::Send, toolCommands[i]};
    return script;
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestStandIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void greetingIsNegotiationThenBannerThenUsernamePrompt();
    void toolDialogueConfiguresAndSavesTheModem();
    void modemFollowsTheDialogue_data();
    void modemFollowsTheDialogue();
    void recordsKeepEveryByteOfEachLine_data();
    void recordsKeepEveryByteOfEachLine();
    void commandsAnswerLikeTheModemCli_data();
    void commandsAnswerLikeTheModemCli();
    void floodDeliversExactlyTheBytesThenCloses_data();
    void floodDeliversExactlyTheBytesThenCloses();
    void simultaneousSessionsAreSeparateAndMaxConnectionsEndsTheModem();
    void stopSignalRecordsTheOpenSessionAndExitsCleanly();
};

void TestStandIn::initTestCase()
{
    QVERIFY2(QFile::exists(QString::fromLocal8Bit(qgetenv("STANDIN_MODEM"))),
             "STANDIN_MODEM must name the built stand-in modem (ctest sets it)");
}

void TestStandIn::greetingIsNegotiationThenBannerThenUsernamePrompt()
{
    StandinProcess modem;
    QVERIFY2(modem.start(), qPrintable(modem.errorString()));
    // Unless told otherwise, it listens on loopback, on a port the system picks.
    QCOMPARE(modem.address(), QHostAddress(QHostAddress::LocalHost));
    Client client;
    QVERIFY(client.connectTo(modem));
    QVERIFY(client.waitForEnd(userPrompt));

    QByteArray greeting = client.received;
    // Telnet option negotiation first, each command three bytes: IAC, verb, option.
    QVERIFY(greeting.startsWith(willEcho + willSuppressGoAhead));
    while (greeting.startsWith('\xff'))
        greeting.remove(0, 3);
    greeting.chop(userPrompt.size());
    // A banner of several lines, each ending in CR LF, and nothing else.
    QVERIFY(greeting.count("\r\n") >= 3);
    QCOMPARE(greeting.count('\n'), greeting.count("\r\n"));
    QVERIFY(!greeting.contains('\xff'));
    QVERIFY(!greeting.contains("Username"));
    QVERIFY(greeting.endsWith("\r\n"));
}

void TestStandIn::toolDialogueConfiguresAndSavesTheModem()
{
    StandinProcess modem;
    QVERIFY2(modem.start({QStringLiteral("--password"), QStringLiteral("s3cret")}),
             qPrintable(modem.errorString()));
    Client client;
    QVERIFY(client.connectTo(modem));
    QVERIFY(client.logIn(defaultUser.toLatin1(), "s3cret"));
    QVERIFY(client.waitForEnd(commandPrompt));
    // The user name is echoed as typed; the password is not.
    QVERIFY(client.received.contains(userLine + passwordPrompt + "\r\n"));
    QVERIFY(!client.received.contains("s3cret"));

    for (const QByteArray &command : toolCommands) {
        const int before = client.received.size();
        client.send(command);
        QVERIFY(client.waitForEnd(commandPrompt));
        // The command echoed with a CR LF end, then at most an answer, then the prompt.
        const QByteArray answer = client.received.mid(before);
        QVERIFY2(answer.startsWith(command), answer.constData());
        QVERIFY(!answer.contains("Error"));
    }
    // The tool closes the connection at the fourth prompt.
    client.socket.close();

    const QJsonObject end = modem.waitForSessionEnd();
    QCOMPARE(end.value(QLatin1String("reason")).toString(), QStringLiteral("closed by client"));
    QCOMPARE(end.value(QLatin1String("saved")).toBool(), true);
    QCOMPARE(end.value(QLatin1String("loggedIn")).toBool(), true);
    const QJsonObject settings = end.value(QLatin1String("settings")).toObject();
    QCOMPARE(settings.value(QLatin1String("state")).toString(), QStringLiteral("enabled"));
    QCOMPARE(settings.value(QLatin1String("mode")).toString(), QStringLiteral("full"));
    QCOMPARE(settings.value(QLatin1String("periodicInform")).toString(), QStringLiteral("enabled"));
    QCOMPARE(settings.value(QLatin1String("periodicInfInt")).toInt(), 86400);
    QCOMPARE(settings.value(QLatin1String("maxEnvelopes")).toInt(), 1);
    QCOMPARE(settings.value(QLatin1String("url")).toString(), toolServerUrl);

    // The password is in the record of what the modem received, and nowhere on stderr.
    QVERIFY(modem.receivedLines().contains("s3cret\r\n"));
    QCOMPARE(modem.stop(), 0);
    const QByteArray summary = modem.standardError();
    QVERIFY2(summary.contains("CWMP enabled") && summary.contains(toolServerUrl.toLatin1())
                 && summary.contains("saved: yes"),
             summary.constData());
    QVERIFY2(!summary.contains("s3cret"), summary.constData());
}

void TestStandIn::modemFollowsTheDialogue_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Script>("script");
    // Reads of the greeting the client must at least have seen (pieces arriving apart).
    QTest::addColumn<int>("minimumReads");

    const QByteArray askAgain = refusalMarker + "\r\n\r\n" + userPrompt;
    Script wrongPairs;
    for (int i = 0; i < 3; ++i) {
        wrongPairs << Step {Step::Expect, userPrompt} << Step {Step::Send, userLine}
                   << Step {Step::Expect, passwordPrompt} << Step {Step::Send, "guess\r\n"};
    }
    QTest::newRow("a wrong password is refused and the user name asked again")
        << QStringList() << (loginScript("guess") << Step {Step::Expect, askAgain}) << 0;
    QTest::newRow("a wrong user name is refused too") << QStringList()
                                                      << Script {{Step::Expect, userPrompt},
                                                                 {Step::Send, "admin\r\n"},
                                                                 {Step::Expect, passwordPrompt},
                                                                 {Step::Send, "\r\n"},
                                                                 {Step::Expect, askAgain}}
                                                      << 0;
    QTest::newRow("three wrong pairs close the connection")
        << QStringList()
        << (wrongPairs << Step {Step::Expect, refusalMarker + "\r\n"} << Step {Step::Closed, {}})
        << 0;
    QTest::newRow("--refuse-logins refuses the right pair")
        << QStringList {QStringLiteral("--refuse-logins")}
        << (loginScript() << Step {Step::Expect, askAgain}) << 0;
    QTest::newRow("--close-after-prompts 2 closes right after the second prompt")
        << QStringList {QStringLiteral("--close-after-prompts"), QStringLiteral("2")}
        << (toolScript(1) << Step {Step::Expect, commandPrompt} << Step {Step::Closed, {}}) << 0;
    QTest::newRow("--stop-at greeting sends nothing")
        << QStringList {QStringLiteral("--stop-at"), QStringLiteral("greeting")}
        << Script {{Step::Quiet, {}}} << 0;
    QTest::newRow("--stop-at user never asks for the password")
        << QStringList {QStringLiteral("--stop-at"), QStringLiteral("user")}
        << Script {{Step::Expect, userPrompt},
                   {Step::Send, userLine},
                   {Step::Expect, userPrompt + userLine},
                   {Step::Quiet, {}}}
        << 0;
    QTest::newRow("--stop-at password never answers the password")
        << QStringList {QStringLiteral("--stop-at"), QStringLiteral("password")}
        << (loginScript() << Step {Step::Expect, passwordPrompt + "\r\n"} << Step {Step::Quiet, {}})
        << 0;
    const char *const commandStages[] = {"command-1", "command-2", "command-3"};
    for (int i = 0; i < 3; ++i) {
        QTest::newRow(qPrintable(QStringLiteral("--stop-at %1 never answers that command")
                                     .arg(QLatin1String(commandStages[i]))))
            << QStringList {QStringLiteral("--stop-at"), QLatin1String(commandStages[i])}
            << (toolScript(i + 1) << Step {Step::Expect, commandPrompt + toolCommands[i]}
                                  << Step {Step::Quiet, {}})
            << 0;
    }
    // 200-odd bytes of greeting in pieces of 7 are over 30 pieces; allow for
    // pieces that a busy machine delivers together.
    QTest::newRow("--chunk-size sends in pieces that still add up")
        << QStringList {QStringLiteral("--chunk-size"), QStringLiteral("7"),
                        QStringLiteral("--chunk-delay-ms"), QStringLiteral("10")}
        << (toolScript(1) << Step {Step::Expect, "\r\n" + commandPrompt}) << 15;
    const QByteArray noise = bytes("\r\n\x07#\0\xfe");
    QTest::newRow("--noise comes right before every prompt")
        << QStringList {QStringLiteral("--noise"), QStringLiteral("\\r\\n\\x07#\\0\\xfe")}
        << Script {{Step::Expect, "\r\n" + noise + userPrompt},
                   {Step::Send, userLine},
                   {Step::Expect, userLine + noise + passwordPrompt},
                   {Step::Send, "\r\n"},
                   {Step::Expect, noise + commandPrompt}}
        << 0;
}

void TestStandIn::modemFollowsTheDialogue()
{
    QFETCH(QStringList, arguments);
    QFETCH(Script, script);
    QFETCH(int, minimumReads);

    StandinProcess modem;
    QVERIFY2(modem.start(arguments), qPrintable(modem.errorString()));
    Client client;
    QVERIFY(client.connectTo(modem));
    for (const Step &step : std::as_const(script)) {
        switch (step.kind) {
        case Step::Send:
            client.send(step.bytes);
            break;
        case Step::Expect:
            QVERIFY(client.waitForEnd(step.bytes));
            break;
        case Step::Quiet: {
            const QByteArray before = client.received;
            QTest::qWait(quietMs);
            QCOMPARE(client.received, before);
            QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
            break;
        }
        case Step::Closed:
            QVERIFY(client.waitForClose());
            QCOMPARE(modem.waitForSessionEnd().value(QLatin1String("reason")).toString(),
                     QStringLiteral("closed by modem"));
            break;
        }
    }
    QVERIFY2(client.reads >= minimumReads, qPrintable(QString::number(client.reads)));
}

void TestStandIn::recordsKeepEveryByteOfEachLine_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::addColumn<bool>("lastPartial");
    // What the client has received once the modem has dealt with it all.
    QTest::addColumn<QByteArray>("replyEnd");

    QTest::newRow("CR LF, CR NUL and bare LF")
        << bytes("Administrator\r\n\r\0saveall\n")
        << QList<QByteArray> {"Administrator\r\n", bytes("\r\0"), "saveall\n"} << false
        << "saveall\r\nSaving configuration... done.\r\n" + commandPrompt;
    // IAC DO ECHO, IAC WILL TTYPE, IAC NOP, IAC SB TTYPE IS "xterm" IAC SE: all
    // kept in the record, none of them part of the user name or password.
    QTest::newRow("telnet commands")
        << bytes("\xff\xfd\x01\xff\xfb\x18"
                 "Admin\xff\xf1istrator\r\n"
                 "\xff\xfa\x18\x00xterm\xff\xf0\r\n")
        << QList<QByteArray> {bytes("\xff\xfd\x01\xff\xfb\x18"
                                    "Admin\xff\xf1istrator\r\n"),
                              bytes("\xff\xfa\x18\x00xterm\xff\xf0\r\n")}
        << false << "\r\n\r\n" + commandPrompt;
    QTest::newRow("IAC IAC is a typed 0xFF")
        << QByteArray("\xff\xff\n") << QList<QByteArray> {"\xff\xff\n"} << false
        << "\xff\xff\r\n" + passwordPrompt;
    QTest::newRow("a CR followed by text ends the line")
        << QByteArray("Administrator\rpass\n") << QList<QByteArray> {"Administrator\r", "pass\n"}
        << false << refusalMarker + "\r\n\r\n" + userPrompt;
    QTest::newRow("a line the client leaves unfinished")
        << QByteArray("Administrator\r\nhalf a pass")
        << QList<QByteArray> {"Administrator\r\n", "half a pass"} << true << passwordPrompt;
    QTest::newRow("a line longer than the modem keeps")
        << QByteArray(5000, 'x') + "\r\n"
        << QList<QByteArray> {QByteArray(4096, 'x'), QByteArray(904, 'x') + "\r\n"} << false
        << QByteArray(4096, 'x') + "\r\n" + passwordPrompt;
}

void TestStandIn::recordsKeepEveryByteOfEachLine()
{
    QFETCH(QByteArray, sent);
    QFETCH(QList<QByteArray>, records);
    QFETCH(bool, lastPartial);
    QFETCH(QByteArray, replyEnd);

    StandinProcess modem;
    QVERIFY2(modem.start(), qPrintable(modem.errorString()));
    Client client;
    QVERIFY(client.connectTo(modem));
    QVERIFY(client.waitForEnd(userPrompt));
    client.send(sent);
    QVERIFY(client.waitForEnd(replyEnd));
    client.socket.close();
    QVERIFY(!modem.waitForSessionEnd().isEmpty());

    QCOMPARE(modem.receivedLines(), records);
    const QList<QJsonObject> received = modem.records(QStringLiteral("received"));
    QCOMPARE(received.last().value(QLatin1String("partial")).toBool(), lastPartial);
    // Every byte outside printable ASCII is written as an escape.
    for (const QByteArray &line : modem.lines()) {
        for (const char c : line)
            QVERIFY2(uchar(c) >= 0x20 && uchar(c) < 0x7f, line.constData());
    }
}

void TestStandIn::commandsAnswerLikeTheModemCli_data()
{
    QTest::addColumn<QByteArray>("command");
    // A piece of the answer between the command's echo and the prompt; none
    // when nothing may come between them.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("value"); // in the session-end record

    // A bad value anywhere leaves the whole command without effect.
    QTest::newRow("a bad state value")
        << QByteArray(":cwmp config periodicInfInt=60 state=maybe\r\n")
        << QByteArray("Error: invalid value 'maybe' for state") << "periodicInfInt"
        << "3600";
    QTest::newRow("a period that is not a number")
        << QByteArray(":cwmp config periodicInfInt=12x\r\n")
        << QByteArray("Error: invalid value '12x' for periodicInfInt") << "periodicInfInt"
        << "3600";
    QTest::newRow("an unknown parameter")
        << QByteArray(":cwmp config colour=blue\r\n")
        << QByteArray("Error: unknown parameter 'colour'") << "state"
        << "disabled";
    QTest::newRow("a URL that is not http(s)")
        << QByteArray(":cwmp server config url=ftp://198.51.100.7/\r\n")
        << QByteArray("Error: invalid URL") << "url"
        << "";
    QTest::newRow("a URL without a host") << QByteArray(":cwmp server config url=http://:7777/\r\n")
                                          << QByteArray("Error: invalid URL") << "url"
                                          << "";
    QTest::newRow("an https URL with a path")
        << QByteArray("cwmp server config url=https://acs.example.net:7547/cwmp\r\n")
        << QByteArray() << "url"
        << "https://acs.example.net:7547/cwmp";
    QTest::newRow("the current settings")
        << QByteArray(":cwmp config\r\n") << QByteArray("state             : disabled\r\n")
        << "state"
        << "disabled";
    QTest::newRow("help") << QByteArray("help\r\n") << QByteArray(":cwmp server config") << "state"
                          << "disabled";
    QTest::newRow("an unknown command")
        << QByteArray("reboot now\r\n") << QByteArray("Unknown command 'reboot now'") << "state"
        << "disabled";
    QTest::newRow("exit closes the session") << QByteArray("exit\r\n") << QByteArray() << "state"
                                             << "disabled";
}

void TestStandIn::commandsAnswerLikeTheModemCli()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(QString, setting);
    QFETCH(QString, value);

    StandinProcess modem;
    QVERIFY2(modem.start(), qPrintable(modem.errorString()));
    Client client;
    QVERIFY(client.connectTo(modem));
    QVERIFY(client.logIn());
    QVERIFY(client.waitForEnd(commandPrompt));
    const int before = client.received.size();
    client.send(command);
    const bool exits = command.startsWith("exit");
    if (exits) {
        QVERIFY(client.waitForClose());
    } else {
        QVERIFY(client.waitForEnd(commandPrompt));
        const QByteArray reply = client.received.mid(before);
        if (answer.isEmpty())
            QCOMPARE(reply, command + commandPrompt);
        else
            QVERIFY2(reply.contains(answer), reply.constData());
        client.socket.close();
    }

    const QJsonObject end = modem.waitForSessionEnd();
    QCOMPARE(end.value(QLatin1String("reason")).toString(),
             exits ? QStringLiteral("closed by modem") : QStringLiteral("closed by client"));
    QCOMPARE(end.value(QLatin1String("settings")).toObject().value(setting).toVariant().toString(),
             value);
    QCOMPARE(end.value(QLatin1String("saved")).toBool(), false);
}

void TestStandIn::floodDeliversExactlyTheBytesThenCloses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("size");

    QTest::newRow("8 MiB and some")
        << QStringList {QStringLiteral("--flood"), QStringLiteral("8388649")} << 8388649;
    QTest::newRow("with a suffix")
        << QStringList {QStringLiteral("--flood"), QStringLiteral("2M")} << 2 * 1024 * 1024;
    QTest::newRow("in pieces") << QStringList {
        QStringLiteral("--flood"), QStringLiteral("1000"), QStringLiteral("--chunk-size"),
        QStringLiteral("300")} << 1000;
}

void TestStandIn::floodDeliversExactlyTheBytesThenCloses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, size);

    StandinProcess modem;
    QVERIFY2(modem.start(arguments), qPrintable(modem.errorString()));
    Client client;
    QVERIFY(client.connectTo(modem));
    QVERIFY(client.waitForClose());

    QCOMPARE(client.received.size(), size);
    // Lines of 78 printable characters and CR LF; the last one may be cut short.
    for (int at = 0; at < size; at += 80) {
        const QByteArray line = client.received.mid(at, 80);
        for (int i = 0; i < qMin(78, int(line.size())); ++i)
            QVERIFY(uchar(line.at(i)) >= 0x20 && uchar(line.at(i)) < 0x7f);
        if (line.size() == 80)
            QVERIFY(line.endsWith("\r\n"));
    }
    QVERIFY(!client.received.contains(userPrompt));
    QCOMPARE(modem.waitForSessionEnd().value(QLatin1String("reason")).toString(),
             QStringLiteral("closed by modem"));
}

void TestStandIn::simultaneousSessionsAreSeparateAndMaxConnectionsEndsTheModem()
{
    StandinProcess modem;
    QVERIFY2(modem.start({QStringLiteral("--max-connections"), QStringLiteral("2")}),
             qPrintable(modem.errorString()));
    Client first;
    Client second;
    QVERIFY(first.connectTo(modem));
    QVERIFY(second.connectTo(modem));
    QVERIFY(first.logIn());
    QVERIFY(second.logIn());
    QVERIFY(first.waitForEnd(commandPrompt));
    QVERIFY(second.waitForEnd(commandPrompt));
    first.send(toolCommands[0]);
    QVERIFY(first.waitForEnd(commandPrompt));
    first.socket.close();
    QVERIFY(!modem.waitForSessionEnd(1).isEmpty());
    // One session of two is over: the modem still serves the other.
    second.send(saveCommand);
    QVERIFY2(second.waitForEnd(commandPrompt),
             "the modem stopped answering the second session when the first ended");
    QVERIFY(modem.isRunning());
    second.send("exit\r\n");

    QCOMPARE(modem.waitForExit(answerTimeoutMs), 0);
    const QJsonObject firstEnd = modem.waitForSessionEnd(1);
    const QJsonObject secondEnd = modem.waitForSessionEnd(2);
    QCOMPARE(firstEnd.value(QLatin1String("settings"))
                 .toObject()
                 .value(QLatin1String("state"))
                 .toString(),
             QStringLiteral("enabled"));
    QCOMPARE(firstEnd.value(QLatin1String("saved")).toBool(), false);
    QCOMPARE(secondEnd.value(QLatin1String("settings"))
                 .toObject()
                 .value(QLatin1String("state"))
                 .toString(),
             QStringLiteral("disabled"));
    QCOMPARE(secondEnd.value(QLatin1String("saved")).toBool(), true);
}

void TestStandIn::stopSignalRecordsTheOpenSessionAndExitsCleanly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recordFile = dir.filePath(QStringLiteral("record.jsonl"));
    StandinProcess modem;
    QVERIFY2(modem.start({QStringLiteral("--record"), recordFile}),
             qPrintable(modem.errorString()));
    Client client;
    QVERIFY(client.connectTo(modem));
    QVERIFY(client.logIn());
    QVERIFY(client.waitForEnd(commandPrompt));
    client.send(toolCommands[1]);
    QVERIFY(client.waitForEnd(commandPrompt));

    QCOMPARE(modem.stop(answerTimeoutMs), 0);
    QVERIFY(client.waitForClose());

    // With --record, stdout has the listening line alone; the file has the rest.
    QCOMPARE(modem.lines().size(), 1);
    QFile file(recordFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(
        QJsonDocument::fromJson(lines.first()).object().value(QLatin1String("event")).toString(),
        QStringLiteral("connected"));
    const QJsonObject end = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(end.value(QLatin1String("event")).toString(), QStringLiteral("session-end"));
    QCOMPARE(end.value(QLatin1String("reason")).toString(), QStringLiteral("modem shut down"));
    QCOMPARE(end.value(QLatin1String("settings")).toObject().value(QLatin1String("url")).toString(),
             toolServerUrl);
}

QTEST_GUILESS_MAIN(TestStandIn)
#include "tst_standin.moc"
