#ifndef STANDIN_MODEMCLI_H
#define STANDIN_MODEMCLI_H

#include "record.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The modem's command line once logged in: the CWMP client's settings and
// the commands that show, change and save them. One per connection.
class ModemCli
{
public:
    struct Reply
    {
        QByteArray text; // printed before the next prompt, lines ending in CR LF
        bool closesConnection = false; // "exit": the modem closes the connection
    };

    ModemCli();

    // Runs one line as typed (telnet commands already removed).
    Reply run(const QByteArray &line);

    // True once "saveall" has run and no setting changed after it.
    bool saved() const { return isSaved; }
    JsonObject settingsJson() const;
    // For the person watching: "CWMP enabled, mode full, ..." (no secrets in it).
    QString settingsSummary() const;

private:
    struct Parameter
    {
        QByteArray name;
        QList<QByteArray> choices; // empty: a number from minimum to maximum
        qint64 minimum = 0;
        qint64 maximum = 0;
        QByteArray value;
    };

    Reply cwmpConfig(const QList<QByteArray> &arguments);
    Reply cwmpServerConfig(const QList<QByteArray> &arguments);
    QByteArray checkValue(const Parameter &parameter, const QByteArray &value) const;
    QByteArray parameterValue(const char *name) const;

    QList<Parameter> parameters;
    QByteArray acsUrl;
    bool isSaved = false;
};

// What a client typed, safe to print back on its terminal or on stderr:
// control characters become '?', and past 80 characters it is cut, with "...".
QByteArray printable(const QByteArray &bytes);

#endif // STANDIN_MODEMCLI_H
