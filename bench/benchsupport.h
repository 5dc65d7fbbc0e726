#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

// Plain C++ and POSIX helpers shared by the benchmark programs: the clock,
// the summary of a series of runs, child processes, the stand-in modem's
// record file, and the two reference peers that talk to the modem without
// any toolkit. The stand-in itself is started as the tests start it
// (StandinProcess, standin-modem/standinprocess/).

#include <cstddef>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace bench {

// Seconds on the monotonic clock.
double now();
// Seconds of processor time this process (all its threads) has used.
double processorTime();

// The figures a series of runs is summed up by.
struct Summary
{
    double median = 0;
    double q1 = 0; // 25th percentile
    double q3 = 0; // 75th percentile
    double min = 0;
    double max = 0;
    std::size_t runs = 0;
};
Summary summarize(std::vector<double> values);

// "812 us", "71.2 ms", "1.25 s": three significant figures, the unit chosen
// for the median and kept for its spread.
std::string formatTime(double seconds);
std::string formatTimeSpread(const Summary &s);
std::string formatMiBSpread(const Summary &s);
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Everything a child writes into the pipe, until it closes it; closes fd.
std::string readToEnd(int fd);

// Starts a program with extra environment entries ("NAME=value"); its
// standard output and error go to outFd and errFd when those are not -1,
// else they are inherited.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &extraEnv = {}, int outFd = -1, int errFd = -1);

// Waits up to timeout seconds for the child to end; kills it past that.
// Returns true when it ended by itself with exit code 0.
bool waitForExit(pid_t pid, double timeout, struct rusage *usage, std::string *why);

// The stand-in modem's records in a file (its --record FILE), read by this
// side only when asked, so that nothing the modem reports wakes the process
// measured.
class RecordFile
{
public:
    explicit RecordFile(std::string path)
        : path(std::move(path))
    {
    }

    // How much of the record there is so far; a later wait looks past it.
    std::size_t size() const;
    // Waits until the record, past offset `from`, holds `needle`.
    bool waitFor(const std::string &needle, std::size_t from, double timeout) const;

private:
    const std::string path;
};

// The modem's prompts, and what it is sent, in the tool's own order: the user
// name and password lines follow their prompts, each command line follows a
// command prompt. Lines are sent as given, line end included.
struct DialogueScript
{
    std::string userPrompt;
    std::string passwordPrompt;
    std::string commandPrompt;
    std::string userLine;
    std::string passwordLine;
    std::vector<std::string> commandLines;
};

// What a blocking dialogue has just done, for a caller that shows progress.
enum class DialogueStep { Connected, UserSent, PasswordSent, CommandSent, LastPrompt };

// The whole dialogue with blocking POSIX calls: connect, answer each prompt
// when it ends what was received, and stop at the command prompt that
// follows the last command. Returns its duration, or a negative value. With
// onStep, that is called after each step (with the command's index for
// CommandSent) and counts in the duration.
double blockingDialogue(const std::string &address, int port, const DialogueScript &script,
                        std::string *why,
                        const std::function<void(DialogueStep, std::size_t)> &onStep = {});

// Reads and discards everything a peer sends until it closes; returns the
// time from connecting to the end and sets the byte count.
double discardUntilClosed(const std::string &address, int port, std::size_t *bytes,
                          std::string *why);

} // namespace bench

#endif // BENCHSUPPORT_H
