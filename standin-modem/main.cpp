#include "modemserver.h"
#include "options.h"
#include "record.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM arrive through this pair, so that the modem ends its
// connections from the event loop, where recording them is safe.
int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("standin-modem"));
    QCoreApplication::setApplicationVersion(QStringLiteral(STANDIN_MODEM_VERSION));
    const ModemOptions options = parseCommandLine(QCoreApplication::arguments());

    // A reader of the record that goes away must not kill the modem.
    std::signal(SIGPIPE, SIG_IGN);

    Recorder recorder;
    QString error;
    if (!recorder.open(options.recordFile, &error)) {
        std::fprintf(stderr, "standin-modem: %s\n", qPrintable(error));
        return 1;
    }

    ModemServer server(options, recorder);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("standin-modem: socketpair");
        return 1;
    }
    QSocketNotifier stopNotifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[1], &byte, 1);
        std::fprintf(stderr, "Stopping the modem.\n");
        server.shutDown();
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QObject::connect(&server, &ModemServer::allServed, &app, [] { QCoreApplication::exit(0); });

    if (!server.listen(&error)) {
        std::fprintf(stderr, "standin-modem: %s\n", qPrintable(error));
        return 1;
    }
    // Always on stdout, whatever --record says: whoever started the modem reads the port here.
    const QByteArray listening = JsonObject()
                                     .add("event", "listening")
                                     .add("address", server.address().toString().toLatin1())
                                     .add("port", int(server.port()))
                                     .text();
    std::printf("%s\n", listening.constData());
    std::fflush(stdout);
    std::fprintf(stderr, "Modem listening on %s port %d\n", qPrintable(server.address().toString()),
                 int(server.port()));

    return app.exec();
}
