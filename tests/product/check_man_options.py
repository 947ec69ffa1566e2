#!/usr/bin/env python3
"""Every option a program's usage text names is in its manual page.

  check_man_options.py [--console-of MEZZTOOL] PAGE PROGRAM [PAGE PROGRAM ...]

The usage text is what the program prints with --help and with no argument
at all (standard output only, whatever the exit status).  With --console-of,
every command of mezztool's console (as its "?" command lists them, against
a fresh simulated instrument) must head an entry of the first PAGE.
"""
import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def usage_options(program):
    found = set()
    for args in ([program, "--help"], [program]):
        r = subprocess.run(args, capture_output=True, text=True, timeout=30,
                           env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL)
        found.update(OPTION.findall(r.stdout))
    return found


def console_commands(mezztool):
    with tempfile.TemporaryDirectory() as state:
        r = subprocess.run([mezztool, "-x", "?"], capture_output=True, text=True, timeout=30,
                           env={"PATH": "/usr/bin:/bin", "SIM_STATE": state})
    lines = r.stdout.splitlines()
    if "Commands available:" not in lines:
        return []
    return lines[lines.index("Commands available:") + 1:]


missing = []
pairs = sys.argv[1:]
if pairs[0] == "--console-of":
    mezztool, pairs = pairs[1], pairs[2:]
    roff = open(pairs[0]).read()
    commands = console_commands(mezztool)
    if not commands:
        missing.append(f"{mezztool} -x '?' lists no console command")
    for command in commands:
        # An entry of the command list: ".TP" then a line naming the command.
        if not re.search(r"^\.TP\n\.BR? " + re.escape(command) + r"(\s|$)", roff, re.M):
            missing.append(f"{pairs[0]}: no entry for the console command {command}")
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
