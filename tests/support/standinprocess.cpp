#include "standinprocess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTest>

StandinProcess::~StandinProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool StandinProcess::start(const QStringList &options, const QString &address)
{
    const QString program = qEnvironmentVariable("STANDIN_MODEM");
    if (program.isEmpty()) {
        error = QStringLiteral("STANDIN_MODEM is not set");
        return false;
    }
    process.start(program,
                  QStringList {QStringLiteral("--address"), address, QStringLiteral("--port"),
                               QStringLiteral("23")}
                      + options);
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        for (const QJsonObject &record : records()) {
            if (record.value(QLatin1String("event")) == QLatin1String("listening"))
                return true;
        }
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForReadyRead(100);
    }
    error = QStringLiteral("the stand-in modem did not start listening: ")
        + QString::fromLocal8Bit(process.readAllStandardError());
    return false;
}

QList<QJsonObject> StandinProcess::records()
{
    while (process.waitForReadyRead(0)) { }
    pending += process.readAllStandardOutput();
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        seen << QJsonDocument::fromJson(pending.left(end)).object();
        pending.remove(0, end + 1);
    }
    return seen;
}

QByteArray StandinProcess::received(int connection)
{
    QByteArray bytes;
    for (const QJsonObject &record : records()) {
        if (record.value(QLatin1String("event")) == QLatin1String("received")
            && record.value(QLatin1String("connection")).toInt() == connection)
            bytes += record.value(QLatin1String("bytes")).toString().toLatin1();
    }
    return bytes;
}

QJsonObject StandinProcess::sessionEnd(int connection)
{
    for (const QJsonObject &record : records()) {
        if (record.value(QLatin1String("event")) == QLatin1String("session-end")
            && record.value(QLatin1String("connection")).toInt() == connection)
            return record;
    }
    return {};
}

int StandinProcess::connectionCount()
{
    int count = 0;
    for (const QJsonObject &record : records())
        count += record.value(QLatin1String("event")) == QLatin1String("connected");
    return count;
}

QByteArray StandinProcess::stop()
{
    process.terminate();
    process.waitForFinished(5000);
    records();
    return process.readAllStandardError();
}
