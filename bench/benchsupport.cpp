#include "benchsupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double processorTime()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

namespace {

// Linear interpolation between the two nearest ranks.
double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const double rank = p * double(sorted.size() - 1);
    const std::size_t below = std::size_t(std::floor(rank));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (rank - double(below)) * (sorted[above] - sorted[below]);
}

std::string threeFigures(double value)
{
    if (value >= 100)
        return format("%.0f", value);
    if (value >= 10)
        return format("%.1f", value);
    return format("%.2f", value);
}

} // namespace

Summary summarize(std::vector<double> values)
{
    Summary s;
    std::sort(values.begin(), values.end());
    s.runs = values.size();
    if (values.empty())
        return s;
    s.median = percentile(values, 0.5);
    s.q1 = percentile(values, 0.25);
    s.q3 = percentile(values, 0.75);
    s.min = values.front();
    s.max = values.back();
    return s;
}

std::string format(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

namespace {

struct Unit
{
    double scale;
    const char *name;
};

Unit unitFor(double seconds)
{
    if (seconds < 1e-3)
        return {1e6, "us"};
    if (seconds < 1)
        return {1e3, "ms"};
    return {1, "s"};
}

} // namespace

std::string formatTime(double seconds)
{
    const Unit unit = unitFor(seconds);
    return threeFigures(seconds * unit.scale) + " " + unit.name;
}

std::string formatTimeSpread(const Summary &s)
{
    const Unit unit = unitFor(s.median);
    return threeFigures(s.median * unit.scale) + " " + unit.name + " ["
        + threeFigures(s.q1 * unit.scale) + "-" + threeFigures(s.q3 * unit.scale) + "]";
}

std::string formatMiBSpread(const Summary &s)
{
    return format("%.1f MiB [%.1f-%.1f]", s.median, s.q1, s.q3);
}

pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &extraEnv, int outFd, int errFd)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry) {
        const std::string line = *entry;
        const std::string name = line.substr(0, line.find('='));
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const auto &e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced)
            env.push_back(line);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    std::vector<char *> argv {const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd != -1)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd != -1)
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    const int error
        = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

bool waitForExit(pid_t pid, double timeout, struct rusage *usage, std::string *why)
{
    const double deadline = now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, usage);
        if (ended == pid)
            break;
        if (ended < 0) {
            *why = format("waiting for process %d: %s", int(pid), strerror(errno));
            return false;
        }
        if (now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, usage);
            *why = format("process %d did not end within %.0f s and was killed", int(pid), timeout);
            return false;
        }
        usleep(2000);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    *why = WIFEXITED(status)
        ? format("process %d exited with code %d", int(pid), WEXITSTATUS(status))
        : format("process %d ended by signal %d", int(pid), WTERMSIG(status));
    return false;
}

std::size_t RecordFile::size() const
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? std::size_t(info.st_size) : 0;
}

bool RecordFile::waitFor(const std::string &needle, std::size_t from, double timeout) const
{
    const double deadline = now() + timeout;
    do {
        std::string text;
        if (FILE *file = fopen(path.c_str(), "rb")) {
            if (fseek(file, long(from), SEEK_SET) == 0) {
                char chunk[65536];
                std::size_t n;
                while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
                    text.append(chunk, n);
            }
            fclose(file);
        }
        if (text.find(needle) != std::string::npos)
            return true;
        usleep(2000);
    } while (now() < deadline);
    return false;
}

namespace {

int connectTo(const std::string &address, int port, std::string *why)
{
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
        *why = "not a numeric IPv4 address: " + address;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = format("socket: %s", strerror(errno));
        return -1;
    }
    // A peer that stops answering ends the run instead of the benchmark.
    const timeval patience {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        *why = format("connect to %s:%d: %s", address.c_str(), port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool endsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size()
        && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

double blockingDialogue(const std::string &address, int port, const DialogueScript &script,
                        std::string *why,
                        const std::function<void(DialogueStep, std::size_t)> &onStep)
{
    const double start = now();
    const int fd = connectTo(address, port, why);
    if (fd < 0)
        return -1;
    const auto step = [&](DialogueStep done, std::size_t index) {
        if (onStep)
            onStep(done, index);
    };
    step(DialogueStep::Connected, 0);
    std::string received;
    std::size_t nextCommand = 0;
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            *why = n == 0 ? "the modem closed before its last prompt"
                          : format("recv: %s", strerror(errno));
            close(fd);
            return -1;
        }
        received.append(chunk, std::size_t(n));
        bool sent = true;
        if (endsWith(received, script.userPrompt)) {
            sent = sendAll(fd, script.userLine);
            step(DialogueStep::UserSent, 0);
        } else if (endsWith(received, script.passwordPrompt)) {
            sent = sendAll(fd, script.passwordLine);
            step(DialogueStep::PasswordSent, 0);
        } else if (endsWith(received, script.commandPrompt)) {
            if (nextCommand == script.commandLines.size()) {
                step(DialogueStep::LastPrompt, nextCommand);
                const double end = now();
                close(fd);
                return end - start;
            }
            sent = sendAll(fd, script.commandLines[nextCommand]);
            step(DialogueStep::CommandSent, nextCommand++);
        }
        if (!sent) {
            *why = format("send: %s", strerror(errno));
            close(fd);
            return -1;
        }
    }
}

double discardUntilClosed(const std::string &address, int port, std::size_t *bytes,
                          std::string *why)
{
    const double start = now();
    const int fd = connectTo(address, port, why);
    if (fd < 0)
        return -1;
    std::vector<char> chunk(256 * 1024);
    *bytes = 0;
    for (;;) {
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
        if (n == 0)
            break;
        if (n < 0) {
            *why = format("recv: %s", strerror(errno));
            close(fd);
            return -1;
        }
        *bytes += std::size_t(n);
    }
    const double end = now();
    close(fd);
    return end - start;
}

std::string readToEnd(int fd)
{
    std::string out;
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        out.append(chunk, std::size_t(n));
    close(fd);
    return out;
}

} // namespace bench
