#ifndef STANDIN_FLOODCONNECTION_H
#define STANDIN_FLOODCONNECTION_H

#include "connection.h"

// A modem gone wrong (--flood): as the connection opens it sends that many
// bytes of printable text, in lines, never a prompt, then closes. What the
// client sends meanwhile is recorded and goes unanswered.
class FloodConnection : public Connection
{
    Q_OBJECT

public:
    FloodConnection(int number, QTcpSocket *socket, const ModemOptions &options, Recorder &recorder,
                    QObject *parent = nullptr);

private:
    void greet() override;
    void handleEvent(const TelnetLineReader::Event &) override { }
    void outputWritten() override { pump(); }
    // The flood comes before any login: the modem keeps its factory settings.
    Outcome outcome() const override { return {false, 0, &factorySettings}; }

    // Writes as much of the flood as the socket should hold now.
    void pump();

    const ModemCli factorySettings;
    qint64 left = 0;
    qint64 sent = 0;
};

#endif // STANDIN_FLOODCONNECTION_H
