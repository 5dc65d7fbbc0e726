"""What the Windows program is made of, read once from its link map when it is
linked: each part the linker took, the component of release/components.txt
each part is, and the Debian source package, version and copyright file of
each component, from the record Qt for Windows keeps of what it was built from
(and, for the compiler's runtime, from the Debian packages installed here).
The notices, the SBOM and their checks read what it writes.

It stops when the map shows a part that no component claims, when a
component's source package is not in the record, and when the record cannot
be read: what the program contains is then unknown."""

import os
import re
import subprocess

from tables import Stop, read_components, read_qt_record, read_sources, upstream_version


def part_name(path, member):
    """An archive member as "library.a(object)", an object file by its name;
    those of the tool's own build (relative paths) marked "tool/", those of
    the compiler's own libraries "mingw-w64/" (with its import libraries made
    again for delay-loading, cmake/WindowsProgram.cmake) or "gcc/"."""
    name = os.path.basename(path) + (f"({member})" if member else "")
    if not os.path.isabs(path):
        return "tool/" + name
    if re.search(r"/x86_64-w64-mingw32/lib/[^/]+$|/delay-load/lib[^/]+[.]a$", path):
        return "mingw-w64/" + name
    if "/gcc/x86_64-w64-mingw32/" in path:
        return "gcc/" + name
    return name


def read_link_map(path):
    parts = set()
    in_members = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line[0] in " \t":
                continue
            if line.startswith("Archive member included"):
                in_members = True
            elif re.match(r"Discarded input sections|Memory Configuration|Allocating common", line):
                in_members = False
            elif in_members and (match := re.match(r"(.*[.]a)[(]([^)]+)[)]", line)):
                parts.add(part_name(match[1], match[2]))
            elif match := re.fullmatch(r"LOAD (.*[.](o|obj|res))", line):
                parts.add(part_name(match[1], ""))
    if not parts:
        raise Stop(f"{path} lists nothing the program was linked from: is it a link map?")
    return sorted(parts)


def installed_source(package):
    """(source package, its version, the binary package's version) of a Debian
    package installed here."""
    query = subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${source:Version} ${Version}",
                            package], capture_output=True, text=True)
    fields = query.stdout.split()
    if query.returncode != 0 or len(fields) != 3:
        raise Stop(f"The notices and the SBOM name the runtime's Debian source, and dpkg-query "
                   f"does not give that of {package}: {query.stderr.strip()}")
    return fields


def write_contents(link_map, qt, qt_version, output, doc="/usr/share/doc"):
    components = read_components()
    sources = read_sources()
    recipe, recorded = read_qt_record(qt)
    recorded = dict(recorded)
    record = os.path.join(qt, "share/qt6/built-from.txt")

    parts = read_link_map(link_map)
    part_lines = []
    unknown = []
    contained = set()
    for part in parts:
        ids = [id for id, _, pattern in components if pattern and pattern.search(part)]
        if not ids:
            unknown.append(part)
            continue
        contained.update(ids)
        part_lines.append(f"part {part} {' '.join(ids)}")
    if unknown:
        shown = "\n  ".join(unknown[:5])
        raise Stop(f"{link_map} shows {len(unknown)} parts that release/components.txt gives to no "
                   f"component, among them:\n  {shown}\nSay there which component they are, so "
                   "that the notices and the SBOM name what the program contains.")

    # Each source package of a contained component: its version, upstream
    # version and debian/copyright, from Qt's record or the package installed here.
    component_lines = []
    versions = {}
    for id, source, pattern in components:
        if id not in contained:
            continue
        if source not in sources:
            raise Stop(f"release/components.txt gives {id} the source package {source}, which "
                       "release/sources.txt does not describe")
        origin = sources[source]["from"]
        if origin == "tool":
            continue
        component_lines.append(f"component {id} {source}")
        if source in versions:
            continue
        if origin in ("qt", "qt-record"):
            if source not in recorded:
                raise Stop(f"The program contains {id}, whose source package {source} is not in "
                           f"{record}: which version of it this Qt was built with is unknown.")
            version = recorded[source]
            copyright = os.path.join(qt, "share/qt6/debian-copyright", source)
            versions[source] = (version, upstream_version(version), copyright)
        else:
            name, version, binary_version = installed_source(origin)
            if name != source:
                raise Stop(f"The Debian package {origin} is built from {name}, not from {source} "
                           "as release/sources.txt says")
            # gcc-mingw-w64's own version is not GCC's: its binary package's names GCC's first.
            versions[source] = (version, upstream_version(binary_version),
                                os.path.join(doc, origin, "copyright"))
    # The record's sources first, in its order: those Qt was built from.
    order = [source for source in recorded if source in versions]
    order += [source for source in versions if source not in order]
    source_lines = [f"source {source} {' '.join(versions[source])}" for source in order]

    text = "\n".join([
        "# What the Windows program is made of, read once from its link map by",
        "# release/release.py contents; the third-party notices, the SBOM and their",
        "# checks read it from here. Lines:",
        "#   qt PREFIX / qt-version VERSION / recipe SHA256   Qt for Windows and its record",
        "#   source PACKAGE VERSION UPSTREAM COPYRIGHT   a Debian source package the program",
        "#       contains code of, its version, upstream version and debian/copyright",
        "#   component ID SOURCE                 a component the program contains, and its source",
        "#   part PART ID...                     a part the linker took, and its components",
        f"qt {qt}", f"qt-version {qt_version}", f"recipe {recipe}",
        *source_lines, *component_lines, *part_lines]) + "\n"
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(output + ".tmp", output)
