#include "modemserver.h"

#include "floodsession.h"
#include "session.h"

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
        Connection *session = options.floodBytes >= 0
            ? static_cast<Connection *>(new FloodSession(accepted, socket, options, recorder, this))
            : new Session(accepted, socket, options, recorder, this);
        sessions.append(session);
        connect(session, &Connection::ended, this, &ModemServer::onSessionEnded);
        session->start();
        if (options.maxConnections > 0 && accepted == options.maxConnections) {
            // The modem serves that many connections and no more.
            server.close();
            break;
        }
    }
}

void ModemServer::onSessionEnded()
{
    auto *session = qobject_cast<Connection *>(sender());
    sessions.removeAll(session);
    session->deleteLater();
    ++ended;
    if (options.maxConnections > 0 && ended == options.maxConnections)
        emit allServed();
}

void ModemServer::shutDown()
{
    server.close();
    const QList<QPointer<Connection>> open = sessions;
    for (const QPointer<Connection> &session : open) {
        if (session)
            session->shutDown();
    }
}
