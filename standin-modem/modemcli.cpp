#include "modemcli.h"

#include <QUrl>

#include <algorithm>

namespace {

const QByteArray crlf = QByteArrayLiteral("\r\n");

const char helpText[]
    = "Commands:\r\n"
      "  :cwmp config [state=enabled|disabled] [mode=full|readonly]\r\n"
      "               [periodicInform=enabled|disabled] [periodicInfInt=<seconds>]\r\n"
      "               [maxEnvelopes=<1..255>] [connectionRequest=enabled|disabled]\r\n"
      "                        Show or change the CWMP client settings\r\n"
      "  :cwmp server config [url=http(s)://<host>[:<port>][/<path>]]\r\n"
      "                        Show or change the auto-configuration server\r\n"
      "  saveall               Save the configuration\r\n"
      "  help                  Show this list\r\n"
      "  exit                  Close this session\r\n";

QByteArray error(const QByteArray &message)
{
    return "Error: " + message + crlf;
}

bool sameWord(const QByteArray &a, const char *b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray printable(const QByteArray &bytes)
{
    QByteArray shown = bytes.left(80);
    for (char &c : shown) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            c = '?';
    }
    return bytes.size() > 80 ? shown + "..." : shown;
}

ModemCli::ModemCli()
{
    // The factory settings: remote management off until someone turns it on.
    const QList<QByteArray> onOff = {"enabled", "disabled"};
    parameters = {
        {"state", onOff, 0, 0, "disabled"},
        {"mode", {"full", "readonly"}, 0, 0, "readonly"},
        {"periodicInform", onOff, 0, 0, "disabled"},
        {"periodicInfInt", {}, 1, 2147483647, "3600"},
        {"maxEnvelopes", {}, 1, 255, "2"},
        {"connectionRequest", onOff, 0, 0, "enabled"},
    };
}

ModemCli::Reply ModemCli::run(const QByteArray &line)
{
    QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() == 1 && words.first().isEmpty())
        return {};
    // Commands are reached from the root with a leading ':' or without it.
    QByteArray command = words.first();
    if (command.startsWith(':'))
        command.remove(0, 1);

    if (sameWord(command, "cwmp") && words.size() >= 2 && sameWord(words.at(1), "config"))
        return cwmpConfig(words.mid(2));
    if (sameWord(command, "cwmp") && words.size() >= 3 && sameWord(words.at(1), "server")
        && sameWord(words.at(2), "config"))
        return cwmpServerConfig(words.mid(3));
    if (sameWord(command, "cwmp") && (words.size() == 1 || sameWord(words.at(1), "server")))
        return {error("incomplete command, try ':cwmp config' or ':cwmp server config'")};
    if (sameWord(command, "saveall") && words.size() == 1) {
        isSaved = true;
        return {"Saving configuration... done.\r\n"};
    }
    if ((sameWord(command, "help") || command == "?") && words.size() == 1)
        return {helpText};
    if (sameWord(command, "exit") && words.size() == 1)
        return {{}, true};
    return {"Unknown command '" + printable(line.trimmed())
            + "'. Type 'help' for the list of commands.\r\n"};
}

QByteArray ModemCli::checkValue(const Parameter &parameter, const QByteArray &value) const
{
    if (!parameter.choices.isEmpty()) {
        for (const QByteArray &choice : parameter.choices) {
            if (sameWord(value, choice.constData()))
                return {};
        }
        return "invalid value '" + printable(value) + "' for " + parameter.name + " (expected "
            + parameter.choices.join(" or ") + ")";
    }
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    const bool digitsOnly = !value.isEmpty()
        && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!ok || !digitsOnly || number < parameter.minimum || number > parameter.maximum)
        return "invalid value '" + printable(value) + "' for " + parameter.name
            + " (expected a number from " + QByteArray::number(parameter.minimum) + " to "
            + QByteArray::number(parameter.maximum) + ")";
    return {};
}

ModemCli::Reply ModemCli::cwmpConfig(const QList<QByteArray> &arguments)
{
    if (arguments.isEmpty()) {
        QByteArray shown;
        for (const Parameter &parameter : std::as_const(parameters))
            shown += "  " + parameter.name.leftJustified(18) + ": " + parameter.value + crlf;
        return {shown};
    }
    // Checked as a whole first: a command with one bad value changes nothing.
    QList<QPair<int, QByteArray>> changes;
    for (const QByteArray &argument : arguments) {
        const int equals = argument.indexOf('=');
        if (equals <= 0)
            return {error("expected name=value, not '" + printable(argument) + "'")};
        const QByteArray name = argument.left(equals);
        const QByteArray value = argument.mid(equals + 1);
        int index = 0;
        while (index < parameters.size() && !sameWord(name, parameters.at(index).name))
            ++index;
        if (index == parameters.size())
            return {error("unknown parameter '" + printable(name) + "'")};
        const QByteArray problem = checkValue(parameters.at(index), value);
        if (!problem.isEmpty())
            return {error(problem)};
        changes.append({index, parameters.at(index).choices.isEmpty() ? value : value.toLower()});
    }
    for (const auto &change : std::as_const(changes))
        parameters[change.first].value = change.second;
    isSaved = false;
    return {};
}

ModemCli::Reply ModemCli::cwmpServerConfig(const QList<QByteArray> &arguments)
{
    if (arguments.isEmpty())
        return {"  url               : " + (acsUrl.isEmpty() ? QByteArray("(none)") : acsUrl)
                + crlf};
    QByteArray newUrl;
    for (const QByteArray &argument : arguments) {
        const int equals = argument.indexOf('=');
        if (equals <= 0)
            return {error("expected name=value, not '" + printable(argument) + "'")};
        if (!sameWord(argument.left(equals), "url"))
            return {error("unknown parameter '" + printable(argument.left(equals)) + "'")};
        newUrl = argument.mid(equals + 1);
        const QUrl url(QString::fromLatin1(newUrl), QUrl::StrictMode);
        const QString scheme = url.scheme();
        const bool looksRight = url.isValid()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            && newUrl.startsWith(scheme.toLatin1() + "://") && !url.host().isEmpty()
            && url.userInfo().isEmpty() && url.port() != 0;
        if (!looksRight)
            return {error("invalid URL '" + printable(newUrl)
                          + "' (expected http://<host>:<port>/<path> or https://...)")};
    }
    acsUrl = newUrl;
    isSaved = false;
    return {};
}

QByteArray ModemCli::parameterValue(const char *name) const
{
    for (const Parameter &parameter : parameters) {
        if (parameter.name == name)
            return parameter.value;
    }
    return {};
}

JsonObject ModemCli::settingsJson() const
{
    JsonObject json;
    for (const Parameter &parameter : parameters) {
        if (parameter.choices.isEmpty())
            json.add(parameter.name.constData(), parameter.value.toLongLong());
        else
            json.add(parameter.name.constData(), parameter.value);
    }
    json.add("url", acsUrl);
    return json;
}

QString ModemCli::settingsSummary() const
{
    const QString periodic = parameterValue("periodicInform") == "enabled"
        ? QStringLiteral("enabled every %1 s")
              .arg(QString::fromLatin1(parameterValue("periodicInfInt")))
        : QStringLiteral("disabled");
    return QStringLiteral("CWMP %1, mode %2, periodic inform %3, max envelopes %4, ACS URL %5")
        .arg(QString::fromLatin1(parameterValue("state")),
             QString::fromLatin1(parameterValue("mode")), periodic,
             QString::fromLatin1(parameterValue("maxEnvelopes")),
             acsUrl.isEmpty() ? QStringLiteral("(none)") : QString::fromLatin1(printable(acsUrl)));
}
