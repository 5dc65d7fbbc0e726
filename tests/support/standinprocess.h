#ifndef STANDINPROCESS_H
#define STANDINPROCESS_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>

// The stand-in modem program (named by the STANDIN_MODEM environment
// variable), run for a test with its records read as they come.
class StandinProcess
{
public:
    ~StandinProcess();

    // Starts it listening on port 23 of the address, with these extra options.
    bool start(const QStringList &options = {},
               const QString &address = QStringLiteral("192.168.1.254"));
    // Every line the modem received on the connection (1 for the first),
    // byte for byte, joined.
    QByteArray received(int connection = 1);
    // The record of the connection's end, or an empty object while it lasts.
    QJsonObject sessionEnd(int connection = 1);
    int connectionCount();
    // Ends it as a person at the terminal would (SIGTERM) and returns what it
    // printed on its standard error.
    QByteArray stop();
    QString errorString() const { return error; }

private:
    QList<QJsonObject> records();

    QProcess process;
    QByteArray pending;
    QList<QJsonObject> seen;
    QString error;
};

#endif // STANDINPROCESS_H
