"""Builds the package with setuptools, offline: pip builds in an isolated environment into which
it would download setuptools, so this backend requires nothing and takes the setuptools (and
wheel) that the interpreter already has, such as Debian's python3-setuptools."""
import site
import sys

try:
    from setuptools import build_meta as _setuptools
except ImportError:
    # pip's isolated environment hides the interpreter's own site-packages.
    sys.path.extend(path for path in site.getsitepackages() if path not in sys.path)
    try:
        from setuptools import build_meta as _setuptools
    except ImportError as error:
        raise ImportError("velmora: building the package needs setuptools and wheel "
                          "(Debian: python3-setuptools python3-wheel)") from error

build_wheel = _setuptools.build_wheel
build_sdist = _setuptools.build_sdist
prepare_metadata_for_build_wheel = _setuptools.prepare_metadata_for_build_wheel


def _requires(found):
    # Asking pip for what is already importable would send it to the network in vain.
    missing = []
    for requirement in found:
        name = requirement.split(">")[0].split("=")[0].split("<")[0].strip()
        try:
            __import__(name)
        except ImportError:
            missing.append(requirement)
    return missing


def get_requires_for_build_wheel(config_settings=None):
    return _requires(_setuptools.get_requires_for_build_wheel(config_settings))


def get_requires_for_build_sdist(config_settings=None):
    return _requires(_setuptools.get_requires_for_build_sdist(config_settings))
