#ifndef STANDIN_CONNECTION_H
#define STANDIN_CONNECTION_H

#include "modemcli.h"
#include "options.h"
#include "record.h"
#include "telnetlinereader.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One client's telnet connection, as the modem's side of it: what the client
// sends is cut into lines and recorded as it comes, the modem may close the
// connection, and its end is recorded (a "session-end" record) with the state
// the connection left the modem in. What the modem says is up to the kind of
// connection built on this one: a dialogue or a flood.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(int number, QTcpSocket *socket, const ModemOptions &options, Recorder &recorder,
               QObject *parent = nullptr);

    // Records the new connection and lets the modem speak first.
    void start();
    // The modem is going away: record the connection's final state now.
    void shutDown();

signals:
    void ended();

protected:
    // How the connection leaves the modem, for the record of its end.
    struct Outcome
    {
        bool loggedIn = false;
        int failedLogins = 0;
        const ModemCli *modem = nullptr;
    };

    // What the modem sends as the connection opens.
    virtual void greet() = 0;
    // One event of what the client sent (its lines are recorded already);
    // also called as the connection ends, for what the client sent before.
    virtual void handleEvent(const TelnetLineReader::Event &event) = 0;
    // The socket has taken some output: there is room for more.
    virtual void outputWritten() { }
    // Output held back to send later (--chunk-size).
    virtual qint64 heldOutput() const { return 0; }
    virtual Outcome outcome() const = 0;

    // Closes the connection once the output written so far has gone out; a
    // connection holding output back closes it itself after the last piece.
    void closeByModem(const QByteArray &why);
    bool closing() const { return isClosing; }
    bool over() const { return isOver; }
    // A line for the person watching the modem, on stderr.
    static void say(const QString &text);

    const int number;
    QTcpSocket *const socket;
    const ModemOptions &options;
    Recorder &recorder;
    // Paces output sent in pieces (--chunk-size).
    QTimer pieceTimer;

private:
    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onErrorOccurred(QAbstractSocket::SocketError error);

    void readInput();
    void handleEvents();
    qint64 pendingOutput() const;
    void end(const QByteArray &reason, const QByteArray &detail);
    void recordLine(const QByteArray &raw, const char *flag = nullptr);

    QByteArray peer;
    TelnetLineReader reader;

    bool readingPaused = false;
    bool inRead = false;
    bool isClosing = false;
    QByteArray closeWhy;
    bool isOver = false;
    QAbstractSocket::SocketError lastError = QAbstractSocket::UnknownSocketError;
    bool hadError = false;
    // A client that stops reading must not keep a closing connection alive forever.
    QTimer closeGuard;
};

#endif // STANDIN_CONNECTION_H
