/*
 * Accepts TCP connections, wraps each socket in a flood or a dialogue connection, and counts the
 * accepted and the ended ones separately. The ended signal of a connection leads back here, where
 * it is dropped from the list and deleted. When a maximum is set, the first count stops the
 * listening and the second one announces that all are served.
 */
#include "modemserver.h"

#include "dialogueconnection.h"
#include "floodconnection.h"

#include <QTcpSocket>

ModemServer::ModemServer(const ModemOptions &options, Recorder &recorder, QObject *parent)
    : QObject(parent)
    , options(options)
    , recorder(recorder)
{
    connect(&server, &QTcpServer::newConnection, this, &ModemServer::onNewConnection);
}

bool ModemServer::listen(QString *error)
{
    if (server.listen(options.address, options.port))
        return true;
    *error = QStringLiteral("cannot listen on %1 port %2: %3")
                 .arg(options.address.toString())
                 .arg(options.port)
                 .arg(server.errorString());
    return false;
}

void ModemServer::onNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        ++accepted;
        Connection *connection = options.floodBytes >= 0
            ? static_cast<Connection *>(
                new FloodConnection(accepted, socket, options, recorder, this))
            : new DialogueConnection(accepted, socket, options, recorder, this);
        connections.append(connection);
        // Connected before start(), so that an end reported during start() is still counted.
        connect(connection, &Connection::ended, this, &ModemServer::onConnectionEnded);
        connection->start();
        if (options.maxConnections > 0 && accepted == options.maxConnections) {
            // The modem serves that many connections and no more.
            server.close();
            break;
        }
    }
}

void ModemServer::onConnectionEnded()
{
    auto *connection = qobject_cast<Connection *>(sender());
    connections.removeAll(connection);
    // The connection is still inside its own signal here, so it cannot be deleted directly.
    connection->deleteLater();
    ++ended;
    if (options.maxConnections > 0 && ended == options.maxConnections)
        emit allServed();
}

void ModemServer::shutDown()
{
    server.close();
    // A copy, because a connection that ends in this loop makes onConnectionEnded() change the
    // list.
    const QList<QPointer<Connection>> open = connections;
    for (const QPointer<Connection> &connection : open) {
        if (connection)
            connection->shutDown();
    }
}
