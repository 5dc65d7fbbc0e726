// Customers run the program from wherever their browser saved it, usually the
// Downloads folder, where any web page can drop a file. Windows looks for a
// DLL that is not one of its Known DLLs in the program's own folder first, so
// a file named like one of them (version.dll, uxtheme.dll, ...) lying there
// would run inside the program. The program therefore asks Windows for DLLs
// from System32 only, three ways:
//  - the DLLs that are not Known DLLs are delay-loaded (see
//    cmake/WindowsProgram.cmake): none of them is loaded before the first call
//    into it, which comes after the constructor below;
//  - that constructor runs before any other code of the program, Qt's and the
//    C++ runtime's static initialisers included, and restricts every later
//    LoadLibrary (the delay loads, and Qt's own loads at run time) to System32;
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

__attribute__((constructor(101))) void loadDllsFromSystem32Only()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Takes the current folder out of the search, whatever started us.
    SetDllDirectoryW(L"");
    // The linker drops data that no code refers to: this keeps the
    // configuration and the end of the delay-import table in the program.
    asm volatile("" : : "r"(&_load_config_used), "r"(delayImportTableEnd));
}

} // namespace
