#include "connection.h"

#include <QTcpSocket>

#include <cstdio>

namespace {

// Past this much unsent output the modem stops reading, so a client that
// sends without reading what comes back cannot make it hold ever more.
const qint64 readPauseLevel = 1024 * 1024;
// How long a closing connection may go without delivering anything.
const int closeGuardMs = 10000;

} // namespace

Connection::Connection(int number, QTcpSocket *socket, const ModemOptions &options,
                       Recorder &recorder, QObject *parent)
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

    connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &Connection::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &Connection::onErrorOccurred);
    connect(&closeGuard, &QTimer::timeout, socket, &QTcpSocket::abort);
}

void Connection::start()
{
    recorder.write(
        JsonObject().add("event", "connected").add("connection", number).add("peer", peer));
    say(QStringLiteral("Connection %1 opened from %2").arg(number).arg(QString::fromLatin1(peer)));
    greet();
}

void Connection::shutDown()
{
    end("modem shut down", {});
    socket->abort();
}

void Connection::say(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

void Connection::onReadyRead()
{
    readInput();
}

void Connection::onBytesWritten()
{
    if (closeGuard.isActive())
        closeGuard.start();
    outputWritten();
    if (readingPaused && pendingOutput() < readPauseLevel / 4) {
        readingPaused = false;
        readInput();
    }
}

void Connection::onErrorOccurred(QAbstractSocket::SocketError error)
{
    if (!hadError) {
        hadError = true;
        lastError = error;
    }
}

void Connection::onDisconnected()
{
    if (isClosing)
        end("closed by modem", closeWhy);
    else if (hadError && lastError != QAbstractSocket::RemoteHostClosedError)
        end("connection lost", socket->errorString().toLatin1());
    else
        end("closed by client", {});
}

void Connection::readInput()
{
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

void Connection::handleEvents()
{
    TelnetLineReader::Event event;
    while (reader.next(&event)) {
        if (event.kind == TelnetLineReader::Event::Piece)
            recordLine(event.raw, "overlong");
        else if (event.kind == TelnetLineReader::Event::Line)
            recordLine(event.raw, event.overlong ? "overlong" : nullptr);
        handleEvent(event);
    }
}

qint64 Connection::pendingOutput() const
{
    return socket->bytesToWrite() + heldOutput();
}

void Connection::closeByModem(const QByteArray &why)
{
    if (isClosing || isOver)
        return;
    isClosing = true;
    closeWhy = why;
    closeGuard.start();
    if (heldOutput() > 0)
        return;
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

void Connection::recordLine(const QByteArray &raw, const char *flag)
{
    JsonObject record;
    record.add("event", "received").add("connection", number).add("bytes", raw);
    if (flag)
        record.add(flag, true);
    recorder.write(record);
}

void Connection::end(const QByteArray &reason, const QByteArray &detail)
{
    if (isOver)
        return;
    isOver = true;
    pieceTimer.stop();
    closeGuard.stop();

    // What the client sent before the end still counts, and is recorded. A
    // socket that failed has been closed by Qt, its unread bytes with it.
    if (socket->isReadable())
        reader.append(socket->readAll());
    handleEvents();
    const QByteArray unfinished = reader.takeUnfinished();
    if (!unfinished.isEmpty())
        recordLine(unfinished, "partial");

    const Outcome left = outcome();
    JsonObject record;
    record.add("event", "session-end").add("connection", number).add("reason", reason);
    if (!detail.isEmpty())
        record.add("detail", detail);
    record.add("loggedIn", left.loggedIn)
        .add("failedLogins", left.failedLogins)
        .add("settings", left.modem->settingsJson())
        .add("saved", left.modem->saved());
    recorder.write(record);

    const QString why = QString::fromLatin1(detail.isEmpty() ? reason : reason + ": " + detail);
    say(QStringLiteral("Connection %1 ended (%2). Modem settings after it: %3, saved: %4")
            .arg(number)
            .arg(why, left.modem->settingsSummary(),
                 left.modem->saved() ? QStringLiteral("yes") : QStringLiteral("no")));
    emit ended();
}
