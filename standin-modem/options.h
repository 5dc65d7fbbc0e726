#ifndef STANDIN_OPTIONS_H
#define STANDIN_OPTIONS_H

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// Where in the dialogue the modem falls silent (--stop-at).
enum class StopStage { Never, Greeting, User, Password, Command1, Command2, Command3 };

QByteArray stopStageName(StopStage stage);

// Everything the command line decides about the stand-in modem.
struct ModemOptions
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;
    // Compared with what the client types, byte for byte (ISO 8859-1, as the tool sends it).
    QByteArray password;
    QString recordFile;

    bool refuseLogins = false;
    int closeAfterPrompts = 0; // 0: never
    StopStage stopAt = StopStage::Never;
    int chunkSize = 0; // 0: every answer in one write
    int chunkDelayMs = 5;
    qint64 floodBytes = -1; // negative: no flood
    QByteArray noise;
    int maxConnections = 0; // 0: until SIGINT or SIGTERM
};

// Turns C escapes (\r \n \t \0 \\ \xHH) into bytes; false, with a reason, on a bad escape.
bool decodeEscapes(const QByteArray &text, QByteArray *bytes, QString *error);

// Parses the program's arguments. Prints --help or an error and exits the
// process itself, as command-line tools do.
ModemOptions parseCommandLine(const QStringList &arguments);

#endif // STANDIN_OPTIONS_H
