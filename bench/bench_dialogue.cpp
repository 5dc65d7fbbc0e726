// Figure 1: the time of one whole modem dialogue in the tool's window, from
// the click on "Lancer la procédure" to the Done state, against the same
// dialogue done by a blocking client with plain POSIX calls. All talk to the
// same stand-in modem, in interleaved runs of one process.
//
// The window is the tool's own MainWindow, driven only from outside: its
// button is found by its text and clicked, and Done is seen on the widgets
// ("Fermer" enabled again with the success line at the end of the log).
//
// For context, a third contender is the floor the toolkit sets for a window
// that shows the dialogue's progress: the same blocking client, and at each
// step the floor window (the tool's widgets without logic) shows what the
// tool's window shows then (log lines, buttons, wait cursor) and paints it.

#include "benchsupport.h"
#include "dialoguetexts.h"
#include "floorwindow.h"
#include "mainwindow.h"
#include "standinprocess.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const std::string modemAddress = defaultModemAddress.toStdString();
const int modemPort = 23; // the tool's own, fixed

QPushButton *buttonNamed(const QWidget &window, const QString &text)
{
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Notes the moment "Fermer" is enabled again while the log ends with the
// success line: the toolkit tells a widget at once when it is enabled.
class DoneWatcher : public QObject
{
public:
    DoneWatcher(QPushButton *closeButton, QTextEdit *log, QEventLoop *loop)
        : closeButton(closeButton)
        , log(log)
        , loop(loop)
    {
        closeButton->installEventFilter(this);
    }

    double doneAt = -1;
    double processorAtDone = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == closeButton && event->type() == QEvent::EnabledChange) {
            const double seen = bench::now();
            const double processor = bench::processorTime();
            if (closeButton->isEnabled() && log->toPlainText().endsWith(doneLog)) {
                doneAt = seen;
                processorAtDone = processor;
                loop->quit();
            }
        }
        return false;
    }

private:
    QPushButton *closeButton;
    QTextEdit *log;
    QEventLoop *loop;
};

// Wall-clock and processor time of one dialogue.
struct Timing
{
    double wall = -1;
    double processor = 0;
};

// The measured span alone, kept out of line so that a profiler can be told
// to look at it and nothing else (valgrind --toggle-collect=*clickAndWaitForDone*).
[[gnu::noinline]] Timing clickAndWaitForDone(QPushButton *goButton, DoneWatcher *watcher,
                                             QEventLoop *loop)
{
    const double processorAtStart = bench::processorTime();
    const double start = bench::now();
    goButton->click();
    if (watcher->doneAt < 0)
        loop->exec();
    if (watcher->doneAt < 0)
        return {};
    return {watcher->doneAt - start, watcher->processorAtDone - processorAtStart};
}

// One attempt in a fresh window (from Done the window takes no second one).
Timing toolDialogue(std::string *why)
{
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        *why = "the window was not shown";
        return {};
    }
    // Let the first paint and any other start-up work finish before the click.
    QTest::qWait(20);
    QPushButton *goButton = buttonNamed(window, goText);
    QPushButton *closeButton = buttonNamed(window, closeText);
    auto *log = window.findChild<QTextEdit *>();
    if (!goButton || !closeButton || !log) {
        *why = "the window has no \"" + goText.toStdString() + "\", \"" + closeText.toStdString()
            + "\" or log";
        return {};
    }
    QEventLoop loop;
    DoneWatcher watcher(closeButton, log, &loop);
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, &loop, &QEventLoop::quit);
    patience.start(10000);

    const Timing timing = clickAndWaitForDone(goButton, &watcher, &loop);
    if (timing.wall < 0)
        *why = "no Done state within 10 s; log: " + log->toPlainText().toStdString();
    return timing;
}

Timing clientDialogue(const std::string &address, int port, const bench::DialogueScript &script,
                      std::string *why)
{
    const double processorAtStart = bench::processorTime();
    const double wall = bench::blockingDialogue(address, port, script, why);
    return {wall, bench::processorTime() - processorAtStart};
}

// The blocking client, with the floor window showing its progress. To profile
// it: --only floor with valgrind --toggle-collect=*blockingDialogue*.
Timing floorProcedure(FloorWindow &window, const std::string &address, int port,
                      const bench::DialogueScript &script, std::string *why)
{
    static const QString commandLog[] = {localLog, serverLog, saveLog};
    double doneAt = -1, processorAtDone = 0;
    const auto show = [&](bench::DialogueStep step, std::size_t index) {
        switch (step) {
        case bench::DialogueStep::Connected:
            break;
        case bench::DialogueStep::UserSent:
            window.logView->append(loginLog);
            break;
        case bench::DialogueStep::PasswordSent:
            break;
        case bench::DialogueStep::CommandSent:
            window.logView->append(commandLog[index]);
            break;
        case bench::DialogueStep::LastPrompt:
            window.logView->append(QStringLiteral("\r\n") + doneLog);
            window.closeBtn->setEnabled(true);
            window.unsetCursor();
            // Done: what is left to paint is outside the span, as for the tool.
            doneAt = bench::now();
            processorAtDone = bench::processorTime();
            return;
        }
        // Paint what changed while the modem works on its answer.
        QCoreApplication::processEvents();
    };

    const double processorAtStart = bench::processorTime();
    const double start = bench::now();
    window.goBtn->setEnabled(false);
    window.closeBtn->setEnabled(false);
    window.logView->clear();
    window.setCursor(Qt::WaitCursor);
    window.logView->append(connectingLog);
    if (bench::blockingDialogue(address, port, script, why, show) < 0)
        return {};
    return {doneAt - start, processorAtDone - processorAtStart};
}

Timing floorDialogue(const std::string &address, int port, const bench::DialogueScript &script,
                     std::string *why)
{
    FloorWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        *why = "the floor window was not shown";
        return {};
    }
    QTest::qWait(20);
    return floorProcedure(window, address, port, script, why);
}

int intOption(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

const char *textOption(int argc, char **argv, const char *name, const char *fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return fallback;
}

bool flag(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

enum Contender { Tool, Client, Floor, Contenders };
const char *const contenderNames[] = {"tool", "client", "floor"};

struct Series
{
    std::vector<double> wall[Contenders];
    std::vector<double> processor[Contenders];
};

// Warm runs in this process, interleaved; `only` keeps one contender.
bool runInProcess(int warmup, int runs, const char *only, const bench::DialogueScript &script,
                  Series *series, std::string *why)
{
    for (int i = 0; i < warmup + runs; ++i) {
        // The order turns from run to run so that none always follows another.
        for (int slot = 0; slot < Contenders; ++slot) {
            const auto contender = Contender((i + slot) % Contenders);
            if (only && std::strcmp(only, contenderNames[contender]) != 0)
                continue;
            Timing taken;
            switch (contender) {
            case Tool:
                taken = toolDialogue(why);
                break;
            case Client:
                taken = clientDialogue(modemAddress, modemPort, script, why);
                break;
            default:
                taken = floorDialogue(modemAddress, modemPort, script, why);
                break;
            }
            if (taken.wall < 0)
                return false;
            if (i >= warmup) {
                series->wall[contender].push_back(taken.wall);
                series->processor[contender].push_back(taken.processor);
            }
        }
    }
    return true;
}

// The first dialogue of a fresh process, as a customer has it: each run is
// this program started again for one dialogue of one contender.
bool runCold(int rounds, Series *series, std::string *why)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        *why = "cannot find this program's own file";
        return false;
    }
    self[length] = '\0';
    for (int round = 0; round < rounds; ++round) {
        for (int slot = 0; slot < Contenders; ++slot) {
            const auto contender = Contender((round + slot) % Contenders);
            int pipeFds[2];
            if (pipe(pipeFds) != 0) {
                *why = "pipe failed";
                return false;
            }
            const pid_t pid = bench::spawn(self,
                                           {"--modem-running", "--only", contenderNames[contender],
                                            "--runs", "1", "--warmup", "0", "--raw"},
                                           {}, pipeFds[1]);
            close(pipeFds[1]);
            const std::string out = bench::readToEnd(pipeFds[0]);
            struct rusage usage;
            double wall, processor;
            if (pid < 0 || !bench::waitForExit(pid, 30, &usage, why)
                || std::sscanf(out.c_str(), "%lf %lf", &wall, &processor) != 2) {
                if (why->empty())
                    *why = "a fresh dialogue process reported nothing";
                return false;
            }
            series->wall[contender].push_back(wall);
            series->processor[contender].push_back(processor);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const char *standinProgram = textOption(argc, argv, "--standin", nullptr);
    const int runs = intOption(argc, argv, "--runs", 150);
    const int warmup = intOption(argc, argv, "--warmup", 5);
    const int coldRounds = intOption(argc, argv, "--cold", 0);
    // One contender alone: for a profiler, and for the runs in fresh processes.
    const char *only = textOption(argc, argv, "--only", nullptr);
    const bool raw = flag(argc, argv, "--raw");
    if (!standinProgram && !flag(argc, argv, "--modem-running")) {
        std::fprintf(stderr,
                     "usage: %s --standin PROGRAM [--runs N] [--warmup N] [--cold N]\n"
                     "       [--only tool|client|floor] [--raw] [--modem-running]\n",
                     argv[0]);
        return 2;
    }
    if (only && std::strcmp(only, "tool") != 0 && std::strcmp(only, "client") != 0
        && std::strcmp(only, "floor") != 0) {
        std::fprintf(stderr, "dialogue: --only wants tool, client or floor\n");
        return 2;
    }

    std::string why;
    // Its records and messages go to files, so that it wakes no one here.
    QTemporaryDir scratch;
    StandinProcess modem;
    if (standinProgram) {
        modem.setProgram(QString::fromLocal8Bit(standinProgram));
        modem.setMessagesFile(scratch.filePath(QStringLiteral("messages")));
        if (!scratch.isValid()
            || !modem.start({QStringLiteral("--address"), QString::fromStdString(modemAddress),
                             QStringLiteral("--port"), QString::number(modemPort),
                             QStringLiteral("--record"),
                             scratch.filePath(QStringLiteral("record.jsonl"))})) {
            std::fprintf(stderr, "dialogue: %s\n", qPrintable(modem.errorString()));
            return 1;
        }
    }

    // The same bytes the window sends, in the same order, at the same prompts.
    const QByteArray login = loginLines();
    const bench::DialogueScript script {
        userPrompt.toStdString(),
        passwordPrompt.toStdString(),
        commandPrompt.toStdString(),
        login.left(login.indexOf('\n') + 1).toStdString(),
        login.mid(login.indexOf('\n') + 1).toStdString(),
        {localCommand.toStdString(), serverCommand.toStdString(), saveCommand.toStdString()}};

    Series warm;
    if (!runInProcess(warmup, runs, only, script, &warm, &why)) {
        std::fprintf(stderr, "dialogue: %s\n", why.c_str());
        return 1;
    }
    if (only) {
        for (int contender = 0; contender < Contenders; ++contender) {
            if (std::strcmp(only, contenderNames[contender]) != 0)
                continue;
            if (raw) {
                for (std::size_t i = 0; i < warm.wall[contender].size(); ++i)
                    std::printf("%.9f %.9f\n", warm.wall[contender][i],
                                warm.processor[contender][i]);
                return 0;
            }
            const bench::Summary alone = bench::summarize(warm.wall[contender]);
            const bench::Summary cpu = bench::summarize(warm.processor[contender]);
            std::printf("1  %s alone: dialogue %s, processor %s  n=%zu\n", only,
                        bench::formatTimeSpread(alone).c_str(),
                        bench::formatTimeSpread(cpu).c_str(), alone.runs);
        }
        return 0;
    }

    const bench::Summary tool = bench::summarize(warm.wall[Tool]);
    const bench::Summary client = bench::summarize(warm.wall[Client]);
    const bench::Summary floor = bench::summarize(warm.wall[Floor]);
    std::printf("1  dialogue time           %5.2fx (goal <= 1.20)  tool %s / blocking client %s"
                "  n=%zu each\n",
                tool.median / client.median, bench::formatTimeSpread(tool).c_str(),
                bench::formatTimeSpread(client).c_str(), tool.runs);
    std::printf("1  dialogue time vs floor  %5.2fx (context)       tool %s / client showing"
                " progress in the floor window %s  n=%zu each\n",
                tool.median / floor.median, bench::formatTimeSpread(tool).c_str(),
                bench::formatTimeSpread(floor).c_str(), tool.runs);
    // Context: how much of that time the dialogue's own process spends working.
    const bench::Summary toolCpu = bench::summarize(warm.processor[Tool]);
    const bench::Summary clientCpu = bench::summarize(warm.processor[Client]);
    const bench::Summary floorCpu = bench::summarize(warm.processor[Floor]);
    std::printf("1  processor time of it    %5.2fx (context)       tool %s / blocking client %s"
                " / floor %s  n=%zu each\n",
                toolCpu.median / clientCpu.median, bench::formatTimeSpread(toolCpu).c_str(),
                bench::formatTimeSpread(clientCpu).c_str(),
                bench::formatTimeSpread(floorCpu).c_str(), toolCpu.runs);
    std::fflush(stdout);

    if (coldRounds > 0) {
        Series cold;
        if (!runCold(coldRounds, &cold, &why)) {
            std::fprintf(stderr, "dialogue: %s\n", why.c_str());
            return 1;
        }
        const bench::Summary coldTool = bench::summarize(cold.wall[Tool]);
        const bench::Summary coldClient = bench::summarize(cold.wall[Client]);
        const bench::Summary coldFloor = bench::summarize(cold.wall[Floor]);
        std::printf("1  first dialogue of a process %5.2fx (context)  tool %s / blocking client %s"
                    " / floor %s (%.2fx)  n=%zu each\n",
                    coldTool.median / coldClient.median, bench::formatTimeSpread(coldTool).c_str(),
                    bench::formatTimeSpread(coldClient).c_str(),
                    bench::formatTimeSpread(coldFloor).c_str(), coldTool.median / coldFloor.median,
                    coldTool.runs);
    }
    return 0;
}
