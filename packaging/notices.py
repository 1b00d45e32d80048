"""Writes what a download says of the code of others that its program carries, found from what
the linker read: each component, its version, its licence and where its exact source is.

    notices.py OUTPUT --form deb|text --link-inputs DEPFILE --own DIR... [--built-using FILE]
               [--read FILE]

A component is a Debian source package that owns a file the linker read. Its licence is read off
its binary package's copyright file: the GNU C Library's LGPL, GCC's runtime exception, or else
the copyright file itself, given whole, so that a component linked in anew needs no edit here.
--form deb writes the part of a Debian package's copyright file that names them, pointing at
/usr/share/common-licenses for the licence texts; --form text writes the notices file of a
tarball or a zip, with the texts. --built-using writes the Built-Using field's value. Without
dpkg, no package can be named: the notices name the files linked in. --read adds to FILE the
files whose text went into the notices, for the build record to name their packages.
"""

import argparse
import os
import shutil
import subprocess
import sys

# Packing runs from the sources, which it leaves as they are: no __pycache__ beside buildinfo.py.
sys.dont_write_bytecode = True
from buildinfo import link_inputs, owned_by  # noqa: E402

LICENCES = "/usr/share/common-licenses"
LGPL = ("the GNU Lesser General Public License, version 2.1 or later", "LGPL-2.1")
GCC = ("the GNU General Public License, version 3 or later, with the GCC Runtime Library "
       "Exception, version 3.1", "GPL-3")
EXCEPTION = "GCC RUNTIME LIBRARY EXCEPTION"

TITLE = "The code of others in addizione\n\n"
HEADING = TITLE + """\
The program is linked statically, so it carries code of the components below,
as the build's toolchain had them. Each section names one, its version, its
licence, and where its exact source is.
"""

RELINK = """\
  Relinking: section 6 of that licence lets you relink the program with a
  changed GNU C Library. The program's sources are those of the commit that
  the build record of this download names (Git-Commit), also in the source
  tarball of the same release. Install the toolchain that the record names
  (Installed-Build-Depends), put your library in place of the one named above,
  and build the sources as their README says: the program is linked anew with
  your library.
  Permission: as that section asks, the authors of addizione permit you to
  modify the program for your own use and to reverse-engineer it to debug such
  modifications. This grants nothing beyond that: the rest is as the copyright
  file of addizione says.
"""


def dpkg_fields(package):
    """The source package, its version and the Built-Using field of an installed package."""
    done = subprocess.run(
        ["dpkg-query", "--show", "--showformat=${source:Package}\t${source:Version}\t"
         "${Built-Using}", package], capture_output=True, text=True, check=True)
    return done.stdout.split("\t")


def components(files, own):
    """{(source, version): {"packages": {binary: [file names]}, "built_using": str}}."""
    found = {}
    for package, paths in owned_by(files, own).items():
        source, version, built_using = dpkg_fields(package)
        entry = found.setdefault((source, version), {"packages": {}, "built_using": built_using})
        entry["packages"][package.split(":")[0]] = sorted({os.path.basename(p) for p in paths})
    return found


def exception_text(copyright_text):
    """The GCC Runtime Library Exception, as GCC's copyright file gives it."""
    start = copyright_text.index(EXCEPTION)
    end = copyright_text.index("requirements of the license of GCC.", start)
    return copyright_text[start:end + len("requirements of the license of GCC.")] + "\n"


def licence(packages):
    """(name, licence text file, copyright text, copyright file) from the first binary
    package's copyright file."""
    for package in sorted(packages):
        path = f"/usr/share/doc/{package}/copyright"
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            # GCC's own copyright file mentions the C library too.
            if EXCEPTION in text:
                return GCC[0], GCC[1], text, path
            if "GNU C Library" in text and "Lesser General Public" in text:
                return LGPL[0], LGPL[1], text, path
            return None, None, text, path
    sys.exit(f"notices: no copyright file for {', '.join(sorted(packages))}")


def sections(found, form):
    """The text of each component's section, the licence texts they ask for, and the copyright
    files read."""
    out, texts, read = [], {}, set()
    for (source, version), entry in sorted(found.items()):
        name, common, copyright_text, path = licence(entry["packages"])
        read.add(path)
        lines = [f"{source} {version}", ""]
        for package, names in sorted(entry["packages"].items()):
            lines += wrap(f"Linked in from {package}: {', '.join(names)}.")
        if entry["built_using"]:
            lines += wrap(f"Built from: {entry['built_using']}.")
        if name:
            where = (f"{LICENCES}/{common}" if form == "deb" else "at the end of this file")
            lines += wrap(f"Licence: {name}; its text is {where}.")
            texts[common] = f"{LICENCES}/{common}"
            if common == GCC[1]:
                texts[EXCEPTION] = exception_text(copyright_text)
                if form == "deb":
                    lines += wrap("The exception's text follows this list.")
        else:
            lines += wrap("Licence: as the copyright file of its Debian package says, "
                          "given whole at the end of this file.")
            texts[f"{source} {version}"] = copyright_text
        lines += wrap(f"Source: the Debian source package {source}, version {version}: "
                      f"apt-get source {source}={version}, or Debian's snapshot archive once "
                      "that version has left the archive.")
        text = "\n".join(lines) + "\n"
        if name == LGPL[0]:
            text += RELINK
        out.append(text)
    return out, texts, read


def wrap(text, width=78):
    """text as lines of at most width characters, indented by two spaces."""
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width - 2:
            lines.append("  " + line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    return lines + ["  " + line] if line else lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--form", choices=("deb", "text"), required=True)
    parser.add_argument("--link-inputs", required=True)
    parser.add_argument("--own", nargs="+", default=[])
    parser.add_argument("--built-using")
    parser.add_argument("--read")
    args = parser.parse_args()
    os.environ["LC_ALL"] = "C"
    files = link_inputs(args.link_inputs) if os.path.exists(args.link_inputs) else []
    own = [os.path.join(os.path.realpath(d), "") for d in args.own]

    if not shutil.which("dpkg-query") or not files:
        names = sorted({os.path.basename(f) for f in files if os.path.isabs(f)
                        and not any(os.path.realpath(f).startswith(d) for d in own)})
        text = TITLE + "\n".join(line[2:] for line in wrap(
            "The program is linked statically, so it carries code of the toolchain's C library, "
            "C++ library and compiler runtime. It was built where no package manager could name "
            "their packages, so this names the files that were linked in: "
            f"{', '.join(names) or 'none that the linker listed'}. Their licences are those of "
            "the toolchain, as the system that built it has them.")) + "\n"
        with open(args.output, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        return

    found = components(files, own)
    parts, texts, read = sections(found, args.form)
    text = HEADING + "\n" + "\n".join(parts)
    # The licence texts, each once: a Debian package points at those of common-licenses.
    for title, body in texts.items():
        if body.startswith("/"):
            if args.form == "deb":
                continue
            read.add(body)
            with open(body, encoding="utf-8") as f:
                body = f.read()
        heading = "" if body.startswith(title) else f"{title}\n\n"
        text += f"\n{'=' * 78}\n{heading}{body}"
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    if args.built_using:
        with open(args.built_using, "w", encoding="utf-8") as f:
            f.write(", ".join(f"{s} (= {v})" for s, v in sorted(found)) + "\n")
    if args.read:
        with open(args.read, "a", encoding="utf-8") as f:
            f.writelines(f"{path}\n" for path in sorted(read))


if __name__ == "__main__":
    main()
