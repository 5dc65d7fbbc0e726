#ifndef STANDIN_RECORD_H
#define STANDIN_RECORD_H

#include <QByteArray>
#include <QString>

#include <cstdio>

// Bytes as a JSON string in which each byte is the code point of the same
// value, so a reader gets the bytes back by taking the string as Latin-1.
QByteArray jsonString(const QByteArray &bytes);

// One JSON object, written member by member in a fixed order.
class JsonObject
{
public:
    JsonObject &add(const char *key, const QByteArray &bytes);
    JsonObject &add(const char *key, const char *text) { return add(key, QByteArray(text)); }
    JsonObject &add(const char *key, qint64 number);
    JsonObject &add(const char *key, int number) { return add(key, qint64(number)); }
    JsonObject &add(const char *key, bool value);
    JsonObject &add(const char *key, const JsonObject &object);
    QByteArray text() const { return '{' + members + '}'; }

private:
    JsonObject &addRaw(const char *key, const QByteArray &json);
    QByteArray members;
};

// Where the JSON records go: stdout or a file, one line each, flushed at once
// so that whoever watches the modem sees every line as it happens.
class Recorder
{
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // An empty file name means stdout.
    bool open(const QString &fileName, QString *error);
    void write(const JsonObject &record);

private:
    std::FILE *out = stdout;
    bool ownsFile = false;
};

#endif // STANDIN_RECORD_H
