/*
 * Turns the program's arguments into a ModemOptions, or ends the process when they cannot be used.
 * parseCommandLine() drives it: it declares the options, lets QCommandLineParser split the
 * arguments, then converts and range-checks the values one after another. The helpers for numbers
 * and byte counts do not return on a bad value, so the code after them can rely on what it got.
 * Limits and faults that are not given keep their defaults from ModemOptions, which mean "off".
 */
#include "options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

const int usageExitCode = 2;

// Exits instead of returning, and [[noreturn]] tells the compiler so. Callers depend on it: they
// go on after the check as if the value were valid.
[[noreturn]] void usageError(const QString &message)
{
    std::fprintf(stderr, "standin-modem: %s\nTry 'standin-modem --help'.\n", qPrintable(message));
    std::exit(usageExitCode);
}

// Both limits are themselves allowed: with 0 and 65535, "65535" passes and "65536" ends the
// process. Empty text, trailing letters and numbers too large for qint64 make toLongLong() clear
// ok and get the same message. Callers choose limits that fit the type they cast the result to.
qint64 parseCount(const QString &name, const QString &text, qint64 minimum, qint64 maximum)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum)
        usageError(QStringLiteral("--%1 wants a whole number from %2 to %3, not '%4'")
                       .arg(name)
                       .arg(minimum)
                       .arg(maximum)
                       .arg(text));
    return value;
}

// A byte count, optionally with a binary suffix: 64M is 64 MiB.
qint64 parseByteCount(const QString &name, const QString &text)
{
    qint64 unit = 1;
    QString digits = text;
    // back() must not be called on an empty string, so empty text gets a null QChar, matches no
    // suffix and is refused by the number check below.
    const QChar suffix = text.isEmpty() ? QChar() : text.back().toUpper();
    if (suffix == QLatin1Char('K') || suffix == QLatin1Char('M') || suffix == QLatin1Char('G')) {
        unit = suffix == QLatin1Char('K') ? 1024
            : suffix == QLatin1Char('M')  ? 1024 * 1024
                                          : 1024 * 1024 * 1024;
        digits.chop(1);
    }
    const qint64 maximum = qint64(1) << 40;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // Dividing the limit instead of multiplying the value keeps a huge number from overflowing.
    // For 64M the unit is 1048576, so up to 1048576 units are allowed, and 64 of them give
    // 67108864 bytes. Negative counts are refused because a negative floodBytes means no flood.
    if (!ok || value < 0 || value > maximum / unit)
        usageError(QStringLiteral("--%1 wants a byte count such as 1000000, 512K or 64M, not '%2'")
                       .arg(name, text));
    return value * unit;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// These names serve both ways: parseCommandLine() compares the --stop-at text with them, and they
// are written to the record when the modem falls silent. Changing one changes the command line and
// the record together.
QByteArray stopStageName(StopStage stage)
{
    switch (stage) {
    case StopStage::Never:
        break;
    case StopStage::Greeting:
        return "greeting";
    case StopStage::User:
        return "user";
    case StopStage::Password:
        return "password";
    case StopStage::Command1:
        return "command-1";
    case StopStage::Command2:
        return "command-2";
    case StopStage::Command3:
        return "command-3";
    }
    return "never";
}

// Walks the text once, copying plain bytes and replacing escapes: a\x0d\n becomes the three bytes
// 61 0D 0A. On failure, bytes keeps what was decoded before the bad escape, so the caller must
// look at the result first; on success, error is left alone.
bool decodeEscapes(const QByteArray &text, QByteArray *bytes, QString *error)
{
    bytes->clear();
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\') {
            bytes->append(c);
            continue;
        }
        if (++i == text.size()) {
            *error = QStringLiteral("a lone backslash ends the text");
            return false;
        }
        switch (text.at(i)) {
        case 'r':
            bytes->append('\r');
            break;
        case 'n':
            bytes->append('\n');
            break;
        case 't':
            bytes->append('\t');
            break;
        // Takes no further digits, so \012 is a zero byte followed by the characters 12.
        case '0':
            bytes->append('\0');
            break;
        case '\\':
            bytes->append('\\');
            break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // Takes at most two digits and looks one character ahead, so i stays on the last digit
            // and the outer loop moves past it. \x414 gives the byte 41 followed by the character
            // 4, and \x9z gives the byte 09 followed by z.
            while (digits < 2 && i + 1 < text.size() && hexDigit(text.at(i + 1)) >= 0) {
                value = value * 16 + hexDigit(text.at(++i));
                ++digits;
            }
            if (digits == 0) {
                *error = QStringLiteral("\\x needs one or two hexadecimal digits");
                return false;
            }
            bytes->append(char(value));
            break;
        }
        default:
            *error = QStringLiteral("unknown escape \\%1").arg(QLatin1Char(text.at(i)));
            return false;
        }
    }
    return true;
}

ModemOptions parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A stand-in for a Thomson DSL modem's telnet command line, for demonstrations\n"
        "and tests of the modem configuration tool. It greets each connection with\n"
        "telnet negotiation, a banner and \"Username : \", checks the login (user\n"
        "\"Administrator\", password as --password says), understands the CWMP\n"
        "commands, \"saveall\", \"help\" and \"exit\", and records every line it\n"
        "receives as JSON lines (stdout, or --record FILE). When a connection ends it\n"
        "records the modem's settings (a \"session-end\" record) and prints a summary\n"
        "on stderr.\n"
        "\n"
        "The first line on stdout is {\"event\":\"listening\",\"address\":...,\"port\":...}.\n"
        "Exit code: 0 after SIGINT, SIGTERM or --max-connections; 1 when it cannot\n"
        "listen or write the record; 2 for a bad command line."));
    parser.addHelpOption();
    parser.addVersionOption();

    // address, port and chunk-delay-ms carry a default value, so value() gives usable text even
    // when they are absent. The options that take a number but have no default are read only after
    // isSet().
    const QCommandLineOption addressOption(
        QStringLiteral("address"),
        QStringLiteral("Numeric IPv4 or IPv6 address to listen on (default 127.0.0.1)."),
        QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("TCP port to listen on; 0 picks a free one (default 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption passwordOption(
        QStringLiteral("password"), QStringLiteral("Password the modem accepts (default empty)."),
        QStringLiteral("TEXT"), QString());
    const QCommandLineOption recordOption(
        QStringLiteral("record"),
        QStringLiteral("Write the JSON records to FILE (replaced) instead of stdout."),
        QStringLiteral("FILE"));
    const QCommandLineOption refuseOption(
        QStringLiteral("refuse-logins"),
        QStringLiteral("Fault: refuse every login, even a correct one."));
    const QCommandLineOption closeAfterOption(
        QStringLiteral("close-after-prompts"),
        QStringLiteral("Fault: close the connection right after the N-th command prompt."),
        QStringLiteral("N"));
    const QCommandLineOption stopAtOption(
        QStringLiteral("stop-at"),
        QStringLiteral("Fault: stay connected but stop answering at STAGE: greeting (send "
                       "nothing), user (no password prompt), password (no answer to the "
                       "password), command-1, command-2 or command-3 (no answer to that "
                       "command line)."),
        QStringLiteral("STAGE"));
    const QCommandLineOption chunkSizeOption(
        QStringLiteral("chunk-size"),
        QStringLiteral("Fault: send everything in pieces of at most N bytes."),
        QStringLiteral("N"));
    const QCommandLineOption chunkDelayOption(
        QStringLiteral("chunk-delay-ms"),
        QStringLiteral("Pause between those pieces, in milliseconds (default 5)."),
        QStringLiteral("M"), QStringLiteral("5"));
    const QCommandLineOption floodOption(
        QStringLiteral("flood"),
        QStringLiteral("Fault: on connecting, send BYTES of printable text (CR LF every 78 "
                       "characters, never a prompt), then close. Suffixes K, M, G: KiB, MiB, GiB."),
        QStringLiteral("BYTES"));
    const QCommandLineOption noiseOption(
        QStringLiteral("noise"),
        QStringLiteral("Fault: send TEXT right before every prompt. C escapes \\r \\n \\t \\0 \\\\ "
                       "\\xHH give any byte."),
        QStringLiteral("TEXT"));
    const QCommandLineOption maxConnectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Accept N connections, exit with code 0 once they have all ended "
                       "(default: run until SIGINT or SIGTERM)."),
        QStringLiteral("N"));
    parser.addOptions({addressOption, portOption, passwordOption, recordOption, refuseOption,
                       closeAfterOption, stopAtOption, chunkSizeOption, chunkDelayOption,
                       floodOption, noiseOption, maxConnectionsOption});

    // parse() only reports errors, where process() would exit by itself with its own code; this
    // way a bad command line gets usageError() and its exit code. In return, --help and --version
    // have to be handled here.
    if (!parser.parse(arguments))
        usageError(parser.errorText());
    // showHelp() does not return, and neither does showVersion() below, so the remaining checks do
    // not run for them.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    ModemOptions options;
    const QString address = parser.value(addressOption);
    if (!options.address.setAddress(address))
        usageError(QStringLiteral("--address wants a numeric IP address, not '%1'").arg(address));
    options.port = quint16(parseCount(QStringLiteral("port"), parser.value(portOption), 0, 65535));
    // One byte per character, to match the bytes a client types; the noise text below is encoded
    // as UTF-8 instead.
    options.password = parser.value(passwordOption).toLatin1();
    options.recordFile = parser.value(recordOption);
    options.refuseLogins = parser.isSet(refuseOption);
    // The minimum is 1 because 0 already stands for "never" in ModemOptions; chunk-size and
    // max-connections follow the same rule.
    if (parser.isSet(closeAfterOption))
        options.closeAfterPrompts = int(parseCount(QStringLiteral("close-after-prompts"),
                                                   parser.value(closeAfterOption), 1, 1000000));
    if (parser.isSet(stopAtOption)) {
        const QByteArray name = parser.value(stopAtOption).toLatin1();
        // Never is left out of the list, so it stays in stopAt when no name matches, and
        // "--stop-at never" is refused like an unknown name.
        for (StopStage stage : {StopStage::Greeting, StopStage::User, StopStage::Password,
                                StopStage::Command1, StopStage::Command2, StopStage::Command3}) {
            if (name == stopStageName(stage))
                options.stopAt = stage;
        }
        if (options.stopAt == StopStage::Never)
            usageError(QStringLiteral("--stop-at wants greeting, user, password, command-1, "
                                      "command-2 or command-3, not '%1'")
                           .arg(QString::fromLatin1(name)));
    }
    if (parser.isSet(chunkSizeOption))
        options.chunkSize = int(
            parseCount(QStringLiteral("chunk-size"), parser.value(chunkSizeOption), 1, 1 << 24));
    options.chunkDelayMs = int(
        parseCount(QStringLiteral("chunk-delay-ms"), parser.value(chunkDelayOption), 0, 60000));
    // --flood 0 stores 0, which still selects a flood, as only negative values mean none.
    if (parser.isSet(floodOption))
        options.floodBytes = parseByteCount(QStringLiteral("flood"), parser.value(floodOption));
    if (parser.isSet(noiseOption)) {
        QString error;
        if (!decodeEscapes(parser.value(noiseOption).toUtf8(), &options.noise, &error))
            usageError(QStringLiteral("--noise: %1").arg(error));
    }
    if (parser.isSet(maxConnectionsOption))
        options.maxConnections = int(parseCount(QStringLiteral("max-connections"),
                                                parser.value(maxConnectionsOption), 1, 1000000));
    return options;
}
