#ifndef DIALOGUETEXTS_H
#define DIALOGUETEXTS_H

#include "acsconfig.h"

#include <QByteArray>
#include <QString>

// What the modem and the customer see of a dialogue, spelled out once for
// every test: the prompts, the lines the tool must send, and its reports.

inline const QByteArray userPrompt = "Username : ";
inline const QByteArray passwordPrompt = "Password : ";
inline const QByteArray commandPrompt = "{Administrator}=>";
inline const QByteArray refusalMarker = "Invalid username/password";

inline const QByteArray localCommand = ":cwmp config state=enabled mode=full "
                                       "periodicInform=enabled periodicInfInt=86400 "
                                       "maxEnvelopes=1 \r\n";
inline const QByteArray serverCommand
    = ":cwmp server config url=http://" KELTO_ACS_ADDRESS ":7777/\r\n";
inline const QByteArray saveCommand = "saveall\r\n";

inline const QString successLog = QStringLiteral("Connexion au modem...\n"
                                                 "Authentification...\n"
                                                 "Application de la configuration locale...\n"
                                                 "Application de la configuration serveur...\n"
                                                 "Sauvegarde du paramètrage...\n"
                                                 "\n"
                                                 "Votre modem a été correctement configuré !");

inline const QString advice
    = QStringLiteral("\n\nVeuillez vérifier que l'IP du modem est correcte.");
inline const QString refusalReport
    = QStringLiteral("Le nom d'utilisateur ou le mot de passe est incorrect.");
inline const QString closedReport
    = QStringLiteral("The remote host closed the connection") + advice;

#endif // DIALOGUETEXTS_H
