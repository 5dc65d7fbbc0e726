#ifndef STANDIN_SESSION_H
#define STANDIN_SESSION_H

#include "modemcli.h"
#include "options.h"
#include "record.h"
#include "telnetlinereader.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One telnet connection to the modem, from the greeting to the end of the
// session: login, command line, the fault behaviours asked for, and the
// records of everything received.
class Session : public QObject
{
    Q_OBJECT

public:
    Session(int number, QTcpSocket *socket, const ModemOptions &options, Recorder &recorder,
            QObject *parent = nullptr);

    void start();
    // The modem is going away: record the session's final state now.
    void shutDown();

signals:
    void ended();

private:
    enum class Stage { User, Password, Command, Flood };

    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onErrorOccurred(QAbstractSocket::SocketError error);

    void readInput();
    void handleEvents();
    void handleLine(const TelnetLineReader::Event &line);
    void handleLogin();
    void stopAnswering(StopStage stage);

    bool echoing() const;
    void send(const QByteArray &bytes);
    void sendText(const QByteArray &text);
    void sendPrompt(const QByteArray &prompt);
    void sendCommandPrompt(const QByteArray &before);
    void sendNextPiece();
    qint64 pendingOutput() const;
    void pumpFlood();
    void closeByModem(const QByteArray &why);
    void end(const QByteArray &reason, const QByteArray &detail);
    void recordLine(const QByteArray &raw, const char *flag = nullptr);

    const int number;
    QTcpSocket *const socket;
    const ModemOptions &options;
    Recorder &recorder;
    QByteArray peer;

    TelnetLineReader reader;
    ModemCli cli;
    Stage stage = Stage::User;
    QByteArray userName;
    int failedLogins = 0;
    bool loggedIn = false;
    int commandLines = 0;
    int commandPrompts = 0;

    bool silent = false; // --stop-at reached: nothing more is sent
    bool readingPaused = false;
    bool inRead = false;
    bool closing = false;
    QByteArray closeWhy;
    bool isOver = false;
    QAbstractSocket::SocketError lastError = QAbstractSocket::UnknownSocketError;
    bool hadError = false;

    // Output held back to be sent in pieces (--chunk-size).
    QByteArray outQueue;
    QTimer pieceTimer;
    // A client that stops reading must not keep a closing session alive forever.
    QTimer closeGuard;

    qint64 floodLeft = 0;
    qint64 floodSent = 0;
};

#endif // STANDIN_SESSION_H
