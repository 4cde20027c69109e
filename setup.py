"""Builds and installs the Python package mthb (bindings/python).

    /usr/bin/python3 -m pip install --no-build-isolation .

CMake builds the library, its siblings and the compiled module mthb._core for
the interpreter running this script (option MTHB_BUILD_PYTHON, everything
else off), and installs its component python: the Python sources, the module
and the libraries beside it, found through the run path $ORIGIN, so that the
installed package needs nothing else on the loader path. Nothing is
downloaded. CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: all
processors).
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    """MAJOR.MINOR.PATCH, from the one place it is written: mthb.h."""
    with open(os.path.join(ROOT, "include", "mthb", "mthb.h"), encoding="utf-8") as header:
        text = header.read()
    return ".".join(re.search(r"#define MTHB_VERSION_%s +(\d+)" % part, text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


class CMakeBuild(build_ext):
    """Builds the extension with the project's CMake and copies the installed
    component (module and libraries) where setuptools expects the module."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building mthb needs CMake 3.25 or later (Debian: apt-get install cmake)")
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        stage = os.path.abspath(os.path.join(self.build_temp, "stage"))
        subprocess.check_call([
            cmake, "-S", ROOT, "-B", build,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DMTHB_BUILD_PYTHON=ON", "-DMTHB_BUILD_TESTS=OFF", "-DMTHB_BUILD_TOOLS=OFF",
            "-DMTHB_BUILD_EXAMPLES=OFF", "-DMTHB_BUILD_BENCH=OFF",
            "-DMTHB_PYTHON_INSTALL_DIR=mthb",
            "-DPython3_EXECUTABLE=" + sys.executable,
        ])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.check_call([cmake, "--build", build, "--target", "mthb_python", "--parallel", jobs])
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.check_call([cmake, "--install", build, "--component", "python", "--prefix", stage])
        destination = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(destination, exist_ok=True)
        for name in os.listdir(os.path.join(stage, "mthb")):
            if not name.endswith(".py"):  # the sources come through build_py
                shutil.copy2(os.path.join(stage, "mthb", name), os.path.join(destination, name))


setup(
    name="mthb",
    version=version(),
    description="A Bayesian classifier of multivariate normal densities, for scikit-learn and Dask",
    long_description=open(os.path.join(ROOT, "docs", "python.md"), encoding="utf-8").read()
    if os.path.exists(os.path.join(ROOT, "docs", "python.md")) else "",
    long_description_content_type="text/markdown",
    packages=["mthb"],
    package_dir={"mthb": "bindings/python/mthb"},
    ext_modules=[Extension("mthb._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy", "scikit-learn"],
    extras_require={"dask": ["dask", "distributed", "pandas"]},
    zip_safe=False,
)
