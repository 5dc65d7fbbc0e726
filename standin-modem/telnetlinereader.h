#ifndef STANDIN_TELNETLINEREADER_H
#define STANDIN_TELNETLINEREADER_H

#include <QByteArray>

// Cuts what a telnet client sends into lines. A line ends with CR LF, CR NUL
// or a bare LF; a CR followed by anything else ends the line before that byte
// (so a lone CR is seen only once the next byte arrives). Telnet commands
// (IAC verb option, IAC SB ... IAC SE, other IAC commands) are kept in the
// line's raw bytes and left out of its text; IAC IAC is a typed 0xFF.
class TelnetLineReader
{
public:
    // Longer lines are handed over in pieces of this many raw bytes, and
    // their text stops growing at this length.
    static constexpr int maxLineBytes = 4096;

    struct Event
    {
        enum Kind {
            Typed, // one character added to the line's text: byte
            Erase, // backspace or DEL removed the text's last character
            Piece, // the line passed maxLineBytes: raw holds its bytes so far
            Line, // a line ended: raw (terminator included), text, overlong
        };
        Kind kind = Typed;
        char byte = 0;
        QByteArray raw;
        QByteArray text;
        bool overlong = false;
    };

    void append(const QByteArray &bytes);
    // Takes the next event from what has been appended; false once everything is used up.
    bool next(Event *event);
    // The raw bytes received since the last line ended (a line cut short by the
    // end of the connection); the reader starts afresh.
    QByteArray takeUnfinished();

private:
    enum class State { Data, AfterCr, Command, Option, Sub, SubCommand };

    bool endLine(Event *event);
    // Adds a typed character to the line's text, unless the text is full
    // (the line is then overlong); true when that makes an event.
    bool type(char c, Event *event);
    void startLine();

    QByteArray input;
    int position = 0;
    State state = State::Data;
    QByteArray raw;
    QByteArray text;
    bool overlong = false;
};

#endif // STANDIN_TELNETLINEREADER_H
