#!/usr/bin/env python3
"""Checks of the product's Debian package, one step per test:

  build     OUTDIR CPACK CONFIG EPOCH   make the package with CPack into OUTDIR
  contents  OUTDIR VERSION              the file list, modes and control fields
  runs      OUTDIR EMULATOR EPOCH VERSION  extract it and run each program
  lintian   OUTDIR                      lintian's verdict: no error, no warning
  dpkg      OUTDIR                      install, upgrade, remove and purge it with
                                        dpkg in a temporary root (needs root)
"""
import datetime
import glob
import os
import subprocess
import sys
import tempfile
import time

PACKAGE = "instrument-tools"

# The installed layout: path -> mode.  Folders end in "/".
LAYOUT = {
    "./usr/": 0o755,
    "./usr/lib/": 0o755,
    "./usr/lib/cgi-bin/": 0o755,
    "./usr/lib/cgi-bin/panelcgi": 0o755,
    "./usr/sbin/": 0o755,
    "./usr/sbin/mezztool": 0o755,
    "./usr/sbin/stm8prog": 0o755,
    "./usr/share/": 0o755,
    "./usr/share/doc/": 0o755,
    "./usr/share/doc/instrument-tools/": 0o755,
    "./usr/share/doc/instrument-tools/changelog.gz": 0o644,
    "./usr/share/doc/instrument-tools/copyright": 0o644,
    "./usr/share/lintian/": 0o755,
    "./usr/share/lintian/overrides/": 0o755,
    "./usr/share/lintian/overrides/instrument-tools": 0o644,
    "./usr/share/man/": 0o755,
    "./usr/share/man/man8/": 0o755,
    "./usr/share/man/man8/mezztool.8.gz": 0o644,
    "./usr/share/man/man8/panelcgi.8.gz": 0o644,
    "./usr/share/man/man8/stm8prog.8.gz": 0o644,
    # The remote front-panel page and its lighttpd fragment (web/).
    "./etc/": 0o755,
    "./etc/lighttpd/": 0o755,
    "./etc/lighttpd/conf-available/": 0o755,
    "./etc/lighttpd/conf-available/50-instrument-panel.conf": 0o644,
    "./usr/share/instrument-tools/": 0o755,
    "./usr/share/instrument-tools/panel/": 0o755,
    "./usr/share/instrument-tools/panel/bmp.js": 0o644,
    "./usr/share/instrument-tools/panel/cgi.js": 0o644,
    "./usr/share/instrument-tools/panel/index.html": 0o644,
    "./usr/share/instrument-tools/panel/panel.css": 0o644,
    "./usr/share/instrument-tools/panel/panel.js": 0o644,
    "./usr/share/instrument-tools/panel/queue.js": 0o644,
    "./usr/share/instrument-tools/panel/refresh.js": 0o644,
    "./usr/share/instrument-tools/panel/status.js": 0o644,
}

# What dpkg keeps an administrator's edits of.
CONFFILES = ["/etc/lighttpd/conf-available/50-instrument-panel.conf"]

# The control fields that say what the package is and needs.
FIELDS = {
    "Package": PACKAGE,
    "Architecture": "armhf",
    "Section": "admin",
    "Priority": "optional",
    "Recommends": "lighttpd",
    "Depends": "",  # static binaries
}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def the_package(outdir):
    debs = glob.glob(os.path.join(outdir, "*.deb"))
    if len(debs) != 1:
        fail(f"expected one package in {outdir}, found {debs}")
    return debs[0]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def build(outdir, cpack, config, epoch):
    """Makes the package, and once more elsewhere: with a build stamp, the
    same bytes both times."""
    for old in glob.glob(os.path.join(outdir, "*.deb")):
        os.remove(old)
    with tempfile.TemporaryDirectory() as again:
        for folder in (outdir, again):
            time.sleep(1.1)  # a time stamp of the moment would now differ
            r = run([cpack, "--config", config, "-B", folder])
            print(r.stdout, r.stderr)
            if r.returncode != 0:
                fail("cpack failed")
        deb = the_package(outdir)
        print(f"{deb}: {os.path.getsize(deb)} bytes")
        if epoch and open(deb, "rb").read() != open(the_package(again), "rb").read():
            fail("a second cpack run made a different package")


def contents(outdir, version):
    deb = the_package(outdir)
    if os.path.basename(deb) != f"{PACKAGE}_{version}_armhf.deb":
        fail(f"package file named {os.path.basename(deb)}")
    listing = run(["dpkg-deb", "--contents", deb], check=True).stdout.splitlines()
    found = {}
    problems = []
    for line in listing:
        perms, owner, _size, _date, _time, path = line.split(None, 5)
        if path == "./":
            continue
        mode = 0
        for i, c in enumerate(perms[1:10]):
            if c != "-":
                mode |= 1 << (8 - i)
        found[path] = mode
        if owner != "root/root":
            problems.append(f"{path} owned by {owner}")
    for path in sorted(set(LAYOUT) | set(found)):
        if path not in found:
            problems.append(f"missing: {path}")
        elif path not in LAYOUT:
            problems.append(f"not expected: {path}")
        elif found[path] != LAYOUT[path]:
            problems.append(f"{path}: mode {found[path]:o}, expected {LAYOUT[path]:o}")

    fields = dict(FIELDS, Version=version)
    for field, expected in fields.items():
        value = run(["dpkg-deb", "--field", deb, field], check=True).stdout.strip()
        if value != expected:
            problems.append(f"control field {field}: '{value}', expected '{expected}'")
    for field in ("Maintainer", "Description"):
        if not run(["dpkg-deb", "--field", deb, field], check=True).stdout.strip():
            problems.append(f"control field {field} is empty")

    conffiles = package_conffiles(deb)
    if conffiles != CONFFILES:
        problems.append(f"conffiles {conffiles}, expected {CONFFILES}")
    for path in (p[1:] for p in found if p.startswith("./etc/") and not p.endswith("/")):
        if path not in conffiles:
            problems.append(f"{path} is not marked as a conffile")

    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        for program in ("usr/sbin/mezztool", "usr/sbin/stm8prog", "usr/lib/cgi-bin/panelcgi"):
            kind = run(["file", "-b", os.path.join(root, program)], check=True).stdout
            for wanted in ("ARM", "statically linked", ", stripped"):
                if wanted not in kind:
                    problems.append(f"{program} is not {wanted}: {kind.strip()}")

    for line in listing:
        print(line)
    if problems:
        fail("\n  ".join(["the package's contents differ:"] + problems))


def banner_stamp(epoch):
    """The "Compiled on" line the compiler makes from SOURCE_DATE_EPOCH."""
    t = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    return f"Compiled on {months[t.month - 1]} {t.day:2d} {t.year} at {t:%H:%M:%S}\n"


# The programs whose --version the package test asks for.
VERSIONED = ("usr/sbin/mezztool", "usr/sbin/stm8prog", "usr/lib/cgi-bin/panelcgi")


def runs(outdir, emulator, epoch, version):
    deb = the_package(outdir)
    stamp = banner_stamp(epoch) if epoch else None
    problems = []
    with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as cwd:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        env = {"PATH": "/usr/bin:/bin"}  # no QUERY_STRING, no test settings
        for program, title, usage in (
            ("usr/sbin/mezztool", "Mezzanine Application", "Usage: "),
            ("usr/sbin/stm8prog", "STM8 Programmer Application", "Usage: "),
        ):
            r = run([emulator, os.path.join(root, program)], env=env, cwd=cwd, timeout=60)
            print(f"$ {program}\n{r.stdout}{r.stderr}(status {r.returncode})")
            if title not in r.stdout or usage not in r.stdout or r.returncode != 1:
                problems.append(f"{program} without arguments: no banner and usage with status 1")
            if stamp and stamp not in r.stdout:
                problems.append(f"{program}: banner lacks the build stamp '{stamp.strip()}'")
        r = run([emulator, os.path.join(root, "usr/lib/cgi-bin/panelcgi")], env=env, cwd=cwd,
                stdin=subprocess.DEVNULL, timeout=10)
        print(f"$ usr/lib/cgi-bin/panelcgi\n{r.stdout}{r.stderr}(status {r.returncode})")
        if r.returncode != 0 or r.stdout or r.stderr:
            problems.append("panelcgi without a query string: expected status 0 and no output")
        for program in VERSIONED:
            r = run([emulator, os.path.join(root, program), "--version"], env=env, cwd=cwd, timeout=30)
            expected = f"{os.path.basename(program)} {version}\n"
            if r.stdout != expected or r.returncode != 0:
                problems.append(f"{program} --version: '{r.stdout}' (status {r.returncode}), expected '{expected}'")
        if os.listdir(cwd):
            problems.append(f"the programs left files in their working folder: {os.listdir(cwd)}")
    if problems:
        fail("\n  ".join(["the extracted programs:"] + problems))


def lintian(outdir):
    deb = the_package(outdir)
    # The overrides and their reasons, for the log; then the verdict.
    print(run(["lintian", "--show-overrides", "--info", deb]).stdout)
    r = run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning", deb])
    print(r.stdout)
    if r.returncode != 0 or r.stdout.strip():
        fail("lintian reports errors or warnings")


def package_conffiles(deb):
    with tempfile.TemporaryDirectory() as control:
        subprocess.run(["dpkg-deb", "--control", deb, control], check=True)
        path = os.path.join(control, "conffiles")
        return open(path).read().split() if os.path.exists(path) else []


def dpkg(outdir):
    """What an instrument's dpkg does with the package: a conffile an
    administrator edited survives a reinstall and a removal; purge removes it."""
    if os.geteuid() != 0:
        print("dpkg needs root to install into a temporary root")
        sys.exit(77)
    deb = the_package(outdir)
    conffiles = package_conffiles(deb)
    problems = []
    with tempfile.TemporaryDirectory() as root:
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
            os.makedirs(os.path.join(root, folder))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        base = ["dpkg", f"--root={root}", "--log=/dev/null", "--force-architecture",
                "--force-script-chrootless", "--force-confold"]

        def dpkg_run(*args):
            r = run(base + list(args))
            if r.returncode != 0:
                fail(f"dpkg {' '.join(args)}: {r.stdout}{r.stderr}")

        def status():
            return run(["dpkg-query", f"--root={root}", "-W", "-f=${Status}", PACKAGE]).stdout

        dpkg_run("--install", deb)
        if status() != "install ok installed":
            problems.append(f"after install: status '{status()}'")
        registered = run(["dpkg-query", f"--root={root}", "-W", "-f=${Conffiles}", PACKAGE]).stdout.split()
        if sorted(c for c in registered if c.startswith("/")) != sorted(conffiles):
            problems.append(f"dpkg registered the conffiles {registered}, the package lists {conffiles}")
        edit = "# edited on the instrument\n"
        for conffile in conffiles:
            with open(root + conffile, "a") as f:
                f.write(edit)
        dpkg_run("--install", deb)
        dpkg_run("--remove", PACKAGE)
        for program in ("usr/sbin/mezztool", "usr/sbin/stm8prog", "usr/lib/cgi-bin/panelcgi"):
            if os.path.exists(os.path.join(root, program)):
                problems.append(f"{program} is left after remove")
        for conffile in conffiles:
            if not os.path.exists(root + conffile) or not open(root + conffile).read().endswith(edit):
                problems.append(f"{conffile}: the administrator's edit is lost by reinstall or remove")
        dpkg_run("--purge", PACKAGE)
        for conffile in conffiles:
            if os.path.exists(root + conffile):
                problems.append(f"{conffile} is left after purge")
        if status():
            problems.append(f"after purge: status '{status()}'")
    print(f"installed, reinstalled, removed and purged; conffiles: {conffiles}")
    if problems:
        fail("\n  ".join(["dpkg and the package:"] + problems))


if __name__ == "__main__":
    step, args = sys.argv[1], sys.argv[2:]
    {"build": build, "contents": contents, "runs": runs, "lintian": lintian, "dpkg": dpkg}[step](*args)
