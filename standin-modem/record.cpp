/*
 * Builds JSON objects as text and writes them out one per line. The add() overloads turn their
 * value into JSON and pass it to addRaw(), which places the commas. Recorder writes to stdout
 * until open() succeeds with a file name, and from then on owns that file.
 */
#include "record.h"

#include <QFile>

#include <cerrno>
#include <cstring>

QByteArray jsonString(const QByteArray &bytes)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray json;
    json.reserve(bytes.size() + 2);
    json += '"';
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up are negative and would give a wrong index into
        // hex.
        const auto byte = uchar(c);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += c;
        } else if (byte == '\r') {
            json += "\\r";
        } else if (byte == '\n') {
            json += "\\n";
        } else if (byte < 0x20 || byte >= 0x7f) {
            json += "\\u00";
            json += hex[byte >> 4];
            json += hex[byte & 0xf];
        } else {
            json += c;
        }
    }
    json += '"';
    return json;
}

JsonObject &JsonObject::addRaw(const char *key, const QByteArray &json)
{
    // Keys are not checked for duplicates; the caller keeps them distinct.
    if (!members.isEmpty())
        members += ',';
    members += jsonString(key) + ':' + json;
    return *this;
}

JsonObject &JsonObject::add(const char *key, const QByteArray &bytes)
{
    return addRaw(key, jsonString(bytes));
}

JsonObject &JsonObject::add(const char *key, qint64 number)
{
    return addRaw(key, QByteArray::number(number));
}

JsonObject &JsonObject::add(const char *key, bool value)
{
    return addRaw(key, value ? "true" : "false");
}

JsonObject &JsonObject::add(const char *key, const JsonObject &object)
{
    return addRaw(key, object.text());
}

Recorder::~Recorder()
{
    if (ownsFile)
        std::fclose(out);
}

// On failure out still points to stdout.
bool Recorder::open(const QString &fileName, QString *error)
{
    if (fileName.isEmpty())
        return true;
    std::FILE *file = std::fopen(QFile::encodeName(fileName).constData(), "w");
    if (!file) {
        *error = QStringLiteral("cannot write the record to %1: %2")
                     .arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    out = file;
    ownsFile = true;
    return true;
}

void Recorder::write(const JsonObject &record)
{
    const QByteArray line = record.text() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    std::fflush(out);
}
