#ifndef STANDIN_DIALOGUECONNECTION_H
#define STANDIN_DIALOGUECONNECTION_H

#include "connection.h"

// The modem's dialogue on one connection, from the greeting to the end:
// login, command line, and the faults asked for on the way (--stop-at,
// --refuse-logins, --close-after-prompts, --chunk-size, --noise).
class DialogueConnection : public Connection
{
    Q_OBJECT

public:
    DialogueConnection(int number, QTcpSocket *socket, const ModemOptions &options,
                       Recorder &recorder, QObject *parent = nullptr);

private:
    enum class Stage { User, Password, Command };

    void greet() override;
    void handleEvent(const TelnetLineReader::Event &event) override;
    qint64 heldOutput() const override { return outQueue.size(); }
    Outcome outcome() const override { return {loggedIn, failedLogins, &cli}; }

    void handleLine(const TelnetLineReader::Event &line);
    void stopAnswering(StopStage stage);

    bool echoing() const;
    void send(const QByteArray &bytes);
    void sendText(const QByteArray &text);
    void sendPrompt(const QByteArray &prompt);
    void sendCommandPrompt(const QByteArray &before);
    void sendNextPiece();

    ModemCli cli;
    Stage stage = Stage::User;
    QByteArray userName;
    int failedLogins = 0;
    bool loggedIn = false;
    int commandLines = 0;
    int commandPrompts = 0;
    bool silent = false; // --stop-at reached: nothing more is sent

    // Output held back to be sent in pieces (--chunk-size).
    QByteArray outQueue;
};

#endif // STANDIN_DIALOGUECONNECTION_H
