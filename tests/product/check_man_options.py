#!/usr/bin/env python3
"""Every option a program's usage text names is in its manual page.

  check_man_options.py PAGE PROGRAM [PAGE PROGRAM ...]

The usage text is what the program prints with --help and with no argument
at all (standard output only, whatever the exit status).
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def usage_options(program):
    found = set()
    for args in ([program, "--help"], [program]):
        r = subprocess.run(args, capture_output=True, text=True, timeout=30,
                           env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL)
        found.update(OPTION.findall(r.stdout))
    return found


missing = []
pairs = sys.argv[1:]
for page, program in zip(pairs[0::2], pairs[1::2]):
    roff = open(page).read().replace("\\-", "-")
    options = usage_options(program)
    if not options:
        missing.append(f"{program}: its usage text names no option")
    for option in sorted(options):
        if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", roff):
            missing.append(f"{page}: no {option} (named by {program}'s usage text)")
for line in missing:
    print(line)
sys.exit(1 if missing else 0)
