#ifndef FLOORWINDOW_H
#define FLOORWINDOW_H

// The floor the toolkit sets for the tool's window: the same widgets, texts,
// layouts, settings and socket as the tool's window, built the same way, with
// no dialogue and no signal wired. Its texts are the ones the tests expect of
// the tool's window.

#include "dialoguetexts.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTextEdit>
#include <QVBoxLayout>

class FloorWindow : public QWidget
{
public:
    FloorWindow()
    {
        introLabel = new QLabel(introText);
        introLabel->setWordWrap(true);

        paramsGroup = new QGroupBox(groupTitle);
        paramsGroup->setCheckable(true);
        paramsGroup->setChecked(false);

        ipEdit = new QLineEdit(defaultModemAddress);
        userEdit = new QLineEdit(defaultUser);
        passwordEdit = new QLineEdit;
        passwordEdit->setEchoMode(QLineEdit::Password);

        goBtn = new QPushButton(goText);
        closeBtn = new QPushButton(closeText);

        logView = new QTextEdit;
        logView->setReadOnly(true);

        auto *paramsLayout = new QFormLayout;
        paramsLayout->addRow(ipLabel, ipEdit);
        paramsLayout->addRow(userLabel, userEdit);
        paramsLayout->addRow(passwordLabel, passwordEdit);
        paramsGroup->setLayout(paramsLayout);

        auto *buttonsLayout = new QVBoxLayout;
        buttonsLayout->addSpacing(10);
        buttonsLayout->addWidget(goBtn);
        buttonsLayout->addWidget(closeBtn);
        buttonsLayout->addStretch(0);

        auto *middleLayout = new QHBoxLayout;
        middleLayout->addWidget(paramsGroup);
        middleLayout->addLayout(buttonsLayout);

        auto *mainLayout = new QVBoxLayout;
        mainLayout->addWidget(introLabel);
        mainLayout->addSpacing(20);
        mainLayout->addLayout(middleLayout);
        mainLayout->addWidget(logView);
        setLayout(mainLayout);

        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setWindowFlags(Qt::MSWindowsFixedSizeDialogHint);

        tcpSocket = new QTcpSocket(this);
    }

    // The same size as the tool's window, so both paint the same area.
    QSize sizeHint() const override { return QSize(500, 300); }

    QLabel *introLabel;
    QGroupBox *paramsGroup;
    QLineEdit *ipEdit;
    QLineEdit *userEdit;
    QLineEdit *passwordEdit;
    QPushButton *goBtn;
    QPushButton *closeBtn;
    QTextEdit *logView;
    QTcpSocket *tcpSocket;
};

#endif // FLOORWINDOW_H
