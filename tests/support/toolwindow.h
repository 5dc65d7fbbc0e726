#ifndef TOOLWINDOW_H
#define TOOLWINDOW_H

#include "mainwindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

// The tool's window as a user finds its parts: fields by their labels,
// buttons by their texts.
struct ToolWindow
{
    ToolWindow();

    // The log as plain text, one line per line shown.
    QString log() const { return logView->toPlainText(); }
    QLineEdit *fieldLabelled(const QString &label) const;
    QPushButton *buttonNamed(const QString &text) const;
    bool showsWaitCursor() const;
    // Where the group's check box is drawn, in the group's own coordinates.
    QRect paramsCheckBox() const;

    MainWindow window;
    QLabel *introLabel;
    QGroupBox *paramsGroup;
    QLineEdit *ipEdit;
    QLineEdit *userEdit;
    QLineEdit *passwordEdit;
    QPushButton *goBtn;
    QPushButton *closeBtn;
    QTextEdit *logView;
};

#endif // TOOLWINDOW_H
