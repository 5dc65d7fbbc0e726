# Writes the third-party notices of the Windows program: for each component
# the linker took into it, its name, version, copyright lines and licence
# text. Run after linking (cmake -P), with:
#   MAP             the program's link map (-Wl,-Map)
#   COMPONENTS      windows/third-party-code.txt: which parts of the map are which component
#   ATTRIBUTIONS    Qt's share/qt6/attributions: qt_attribution.json files and licence texts
#   QT_VERSION      the version of that Qt
#   MINGW_VERSION, MINGW_COPYRIGHT   MinGW-w64's version and Debian copyright file
#   GCC_VERSION, GCC_COPYRIGHT       GCC's version and Debian copyright file
#   PROGRAM         the program's file name
#   OUTPUT          the notices file to write (UTF-8, Windows line ends)
cmake_policy(VERSION 3.19)
foreach(variable MAP COMPONENTS ATTRIBUTIONS QT_VERSION MINGW_VERSION MINGW_COPYRIGHT
                 GCC_VERSION GCC_COPYRIGHT PROGRAM OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "third-party-notices.cmake: ${variable} is not set")
    endif()
endforeach()

# --- What the program is made of ----------------------------------------------

# The parts of the link map: each archive member the linker took, as
# "library.a(object)", and each object file it was given, by file name; those
# of the compiler's own libraries marked "mingw-w64/" or "gcc/".
function(part_name path member out)
    get_filename_component(name "${path}" NAME)
    if(NOT member STREQUAL "")
        set(name "${name}(${member})")
    endif()
    if(path MATCHES "/x86_64-w64-mingw32/lib/[^/]+$")
        set(name "mingw-w64/${name}")
    elseif(path MATCHES "/gcc/x86_64-w64-mingw32/")
        set(name "gcc/${name}")
    endif()
    set(${out} "${name}" PARENT_SCOPE)
endfunction()

file(STRINGS "${MAP}" map_lines REGEX "^[^ \t]")
set(parts "")
set(in_members FALSE)
foreach(line IN LISTS map_lines)
    if(line MATCHES "^Archive member included")
        set(in_members TRUE)
    elseif(line MATCHES "^(Discarded input sections|Memory Configuration|Allocating common)")
        set(in_members FALSE)
    elseif(in_members AND line MATCHES "^(.*[.]a)[(]([^)]+)[)]")
        part_name("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" part)
        list(APPEND parts "${part}")
    elseif(line MATCHES "^LOAD (.*[.](o|obj|res))$")
        part_name("${CMAKE_MATCH_1}" "" part)
        list(APPEND parts "${part}")
    endif()
endforeach()
if(NOT parts)
    message(FATAL_ERROR "${MAP} lists nothing the program was linked from: is it a link map?")
endif()

# --- Which components those parts are ------------------------------------------

file(STRINGS "${COMPONENTS}" component_lines REGEX "^[^#]")
set(known_ids "")
set(contained_ids "")
foreach(line IN LISTS component_lines)
    if(NOT line MATCHES "^([^ ]+) +(.+)$")
        message(FATAL_ERROR "${COMPONENTS}: cannot read the line \"${line}\"")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(pattern "${CMAKE_MATCH_2}")
    list(APPEND known_ids "${id}")
    if(pattern MATCHES "^- ")
        continue()
    endif()
    foreach(part IN LISTS parts)
        if(part MATCHES "${pattern}")
            list(APPEND contained_ids "${id}")
            break()
        endif()
    endforeach()
endforeach()

# --- Qt's attribution files -------------------------------------------------------

# A field of an attribution, or "" where it has none; lists (several
# licence files, several copyright lines) come one item a line.
function(attribution_field json index key out)
    string(JSON type ERROR_VARIABLE missing TYPE "${json}" ${index} "${key}")
    set(value "")
    if(NOT missing AND type STREQUAL "ARRAY")
        string(JSON count LENGTH "${json}" ${index} "${key}")
        math(EXPR last "${count} - 1")
        foreach(item RANGE ${last})
            string(JSON element GET "${json}" ${index} "${key}" ${item})
            string(APPEND value "${element}\n")
        endforeach()
        string(STRIP "${value}" value)
    elseif(NOT missing AND NOT type STREQUAL "NULL")
        string(JSON value GET "${json}" ${index} "${key}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE attribution_files "${ATTRIBUTIONS}/*/qt_attribution.json")
if(NOT attribution_files)
    message(FATAL_ERROR "No qt_attribution.json under ${ATTRIBUTIONS}: this Qt does not keep "
                        "its attribution files (windows/build-qt6-mingw-static.sh does).")
endif()
list(SORT attribution_files)
set(entries_by_id "")
foreach(file IN LISTS attribution_files)
    file(READ "${file}" json)
    string(JSON type TYPE "${json}")
    set(indices "")
    if(type STREQUAL "ARRAY")
        string(JSON count LENGTH "${json}")
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            list(APPEND indices ${i})
        endforeach()
    else()
        set(indices NONE)
    endif()
    get_filename_component(dir "${file}" DIRECTORY)
    foreach(i IN LISTS indices)
        if(i STREQUAL "NONE")
            set(index "")
        else()
            set(index ${i})
        endif()
        attribution_field("${json}" "${index}" Id id)
        if(NOT id IN_LIST known_ids)
            file(RELATIVE_PATH where "${ATTRIBUTIONS}" "${file}")
            message(FATAL_ERROR "Qt's attribution ${where} names the component \"${id}\", which "
                                "${COMPONENTS} does not list: say there which parts of the "
                                "link map carry it, or why no Windows build contains it.")
        endif()
        if(NOT id IN_LIST contained_ids)
            continue()
        endif()
        foreach(key Name Version Homepage QtUsage License LicenseId Copyright)
            attribution_field("${json}" "${index}" ${key} ${key})
        endforeach()
        attribution_field("${json}" "${index}" LicenseFile licence_files)
        if(licence_files STREQUAL "")
            attribution_field("${json}" "${index}" LicenseFiles licence_files)
        endif()
        string(REPLACE "\n" ";" licence_files "${licence_files}")
        set(licence_texts "")
        foreach(licence IN LISTS licence_files)
            get_filename_component(path "${dir}/${licence}" ABSOLUTE)
            if(NOT EXISTS "${path}")
                message(FATAL_ERROR "The attribution of \"${id}\" names the licence file "
                                    "${path}, which this Qt does not carry.")
            endif()
            file(READ "${path}" text)
            string(APPEND licence_texts "\n${text}")
        endforeach()
        set(entry "${Name}\nId : ${id}\n")
        if(NOT Version STREQUAL "")
            string(APPEND entry "Version : ${Version}\n")
        endif()
        if(NOT Homepage STREQUAL "")
            string(APPEND entry "Site : ${Homepage}\n")
        endif()
        string(APPEND entry "Dans Qt : ${QtUsage}\n")
        string(APPEND entry "Licence : ${License}")
        if(NOT LicenseId STREQUAL "")
            string(APPEND entry " (${LicenseId})")
        endif()
        string(APPEND entry "\n\n${Copyright}\n${licence_texts}")
        list(APPEND entries_by_id "${id}")
        set(entry_${id} "${entry}")
    endforeach()
endforeach()

# --- The notices -----------------------------------------------------------------

set(rule "==============================================================================")
# Qt itself: its modules and plugins in the program, its licence and where its
# exact source is.
set(modules "")
set(plugins "")
foreach(part IN LISTS parts)
    if(part MATCHES "^libQt6([A-Za-z]+)[.]a[(]")
        set(module "${CMAKE_MATCH_1}")
        if(NOT module MATCHES "^Bundled")
            list(APPEND modules "Qt ${module}")
        endif()
    elseif(part MATCHES "^([A-Za-z]+)Plugin_init[.]cpp[.]obj$")
        list(APPEND plugins "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(REMOVE_DUPLICATES modules)
list(SORT modules)
list(SORT plugins)
string(REPLACE ";" ", " modules "${modules}")
string(REPLACE ";" ", " plugins "${plugins}")

file(READ "${ATTRIBUTIONS}/LICENSES/LGPL-3.0-only.txt" lgpl)
file(READ "${ATTRIBUTIONS}/LICENSES/GPL-3.0-only.txt" gpl)
set(text "AVIS DE TIERS - THIRD-PARTY NOTICES

${PROGRAM} contient, en plus du code de l'outil (licence MIT, voir
LICENCE.txt), les composants ci-dessous, chacun sous sa propre licence.
${PROGRAM} contains, besides the tool's own code (MIT licence, see
LICENCE.txt), the components below, each under its own licence.

${rule}
Qt ${QT_VERSION}
Id : qt
Site : https://www.qt.io/
Modules : ${modules}
Modules d'extension (plugins) : ${plugins}
Licence : GNU Lesser General Public License v3.0 (LGPL-3.0-only)

Copyright (C) The Qt Company Ltd. and other contributors.

Qt est lié statiquement dans le programme. Sa source exacte est le paquet
source Debian qt6-base 6.4.2+dfsg-10 (apt-get source qt6-base=6.4.2+dfsg-10),
construit par le script windows/build-qt6-mingw-static.sh de la source de
l'outil. Cette source (le code de l'outil et ses scripts de construction,
licence MIT) est disponible auprès de Kelto sur simple demande ; avec elle,
chacun peut relier le programme à une version modifiée de Qt :
QT_MINGW_PREFIX=<le Qt modifié> sh scripts/build-windows.sh.

Qt is linked statically into the program. Its exact source is Debian's
qt6-base 6.4.2+dfsg-10 source package, built with windows/build-qt6-mingw-static.sh
from the tool's source. That source (the tool's code and build scripts, MIT
licence) is available from Kelto on request; with it, anyone can relink the
program against a modified Qt:
QT_MINGW_PREFIX=<the modified Qt> sh scripts/build-windows.sh.

${lgpl}
${rule}
GNU General Public License v3.0 (the text the LGPL-3.0 above builds on)

${gpl}")

list(SORT entries_by_id CASE INSENSITIVE)
foreach(id IN LISTS entries_by_id)
    string(APPEND text "${rule}\n${entry_${id}}\n")
endforeach()

foreach(runtime mingw-w64-runtime gcc-runtime)
    if(NOT runtime IN_LIST contained_ids)
        continue()
    endif()
    if(runtime STREQUAL "mingw-w64-runtime")
        set(title "MinGW-w64 runtime (CRT, winpthreads, Windows import libraries)")
        set(version "${MINGW_VERSION}")
        set(copyright_file "${MINGW_COPYRIGHT}")
        set(licence "Zope Public License 2.1, MIT and others, as below")
    else()
        set(title "GCC runtime libraries (libgcc, libstdc++)")
        set(version "${GCC_VERSION}")
        set(copyright_file "${GCC_COPYRIGHT}")
        set(licence "GPL-3.0-or-later WITH GCC-exception-3.1 (GCC Runtime Library Exception)")
    endif()
    file(READ "${copyright_file}" copyright)
    string(APPEND text "${rule}\n${title}\nId : ${runtime}\nVersion : ${version}\n"
                       "Licence : ${licence}\n\n${copyright}\n")
endforeach()

# One kind of line end, Windows', for Notepad.
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
