// Customers run the program from wherever their browser saved it, usually the
// Downloads folder, where any web page can drop a file. Windows looks for a
// DLL that is not one of its Known DLLs in the program's own folder first, so
// a file named like one of them (version.dll, cryptbase.dll, ...) lying there
// would run inside the program. The program therefore asks Windows for DLLs
// from System32 only, three ways:
//  - the loader resolves nothing before the program's code runs but kernel32
//    and msvcrt: every other DLL, Known DLLs and API sets included, is
//    delay-loaded (see cmake/WindowsProgram.cmake), so neither it nor what
//    Windows' own DLLs load for it is loaded before the first call into it,
//    which comes after the constructor below;
//  - that constructor runs before any other code of the program, Qt's and the
//    C++ runtime's static initialisers included, and restricts every later
//    LoadLibrary (the delay loads, what the DLLs they load load in turn, and
//    Qt's own loads at run time) to System32. If Windows refuses, the program
//    stops there: it never runs with the old search order;
//  - the load configuration's DependentLoadFlags ask Windows 10 1607 and later
//    to resolve the program's static imports from System32 only as well
//    (windows/set-load-configuration.py makes the file point at it, since
//    GNU ld does not).
#include <windows.h>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 loadConfiguration()
{
    IMAGE_LOAD_CONFIG_DIRECTORY64 configuration {};
    configuration.Size = sizeof(configuration);
    // MinGW-w64's winnt.h calls DependentLoadFlags "Reserved1".
    configuration.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return configuration;
}

// Each delay-loaded DLL's descriptor (ImgDelayDescr, 32 bytes) is in a
// section ".text$2" of its delay-import library; the linker puts them side
// by side, sorted by section name, and these zeros right after them, so that
// they make the delay-import table Windows' tools read (the file's directory
// is pointed at it with the load configuration).
__attribute__((section(".text$2zz"), aligned(16))) const unsigned char delayImportTableEnd[32] = {};

} // namespace

// The name Windows' tools give the load configuration: constant data, in the
// file as it is.
extern "C" {
extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = loadConfiguration();
}

namespace {

// What the customer is told when Windows will not restrict the search, and the
// program's exit code then.
const wchar_t refusalTitle[] = L"Erreur";
const wchar_t refusalText[]
    = L"L'outil ne peut pas démarrer en toute sécurité sur cet ordinateur : Windows n'a "
      L"pas accepté de limiter les fichiers qu'il charge au dossier système de Windows.\n\n"
      L"Votre modem n'a pas été modifié.";
constexpr UINT refusalExitCode = 3;

// Shows the refusal, with user32 taken from System32 by name and never by
// search, and ends the process before anything else is loaded or run.
[[noreturn]] void refuseToStart()
{
    if (HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        using MessageBoxFunction = int(WINAPI *)(HWND, LPCWSTR, LPCWSTR, UINT);
        const auto messageBox = reinterpret_cast<MessageBoxFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxW")));
        if (messageBox)
            messageBox(nullptr, refusalText, refusalTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
    ExitProcess(refusalExitCode);
}

__attribute__((constructor(101))) void loadDllsFromSystem32Only()
{
    // The second call takes the current folder out of the search, whatever
    // started us.
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) || !SetDllDirectoryW(L""))
        refuseToStart();
    // The linker drops data that no code refers to: this keeps the
    // configuration and the end of the delay-import table in the program.
    asm volatile("" : : "r"(&_load_config_used), "r"(delayImportTableEnd));
}

} // namespace
