# pip install ./python (offline, with Debian's python3-setuptools). The module needs libquarvel
# itself installed where the system finds it (cmake --install, then ldconfig).
import os
import re

from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
config = open(os.path.join(here, "..", "library", "include", "quarvel", "config.hpp")).read()
version = re.search(r'#define QUARVEL_VERSION "([^"]+)"', config).group(1)

setup(
    name="quarvel",
    version=version,
    description="Tracker module playback with libquarvel (ctypes)",
    packages=["quarvel"],
    python_requires=">=3.7",
)
