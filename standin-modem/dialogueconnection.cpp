#include "dialogueconnection.h"

#include <QTcpSocket>

namespace {

// The modem offers to echo and to go without go-ahead, and turns the client's
// line mode off: the client then sends each key as it is typed.
const QByteArray negotiation = QByteArrayLiteral("\xff\xfb\x01"
                                                 "\xff\xfb\x03"
                                                 "\xff\xfe\x22");

const QByteArray banner = QByteArrayLiteral(
    "\r\n"
    "------------------------------------------------------------------------\r\n"
    "\r\n"
    "            Thomson-style DSL gateway - telnet command line\r\n"
    "            (stand-in modem for demonstrations and tests)\r\n"
    "\r\n"
    "            Product name    : ST-SI 585 v7\r\n"
    "            Software release: 6.2.29.2 (stand-in)\r\n"
    "\r\n"
    "------------------------------------------------------------------------\r\n"
    "\r\n");

// The modem's one account, and the prompt of its command line.
const QByteArray acceptedUser = QByteArrayLiteral("Administrator");
const QByteArray commandPrompt = QByteArrayLiteral("{Administrator}=>");
const QByteArray userPrompt = QByteArrayLiteral("Username : ");
const QByteArray passwordPrompt = QByteArrayLiteral("Password : ");
const QByteArray loginRefused = QByteArrayLiteral("Invalid username/password");
const QByteArray crlf = QByteArrayLiteral("\r\n");
const int loginTries = 3;

} // namespace

DialogueConnection::DialogueConnection(int number, QTcpSocket *socket, const ModemOptions &options,
                                       Recorder &recorder, QObject *parent)
    : Connection(number, socket, options, recorder, parent)
{
    connect(&pieceTimer, &QTimer::timeout, this, &DialogueConnection::sendNextPiece);
}

void DialogueConnection::greet()
{
    if (options.stopAt == StopStage::Greeting) {
        stopAnswering(StopStage::Greeting);
        return;
    }
    send(negotiation);
    sendText(banner);
    sendPrompt(userPrompt);
}

void DialogueConnection::handleEvent(const TelnetLineReader::Event &event)
{
    switch (event.kind) {
    case TelnetLineReader::Event::Typed:
        if (echoing() && uchar(event.byte) >= 0x20 && uchar(event.byte) != 0x7f)
            sendText(QByteArray(1, event.byte));
        break;
    case TelnetLineReader::Event::Erase:
        if (echoing())
            send("\b \b");
        break;
    case TelnetLineReader::Event::Piece:
        break;
    case TelnetLineReader::Event::Line:
        handleLine(event);
        break;
    }
}

void DialogueConnection::handleLine(const TelnetLineReader::Event &line)
{
    if (silent || closing())
        return;
    // The echo of the Enter key, printed at the password prompt as well.
    send(crlf);

    switch (stage) {
    case Stage::User:
        userName = line.text;
        if (options.stopAt == StopStage::User)
            return stopAnswering(StopStage::User);
        stage = Stage::Password;
        sendPrompt(passwordPrompt);
        return;
    case Stage::Password:
        if (options.stopAt == StopStage::Password)
            return stopAnswering(StopStage::Password);
        if (!options.refuseLogins && userName == acceptedUser && line.text == options.password) {
            loggedIn = true;
            stage = Stage::Command;
            say(QStringLiteral("Connection %1: logged in as %2")
                    .arg(number)
                    .arg(QString::fromLatin1(printable(userName))));
            sendCommandPrompt(crlf);
            return;
        }
        ++failedLogins;
        say(QStringLiteral("Connection %1: login refused for user '%2' (%3 of %4)")
                .arg(number)
                .arg(QString::fromLatin1(printable(userName)))
                .arg(failedLogins)
                .arg(loginTries));
        sendText(loginRefused + crlf);
        if (failedLogins >= loginTries) {
            closeByModem("login refused " + QByteArray::number(loginTries) + " times");
            return;
        }
        stage = Stage::User;
        sendText(crlf);
        sendPrompt(userPrompt);
        return;
    case Stage::Command: {
        ++commandLines;
        const StopStage stops[] = {StopStage::Command1, StopStage::Command2, StopStage::Command3};
        if (commandLines <= 3 && options.stopAt == stops[commandLines - 1])
            return stopAnswering(options.stopAt);
        if (line.overlong) {
            sendCommandPrompt("Error: line too long (at most "
                              + QByteArray::number(TelnetLineReader::maxLineBytes)
                              + " characters)\r\n");
            return;
        }
        const ModemCli::Reply reply = cli.run(line.text);
        if (reply.closesConnection) {
            sendText(reply.text);
            closeByModem("exit command");
            return;
        }
        sendCommandPrompt(reply.text);
        return;
    }
    }
}

void DialogueConnection::stopAnswering(StopStage stopStage)
{
    silent = true;
    recorder.write(JsonObject()
                       .add("event", "stopped-answering")
                       .add("connection", number)
                       .add("stage", stopStageName(stopStage)));
    say(QStringLiteral("Connection %1: no longer answering, at stage %2 (--stop-at)")
            .arg(number)
            .arg(QString::fromLatin1(stopStageName(stopStage))));
}

bool DialogueConnection::echoing() const
{
    return !silent && !closing() && (stage == Stage::User || stage == Stage::Command);
}

void DialogueConnection::send(const QByteArray &bytes)
{
    if (over() || closing() || bytes.isEmpty())
        return;
    if (options.chunkSize == 0) {
        socket->write(bytes);
        return;
    }
    outQueue += bytes;
    if (!pieceTimer.isActive())
        sendNextPiece();
}

void DialogueConnection::sendText(const QByteArray &text)
{
    // A 0xFF in text is the telnet escape IAC IAC.
    QByteArray escaped = text;
    send(escaped.replace("\xff", "\xff\xff"));
}

void DialogueConnection::sendPrompt(const QByteArray &prompt)
{
    send(options.noise);
    sendText(prompt);
}

void DialogueConnection::sendCommandPrompt(const QByteArray &before)
{
    sendText(before);
    ++commandPrompts;
    sendPrompt(commandPrompt);
    if (options.closeAfterPrompts > 0 && commandPrompts == options.closeAfterPrompts)
        closeByModem("close-after-prompts " + QByteArray::number(commandPrompts));
}

void DialogueConnection::sendNextPiece()
{
    if (over())
        return;
    const int size = qMin(options.chunkSize, int(outQueue.size()));
    socket->write(outQueue.constData(), size);
    outQueue.remove(0, size);
    if (!outQueue.isEmpty())
        pieceTimer.start(options.chunkDelayMs);
    else if (closing())
        socket->disconnectFromHost();
}
