// Prints the texts of dialoguetexts.h that the accessibility check expects
// of the tool, as one JSON object, so that a test in another language spells
// none of them again.
#include "dialoguetexts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

int main()
{
    const QString refusedLogins
        = QStringList {connectingLog, loginLog, loginLog, loginLog}.join('\n');
    const QJsonObject texts {
        {"windowAccessibleName", windowAccessibleName},
        {"logAccessibleName", logAccessibleName},
        {"introText", introText},
        {"groupTitle", groupTitle},
        {"ipLabel", ipLabel},
        {"userLabel", userLabel},
        {"passwordLabel", passwordLabel},
        {"goText", goText},
        {"closeText", closeText},
        {"boxTitle", boxTitle},
        {"defaultModemAddress", defaultModemAddress},
        {"defaultUser", defaultUser},
        {"localLog", localLog},
        {"successLog", successLog},
        {"refusedReport", refusedReport},
        {"refusedConnectionLog", failedLog(connectingLog, refusedReport)},
        {"refusalReport", refusalReport},
        {"refusedLoginLog", failedLog(refusedLogins, refusalReport)},
    };
    const QByteArray json = QJsonDocument(texts).toJson();
    return std::fwrite(json.constData(), 1, size_t(json.size()), stdout) == size_t(json.size()) ? 0
                                                                                                : 1;
}
