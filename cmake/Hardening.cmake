# A Release build for Linux carries Debian's usual hardening: a
# position-independent executable, the stack protector, fortified C library
# calls, format strings that must be literals, and full RELRO with immediate
# binding. The flags come from dpkg-buildflags where it exists, so that they
# follow Debian's; elsewhere the same are set here. The optimisation and
# debugging levels stay the build type's. Debug and sanitizer builds, and the
# Windows build (whose toolchain has its own defaults), are left as they are.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR KELTO_SANITIZE OR NOT UNIX
   OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    "DEB_${kind}_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags
            OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        set(hardening_${kind} ${flags})
    endforeach()
    add_compile_options(${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
    add_link_options(${hardening_LDFLAGS})
else()
    add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                        -Werror=format-security)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
