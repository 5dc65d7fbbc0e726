"""The third-party notices of the Windows program (AVIS-TIERS.txt): Qt's, with
its licence and the offer of its source and of the program's that the
LGPL-3.0 asks for; then, for each other component the program contains, its
name, version, the Debian source package and version its code comes from, its
copyright and licence text: Qt's attribution for code Qt carries inside its
own source, the package's debian/copyright for the others."""

import os
import re

from tables import Stop, read_attributions, read_components, read_contents, read_qt_record, \
    read_sources

# Where a customer asks for the source, and for how long Kelto keeps it.
KELTO_ADDRESS = "Kelto, service clients, support@kelto.fr, https://www.kelto.fr/"
RULE = "=" * 78


def read(path):
    if not os.path.isfile(path):
        raise Stop(f"{path} is missing")
    with open(path, encoding="utf-8") as f:
        return f.read()


def attribution_notice(id, source, version, attribution):
    entry = f"{attribution['Name']}\nId : {id}\n"
    if attribution["Version"]:
        entry += f"Version : {attribution['Version']}\n"
    entry += f"Source Debian : {source} {version}\n"
    if attribution["Homepage"]:
        entry += f"Site : {attribution['Homepage']}\n"
    entry += f"Dans Qt : {attribution['QtUsage']}\n"
    entry += f"Licence : {attribution['License']}"
    if attribution["LicenseId"]:
        entry += f" ({attribution['LicenseId']})"
    entry += f"\n\n{attribution['Copyright']}\n"
    for path in attribution["licence_files"]:
        entry += "\n" + read(path)
    return entry


def qt_notice(program, archive, contents, source, record_sources, share):
    modules = sorted({f"Qt {m[1]}" for part in contents["parts"]
                      if (m := re.match(r"libQt6([A-Za-z]+)[.]a[(]", part))})
    plugins = sorted(m[1] for part in contents["parts"]
                     if (m := re.fullmatch(r"([A-Za-z]+)Plugin_init[.]cpp[.]obj", part)))
    sources = "".join(f"  {package} {version}\n" for package, version in record_sources)
    lgpl = read(os.path.join(share, "attributions/LICENSES/LGPL-3.0-only.txt"))
    gpl = read(os.path.join(share, "attributions/LICENSES/GPL-3.0-only.txt"))
    return f"""AVIS DE TIERS - THIRD-PARTY NOTICES

{program} contient, en plus du code de l'outil (licence MIT, voir
LICENCE.txt), les composants ci-dessous, chacun sous sa propre licence.
Chacun nomme le paquet source Debian et la version dont vient son code.
{program} contains, besides the tool's own code (MIT licence, see
LICENCE.txt), the components below, each under its own licence. Each
names the Debian source package and version its code comes from.

{RULE}
Qt {contents['qt-version']}
Id : qt
Source Debian : {source} {contents['sources'][source][0]}
Site : https://www.qt.io/
Modules : {", ".join(modules)}
Modules d'extension (plugins) : {", ".join(plugins)}
Licence : GNU Lesser General Public License v3.0 (LGPL-3.0-only)

Copyright (C) The Qt Company Ltd. and other contributors.

Qt est lié statiquement dans le programme. La licence LGPL-3.0 vous
permet de modifier Qt et de relier le programme à votre version ; Kelto
met pour cela à votre disposition :

- le Code d'application correspondant : {archive},
  publié à côté du programme, la source de l'outil (licence MIT) avec ses
  scripts de construction. Avec elle, on relie le programme à une version
  modifiée de Qt :
    QT_MINGW_PREFIX=<le Qt modifié> sh scripts/build-windows.sh
  (windows/build-qt6-mingw-static.sh, la recette, construit ce Qt) ;
- la Source correspondante minimale : les paquets source Debian dont ce
  Qt a été construit, à ces versions exactes :
{sources}  (apt-get source PAQUET=VERSION les télécharge d'une archive Debian 12).

Kelto fournit l'un et l'autre, sur simple demande, pendant au moins trois
ans après la dernière distribution de cette version du programme :
  {KELTO_ADDRESS}

Qt is linked statically into the program. The LGPL-3.0 lets you modify
Qt and relink the program against your version; for that Kelto provides:

- the Corresponding Application Code: {archive},
  published beside the program, the tool's source (MIT licence) with its
  build scripts. With it, the program is relinked against a modified Qt:
    QT_MINGW_PREFIX=<the modified Qt> sh scripts/build-windows.sh
  (windows/build-qt6-mingw-static.sh, the recipe, builds that Qt);
- the Minimal Corresponding Source: the Debian source packages this Qt
  was built from, at these exact versions:
{sources}  (apt-get source PACKAGE=VERSION fetches each from a Debian 12 archive).

Kelto provides both, on request, for at least three years after the last
distribution of this version of the program:
  {KELTO_ADDRESS}

{lgpl}
{RULE}
GNU General Public License v3.0 (the text the LGPL-3.0 above builds on)

{gpl}"""


def write_notices(contents_file, program, version, output):
    contents = read_contents(contents_file)
    sources = read_sources()
    share = os.path.join(contents["qt"], "share/qt6")
    _, record_sources = read_qt_record(contents["qt"])
    known = [id for id, _, _ in read_components()]
    # A component that is not its source package's own code is code Qt carries inside its source.
    pieces = [id for id, source in contents["components"].items()
              if sources[source]["component"] != id]
    attributions = read_attributions(contents["qt"], known, pieces)

    text = None
    entries = {}
    for id, source in contents["components"].items():
        row = sources[source]
        debian_version, upstream, copyright = contents["sources"][source]
        if id in pieces:
            if id not in attributions:
                raise Stop(f"The program contains {id}, code carried inside {source}, and this "
                           "Qt has no attribution file for it.")
            entries[id] = attribution_notice(id, source, debian_version, attributions[id])
        elif row["from"] == "qt":
            text = qt_notice(program, f"kelto-modem-config-{version}-source.tar.gz", contents,
                             source, record_sources, share)
        else:
            if not os.path.isfile(copyright):
                raise Stop(f"{copyright} is missing: the notice of {id} is the debian/copyright "
                           f"of its source package {source}.")
            entries[id] = (f"{row['title']}\nId : {id}\nVersion : {upstream}\n"
                           f"Source Debian : {source} {debian_version}\n"
                           f"Licence : {row['licence']}\n\n{read(copyright)}\n")
    if text is None:
        raise Stop(f"{contents_file} shows no Qt in the program")
    for id in sorted(entries, key=str.lower):
        text += f"{RULE}\n{entries[id]}\n"
    # One kind of line end, Windows', for Notepad.
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    with open(output + ".tmp", "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(output + ".tmp", output)
