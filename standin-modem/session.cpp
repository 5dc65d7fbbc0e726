/*
 * Plays the modem's side of one telnet connection, from the greeting to the final record. Bytes
 * from the socket pass through readInput() and the line reader to handleEvents(), which records
 * the lines and hands them to handleLine(), where stage decides what they mean. Answers go out
 * through send(), whole or in timed pieces, while a flood bypasses it and is fed by pumpFlood().
 * start() must follow construction, and the endings run through end(), which acts only once. The
 * flags silent, closing and isOver decide what is still answered, sent or read.
 */
#include "session.h"

#include <QTcpSocket>

#include <algorithm>
#include <cstdio>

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

const QByteArray userPrompt = QByteArrayLiteral("Username : ");
const QByteArray passwordPrompt = QByteArrayLiteral("Password : ");
const QByteArray loginRefused = QByteArrayLiteral("Invalid username/password");
const QByteArray crlf = QByteArrayLiteral("\r\n");
const int loginTries = 3;

// Past this much unsent output the modem stops reading, so a client that
// sends without reading what comes back cannot make it hold ever more.
const qint64 readPauseLevel = 1024 * 1024;
// Above this the flood waits for the socket to catch up.
const qint64 floodHighWater = 4 * 1024 * 1024;
// How long a closing connection may go without delivering anything.
const int closeGuardMs = 10000;

const int floodLineChars = 78;
const int floodLineBytes = floodLineChars + 2;
const int floodPeriod = 95 * floodLineBytes; // 95 printable characters, rotating per line

// The flood's text, one period longer than the largest write, so that a
// write can start anywhere in the period without building anything more.
const QByteArray &floodText()
{
    // Built on first use and then shared by the connections. 36 periods of 7600 bytes make 273600,
    // which leaves 266000 for the largest write even if it starts at the last byte of a period.
    static const QByteArray text = [] {
        QByteArray bytes;
        const int periods = 36;
        bytes.reserve(periods * floodPeriod);
        for (int line = 0; line < periods * 95; ++line) {
            for (int column = 0; column < floodLineChars; ++column)
                bytes += char(' ' + (line + column) % 95);
            bytes += "\r\n";
        }
        return bytes;
    }();
    return text;
}

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

// Keeps at most the first 64 bytes and turns those below 0x20, and 0x7f, into '?', so that a line
// break in a typed name does not split the message.
QString shown(const QByteArray &typed)
{
    QByteArray text = typed.left(64);
    for (char &c : text) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            c = '?';
    }
    return QString::fromLatin1(text);
}

} // namespace

Session::Session(int number, QTcpSocket *socket, const ModemOptions &options, Recorder &recorder,
                 QObject *parent)
    : QObject(parent)
    , number(number)
    , socket(socket)
    , options(options)
    , recorder(recorder)
{
    socket->setParent(this);
    // Qt would otherwise buffer without limit whatever a client sends.
    socket->setReadBufferSize(64 * 1024);
    peer = socket->peerAddress().toString().toLatin1() + ':'
        + QByteArray::number(socket->peerPort());

    pieceTimer.setSingleShot(true);
    closeGuard.setSingleShot(true);
    closeGuard.setInterval(closeGuardMs);

    connect(socket, &QTcpSocket::readyRead, this, &Session::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &Session::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &Session::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &Session::onErrorOccurred);
    // One timer serves both kinds of pacing. They cannot mix, because in the flood stage nothing
    // is put into outQueue.
    connect(&pieceTimer, &QTimer::timeout, this, [this] {
        if (stage == Stage::Flood)
            pumpFlood();
        else
            sendNextPiece();
    });
    // Ends a close that makes no progress: abort() drops the unsent data and leads to
    // onDisconnected().
    connect(&closeGuard, &QTimer::timeout, socket, &QTcpSocket::abort);
}

void Session::start()
{
    recorder.write(
        JsonObject().add("event", "connected").add("connection", number).add("peer", peer));
    say(QStringLiteral("Connection %1 opened from %2").arg(number).arg(QString::fromLatin1(peer)));

    if (options.floodBytes >= 0) {
        stage = Stage::Flood;
        floodLeft = options.floodBytes;
        pumpFlood();
        return;
    }
    if (options.stopAt == StopStage::Greeting) {
        stopAnswering(StopStage::Greeting);
        return;
    }
    // Through send() and not sendText(), since these 0xFF bytes start telnet commands and must not
    // be doubled.
    send(negotiation);
    sendText(banner);
    sendPrompt(userPrompt);
}

void Session::shutDown()
{
    // end() comes first so that the recorded reason is the shutdown; the onDisconnected() that
    // abort() sets off then finds isOver set and adds nothing.
    end("modem shut down", {});
    socket->abort();
}

void Session::onReadyRead()
{
    readInput();
}

void Session::onBytesWritten()
{
    // Restarting the running guard makes it measure the time without progress, not the length of
    // the whole close.
    if (closeGuard.isActive())
        closeGuard.start();
    if (stage == Stage::Flood)
        pumpFlood();
    // Resumes at 256 KiB, a quarter of the pause level, so that reading does not flip on and off
    // around 1 MiB. readInput() has to be called here because Qt does not repeat readyRead() for
    // bytes that are already waiting.
    if (readingPaused && pendingOutput() < readPauseLevel / 4) {
        readingPaused = false;
        readInput();
    }
}

void Session::onErrorOccurred(QAbstractSocket::SocketError error)
{
    if (!hadError) {
        hadError = true;
        lastError = error;
    }
}

void Session::onDisconnected()
{
    // closing is tested first, since the modem's own close can also come with a socket error. Qt
    // reports an orderly close by the client as RemoteHostClosedError, so that one is not a lost
    // connection.
    if (closing)
        end("closed by modem", closeWhy);
    else if (hadError && lastError != QAbstractSocket::RemoteHostClosedError)
        end("connection lost", socket->errorString().toLatin1());
    else
        end("closed by client", {});
}

void Session::readInput()
{
    // Keeps a nested call from taking later bytes before the earlier ones have been handled.
    if (inRead)
        return;
    inRead = true;
    while (!isOver) {
        if (pendingOutput() > readPauseLevel) {
            readingPaused = true;
            break;
        }
        const QByteArray data = socket->read(64 * 1024);
        if (data.isEmpty())
            break;
        reader.append(data);
        handleEvents();
    }
    inRead = false;
}

void Session::handleEvents()
{
    TelnetLineReader::Event event;
    while (reader.next(&event)) {
        switch (event.kind) {
        case TelnetLineReader::Event::Typed:
            // Control characters are not echoed here; Enter gets its CR LF in handleLine().
            if (echoing() && uchar(event.byte) >= 0x20 && uchar(event.byte) != 0x7f)
                sendText(QByteArray(1, event.byte));
            break;
        case TelnetLineReader::Event::Erase:
            if (echoing())
                send("\b \b");
            break;
        case TelnetLineReader::Event::Piece:
            recordLine(event.raw, "overlong");
            break;
        case TelnetLineReader::Event::Line:
            recordLine(event.raw, event.overlong ? "overlong" : nullptr);
            handleLine(event);
            break;
        }
    }
}

void Session::handleLine(const TelnetLineReader::Event &line)
{
    if (silent || closing || stage == Stage::Flood)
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
        if (!options.refuseLogins && userName == options.user && line.text == options.password) {
            loggedIn = true;
            stage = Stage::Command;
            say(QStringLiteral("Connection %1: logged in as %2").arg(number).arg(shown(userName)));
            sendCommandPrompt(crlf);
            return;
        }
        ++failedLogins;
        say(QStringLiteral("Connection %1: login refused for user '%2' (%3 of %4)")
                .arg(number)
                .arg(shown(userName))
                .arg(failedLogins)
                .arg(loginTries));
        sendText(loginRefused + crlf);
        // The first two refusals go back to the user name, not just to the password; the third
        // closes the connection.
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
        // The count is checked first because stops has three entries: the second line, with
        // commandLines at 2, is compared with stops[1], which is Command2. The line that triggers
        // the silence is not run, so it changes no setting.
        if (commandLines <= 3 && options.stopAt == stops[commandLines - 1])
            return stopAnswering(options.stopAt);
        if (line.overlong) {
            sendCommandPrompt("Error: line too long (at most "
                              + QByteArray::number(TelnetLineReader::maxLineBytes)
                              + " characters)\r\n");
            return;
        }
        const ModemCli::Reply reply = cli.run(line.text);
        if (reply.endSession) {
            sendText(reply.text);
            closeByModem("exit command");
            return;
        }
        sendCommandPrompt(reply.text);
        return;
    }
    case Stage::Flood:
        return;
    }
}

void Session::stopAnswering(StopStage stopStage)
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

bool Session::echoing() const
{
    return !silent && !closing && (stage == Stage::User || stage == Stage::Command);
}

// Without a chunk size the bytes go straight to the socket. Otherwise they queue up, and a piece
// leaves at once unless a pause is running; sendNextPiece() takes care of the rest.
void Session::send(const QByteArray &bytes)
{
    if (isOver || closing || bytes.isEmpty())
        return;
    if (options.chunkSize == 0) {
        socket->write(bytes);
        return;
    }
    outQueue += bytes;
    if (!pieceTimer.isActive())
        sendNextPiece();
}

void Session::sendText(const QByteArray &text)
{
    // A 0xFF in text is the telnet escape IAC IAC.
    QByteArray escaped = text;
    send(escaped.replace("\xff", "\xff\xff"));
}

void Session::sendPrompt(const QByteArray &prompt)
{
    // Noise is sent raw, so --noise can also inject telnet commands by means of \xff.
    send(options.noise);
    sendText(prompt);
}

void Session::sendCommandPrompt(const QByteArray &before)
{
    sendText(before);
    ++commandPrompts;
    sendPrompt(options.prompt);
    // Checked after the prompt has been handed to send(), because send() drops everything once
    // closing is set.
    if (options.closeAfterPrompts > 0 && commandPrompts == options.closeAfterPrompts)
        closeByModem("close-after-prompts " + QByteArray::number(commandPrompts));
}

void Session::sendNextPiece()
{
    if (isOver)
        return;
    // With a chunk size of 10 and 25 queued bytes this sends 10, 10 and 5, with chunkDelayMs
    // between them. Once the queue is empty, a close requested in the meantime is carried out.
    const int size = qMin(options.chunkSize, int(outQueue.size()));
    socket->write(outQueue.constData(), size);
    outQueue.remove(0, size);
    if (!outQueue.isEmpty())
        pieceTimer.start(options.chunkDelayMs);
    else if (closing)
        socket->disconnectFromHost();
}

qint64 Session::pendingOutput() const
{
    return socket->bytesToWrite() + outQueue.size();
}

void Session::pumpFlood()
{
    if (isOver || closing)
        return;
    const QByteArray &text = floodText();
    const qint64 largestWrite = text.size() - floodPeriod;
    if (options.chunkSize > 0) {
        // onBytesWritten() calls this too, and must not cut the pause between two pieces short.
        if (pieceTimer.isActive())
            return;
        const qint64 size = std::min({qint64(options.chunkSize), floodLeft, largestWrite});
        // Continues the text where the last write stopped: after 8000 bytes the offset is 8000 %
        // 7600 = 400.
        socket->write(text.constData() + floodSent % floodPeriod, size);
        floodSent += size;
        floodLeft -= size;
        if (floodLeft > 0) {
            pieceTimer.start(options.chunkDelayMs);
            return;
        }
    } else {
        // Fills the socket to about 4 MiB and stops; onBytesWritten() calls again as it drains, so
        // a large flood is not held in memory whole.
        while (floodLeft > 0 && socket->bytesToWrite() < floodHighWater) {
            const qint64 size = qMin(floodLeft, largestWrite);
            socket->write(text.constData() + floodSent % floodPeriod, size);
            floodSent += size;
            floodLeft -= size;
        }
    }
    if (floodLeft == 0)
        closeByModem("flood of " + QByteArray::number(floodSent) + " bytes sent");
}

void Session::closeByModem(const QByteArray &why)
{
    if (closing || isOver)
        return;
    // From here on send() drops new bytes, but those already in outQueue still go out.
    closing = true;
    closeWhy = why;
    closeGuard.start();
    if (!outQueue.isEmpty())
        return; // the last piece closes it
    // Not from inside the handling of the client's bytes: the rest of them is
    // still recorded, and disconnectFromHost() may report the end at once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isOver)
                socket->disconnectFromHost();
        },
        Qt::QueuedConnection);
}

void Session::recordLine(const QByteArray &raw, const char *flag)
{
    JsonObject record;
    record.add("event", "received").add("connection", number).add("bytes", raw);
    if (flag)
        record.add(flag, true);
    recorder.write(record);
}

void Session::end(const QByteArray &reason, const QByteArray &detail)
{
    if (isOver)
        return;
    // Set before the remaining input is handled: leftover lines still run and can change settings,
    // but send() drops the answers and a second end() returns at once.
    isOver = true;
    pieceTimer.stop();
    closeGuard.stop();

    // What the client sent before the end still counts, and is recorded. A
    // socket that failed has been closed by Qt, its unread bytes with it.
    if (socket->isReadable())
        reader.append(socket->readAll());
    handleEvents();
    // Input without a line end is recorded but not run.
    const QByteArray unfinished = reader.takeUnfinished();
    if (!unfinished.isEmpty())
        recordLine(unfinished, "partial");

    JsonObject record;
    record.add("event", "session-end").add("connection", number).add("reason", reason);
    if (!detail.isEmpty())
        record.add("detail", detail);
    record.add("loggedIn", loggedIn)
        .add("failedLogins", failedLogins)
        .add("settings", cli.settingsJson())
        .add("saved", cli.saved());
    recorder.write(record);

    const QString why = QString::fromLatin1(detail.isEmpty() ? reason : reason + ": " + detail);
    say(QStringLiteral("Connection %1 ended (%2). Modem settings after the session: %3, saved: %4")
            .arg(number)
            .arg(why, cli.settingsSummary(),
                 cli.saved() ? QStringLiteral("yes") : QStringLiteral("no")));
    // Comes last, when the record is written, since the receiver may dispose of the session in
    // response.
    emit ended();
}
