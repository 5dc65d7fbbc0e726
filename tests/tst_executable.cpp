// The built program itself, on a real display: it starts, shows its window,
// and a click on "Fermer" ends it with exit code 0.
#include "toolprocess.h"

#include <QtTest>

class ExecutableTest : public QObject
{
    Q_OBJECT

private slots:
    void closeButtonEndsTheProgramWithExitCodeZero();
};

void ExecutableTest::closeButtonEndsTheProgramWithExitCodeZero()
{
    ToolProcess tool;
    QVERIFY2(tool.start(), qPrintable(tool.errorString()));
    QVERIFY2(tool.clickButton(QStringLiteral("Fermer")), qPrintable(tool.errorString()));
    QCOMPARE(tool.waitForExit(), 0);
    QCOMPARE(tool.standardError(), QByteArray());
}

QTEST_MAIN(ExecutableTest)
#include "tst_executable.moc"
