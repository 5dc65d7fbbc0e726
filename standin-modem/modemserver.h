#ifndef STANDIN_MODEMSERVER_H
#define STANDIN_MODEMSERVER_H

#include "options.h"
#include "record.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class Connection;

// The modem's telnet service: accepts connections, numbers them from 1, and
// serves each on its own: a dialogue, or a flood (--flood).
class ModemServer : public QObject
{
    Q_OBJECT

public:
    ModemServer(const ModemOptions &options, Recorder &recorder, QObject *parent = nullptr);

    bool listen(QString *error);
    QHostAddress address() const { return server.serverAddress(); }
    quint16 port() const { return server.serverPort(); }
    // Ends every open connection, recording its final state.
    void shutDown();

signals:
    // --max-connections connections have been served.
    void allServed();

private:
    void onNewConnection();
    void onConnectionEnded();

    const ModemOptions &options;
    Recorder &recorder;
    QTcpServer server;
    QList<QPointer<Connection>> connections;
    int accepted = 0;
    int ended = 0;
};

#endif // STANDIN_MODEMSERVER_H
