// The icon the built program's windows carry on X11, read the way a window
// manager or a task bar reads it: the _NET_WM_ICON property, through xprop.
// The main window and the "Erreur" box carry the same icon: the bitmaps built
// into the program at the sizes title bars and task bars draw (windowicon.h),
// whatever icon theme the desktop has.
#include "dialoguetexts.h"
#include "testnetwork.h"
#include "toolprocess.h"
#include "windowicon.h"

#include <QDir>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

std::optional<QByteArray> environmentVariable(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

using IconImages = QMap<int, QImage>; // by width

// The icon images of a window as xprop prints them: width, height, then
// width × height ARGB pixels, for each size in turn.
bool readWindowIcon(const QString &windowId, IconImages *images, QString *error)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), windowId, QStringLiteral("-len"),
                 QStringLiteral("16777216"), QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"),
                 QStringLiteral("32c"), QStringLiteral("_NET_WM_ICON")});
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0) {
        *error = QStringLiteral("xprop failed: ")
            + QString::fromLocal8Bit(xprop.readAllStandardError());
        return false;
    }
    const QByteArray output = xprop.readAllStandardOutput().trimmed();
    const qsizetype equals = output.indexOf(" = ");
    if (equals < 0) {
        *error = QStringLiteral("the window has no icon: ") + QString::fromLocal8Bit(output);
        return false;
    }
    const QList<QByteArray> numbers = output.mid(equals + 3).split(',');
    qsizetype at = 0;
    while (at + 2 <= numbers.size()) {
        const int width = numbers.at(at).trimmed().toInt();
        const int height = numbers.at(at + 1).trimmed().toInt();
        at += 2;
        if (width <= 0 || height <= 0 || at + qsizetype(width) * height > numbers.size()) {
            *error = QStringLiteral("malformed _NET_WM_ICON: ")
                + QString::fromLocal8Bit(output.left(200));
            return false;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, numbers.at(at++).trimmed().toUInt());
        }
        images->insert(width, image);
    }
    return true;
}

QString visibleWindow(const QStringList &searchArguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  QStringList {QStringLiteral("search"), QStringLiteral("--onlyvisible")}
                      + searchArguments);
    xdotool.waitForFinished(10000);
    return QString::fromLatin1(xdotool.readAllStandardOutput()).split('\n').value(0).trimmed();
}

} // namespace

class WindowIconTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bothWindowsCarryTheIcon_data();
    void bothWindowsCarryTheIcon();
    void cleanup();

private:
    // The desktop's data folders as the test found them; nullopt: unset.
    const std::pair<const char *, std::optional<QByteArray>> savedEnvironment[2] {
        {"XDG_DATA_DIRS", environmentVariable("XDG_DATA_DIRS")},
        {"XDG_DATA_HOME", environmentVariable("XDG_DATA_HOME")},
    };
};

void WindowIconTest::initTestCase()
{
    // The "Erreur" box is brought up by a refused connection to the modem's
    // default address, which only the test network makes safe to try.
    REQUIRE_TEST_NETWORK();
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        if (runningInCi())
            QFAIL("CI=true and xprop is not installed (Debian package x11-utils)");
        QSKIP("xprop is not installed (Debian package x11-utils)");
    }
    QVERIFY2(QDir(QString::fromLocal8Bit(qgetenv("KELTO_ICON_DIR"))).exists(),
             "KELTO_ICON_DIR names no folder");
}

void WindowIconTest::cleanup()
{
    // As they were, unset included, whether the row passed or not.
    for (const auto &[name, saved] : savedEnvironment) {
        if (saved)
            qputenv(name, *saved);
        else
            qunsetenv(name);
    }
}

void WindowIconTest::bothWindowsCarryTheIcon_data()
{
    QTest::addColumn<bool>("themeHasIcon");
    QTest::newRow("no icon theme has the tool's icon") << false;
    QTest::newRow("the icon theme has another icon under the tool's name") << true;
}

void WindowIconTest::bothWindowsCarryTheIcon()
{
    QFETCH(bool, themeHasIcon);

    // The desktop's data folders, and in them the icon theme, are only these.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));

    if (themeHasIcon) {
        // An icon no one could take for the built-in one, at every size the
        // windows carry: a plain colour.
        const QString theme = data.path() + QStringLiteral("/icons/hicolor");
        QByteArrayList folders;
        QByteArray sections;
        for (int size : windowIconSizes) {
            const QByteArray folder = QByteArray::number(size) + 'x' + QByteArray::number(size);
            QVERIFY(QDir().mkpath(theme + '/' + folder + QStringLiteral("/apps")));
            QImage plain(size, size, QImage::Format_ARGB32);
            plain.fill(QColor(200, 30, 40));
            QVERIFY(
                plain.save(theme + '/' + folder + QStringLiteral("/apps/kelto-modem-config.png")));
            folders << folder + "/apps";
            sections += "\n[" + folder + "/apps]\nSize=" + QByteArray::number(size)
                + "\nContext=Applications\nType=Fixed\n";
        }
        QFile indexFile(theme + QStringLiteral("/index.theme"));
        QVERIFY(indexFile.open(QIODevice::WriteOnly));
        indexFile.write("[Icon Theme]\nName=Hicolor\nDirectories=" + folders.join(',') + '\n'
                        + sections);
    }

    // The committed bitmaps, as the window system gets them: through a pixmap,
    // whose alpha is premultiplied, then back to plain ARGB.
    IconImages expected;
    const QDir icons(QString::fromLocal8Bit(qgetenv("KELTO_ICON_DIR")));
    for (int size : windowIconSizes) {
        const QString path
            = icons.filePath(QStringLiteral("%1x%1/kelto-modem-config.png").arg(size));
        const QImage bitmap(path);
        QVERIFY2(bitmap.size() == QSize(size, size), qPrintable(path));
        expected.insert(size,
                        bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                            .convertToFormat(QImage::Format_ARGB32));
    }

    ToolProcess tool;
    QVERIFY2(tool.start(), qPrintable(tool.errorString()));
    const QString mainWindow
        = visibleWindow({QStringLiteral("--classname"), QStringLiteral("kelto-modem-config")});
    QVERIFY2(!mainWindow.isEmpty(), "no visible window of the program");

    // Nothing listens on the modem's port here: the connection is refused.
    QVERIFY2(tool.clickButton(goText), qPrintable(tool.errorString()));
    QVERIFY2(tool.waitForBox(), qPrintable(tool.errorString()));
    const QString box = visibleWindow({QStringLiteral("--name"), '^' + boxTitle + '$'});
    QVERIFY2(!box.isEmpty(), "no visible window titled Erreur");
    QVERIFY(box != mainWindow);

    for (const auto &[name, id] :
         {std::pair {"main window", mainWindow}, {"\"Erreur\" box", box}}) {
        IconImages images;
        QString error;
        QVERIFY2(readWindowIcon(id, &images, &error),
                 qPrintable(QString::fromLatin1(name) + ": " + error));
        const auto sizesText = [](const IconImages &icon) {
            QStringList sizes;
            for (int size : icon.keys())
                sizes << QString::number(size);
            return sizes.join(QLatin1Char(' '));
        };
        QVERIFY2(images.keys() == expected.keys(),
                 qPrintable(
                     QStringLiteral("%1: icon sizes %2, expected %3")
                         .arg(QString::fromLatin1(name), sizesText(images), sizesText(expected))));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(images.value(it.key()) == it.value(),
                     qPrintable(QStringLiteral("%1: the %2-pixel icon is not the expected one")
                                    .arg(QString::fromLatin1(name))
                                    .arg(it.key())));
        }
    }

    QVERIFY2(tool.dismissBox(), qPrintable(tool.errorString()));
    QVERIFY2(tool.focusMainWindow(), qPrintable(tool.errorString()));
    QVERIFY2(tool.clickButton(closeText), qPrintable(tool.errorString()));
    QCOMPARE(tool.waitForExit(), 0);
    QCOMPARE(tool.standardError(), QByteArray());
}

QTEST_MAIN(WindowIconTest)
#include "tst_windowicon.moc"
