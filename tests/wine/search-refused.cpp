// The program's start-up (src/dllsearch_win.cpp, linked in as it is) with
// Windows refusing to restrict the DLL search: the link wraps the program's
// pointer to one of kernel32's two functions (-Wl,--wrap=__imp_NAME) and
// points it here. The program must stop before its own code runs, with the
// customer told why; main() below, which would end with exit code 0, must
// never run.
#include <windows.h>

extern "C" {
#if defined(REFUSE_SetDefaultDllDirectories)
static BOOL WINAPI refusedSetDefaultDllDirectories(DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
decltype(&refusedSetDefaultDllDirectories) __wrap___imp_SetDefaultDllDirectories
    = &refusedSetDefaultDllDirectories;
#elif defined(REFUSE_SetDllDirectoryW)
static BOOL WINAPI refusedSetDllDirectoryW(LPCWSTR)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
decltype(&refusedSetDllDirectoryW) __wrap___imp_SetDllDirectoryW = &refusedSetDllDirectoryW;
#endif
}

int main()
{
    return 0;
}
