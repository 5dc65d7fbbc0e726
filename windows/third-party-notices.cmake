# Writes the third-party notices of the Windows program: for each component
# it contains, its name, version, the Debian source package and version its
# code comes from, its copyright and licence text; and Qt's offer of its source
# and of the program's, as the LGPL-3.0 asks. Run after linking (cmake -P), with:
#   CONTENTS    what the program is made of (windows/program-contents.cmake)
#   COMPONENTS  windows/third-party-code.txt
#   SOURCES     windows/debian-sources.txt
#   MINGW_COPYRIGHT, GCC_COPYRIGHT   the runtime packages' Debian copyright files
#   PROGRAM     the program's file name
#   VERSION     the tool's version, which names its source archive
#   OUTPUT      the notices file to write (UTF-8, Windows line ends)
# Qt's attribution files, its record of the Debian source packages it was built
# from and their debian/copyright files come from the Qt tree the contents name.
cmake_policy(VERSION 3.19)
foreach(variable CONTENTS COMPONENTS SOURCES MINGW_COPYRIGHT GCC_COPYRIGHT PROGRAM VERSION OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "third-party-notices.cmake: ${variable} is not set")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/program-contents-read.cmake")
read_program_contents("${CONTENTS}")
read_debian_sources("${SOURCES}")
set(share "${contents_qt_prefix}/share/qt6")
set(attributions "${share}/attributions")
read_qt_attributions("${attributions}" "${COMPONENTS}")

# Where a customer asks for the source, and for how long Kelto keeps it.
set(kelto_address "Kelto, service clients, support@kelto.fr, https://www.kelto.fr/")
set(archive "kelto-modem-config-${VERSION}-source.tar.gz")

# --- Each component's notice -------------------------------------------------------

set(entries_by_id "")
foreach(id IN LISTS contents_components)
    set(source "${source_of_${id}}")
    if(id STREQUAL "qt")
        continue()
    endif()
    set(debian "Source Debian : ${source} ${debian_version_${source}}")
    if(source STREQUAL "qt6-base")
        # Code that Qt carries in its own source: Qt's attribution says what it is.
        if(NOT id IN_LIST attribution_ids)
            message(FATAL_ERROR "The program contains ${id}, code of Qt's own source, and this Qt "
                                "has no attribution file for it.")
        endif()
        set(entry "${attribution_${id}_Name}\nId : ${id}\n")
        if(NOT attribution_${id}_Version STREQUAL "")
            string(APPEND entry "Version : ${attribution_${id}_Version}\n")
        endif()
        string(APPEND entry "${debian}\n")
        if(NOT attribution_${id}_Homepage STREQUAL "")
            string(APPEND entry "Site : ${attribution_${id}_Homepage}\n")
        endif()
        string(APPEND entry "Dans Qt : ${attribution_${id}_QtUsage}\n")
        string(APPEND entry "Licence : ${attribution_${id}_License}")
        if(NOT attribution_${id}_LicenseId STREQUAL "")
            string(APPEND entry " (${attribution_${id}_LicenseId})")
        endif()
        string(APPEND entry "\n\n${attribution_${id}_Copyright}\n")
        foreach(path IN LISTS attribution_${id}_licence_files)
            file(READ "${path}" text)
            string(APPEND entry "\n${text}")
        endforeach()
    else()
        # A library of a Debian source package of its own: Debian's copyright
        # file of that package is its notice.
        if(NOT DEFINED title_${source})
            message(FATAL_ERROR "${SOURCES} does not describe the source package ${source}")
        endif()
        if(id STREQUAL "mingw-w64-runtime")
            set(copyright_file "${MINGW_COPYRIGHT}")
        elseif(id STREQUAL "gcc-runtime")
            set(copyright_file "${GCC_COPYRIGHT}")
        else()
            set(copyright_file "${share}/debian-copyright/${source}")
        endif()
        if(NOT EXISTS "${copyright_file}")
            message(FATAL_ERROR "${copyright_file} is missing: the notice of ${id} is the "
                                "debian/copyright of its source package ${source}.")
        endif()
        file(READ "${copyright_file}" copyright)
        set(entry "${title_${source}}\nId : ${id}\nVersion : ${upstream_version_${source}}\n")
        string(APPEND entry "${debian}\nLicence : ${licence_${source}}\n\n${copyright}\n")
    endif()
    list(APPEND entries_by_id "${id}")
    set(entry_${id} "${entry}")
endforeach()

# --- The notices -----------------------------------------------------------------

set(rule "==============================================================================")
string(REPLACE ";" ", " modules "${contents_qt_modules}")
string(REPLACE ";" ", " plugins "${contents_qt_plugins}")
# The source packages Qt for Windows was built from, as its record names them.
set(qt_sources "")
foreach(source IN LISTS contents_sources)
    if(source STREQUAL "mingw-w64" OR source STREQUAL "gcc-mingw-w64")
        continue()
    endif()
    string(APPEND qt_sources "  ${source} ${debian_version_${source}}\n")
endforeach()

file(READ "${attributions}/LICENSES/LGPL-3.0-only.txt" lgpl)
file(READ "${attributions}/LICENSES/GPL-3.0-only.txt" gpl)
set(text "AVIS DE TIERS - THIRD-PARTY NOTICES

${PROGRAM} contient, en plus du code de l'outil (licence MIT, voir
LICENCE.txt), les composants ci-dessous, chacun sous sa propre licence.
Chacun nomme le paquet source Debian et la version dont vient son code.
${PROGRAM} contains, besides the tool's own code (MIT licence, see
LICENCE.txt), the components below, each under its own licence. Each
names the Debian source package and version its code comes from.

${rule}
Qt ${contents_qt_version}
Id : qt
Source Debian : qt6-base ${debian_version_qt6-base}
Site : https://www.qt.io/
Modules : ${modules}
Modules d'extension (plugins) : ${plugins}
Licence : GNU Lesser General Public License v3.0 (LGPL-3.0-only)

Copyright (C) The Qt Company Ltd. and other contributors.

Qt est lié statiquement dans le programme. La licence LGPL-3.0 vous
permet de modifier Qt et de relier le programme à votre version ; Kelto
met pour cela à votre disposition :

- le Code d'application correspondant : ${archive},
  publié à côté du programme, la source de l'outil (licence MIT) avec ses
  scripts de construction. Avec elle, on relie le programme à une version
  modifiée de Qt :
    QT_MINGW_PREFIX=<le Qt modifié> sh scripts/build-windows.sh
  (windows/build-qt6-mingw-static.sh, la recette, construit ce Qt) ;
- la Source correspondante minimale : les paquets source Debian dont ce
  Qt a été construit, à ces versions exactes :
${qt_sources}  (apt-get source PAQUET=VERSION les télécharge d'une archive Debian 12).

Kelto fournit l'un et l'autre, sur simple demande, pendant au moins trois
ans après la dernière distribution de cette version du programme :
  ${kelto_address}

Qt is linked statically into the program. The LGPL-3.0 lets you modify
Qt and relink the program against your version; for that Kelto provides:

- the Corresponding Application Code: ${archive},
  published beside the program, the tool's source (MIT licence) with its
  build scripts. With it, the program is relinked against a modified Qt:
    QT_MINGW_PREFIX=<the modified Qt> sh scripts/build-windows.sh
  (windows/build-qt6-mingw-static.sh, the recipe, builds that Qt);
- the Minimal Corresponding Source: the Debian source packages this Qt
  was built from, at these exact versions:
${qt_sources}  (apt-get source PACKAGE=VERSION fetches each from a Debian 12 archive).

Kelto provides both, on request, for at least three years after the last
distribution of this version of the program:
  ${kelto_address}

${lgpl}
${rule}
GNU General Public License v3.0 (the text the LGPL-3.0 above builds on)

${gpl}")

list(SORT entries_by_id CASE INSENSITIVE)
foreach(id IN LISTS entries_by_id)
    string(APPEND text "${rule}\n${entry_${id}}\n")
endforeach()

# One kind of line end, Windows', for Notepad.
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
