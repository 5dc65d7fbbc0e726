#include "floodconnection.h"

#include <QTcpSocket>

#include <algorithm>

namespace {

// Above this the flood waits for the socket to catch up.
const qint64 highWater = 4 * 1024 * 1024;

const int lineChars = 78;
const int lineBytes = lineChars + 2;
const int period = 95 * lineBytes; // 95 printable characters, rotating per line

// The flood's text, one period longer than the largest write, so that a
// write can start anywhere in the period without building anything more.
const QByteArray &floodText()
{
    static const QByteArray text = [] {
        QByteArray bytes;
        const int periods = 36;
        bytes.reserve(periods * period);
        for (int line = 0; line < periods * 95; ++line) {
            for (int column = 0; column < lineChars; ++column)
                bytes += char(' ' + (line + column) % 95);
            bytes += "\r\n";
        }
        return bytes;
    }();
    return text;
}

} // namespace

FloodConnection::FloodConnection(int number, QTcpSocket *socket, const ModemOptions &options,
                                 Recorder &recorder, QObject *parent)
    : Connection(number, socket, options, recorder, parent)
{
    connect(&pieceTimer, &QTimer::timeout, this, &FloodConnection::pump);
}

void FloodConnection::greet()
{
    left = options.floodBytes;
    pump();
}

void FloodConnection::pump()
{
    if (over() || closing())
        return;
    const QByteArray &text = floodText();
    const qint64 largestWrite = text.size() - period;
    if (options.chunkSize > 0) {
        if (pieceTimer.isActive())
            return;
        const qint64 size = std::min({qint64(options.chunkSize), left, largestWrite});
        socket->write(text.constData() + sent % period, size);
        sent += size;
        left -= size;
        if (left > 0) {
            pieceTimer.start(options.chunkDelayMs);
            return;
        }
    } else {
        while (left > 0 && socket->bytesToWrite() < highWater) {
            const qint64 size = qMin(left, largestWrite);
            socket->write(text.constData() + sent % period, size);
            sent += size;
            left -= size;
        }
    }
    if (left == 0)
        closeByModem("flood of " + QByteArray::number(sent) + " bytes sent");
}
