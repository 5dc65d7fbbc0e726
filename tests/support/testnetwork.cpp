#include "testnetwork.h"

#include <QAbstractSocket>
#include <QTcpServer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

// An address is this host's when a socket can be bound to it (Qt for
// Windows is built without the list of network interfaces).
bool isLocalAddress(const QString &addr)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(addr), 0);
}

QByteArray missingTestNetwork(bool withSilentAddress)
{
    if (!isLocalAddress(QStringLiteral("192.168.1.254")))
        return "192.168.1.254 is not local: run inside the test network namespace "
               "(tests/support/netns-run.sh)";
    // The silent address sits behind 10.77.0.1, which the namespace gives
    // itself only when TEST_NETNS_SILENT_PEER=1.
    if (withSilentAddress && !isLocalAddress(QStringLiteral("10.77.0.1")))
        return "the silent address 10.77.0.2 is only set up inside the test network namespace "
               "with TEST_NETNS_SILENT_PEER=1";
    return {};
}

bool runningInCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

bool runningUnderMemcheck()
{
    return qEnvironmentVariableIntValue("KELTO_MEMCHECK") == 1;
}

void resetConnection(QAbstractSocket *socket)
{
    // Without lingering, closing sends a reset instead of an orderly end.
#ifdef Q_OS_WIN
    const linger noLinger {1, 0};
    ::setsockopt(SOCKET(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char *>(&noLinger), sizeof noLinger);
#else
    const linger noLinger {1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                 sizeof noLinger);
#endif
    socket->abort();
}
