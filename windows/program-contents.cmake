# Reads, once, what the Windows program is made of, and writes it down for
# the third-party notices (windows/third-party-notices.cmake), the release's
# SBOM (scripts/sbom.cmake) and their check: each part the linker took into
# the program, which component each part is, and the Debian source package and
# version of each component, from the record that Qt for Windows keeps of what
# it was built from. Run after linking (cmake -P), with:
#   MAP         the program's link map (-Wl,-Map)
#   COMPONENTS  windows/third-party-code.txt: which parts of the map are which component
#   QT_PREFIX   Qt for Windows; its share/qt6/built-from.txt is the record
#   QT_VERSION  the version of that Qt
#   MINGW_SOURCE, GCC_SOURCE  "package version [upstream-version]": the Debian
#               source packages of the MinGW-w64 runtime and of GCC's runtime
#   OUTPUT      the file to write (the format is said at its top)
#
# It stops when the map shows a part that windows/third-party-code.txt gives
# to no component, when a component's source package is not in the record, and
# when the record cannot be read: what the program contains is then unknown.
cmake_policy(VERSION 3.19)
foreach(variable MAP COMPONENTS QT_PREFIX QT_VERSION MINGW_SOURCE GCC_SOURCE OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "program-contents.cmake: ${variable} is not set")
    endif()
endforeach()

# --- The record of Qt for Windows ------------------------------------------------

set(record "${QT_PREFIX}/share/qt6/built-from.txt")
if(NOT EXISTS "${record}")
    message(FATAL_ERROR "${record} is missing: this Qt for Windows does not say which Debian "
                        "source packages it was built from, so its notices and SBOM cannot be "
                        "written. Build it with windows/build-qt6-mingw-static.sh.")
endif()
file(STRINGS "${record}" record_lines)
set(recipe "")
set(sources "")
foreach(line IN LISTS record_lines)
    if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
        continue()
    elseif(line MATCHES "^recipe ")
        string(LENGTH "${line}" length)
        if(NOT line MATCHES "^recipe [0-9a-f]+$" OR NOT length EQUAL 71 OR NOT recipe STREQUAL "")
            message(FATAL_ERROR "${record}: \"${line}\" is not the one SHA-256 of the recipe")
        endif()
        string(SUBSTRING "${line}" 7 64 recipe)
    elseif(line MATCHES "^source ([a-z0-9][a-z0-9.+-]+) ([0-9][A-Za-z0-9.+~:-]*)$")
        set(name "${CMAKE_MATCH_1}")
        if(name IN_LIST sources)
            message(FATAL_ERROR "${record} names the source package ${name} twice")
        endif()
        list(APPEND sources "${name}")
        set(version_${name} "${CMAKE_MATCH_2}")
        set(upstream_${name} "")
    else()
        message(FATAL_ERROR "${record}: cannot read the line \"${line}\" (expected "
                            "\"recipe SHA256\" or \"source PACKAGE VERSION\")")
    endif()
endforeach()
if(recipe STREQUAL "" OR NOT "qt6-base" IN_LIST sources)
    message(FATAL_ERROR "${record} lacks its recipe line or the qt6-base source line")
endif()
# The compiler's runtime is not Qt's: it comes from the Debian packages of the
# cross compiler on this machine.
foreach(runtime MINGW_SOURCE GCC_SOURCE)
    if(NOT "${${runtime}}" MATCHES "^([a-z0-9][a-z0-9.+-]+) ([0-9][A-Za-z0-9.+~:-]*)( ([0-9][A-Za-z0-9.+~-]*))?$")
        message(FATAL_ERROR "${runtime} is \"${${runtime}}\", not \"package version [upstream]\"")
    endif()
    list(APPEND sources "${CMAKE_MATCH_1}")
    set(version_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    set(upstream_${CMAKE_MATCH_1} "${CMAKE_MATCH_4}")
endforeach()

# --- The parts of the link map -----------------------------------------------------

# Each archive member the linker took, as "library.a(object)", and each
# object file it was given, by file name; those of the tool's own build (given
# by relative paths) marked "tool/", those of the compiler's own libraries
# "mingw-w64/" (with the import libraries made again for delay-loading) or
# "gcc/".
function(part_name path member out)
    get_filename_component(name "${path}" NAME)
    if(NOT member STREQUAL "")
        set(name "${name}(${member})")
    endif()
    if(NOT IS_ABSOLUTE "${path}")
        set(name "tool/${name}")
    elseif(path MATCHES "/x86_64-w64-mingw32/lib/[^/]+$")
        set(name "mingw-w64/${name}")
    elseif(path MATCHES "/delay-load/lib[^/]+[.]a$")
        # MinGW-w64's import libraries, made again for delay-loading
        # (cmake/WindowsProgram.cmake).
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
list(REMOVE_DUPLICATES parts)
list(SORT parts)

# --- Which component each part is ------------------------------------------------------

file(STRINGS "${COMPONENTS}" component_lines REGEX "^[^#]")
set(rule_ids "")
foreach(line IN LISTS component_lines)
    if(NOT line MATCHES "^([^ ]+) +([^ ]+) +(.+)$")
        message(FATAL_ERROR "${COMPONENTS}: cannot read the line \"${line}\"")
    endif()
    set(id "${CMAKE_MATCH_1}")
    if(id IN_LIST rule_ids OR DEFINED source_of_${id})
        message(FATAL_ERROR "${COMPONENTS} lists the component ${id} twice")
    endif()
    set(source_of_${id} "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_2 STREQUAL "-")
        continue()
    endif()
    list(APPEND rule_ids "${id}")
    set(pattern_${id} "${CMAKE_MATCH_3}")
endforeach()

set(contained "")
set(part_lines "")
set(unknown "")
foreach(part IN LISTS parts)
    set(ids "")
    foreach(id IN LISTS rule_ids)
        if(part MATCHES "${pattern_${id}}")
            list(APPEND ids "${id}")
        endif()
    endforeach()
    if(NOT ids)
        list(APPEND unknown "${part}")
        continue()
    endif()
    list(APPEND contained ${ids})
    string(REPLACE ";" " " ids "${ids}")
    string(APPEND part_lines "part ${part} ${ids}\n")
endforeach()
if(unknown)
    list(LENGTH unknown count)
    list(SUBLIST unknown 0 5 shown)
    string(REPLACE ";" "\n  " shown "${shown}")
    message(FATAL_ERROR "${MAP} shows ${count} parts that ${COMPONENTS} gives to no component, "
                        "among them:\n  ${shown}\nSay there which component they are, so that "
                        "the notices and the SBOM name what the program contains.")
endif()
list(REMOVE_DUPLICATES contained)

set(component_lines "")
foreach(id IN LISTS rule_ids)
    if(NOT id IN_LIST contained OR id STREQUAL "tool")
        continue()
    endif()
    set(source "${source_of_${id}}")
    if(NOT source IN_LIST sources)
        message(FATAL_ERROR "The program contains ${id}, whose source package ${source} is not "
                            "in ${record}: which version of it this Qt was built with is unknown.")
    endif()
    string(APPEND component_lines "component ${id} ${source}\n")
endforeach()

set(source_lines "")
foreach(source IN LISTS sources)
    string(STRIP "source ${source} ${version_${source}} ${upstream_${source}}" line)
    string(APPEND source_lines "${line}\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "\
# What the Windows program is made of, read once from its link map by
# windows/program-contents.cmake; the third-party notices, the SBOM and their
# check read it from here. Lines:
#   qt PREFIX / qt-version VERSION / recipe SHA256   Qt for Windows and its record
#   source PACKAGE VERSION [UPSTREAM]   a Debian source package and version it
#                                       was built from (Qt's record, then the runtime's)
#   component ID SOURCE                 a component the program contains, and its source
#   part PART ID...                     a part the linker took, and its components
qt ${QT_PREFIX}
qt-version ${QT_VERSION}
recipe ${recipe}
${source_lines}${component_lines}${part_lines}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
