/* Start-up of Windows programs under Wine: starts each program named on the
 * command line in turn, RUNS times over, and measures from CreateProcess to
 * its first visible top-level window, which it then closes (WM_CLOSE). Prints
 * each program's median with its 25th-75th percentiles, and each program's
 * median over the first one's. Built and run by bench/wine-startup.sh.
 *
 *   wine_startup.exe RUNS PROGRAM.exe [PROGRAM.exe...]
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

struct search
{
    DWORD pid;
    HWND found;
};

static BOOL CALLBACK visibleWindowOf(HWND hwnd, LPARAM parameter)
{
    struct search *search = (struct search *)parameter;
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == search->pid && IsWindowVisible(hwnd)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

/* Milliseconds until the program's window shows, or -1. */
static double startOnce(const wchar_t *program)
{
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    LARGE_INTEGER frequency, start, shown;
    wchar_t command[1024];
    struct search search = {0, NULL};
    double ms = -1;

    _snwprintf(command, 1024, L"\"%ls\"", program);
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(program, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return -1;
    search.pid = process.dwProcessId;
    /* At most about 20 s. */
    for (int i = 0; i < 20000 && !search.found; ++i) {
        EnumWindows(visibleWindowOf, (LPARAM)&search);
        if (search.found || WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
            break;
    }
    QueryPerformanceCounter(&shown);
    if (search.found) {
        ms = (double)(shown.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
        PostMessageW(search.found, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ms;
}

static int byValue(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: wine_startup.exe RUNS PROGRAM.exe [PROGRAM.exe...]\n");
        return 2;
    }
    const int runs = _wtoi(argv[1]);
    const int programs = argc - 2;
    if (runs < 1 || runs > 1000)
        return 2;
    double *times = calloc((size_t)(runs * programs), sizeof *times);
    /* Interleaved, so that whatever else the machine does weighs on all alike;
       one run of each first, unmeasured, to warm the file cache. */
    for (int p = 0; p < programs; ++p)
        startOnce(argv[p + 2]);
    for (int r = 0; r < runs; ++r) {
        for (int p = 0; p < programs; ++p) {
            times[p * runs + r] = startOnce(argv[p + 2]);
            if (times[p * runs + r] < 0) {
                fprintf(stderr, "%ls showed no window\n", argv[p + 2]);
                return 1;
            }
        }
    }
    double first = 0;
    for (int p = 0; p < programs; ++p) {
        double *mine = times + p * runs;
        qsort(mine, (size_t)runs, sizeof *mine, byValue);
        const double median = mine[runs / 2];
        if (p == 0)
            first = median;
        printf("%ls: start-up %.1f ms [%.1f-%.1f], %d runs; %.2fx the first\n", argv[p + 2], median,
               mine[runs / 4], mine[(3 * runs) / 4], runs, median / first);
    }
    free(times);
    return 0;
}
