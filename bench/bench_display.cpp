// Figures 2 to 5: the built tool as a customer meets it, on an X display.
//
// This program is a small X client with no toolkit of its own (only Qt's core
// module, to start the stand-in modem as the tests do). It starts each
// program measured, sees its window mapped on the display (MapNotify on the
// root window, no polling), clicks the tool's button with the XTEST extension,
// closes windows as a window manager would (WM_DELETE_WINDOW) and reads each
// child's peak resident memory when it ends. Runs of the tool and of its
// references are interleaved, so that each ratio is taken from one stretch of
// time on a shared machine.
//
// 2  start-up: process start to window mapped; tool against the same widget
//    tree with no logic and the same window icon (the floor), against that
//    tree with no icon, and against one empty window.
// 3  peak memory of a whole successful run (shown, procedure to Done against
//    the stand-in modem, closed) and of the tool shown and closed, against
//    the references (shown, closed).
// 4  a peer that floods the tool without ever prompting: time from the click
//    to the "Erreur" box mapped, the peak memory of the whole process, and how
//    far the peak rose above what the tool held just before the click, for 8
//    to 64 MiB (and for 0 MiB, the part of those no size changes).
// 5  the stand-in's own throughput to a client that reads and discards.

#include "benchsupport.h"
#include "dialoguetexts.h"
#include "standinprocess.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string modemAddress = defaultModemAddress.toStdString();
const int modemPort = 23;
const double patience = 15; // seconds any single step may take before the run fails

struct Failure
{
    std::string why;
};

// The program being measured, ended by main() should a run fail half-way.
pid_t runningChild = -1;

pid_t startOnDisplay(const std::string &program)
{
    runningChild = bench::spawn(program, {}, {"QT_QPA_PLATFORM=xcb"});
    if (runningChild < 0)
        throw Failure {"cannot start " + program};
    return runningChild;
}

class Display
{
public:
    Display()
    {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection))
            throw Failure {"cannot open the X display (is DISPLAY set?)"};
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Substructure: windows mapped and unmapped. Structure: the toolkit
        // sends its _NET_WM_PING answers to the root with that mask.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        wmProtocols = atom("WM_PROTOCOLS");
        wmDeleteWindow = atom("WM_DELETE_WINDOW");
        netWmPing = atom("_NET_WM_PING");
        netWmPid = atom("_NET_WM_PID");
        netWmName = atom("_NET_WM_NAME");
        utf8String = atom("UTF8_STRING");
        const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection, &xcb_test_id);
        if (!xtest || !xtest->present)
            throw Failure {"the X server has no XTEST extension"};
    }
    ~Display() { xcb_disconnect(connection); }

    // Waits for a top-level window of process pid, other than `other`, to be
    // mapped; returns it and the moment its MapNotify came in.
    xcb_window_t waitForMap(pid_t pid, xcb_window_t other, double *mappedAt)
    {
        const double deadline = bench::now() + patience;
        for (;;) {
            double arrivedAt;
            xcb_generic_event_t *event = next(deadline, &arrivedAt);
            if (!event)
                throw Failure {bench::format("no window of process %d was mapped", int(pid))};
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                const xcb_window_t window = map->window;
                const bool candidate = !map->override_redirect && window != other;
                free(event);
                if (candidate && pidOf(window) == pid) {
                    *mappedAt = arrivedAt;
                    return window;
                }
                continue;
            }
            free(event);
        }
    }

    // Waits until the window is unmapped or destroyed.
    void waitForUnmap(xcb_window_t window)
    {
        const double deadline = bench::now() + patience;
        for (;;) {
            double arrivedAt;
            xcb_generic_event_t *event = next(deadline, &arrivedAt);
            if (!event)
                throw Failure {"a window did not close"};
            const int type = event->response_type & 0x7f;
            bool gone = false;
            if (type == XCB_UNMAP_NOTIFY)
                gone = reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window == window;
            else if (type == XCB_DESTROY_NOTIFY)
                gone = reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window == window;
            free(event);
            if (gone)
                return;
        }
    }

    // Asks the window's program for a _NET_WM_PING answer: once it comes,
    // the program has handled every event the display sent it before.
    void ping(xcb_window_t window)
    {
        const uint32_t token = ++pings;
        sendProtocol(window, netWmPing, token);
        const double deadline = bench::now() + patience;
        for (;;) {
            double arrivedAt;
            xcb_generic_event_t *event = next(deadline, &arrivedAt);
            if (!event)
                throw Failure {"the program did not answer a ping"};
            bool answered = false;
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                answered = message->type == wmProtocols && message->data.data32[0] == netWmPing
                    && message->data.data32[1] == token && message->data.data32[2] == window;
            }
            free(event);
            if (answered)
                return;
        }
    }

    // Lets the programs run for a while, taking the display's events as they come.
    void idle(double seconds)
    {
        const double until = bench::now() + seconds;
        double arrivedAt;
        while (xcb_generic_event_t *event = next(until, &arrivedAt))
            free(event);
    }

    // A window manager's close: the program's window gets WM_DELETE_WINDOW.
    void closeWindow(xcb_window_t window)
    {
        sendProtocol(window, wmDeleteWindow, XCB_CURRENT_TIME);
    }

    // Presses and releases the first mouse button at a point of the window;
    // returns the moment the click left for the display.
    double click(xcb_window_t window, int x, int y)
    {
        const xcb_translate_coordinates_cookie_t cookie
            = xcb_translate_coordinates(connection, window, root, int16_t(x), int16_t(y));
        xcb_translate_coordinates_reply_t *where
            = xcb_translate_coordinates_reply(connection, cookie, nullptr);
        if (!where)
            throw Failure {"cannot find the window on the display"};
        xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, where->dst_x,
                            where->dst_y, 0);
        free(where);
        xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        const double sent = bench::now();
        xcb_flush(connection);
        return sent;
    }

    // The window's title, as the toolkit sets it.
    std::string titleOf(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, netWmName, utf8String, 0, 256),
            nullptr);
        std::string title;
        if (reply)
            title.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
        free(reply);
        return title;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        if (!reply)
            throw Failure {std::string("cannot intern the atom ") + name};
        const xcb_atom_t value = reply->atom;
        free(reply);
        return value;
    }

    pid_t pidOf(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        pid_t pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t *>(xcb_get_property_value(reply)));
        free(reply);
        return pid;
    }

    void sendProtocol(xcb_window_t window, xcb_atom_t protocol, uint32_t value)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = wmProtocols;
        message.data.data32[0] = protocol;
        message.data.data32[1] = value;
        message.data.data32[2] = window;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
    }

    // The next event, waiting on the connection's socket until the deadline;
    // null when the deadline passes first.
    xcb_generic_event_t *next(double deadline, double *arrivedAt)
    {
        for (;;) {
            if (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                *arrivedAt = bench::now();
                return event;
            }
            if (xcb_connection_has_error(connection))
                throw Failure {"the X display connection broke"};
            const double left = deadline - bench::now();
            if (left <= 0)
                return nullptr;
            pollfd watch {xcb_get_file_descriptor(connection), POLLIN, 0};
            poll(&watch, 1, int(left * 1000) + 1);
        }
    }

    xcb_connection_t *connection;
    xcb_window_t root;
    xcb_atom_t wmProtocols, wmDeleteWindow, netWmPing, netWmPid, netWmName, utf8String;
    uint32_t pings = 0;
};

struct Programs
{
    std::string tool, floor, floorNoIcon, bare, locate, standin;
};

struct Point
{
    int x, y;
};

// Where "Lancer la procédure" sits in the tool's window on this display.
Point locateGoButton(const std::string &locate)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw Failure {"pipe failed"};
    const pid_t pid
        = bench::spawn(locate, {goText.toStdString()}, {"QT_QPA_PLATFORM=xcb"}, pipeFds[1]);
    close(pipeFds[1]);
    const std::string out = bench::readToEnd(pipeFds[0]);
    struct rusage usage;
    std::string why;
    Point centre {};
    if (pid < 0 || !bench::waitForExit(pid, patience, &usage, &why)
        || std::sscanf(out.c_str(), "%d %d", &centre.x, &centre.y) != 2)
        throw Failure {"cannot locate the tool's button: " + why};
    return centre;
}

struct WindowRun
{
    double startup = 0;
    double peakMiB = 0;
};

double peakMiB(const struct rusage &usage)
{
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

void endProgram(Display &display, pid_t pid, xcb_window_t window, WindowRun *run)
{
    display.closeWindow(window);
    struct rusage usage;
    std::string why;
    const bool ended = bench::waitForExit(pid, patience, &usage, &why);
    runningChild = -1;
    if (!ended)
        throw Failure {why};
    run->peakMiB = peakMiB(usage);
}

// A reference program: shown, given time to paint, closed.
WindowRun referenceRun(Display &display, const std::string &program)
{
    WindowRun run;
    const double start = bench::now();
    const pid_t pid = startOnDisplay(program);
    double mappedAt;
    const xcb_window_t window = display.waitForMap(pid, XCB_NONE, &mappedAt);
    run.startup = mappedAt - start;
    display.ping(window);
    display.idle(0.05);
    endProgram(display, pid, window, &run);
    return run;
}

QString recordPath(const QTemporaryDir &scratch)
{
    return scratch.filePath(QStringLiteral("record.jsonl"));
}

// The stand-in modem at the tool's address, its records and messages going
// to files in the scratch folder, so that nothing it reports wakes this side.
void startModem(StandinProcess *modem, const QTemporaryDir &scratch, const std::string &program,
                const QStringList &extraOptions = {})
{
    if (!scratch.isValid())
        throw Failure {"cannot make a scratch folder for the stand-in modem"};
    modem->setProgram(QString::fromStdString(program));
    modem->setMessagesFile(scratch.filePath(QStringLiteral("messages")));
    const QStringList options
        = QStringList {QStringLiteral("--address"), QString::fromStdString(modemAddress),
                       QStringLiteral("--port"),    QString::number(modemPort),
                       QStringLiteral("--record"),  recordPath(scratch)}
        + extraOptions;
    if (!modem->start(options))
        throw Failure {"the stand-in modem: " + modem->errorString().toStdString()};
}

// The tool: shown, procedure run to Done against the stand-in modem, closed.
WindowRun toolRun(Display &display, const Programs &programs, Point goButton,
                  const bench::RecordFile &modem)
{
    WindowRun run;
    const double start = bench::now();
    const pid_t pid = startOnDisplay(programs.tool);
    double mappedAt;
    const xcb_window_t window = display.waitForMap(pid, XCB_NONE, &mappedAt);
    run.startup = mappedAt - start;
    display.ping(window);
    const std::size_t recordBefore = modem.size();
    display.click(window, goButton.x, goButton.y);
    // The modem sees the session end when the tool, at Done, closes the connection.
    if (!modem.waitFor("\"session-end\"", recordBefore, patience)
        || !modem.waitFor("\"saved\":true", recordBefore, 0))
        throw Failure {"the tool did not reach the end of the dialogue"};
    display.ping(window);
    display.idle(0.05);
    endProgram(display, pid, window, &run);
    return run;
}

struct FloodRun
{
    double seconds = 0;
    double peakMiB = 0;
    double riseMiB = 0; // peak from the click to the box, over resident memory before the click
};

// A figure of the process's /proc/PID/status, in MiB: VmRSS is resident memory
// now, VmHWM its high-water mark.
double statusMiB(pid_t pid, const char *field)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *status = std::fopen(path.c_str(), "r");
    if (!status)
        throw Failure {"cannot read " + path};
    const std::size_t length = std::strlen(field);
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kib = std::atol(line + length + 1);
    }
    std::fclose(status);
    if (kib < 0)
        throw Failure {std::string("no ") + field + " in " + path};
    return double(kib) / 1024.0;
}

// Brings the process's high-water mark of resident memory down to what it has
// resident now (Linux 4.0 and later), so that the flood's peak is not hidden
// under the one the process reached while it started.
void resetPeakResident(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/clear_refs";
    FILE *clearRefs = std::fopen(path.c_str(), "w");
    const bool written = clearRefs && std::fputs("5", clearRefs) >= 0;
    if ((clearRefs && std::fclose(clearRefs) != 0) || !written)
        throw Failure {"cannot reset the tool's peak memory through " + path};
}

// The tool against a peer that sends without prompting, then closes: from the
// click to the "Erreur" box on the display; the box is answered, the window closed.
FloodRun toolFloodRun(Display &display, const Programs &programs, Point goButton)
{
    FloodRun run;
    const pid_t pid = startOnDisplay(programs.tool);
    double mappedAt;
    const xcb_window_t window = display.waitForMap(pid, XCB_NONE, &mappedAt);
    display.ping(window);
    // The window shown, not one byte from the modem yet: the stand-in floods
    // as soon as the tool connects.
    resetPeakResident(pid);
    const double beforeMiB = statusMiB(pid, "VmRSS");
    const double clickedAt = display.click(window, goButton.x, goButton.y);
    const xcb_window_t box = display.waitForMap(pid, window, &mappedAt);
    run.seconds = mappedAt - clickedAt;
    const std::string title = display.titleOf(box);
    if (title != boxTitle.toStdString())
        throw Failure {"the tool showed a window titled \"" + title + "\", not its error box"};
    display.ping(box);
    run.riseMiB = statusMiB(pid, "VmHWM") - beforeMiB;
    display.closeWindow(box);
    display.waitForUnmap(box);
    display.ping(window);
    WindowRun ended;
    endProgram(display, pid, window, &ended);
    run.peakMiB = ended.peakMiB;
    return run;
}

int intOption(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

std::string textOption(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    throw Failure {std::string("missing option ") + name};
}

std::vector<double> field(const std::vector<WindowRun> &runs, double WindowRun::*member)
{
    std::vector<double> values;
    for (const WindowRun &run : runs)
        values.push_back(run.*member);
    return values;
}

void windowFigures(Display &display, const Programs &programs, Point goButton, int rounds)
{
    QTemporaryDir scratch;
    StandinProcess modem;
    startModem(&modem, scratch, programs.standin);
    const bench::RecordFile record(QFile::encodeName(recordPath(scratch)).toStdString());

    // One round runs each program, in an order that turns from round to
    // round; the first round warms the caches and is not counted. The tool
    // also runs shown and closed with no procedure, as the references do.
    enum Run { ToolRun, FloorRun, FloorNoIconRun, BareRun, ToolIdleRun, Runs };
    std::vector<WindowRun> results[Runs];
    for (int round = 0; round <= rounds; ++round) {
        for (int slot = 0; slot < Runs; ++slot) {
            const auto which = Run((round + slot) % Runs);
            WindowRun run;
            switch (which) {
            case ToolRun:
                run = toolRun(display, programs, goButton, record);
                break;
            case FloorRun:
                run = referenceRun(display, programs.floor);
                break;
            case FloorNoIconRun:
                run = referenceRun(display, programs.floorNoIcon);
                break;
            case BareRun:
                run = referenceRun(display, programs.bare);
                break;
            default:
                run = referenceRun(display, programs.tool);
                break;
            }
            if (round > 0)
                results[which].push_back(run);
        }
    }
    const std::vector<WindowRun> &tool = results[ToolRun];
    const std::vector<WindowRun> &floor = results[FloorRun];
    const std::vector<WindowRun> &floorNoIcon = results[FloorNoIconRun];
    const std::vector<WindowRun> &bare = results[BareRun];
    const std::vector<WindowRun> &toolIdle = results[ToolIdleRun];

    // Both kinds of tool run start the same way: their start-ups are pooled.
    std::vector<double> toolStarts = field(tool, &WindowRun::startup);
    for (double start : field(toolIdle, &WindowRun::startup))
        toolStarts.push_back(start);
    const bench::Summary toolStart = bench::summarize(toolStarts);
    const bench::Summary floorStart = bench::summarize(field(floor, &WindowRun::startup));
    const bench::Summary floorNoIconStart
        = bench::summarize(field(floorNoIcon, &WindowRun::startup));
    const bench::Summary bareStart = bench::summarize(field(bare, &WindowRun::startup));
    std::printf("2  start-up vs floor       %5.2fx (goal <= 1.05)  tool %s / floor window %s"
                "  n=%zu/%zu\n",
                toolStart.median / floorStart.median, bench::formatTimeSpread(toolStart).c_str(),
                bench::formatTimeSpread(floorStart).c_str(), toolStart.runs, floorStart.runs);
    std::printf(
        "2  start-up vs floor without icon %5.2fx (context)  tool %s / floor window"
        " without icon %s  n=%zu/%zu\n",
        toolStart.median / floorNoIconStart.median, bench::formatTimeSpread(toolStart).c_str(),
        bench::formatTimeSpread(floorNoIconStart).c_str(), toolStart.runs, floorNoIconStart.runs);
    std::printf("2  start-up vs bare window %5.2fx (context ~1.3)  tool %s / bare window %s"
                "  n=%zu/%zu\n",
                toolStart.median / bareStart.median, bench::formatTimeSpread(toolStart).c_str(),
                bench::formatTimeSpread(bareStart).c_str(), toolStart.runs, bareStart.runs);

    const bench::Summary toolPeak = bench::summarize(field(tool, &WindowRun::peakMiB));
    const bench::Summary floorPeak = bench::summarize(field(floor, &WindowRun::peakMiB));
    const bench::Summary barePeak = bench::summarize(field(bare, &WindowRun::peakMiB));
    std::printf("3  peak memory vs floor    %5.2fx %+.2f MiB (goal <= +1 MiB)  tool %s / floor"
                " window %s  n=%zu each\n",
                toolPeak.median / floorPeak.median, toolPeak.median - floorPeak.median,
                bench::formatMiBSpread(toolPeak).c_str(), bench::formatMiBSpread(floorPeak).c_str(),
                toolPeak.runs);
    std::printf("3  peak memory vs bare     %5.2fx %+.2f MiB (context ~+7 MiB)  tool %s / bare"
                " window %s  n=%zu each\n",
                toolPeak.median / barePeak.median, toolPeak.median - barePeak.median,
                bench::formatMiBSpread(toolPeak).c_str(), bench::formatMiBSpread(barePeak).c_str(),
                toolPeak.runs);
    // Shown and closed, the tool does what the floor does.
    const bench::Summary idlePeak = bench::summarize(field(toolIdle, &WindowRun::peakMiB));
    std::printf("3  tool without procedure  %5.2fx %+.2f MiB (goal <= +0.5 MiB)  tool shown and"
                " closed %s / floor window %s  n=%zu each\n",
                idlePeak.median / floorPeak.median, idlePeak.median - floorPeak.median,
                bench::formatMiBSpread(idlePeak).c_str(), bench::formatMiBSpread(floorPeak).c_str(),
                idlePeak.runs);
    const bench::Summary floorNoIconPeak
        = bench::summarize(field(floorNoIcon, &WindowRun::peakMiB));
    std::printf("3  same vs floor without icon %5.2fx %+.2f MiB (context)  tool shown and closed"
                " %s / floor window without icon %s  n=%zu each\n",
                idlePeak.median / floorNoIconPeak.median, idlePeak.median - floorNoIconPeak.median,
                bench::formatMiBSpread(idlePeak).c_str(),
                bench::formatMiBSpread(floorNoIconPeak).c_str(), idlePeak.runs);
    std::fflush(stdout);
}

// One size: a stand-in that floods every connection with that many bytes,
// then the tool and a client that reads and discards take their turn at it
// (in the order given). Size 0 (connect, close at once, box) is the part of
// the tool's time and memory that does not depend on the size.
void floodTurn(Display &display, const Programs &programs, Point goButton, int mib, bool toolFirst,
               FloodRun *toolRun, double *standinSeconds)
{
    const std::size_t bytes = std::size_t(mib) << 20;
    std::string why;
    QTemporaryDir scratch;
    StandinProcess modem;
    startModem(&modem, scratch, programs.standin,
               {QStringLiteral("--flood"), QString::number(bytes)});
    // A first flood, not counted, so that neither contender meets a cold stand-in.
    std::size_t received = 0;
    if (mib > 0 && bench::discardUntilClosed(modemAddress, modemPort, &received, &why) < 0)
        throw Failure {why};
    for (int slot = 0; slot < 2; ++slot) {
        if ((slot == 0) == toolFirst) {
            *toolRun = toolFloodRun(display, programs, goButton);
        } else if (mib > 0) {
            *standinSeconds = bench::discardUntilClosed(modemAddress, modemPort, &received, &why);
            if (*standinSeconds < 0)
                throw Failure {why};
            if (received != bytes)
                throw Failure {
                    bench::format("the stand-in sent %zu bytes, not %zu", received, bytes)};
        }
    }
}

bench::Summary perMiB(bench::Summary s, int mib)
{
    for (double *value : {&s.median, &s.q1, &s.q3, &s.min, &s.max})
        *value /= mib;
    return s;
}

void floodFigures(Display &display, const Programs &programs, Point goButton, int rounds)
{
    // Every round floods once at each size, in an order that turns from round
    // to round, so that the sizes are compared within the same stretch of
    // time; the first round warms up and is not counted.
    const int sizes[] = {0, 8, 16, 32, 64};
    const int count = int(std::size(sizes));
    std::vector<double> toolSeconds[count], toolPeak[count], toolRise[count], standinSeconds[count];
    for (int round = 0; round <= rounds; ++round) {
        for (int slot = 0; slot < count; ++slot) {
            const int index = (round + slot) % count;
            FloodRun tool;
            double standin = 0;
            floodTurn(display, programs, goButton, sizes[index], round % 2 == 0, &tool, &standin);
            if (round > 0) {
                toolSeconds[index].push_back(tool.seconds);
                toolPeak[index].push_back(tool.peakMiB);
                toolRise[index].push_back(tool.riseMiB);
                standinSeconds[index].push_back(standin);
            }
        }
    }

    // What the flood itself costs the tool: in every round, its figure at a
    // size less its figure at size 0 in the same round.
    const auto net = [&](const std::vector<double> *figure, int index) {
        std::vector<double> values;
        for (std::size_t r = 0; r < figure[index].size(); ++r)
            values.push_back(figure[index][r] - figure[0][r]);
        return bench::summarize(values).median;
    };
    const auto netSeconds = [&](int index) { return net(toolSeconds, index); };
    const auto riseSpread = [](const std::vector<double> &values) {
        const bench::Summary s = bench::summarize(values);
        return bench::format("%+.2f MiB [%+.2f-%+.2f]", s.median, s.q1, s.q3);
    };
    const auto rate = [](int mib, double seconds) {
        return seconds > 0 ? bench::format("%.0f MiB/s", mib / seconds)
                           : std::string("none measurable");
    };

    const bench::Summary fixed = bench::summarize(toolSeconds[0]);
    std::printf("4  flood  0 MiB            tool %s to the box (the part no size changes),"
                " peak %s, %s over the window before the click  n=%zu\n",
                bench::formatTimeSpread(fixed).c_str(),
                bench::formatMiBSpread(bench::summarize(toolPeak[0])).c_str(),
                riseSpread(toolRise[0]).c_str(), fixed.runs);
    for (int index = 1; index < count; ++index) {
        const int mib = sizes[index];
        const bench::Summary tool = bench::summarize(toolSeconds[index]);
        const bench::Summary toolPerMiB = perMiB(tool, mib);
        const bench::Summary standinPerMiB = perMiB(bench::summarize(standinSeconds[index]), mib);
        const std::string toolNetRate = rate(mib, netSeconds(index));
        std::printf("4  flood %2d MiB            tool %s to the box, %s/MiB; net of the fixed part"
                    " %s; peak %s, %s over the window before the click (%+.2f MiB net of the"
                    " fixed part)  n=%zu\n",
                    mib, bench::formatTimeSpread(tool).c_str(),
                    bench::formatTimeSpread(toolPerMiB).c_str(), toolNetRate.c_str(),
                    bench::formatMiBSpread(bench::summarize(toolPeak[index])).c_str(),
                    riseSpread(toolRise[index]).c_str(), net(toolRise, index), tool.runs);
        std::printf("5  stand-in flood %2d MiB   %5.0f MiB/s to a reading client (%s/MiB)  vs tool"
                    " net %s  n=%zu\n",
                    mib, 1.0 / standinPerMiB.median, bench::formatTimeSpread(standinPerMiB).c_str(),
                    toolNetRate.c_str(), standinPerMiB.runs);
    }
    const bench::Summary small = perMiB(bench::summarize(toolSeconds[1]), 8);
    const bench::Summary large = perMiB(bench::summarize(toolSeconds[count - 1]), 64);
    std::printf("4  per-MiB time 64 vs 8 MiB %5.2fx (goal <= 1.30)  64 MiB %s/MiB / 8 MiB %s/MiB"
                "  n=%zu each\n",
                large.median / small.median, bench::formatTimeSpread(large).c_str(),
                bench::formatTimeSpread(small).c_str(), large.runs);
    const double netSmall = netSeconds(1) / 8;
    const double netLarge = netSeconds(count - 1) / 64;
    if (netSmall > 0 && netLarge > 0)
        std::printf("4  same, net of fixed part  %5.2fx (context)  64 MiB %s/MiB / 8 MiB %s/MiB"
                    " (each less the 0 MiB time of its round)\n",
                    netLarge / netSmall, bench::formatTime(netLarge).c_str(),
                    bench::formatTime(netSmall).c_str());
    else
        std::printf("4  same, net of fixed part  (context) not measurable: the 0 MiB time was as"
                    " long as the 8 or 64 MiB time in this run\n");
    std::printf(
        "4  flood's own peak memory  %+.2f MiB at 64 MiB, %+.2f MiB at 8 MiB (goal: bounded,"
        " the same at every size)  the peak from the click to the box over the window"
        " before the click, less the same at 0 MiB in its round\n",
        net(toolRise, count - 1), net(toolRise, 1));
}

} // namespace

int main(int argc, char **argv)
{
    // For the stand-in modem's process; no window of Qt's is made here.
    QCoreApplication app(argc, argv);
    try {
        const Programs programs {
            textOption(argc, argv, "--tool"),          textOption(argc, argv, "--floor"),
            textOption(argc, argv, "--floor-no-icon"), textOption(argc, argv, "--bare"),
            textOption(argc, argv, "--locate"),        textOption(argc, argv, "--standin")};
        const int windowRounds = intOption(argc, argv, "--window-runs", 25);
        const int floodRounds = intOption(argc, argv, "--flood-runs", 7);

        Display display;
        const Point goButton = locateGoButton(programs.locate);
        windowFigures(display, programs, goButton, windowRounds);
        floodFigures(display, programs, goButton, floodRounds);
        return 0;
    } catch (const Failure &failure) {
        if (runningChild > 0) {
            kill(runningChild, SIGKILL);
            waitpid(runningChild, nullptr, 0);
        }
        std::fflush(stdout);
        std::fprintf(stderr, "display benchmark: %s\n", failure.why.c_str());
        return 1;
    }
}
