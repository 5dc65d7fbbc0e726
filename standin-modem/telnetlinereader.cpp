#include "telnetlinereader.h"

namespace {

const uchar iac = 255;
const uchar sb = 250;
const uchar se = 240;
const uchar will = 251;
const uchar dont = 254;

} // namespace

void TelnetLineReader::append(const QByteArray &bytes)
{
    if (position == input.size()) {
        input = bytes;
    } else {
        input.remove(0, position);
        input += bytes;
    }
    position = 0;
}

bool TelnetLineReader::endLine(Event *event)
{
    event->kind = Event::Line;
    event->raw = raw;
    event->text = text;
    event->overlong = overlong;
    startLine();
    return true;
}

bool TelnetLineReader::type(char c, Event *event)
{
    if (text.size() >= maxLineBytes) {
        overlong = true;
        return false;
    }
    text += c;
    event->kind = Event::Typed;
    event->byte = c;
    return true;
}

void TelnetLineReader::startLine()
{
    raw.clear();
    text.clear();
    overlong = false;
    state = State::Data;
}

bool TelnetLineReader::next(Event *event)
{
    while (position < input.size()) {
        const char c = input.at(position);
        const auto byte = uchar(c);
        if (state == State::AfterCr) {
            if (byte == '\n' || byte == '\0') {
                raw += c;
                ++position;
            }
            // Anything else ends the line here and starts the next one.
            return endLine(event);
        }
        if (raw.size() >= maxLineBytes) {
            // A client that never ends its line still gets every byte recorded,
            // without the modem holding more than one piece of it.
            event->kind = Event::Piece;
            event->raw = raw;
            raw.clear();
            overlong = true;
            return true;
        }
        raw += c;
        ++position;

        switch (state) {
        case State::AfterCr:
            break;
        case State::Data:
            if (byte == iac) {
                state = State::Command;
            } else if (byte == '\r') {
                state = State::AfterCr;
            } else if (byte == '\n') {
                return endLine(event);
            } else if (byte == 0x08 || byte == 0x7f) {
                if (!text.isEmpty()) {
                    text.chop(1);
                    event->kind = Event::Erase;
                    return true;
                }
            } else if (byte != '\0' && type(c, event)) {
                return true;
            }
            break;
        case State::Command:
            if (byte == iac) {
                state = State::Data;
                if (type(c, event))
                    return true;
            } else if (byte == sb) {
                state = State::Sub;
            } else if (byte >= will && byte <= dont) {
                state = State::Option;
            } else {
                // NOP, AYT, GA and the like, or a stray byte after IAC: nothing typed.
                state = State::Data;
            }
            break;
        case State::Option:
            state = State::Data;
            break;
        case State::Sub:
            if (byte == iac)
                state = State::SubCommand;
            break;
        case State::SubCommand:
            // IAC SE ends the subnegotiation; IAC IAC is a 0xFF inside it.
            state = byte == se ? State::Data : State::Sub;
            break;
        }
    }
    return false;
}

QByteArray TelnetLineReader::takeUnfinished()
{
    const QByteArray unfinished = raw;
    startLine();
    return unfinished;
}
