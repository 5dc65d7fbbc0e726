# Run by `cmake --install` for a Windows build, once the program is in the
# folder: puts beside it everything it needs to start on a Windows without Qt.
# The generated deploy-windows-<config>.cmake sets:
#   KELTO_PROGRAM              the program's file name
#   KELTO_PLUGINS              the plugins to ship, each as subfolder/path-to-plugin.dll
#   KELTO_LIBRARY_DIRS         where Qt's and the compiler's libraries are
#   KELTO_OBJDUMP, KELTO_STRIP the MinGW-w64 binutils

cmake_policy(VERSION 3.19)

set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

set(pending "${folder}/${KELTO_PROGRAM}")
foreach(plugin ${KELTO_PLUGINS})
    string(REGEX MATCH "^[^/]+" subfolder "${plugin}")
    string(REGEX REPLACE "^[^/]+/" "" path "${plugin}")
    get_filename_component(name "${path}" NAME)
    file(INSTALL "${path}" DESTINATION "${folder}/${subfolder}")
    list(APPEND pending "${folder}/${subfolder}/${name}")
endforeach()

# Qt's windeployqt is a Windows program; here the imports of the program and
# its plugins are read with objdump, and then those of each library copied,
# each looked up without regard to case as Windows does (file(GET_RUNTIME_
# DEPENDENCIES) misses Qt6Core.dll on a case-sensitive file system). What is
# found neither among Qt's libraries nor the compiler's is part of Windows.
set(available "")
foreach(dir ${KELTO_LIBRARY_DIRS})
    file(GLOB libraries "${dir}/*.dll")
    list(APPEND available ${libraries})
endforeach()
set(copied "")
while(pending)
    list(POP_FRONT pending binary)
    execute_process(COMMAND "${KELTO_OBJDUMP}" -p "${binary}"
        OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    foreach(import ${imports})
        string(REGEX REPLACE "^DLL Name: " "" wanted "${import}")
        string(TOLOWER "${wanted}" wanted)
        if(wanted IN_LIST copied)
            continue()
        endif()
        foreach(library ${available})
            get_filename_component(name "${library}" NAME)
            string(TOLOWER "${name}" lower_name)
            if(lower_name STREQUAL wanted)
                file(INSTALL "${library}" DESTINATION "${folder}")
                list(APPEND copied "${wanted}")
                list(APPEND pending "${folder}/${name}")
                break()
            endif()
        endforeach()
    endforeach()
endwhile()

if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE libraries "${folder}/*.dll")
    foreach(library ${libraries})
        execute_process(COMMAND "${KELTO_STRIP}" --strip-unneeded "${library}"
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()
