# A Release build for Linux carries Debian's usual hardening: a
# position-independent executable, the stack protector, fortified C library
# calls, format strings that must be literals, and full RELRO with immediate
# binding. The flags come from dpkg-buildflags where it exists, so that they
# follow Debian's; elsewhere the same are set here. The optimisation and
# debugging levels stay the build type's. Debug and sanitizer builds, and the
# Windows build (whose toolchain has its own defaults), are left as they are.
#
# kelto_harden(TARGET) gives them to one target: the program and the code it
# is made of. The tests and the stand-in modem are not shipped and go without.
set(KELTO_HARDENING_COMPILE_OPTIONS "")
set(KELTO_HARDENING_LINK_OPTIONS "")
set(KELTO_HARDENING OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT KELTO_SANITIZE AND UNIX
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(KELTO_HARDENING ON)
    # Lets POSITION_INDEPENDENT_CODE make executables PIE, not only their objects.
    include(CheckPIESupported)
    check_pie_supported()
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
        set(KELTO_HARDENING_COMPILE_OPTIONS ${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
        set(KELTO_HARDENING_LINK_OPTIONS ${hardening_LDFLAGS})
    else()
        set(KELTO_HARDENING_COMPILE_OPTIONS -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                                            -Werror=format-security)
        set(KELTO_HARDENING_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)
    endif()
endif()

function(kelto_harden target)
    if(NOT KELTO_HARDENING)
        return()
    endif()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE ${KELTO_HARDENING_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE ${KELTO_HARDENING_LINK_OPTIONS})
endfunction()
