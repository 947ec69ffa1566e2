#!/usr/bin/env python3
"""Two builds of the same commit give the same product binaries.

  check_reproducible.py SOURCE TOOLCHAIN BUILD ORIGIN EPOCH PROGRAM...

Configures a second product build in a fresh folder, with SOURCE_DATE_EPOCH
coming from where the first build's came from (the caller, or the last
commit), builds the programs and compares them byte for byte with BUILD's.
Each PROGRAM is a path relative to the build folder.
"""
import filecmp
import os
import subprocess
import sys
import tempfile

SKIP = 77

source, toolchain, build, origin, epoch, *programs = sys.argv[1:]
if origin == "none":
    print("no SOURCE_DATE_EPOCH and no commit to take it from: the banners carry the build's date")
    sys.exit(SKIP)

env = dict(os.environ)
env.pop("SOURCE_DATE_EPOCH", None)
if origin == "caller":
    env["SOURCE_DATE_EPOCH"] = epoch
with tempfile.TemporaryDirectory() as second:
    subprocess.run(["cmake", "-S", source, "-B", second, "-G", "Ninja",
                    f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DPLATFORM=linux", "-DSTATIC_LINK=ON",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTS=OFF", "-DPACKAGE=OFF"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    targets = [os.path.basename(p) for p in programs]
    subprocess.run(["cmake", "--build", second, "-j", "2", "--target", *targets],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    differ = []
    for program in programs:
        same = filecmp.cmp(os.path.join(build, program), os.path.join(second, program), shallow=False)
        print(f"{program}: {'same bytes' if same else 'DIFFERENT'}")
        if not same:
            differ.append(program)
if differ:
    print("FAIL: the second build differs in " + ", ".join(differ))
    sys.exit(1)
