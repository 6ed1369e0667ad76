"""A PEP 517 build backend written with the standard library alone: building the package needs
no setuptools, no wheel and no network, only the interpreter that installs it.

    pip install PATH                     (this folder, a read-only copy or the sdist)
    python3 velmora_build.py sdist OUT
    python3 velmora_build.py wheel OUT [LIBRARY_DIR]
    python3 velmora_build.py metadata OUT

Without LIBRARY_DIR the wheel holds the binding alone (py3-none-any) and uses the system's
library. With it, the wheel carries the library found there, libVelmora.so.1 and
libMareth.so.1 (Linux) or Velmora.dll and LibMareth.dll (Windows), and is tagged for what they
hold: manylinux_2_NN_ARCH with the newest glibc symbol version the ELF files import, or win32 or
win_amd64 from the DLLs' machine. pip passes LIBRARY_DIR as the config setting "libraries"
(``--config-settings libraries=DIR``). Nothing is written into the source folder, so a read-only
copy builds. Every time inside is SOURCE_DATE_EPOCH's (else 1980-01-01), and entries are sorted.
"""
import base64
import gzip
import hashlib
import io
import os
import re
import struct
import sys
import tarfile
import time
import zipfile
from typing import Dict, Iterable, List, Mapping, Optional, Sequence, Set, Tuple

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What goes into the sdist, beside PKG-INFO and the licence.
SDIST_FILES = ("pyproject.toml", "README.md", "build_backend/velmora_build.py", "velmora/__init__.py",
               "velmora/py.typed")
PACKAGE_FILES = ("velmora/__init__.py", "velmora/py.typed")
LINUX_LIBRARIES = ("libVelmora.so.1", "libMareth.so.1")
WINDOWS_LIBRARIES = ("Velmora.dll", "LibMareth.dll")
# What a manylinux library may need besides the files of the wheel (PEP 600's usual set, without
# libstdc++, whose symbol versions a glibc floor does not bound).
MANYLINUX_SYSTEM = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", "libgcc_s.so.1",
                    "ld-linux-x86-64.so.2", "ld-linux.so.2", "ld-linux-aarch64.so.1"}
ELF_MACHINES = {3: "i686", 62: "x86_64", 183: "aarch64"}
PE_MACHINES = {0x14C: "win32", 0x8664: "win_amd64", 0xAA64: "win_arm64"}


class BuildError(Exception):
    """The libraries given cannot make the wheel asked for; the message says why."""


# --- Metadata ----------------------------------------------------------------------------------

def _tables(source: str) -> Dict[str, Dict[str, str]]:
    """Each table's string values, in their order (license's text; the one author of authors as
    author-name and author-email): enough of TOML for this file, on every Python the package
    supports (tomllib is 3.11's)."""
    tables: Dict[str, Dict[str, str]] = {}
    values: Dict[str, str] = {}
    with open(os.path.join(source, "pyproject.toml"), encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            heading = re.fullmatch(r"\[([^\]]+)\]", line)
            author = re.fullmatch(r'authors\s*=\s*\[\s*\{\s*name\s*=\s*"([^"]*)"\s*,\s*email\s*=\s*"([^"]*)"\s*\}\s*\]',
                                  line)
            match = re.fullmatch(r'([A-Za-z-]+)\s*=\s*(?:"([^"]*)"|\{\s*text\s*=\s*"([^"]*)"\s*\})', line)
            if heading:
                values = tables.setdefault(heading.group(1).strip(), {})
            elif author:
                values["author-name"], values["author-email"] = author.group(1), author.group(2)
            elif match:
                values[match.group(1)] = match.group(2) if match.group(2) is not None else match.group(3)
    return tables


def _project(source: str = SOURCE) -> Dict[str, str]:
    """The [project] table's string values."""
    values = _tables(source).get("project", {})
    for key in ("name", "version", "description", "readme", "requires-python", "license", "author-name",
                "author-email"):
        if key not in values:
            raise BuildError(f"pyproject.toml: [project] has no {key}")
    # The package says its version too (velmora.__version__): the two must not drift apart.
    with open(os.path.join(source, "velmora", "__init__.py"), encoding="utf-8") as file:
        package = re.search(r'^__version__ = "([^"]*)"$', file.read(), re.MULTILINE)
    if not package or package.group(1) != values["version"]:
        raise BuildError(f"velmora/__init__.py: __version__ is {package.group(1) if package else 'missing'}, "
                         f"but pyproject.toml's version is {values['version']}")
    return values


def _normalized(name: str) -> str:
    return re.sub(r"[-_.]+", "_", name).lower()


def _licence(source: str) -> Optional[str]:
    """The licence file: the sdist's own, else the repository's two folders up."""
    for path in (os.path.join(source, "LICENSE"), os.path.join(source, "..", "..", "LICENSE")):
        if os.path.isfile(path):
            return path
    return None


def _metadata(source: str = SOURCE) -> bytes:
    project = _project(source)
    # The project's addresses, which debian/set-addresses writes here from debian/project-addresses.
    urls = _tables(source).get("project.urls", {})
    if "Homepage" not in urls:
        raise BuildError("pyproject.toml: [project.urls] has no Homepage")
    with open(os.path.join(source, project["readme"]), encoding="utf-8") as file:
        readme = file.read()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"Home-page: {urls['Homepage']}",
        f"Author-email: {project['author-name']} <{project['author-email']}>",
        f"License: {project['license']}",
        f"Requires-Python: {project['requires-python']}",
        "Classifier: License :: OSI Approved :: Apache Software License",
        "Classifier: Programming Language :: Python :: 3",
        "Classifier: Typing :: Typed",
    ]
    lines += [f"Project-URL: {label}, {url}" for label, url in urls.items()]
    if _licence(source):
        lines.append("License-File: LICENSE")
    lines.append("Description-Content-Type: text/markdown")
    return ("\n".join(lines) + "\n\n" + readme).encode("utf-8")


def _epoch() -> int:
    # Zip times start in 1980.
    return max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)


# --- The libraries' tags -------------------------------------------------------------------------

def _elf(path: str) -> Tuple[str, Set[str], Set[str], List[str]]:
    """An ELF shared object's architecture, DT_NEEDED names, versions needed (GLIBC_2.34, ...)
    and DT_RUNPATH entries, read from its section headers."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise BuildError(f"{path}: not a 64-bit little-endian ELF file")
    machine = struct.unpack_from("<H", data, 18)[0]
    section_offset, = struct.unpack_from("<Q", data, 40)
    entry_size, count = struct.unpack_from("<HH", data, 58)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, section_offset + i * entry_size) for i in range(count)]

    def string(section: int, offset: int) -> str:
        start = sections[section][4] + offset
        return data[start:data.index(b"\0", start)].decode("ascii", "replace")

    needed: Set[str] = set()
    versions: Set[str] = set()
    runpath: List[str] = []
    for kind, offset, size, link in ((s[1], s[4], s[5], s[6]) for s in sections):
        if kind == 6:  # SHT_DYNAMIC
            for position in range(offset, offset + size, 16):
                tag, value = struct.unpack_from("<qQ", data, position)
                if tag == 1:
                    needed.add(string(link, value))
                elif tag == 29:
                    runpath.extend(string(link, value).split(":"))
        elif kind == 0x6FFFFFFE:  # SHT_GNU_verneed
            position = offset
            while True:
                _, entries, _, auxiliary, following = struct.unpack_from("<HHIII", data, position)
                aux = position + auxiliary
                for _ in range(entries):
                    _, _, _, name, next_aux = struct.unpack_from("<IHHII", data, aux)
                    versions.add(string(link, name))
                    aux += next_aux
                if not following:
                    break
                position += following
    if machine not in ELF_MACHINES:
        raise BuildError(f"{path}: ELF machine {machine} has no manylinux tag here")
    return ELF_MACHINES[machine], needed, versions, runpath


def _pe_machine(path: str) -> str:
    with open(path, "rb") as file:
        data = file.read(4096)
    if data[:2] != b"MZ":
        raise BuildError(f"{path}: not a Windows DLL")
    header, = struct.unpack_from("<I", data, 0x3C)
    if data[header:header + 4] != b"PE\0\0":
        raise BuildError(f"{path}: not a Windows DLL")
    machine, = struct.unpack_from("<H", data, header + 4)
    if machine not in PE_MACHINES:
        raise BuildError(f"{path}: PE machine {machine:#x} has no wheel tag here")
    return PE_MACHINES[machine]


def platform_tag(libraries: Mapping[str, str]) -> str:
    """The platform tag of a wheel holding these files (name in the wheel: path)."""
    names = set(libraries)
    if names == set(WINDOWS_LIBRARIES):
        machines = {_pe_machine(path) for path in libraries.values()}
        if len(machines) != 1:
            raise BuildError(f"the DLLs are for different machines: {', '.join(sorted(machines))}")
        return machines.pop()
    if names != set(LINUX_LIBRARIES):
        raise BuildError(f"a wheel carries {' and '.join(LINUX_LIBRARIES)}, or {' and '.join(WINDOWS_LIBRARIES)}; "
                         f"got {', '.join(sorted(names))}")
    floor = (2, 5)
    architectures = set()
    for name, path in sorted(libraries.items()):
        architecture, needed, versions, runpath = _elf(path)
        architectures.add(architecture)
        outside = needed - MANYLINUX_SYSTEM - names
        if outside:
            raise BuildError(f"{name} needs {', '.join(sorted(outside))}, which a manylinux wheel cannot assume")
        for version in versions:
            match = re.fullmatch(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?", version)
            if match:
                floor = max(floor, (int(match.group(1)), int(match.group(2))))
            elif not re.fullmatch(r"GCC_[0-9.]+", version):
                raise BuildError(f"{name} needs the symbol version {version}, which no glibc floor bounds")
        if name == "libVelmora.so.1" and "$ORIGIN" not in runpath:
            raise BuildError("libVelmora.so.1 has no RUNPATH $ORIGIN: loaded by itself it would not find the "
                             "libMareth.so.1 beside it")
    if len(architectures) != 1:
        raise BuildError(f"the libraries are for different machines: {', '.join(sorted(architectures))}")
    return f"manylinux_{floor[0]}_{floor[1]}_{architectures.pop()}"


# --- Archives ------------------------------------------------------------------------------------

def _read(path: str) -> bytes:
    with open(path, "rb") as file:
        return file.read()


def _record_hash(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def _write_wheel(directory: str, tag: str, files: Dict[str, Tuple[bytes, bool]], source: str) -> str:
    """Writes name-version-TAG.whl from files (name: (bytes, executable)) and its .dist-info."""
    project = _project(source)
    name, version = _normalized(project["name"]), project["version"]
    info = f"{name}-{version}.dist-info"
    contents = dict(files)
    pure = tag == "py3-none-any"
    contents[f"{info}/METADATA"] = (_metadata(source), False)
    contents[f"{info}/WHEEL"] = ((f"Wheel-Version: 1.0\nGenerator: velmora_build\nRoot-Is-Purelib: "
                                  f"{'true' if pure else 'false'}\nTag: {tag}\n").encode("ascii"), False)
    licence = _licence(source)
    if licence:
        contents[f"{info}/LICENSE"] = (_read(licence), False)
    record = "".join(f"{path},{_record_hash(data)},{len(data)}\n" for path, (data, _) in sorted(contents.items()))
    contents[f"{info}/RECORD"] = ((record + f"{info}/RECORD,,\n").encode("ascii"), False)
    # The package first, its .dist-info last, as installers expect; each in sorted order.
    order = sorted(contents, key=lambda path: (path.startswith(info), path))
    filename = f"{name}-{version}-{tag}.whl"
    stamp = _zip_time(_epoch())
    os.makedirs(directory, exist_ok=True)
    with zipfile.ZipFile(os.path.join(directory, filename), "w") as archive:
        for path in order:
            data, executable = contents[path]
            entry = zipfile.ZipInfo(path, stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            archive.writestr(entry, data, compresslevel=9)
    return filename


def _zip_time(epoch: int) -> Tuple[int, int, int, int, int, int]:
    return time.gmtime(epoch)[:6]


def _package_files(source: str) -> Dict[str, Tuple[bytes, bool]]:
    return {path: (_read(os.path.join(source, path)), False) for path in PACKAGE_FILES}


def _libraries(directory: str) -> Dict[str, str]:
    found = {name: os.path.join(directory, name) for name in LINUX_LIBRARIES + WINDOWS_LIBRARIES
             if os.path.exists(os.path.join(directory, name))}
    if not found:
        raise BuildError(f"{directory} holds none of {', '.join(LINUX_LIBRARIES + WINDOWS_LIBRARIES)}")
    return found


def wheel(directory: str, library_dir: Optional[str] = None, source: str = SOURCE) -> str:
    """Builds the wheel (with the libraries of library_dir, if given) and returns its file name."""
    files = _package_files(source)
    if library_dir is None:
        return _write_wheel(directory, "py3-none-any", files, source)
    libraries = _libraries(library_dir)
    tag = platform_tag(libraries)
    for name, path in libraries.items():
        files[f"velmora/{name}"] = (_read(path), not name.endswith(".dll"))
    return _write_wheel(directory, f"py3-none-{tag}", files, source)


def sdist(directory: str, source: str = SOURCE) -> str:
    project = _project(source)
    base = f"{_normalized(project['name'])}-{project['version']}"
    members: Dict[str, bytes] = {path: _read(os.path.join(source, path)) for path in SDIST_FILES}
    members["PKG-INFO"] = _metadata(source)
    licence = _licence(source)
    if licence:
        members["LICENSE"] = _read(licence)
    epoch = _epoch()
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        folders = sorted({os.path.dirname(path) for path in members if os.path.dirname(path)})
        for path in [""] + folders:
            entry = tarfile.TarInfo(f"{base}/{path}".rstrip("/"))
            entry.type, entry.mode, entry.mtime = tarfile.DIRTYPE, 0o755, epoch
            archive.addfile(entry)
        for path in sorted(members):
            entry = tarfile.TarInfo(f"{base}/{path}")
            entry.size, entry.mode, entry.mtime = len(members[path]), 0o644, epoch
            archive.addfile(entry, io.BytesIO(members[path]))
    filename = f"{base}.tar.gz"
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, filename), "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch, compresslevel=9) as compressed:
            compressed.write(buffer.getvalue())
    return filename


# --- PEP 517 and PEP 660 hooks ---------------------------------------------------------------

def get_requires_for_build_wheel(config_settings: Optional[Mapping[str, object]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Mapping[str, object]] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[Mapping[str, object]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Mapping[str, object]] = None) -> str:
    project = _project()
    info = f"{_normalized(project['name'])}-{project['version']}.dist-info"
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    with open(os.path.join(metadata_directory, info, "METADATA"), "wb") as file:
        file.write(_metadata())
    return info


def _library_setting(config_settings: Optional[Mapping[str, object]]) -> Optional[str]:
    value = (config_settings or {}).get("libraries")
    return str(value) if value else None


def build_wheel(wheel_directory: str, config_settings: Optional[Mapping[str, object]] = None,
                metadata_directory: Optional[str] = None) -> str:
    return wheel(wheel_directory, _library_setting(config_settings))


def build_sdist(sdist_directory: str, config_settings: Optional[Mapping[str, object]] = None) -> str:
    return sdist(sdist_directory)


def build_editable(wheel_directory: str, config_settings: Optional[Mapping[str, object]] = None,
                   metadata_directory: Optional[str] = None) -> str:
    """A wheel whose .pth file puts this source folder on the path."""
    path_file = {"velmora_source.pth": ((SOURCE + "\n").encode("utf-8"), False)}
    return _write_wheel(wheel_directory, "py3-none-any", path_file, SOURCE)


def main(arguments: Sequence[str]) -> int:
    commands: Dict[str, Iterable[int]] = {"sdist": (2,), "wheel": (2, 3), "metadata": (2,)}
    if not arguments or arguments[0] not in commands or len(arguments) not in commands[arguments[0]]:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        if arguments[0] == "sdist":
            print(sdist(arguments[1]))
        elif arguments[0] == "wheel":
            print(wheel(arguments[1], arguments[2] if len(arguments) > 2 else None))
        else:
            print(prepare_metadata_for_build_wheel(arguments[1]))
    except BuildError as error:
        print(f"velmora_build: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
