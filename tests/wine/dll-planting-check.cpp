// The check a release manager runs on Windows 10 and 11 before publishing:
// does a released program run any DLL dropped beside it?
//
//   dll-planting-check.exe PROGRAM.exe
//
// It copies the program into a new folder under the user's Downloads folder
// (where customers run it from), plants a DLL there under every name the
// program imports or delay-loads and every name Windows' own DLLs are known
// to load by name, starts the program, waits for its window, closes it, and
// prints which planted DLLs ran inside it. The planted DLL travels inside
// this program. Exit code 0 only if the program showed its window, ended, and
// no planted DLL ran; 1 if one ran; 2 if the check could not be made.
//
//   --expect-loaded NAME[,NAME...]  the program is a control that lacks the
//                                   protection: exit code 0 only if exactly
//                                   those planted DLLs ran (a check that sees
//                                   nothing there is blind)
//   --folder DIR                    plant in a new folder under DIR instead
//
// The folder is removed at the end. Under Wine, Wine is also told to prefer
// those files to its own DLLs for that program, as Windows does for a DLL
// that is not a Known DLL.
#include "planting.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace {

QTextStream out(stdout);

int cannotCheck(const QString &why)
{
    out << "CANNOT CHECK: " << why << Qt::endl;
    return 2;
}

// The planted DLL, built into this program as resource "PLANTED".
QByteArray plantedDll()
{
    HRSRC resource = FindResourceW(nullptr, L"PLANTED", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!resource)
        return {};
    const void *data = LockResource(LoadResource(nullptr, resource));
    return QByteArray(static_cast<const char *>(data), int(SizeofResource(nullptr, resource)));
}

QStringList sorted(QStringList names)
{
    for (QString &name : names)
        name = name.toLower();
    names.sort();
    return names;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    bool control = false;
    QStringList expected;
    while (arguments.size() > 1) {
        if (arguments.first() == QLatin1String("--expect-loaded")) {
            control = true;
            expected = sorted(arguments.at(1).split(u',', Qt::SkipEmptyParts));
        } else if (arguments.first() == QLatin1String("--folder")) {
            base = arguments.at(1);
        } else {
            break;
        }
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 1 || (control && expected.isEmpty())) {
        out << "usage: dll-planting-check [--expect-loaded NAME[,NAME...]] [--folder DIR] "
               "PROGRAM.exe"
            << Qt::endl;
        return 2;
    }
    const QFileInfo given(arguments.first());
    const ProgramFile program(given.absoluteFilePath());
    if (!program.isProgram())
        return cannotCheck(
            QStringLiteral("%1 is not a 64-bit Windows program").arg(given.absoluteFilePath()));

    // A new folder whose name has spaces and accents, as a customer's may.
    const QString folder = base + QStringLiteral("/V\u00e9rification Kelto ")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (base.isEmpty())
        return cannotCheck(QStringLiteral("cannot make the folder %1").arg(folder));
    out << "Program: " << QDir::toNativeSeparators(given.absoluteFilePath()) << Qt::endl
        << "Run from: " << QDir::toNativeSeparators(folder) << Qt::endl;
    const PlantedRun run = runBesidePlantedDlls(given.absoluteFilePath(), folder, plantedDll());
    const QStringList &loaded = run.loaded;
    if (!run.names.isEmpty())
        out << "DLL planted under " << run.names.size()
            << " names: " << run.names.join(QStringLiteral(", ")) << Qt::endl;
    if (!run.error.isEmpty() && loaded.isEmpty())
        return cannotCheck(run.error);
    if (run.error.isEmpty())
        out << "Its window \"" << run.title << "\" was shown and closed." << Qt::endl;
    else
        out << run.error << Qt::endl;

    if (control) {
        if (loaded == expected) {
            out << "PASS: the control ran the planted " << loaded.join(QStringLiteral(", "))
                << ", as expected: the check sees a planted DLL run" << Qt::endl;
            return 0;
        }
        out << "FAIL: the control should have run the planted "
            << expected.join(QStringLiteral(", ")) << " and ran "
            << (loaded.isEmpty() ? QStringLiteral("none: the check is blind")
                                 : loaded.join(QStringLiteral(", ")))
            << Qt::endl;
        return 1;
    }
    if (!loaded.isEmpty()) {
        out << "FAIL: planted DLLs ran inside the program: " << loaded.join(QStringLiteral(", "))
            << Qt::endl;
        return 1;
    }
    out << "PASS: no planted DLL ran inside the program" << Qt::endl;
    return 0;
}
