#!/usr/bin/env python3
"""Checks of the product's Debian package, one step per test:

  build     OUTDIR CPACK CONFIG EPOCH   make the package with CPack into OUTDIR
  contents  OUTDIR VERSION              the file list, modes and control fields
  runs      OUTDIR EMULATOR EPOCH VERSION  extract it and run each program
  lintian   OUTDIR                      lintian's verdict: no error, no warning
  dpkg      OUTDIR                      install, upgrade, remove and purge it with
                                        dpkg in a temporary root (needs root)
  logrotate OUTDIR                      its log rotation, run by logrotate on a
                                        stand-in log (needs root)
"""
import datetime
import glob
import grp
import os
import pwd
import shutil
import stat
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
    "./etc/lighttpd/conf-available/60-instrument-panel-login.conf": 0o644,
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
    # panelcgi's log and folder (made by the tmpfiles rule), the log's rotation.
    "./usr/lib/tmpfiles.d/": 0o755,
    "./usr/lib/tmpfiles.d/instrument-tools.conf": 0o644,
    "./etc/logrotate.d/": 0o755,
    "./etc/logrotate.d/instrument-tools": 0o644,
}

# What dpkg keeps an administrator's edits of.
CONFFILES = ["/etc/lighttpd/conf-available/50-instrument-panel.conf",
             "/etc/lighttpd/conf-available/60-instrument-panel-login.conf",
             "/etc/logrotate.d/instrument-tools"]

# What the package makes on the instrument for panelcgi, which runs as the
# web server's user: path -> (kind, mode, owner).
PANEL_STATE = {
    "/var/cgi-log.txt": (stat.S_IFREG, 0o640, "www-data"),
    "/run/panelcgi": (stat.S_IFDIR, 0o750, "www-data"),
}
LOG = "/var/cgi-log.txt"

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


def panel_state_problems(root, when):
    """panelcgi's log and folder as the package makes them, under root."""
    problems = []
    for path, (kind, mode, owner) in PANEL_STATE.items():
        try:
            st = os.lstat(root + path)
        except FileNotFoundError:
            problems.append(f"{when}: {path} is missing")
            continue
        found = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), pwd.getpwuid(st.st_uid).pw_name,
                 grp.getgrgid(st.st_gid).gr_name)
        if found != (kind, mode, owner, owner):
            problems.append(f"{when}: {path} is {stat.filemode(st.st_mode)} {found[2]}:{found[3]}, "
                            f"expected {stat.filemode(kind | mode)} {owner}:{owner}")
    return problems


def dpkg(outdir):
    """What an instrument's dpkg does with the package: a conffile an
    administrator edited survives a reinstall and a removal; purge removes it.
    panelcgi's log and folder are made for the web server's user at once,
    a log that a run by hand left root's is taken back, and purge removes
    the log with its rotated generations."""
    if os.geteuid() != 0:
        print("dpkg needs root to install into a temporary root")
        sys.exit(77)
    deb = the_package(outdir)
    conffiles = package_conffiles(deb)
    problems = []
    with tempfile.TemporaryDirectory() as root:
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "etc"):
            os.makedirs(os.path.join(root, folder))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        # The instrument's users, the web server's among them.
        for users in ("/etc/passwd", "/etc/group"):
            shutil.copy(users, root + users)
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
        problems += panel_state_problems(root, "after install")
        # The CGI run by hand as root before the log existed.
        with open(root + LOG, "a") as f:
            f.write("a line of a run by hand\n")
        os.chown(root + LOG, 0, 0)
        os.chmod(root + LOG, 0o644)
        registered = run(["dpkg-query", f"--root={root}", "-W", "-f=${Conffiles}", PACKAGE]).stdout.split()
        if sorted(c for c in registered if c.startswith("/")) != sorted(conffiles):
            problems.append(f"dpkg registered the conffiles {registered}, the package lists {conffiles}")
        edit = "# edited on the instrument\n"
        for conffile in conffiles:
            with open(root + conffile, "a") as f:
                f.write(edit)
        dpkg_run("--install", deb)
        problems += panel_state_problems(root, "after reinstall")
        if open(root + LOG).read() != "a line of a run by hand\n":
            problems.append(f"after reinstall: {LOG} lost its lines")
        dpkg_run("--remove", PACKAGE)
        if not os.path.exists(root + LOG):
            problems.append(f"{LOG} is gone after remove (only purge removes it)")
        for generation in (".1.gz", ".4.gz"):
            open(root + LOG + generation, "w").close()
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
        for path in (LOG, LOG + ".1.gz", LOG + ".4.gz", "/run/panelcgi"):
            if os.path.lexists(root + path):
                problems.append(f"{path} is left after purge")
        if status():
            problems.append(f"after purge: status '{status()}'")
    print(f"installed, reinstalled, removed and purged; conffiles: {conffiles}")
    if problems:
        fail("\n  ".join(["dpkg and the package:"] + problems))


def logrotate(outdir):
    """The package's rotation rule, run by logrotate on a stand-in for the
    log: nothing happens below its size; past it the log is rotated and
    compressed, a new one made for the web server's user, and only four
    generations are kept."""
    if os.geteuid() != 0:
        print("logrotate needs root to make the log for the web server's user")
        sys.exit(77)
    deb = the_package(outdir)
    problems = []
    with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as work:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        rule = open(os.path.join(root, "etc/logrotate.d", PACKAGE)).read()
        if LOG not in rule:
            fail(f"the rotation rule does not name {LOG}:\n{rule}")
        log = os.path.join(work, "cgi-log.txt")
        config = os.path.join(work, "rule")
        with open(config, "w") as f:
            f.write(rule.replace(LOG, log))
        state = os.path.join(work, "state")

        def rotate(size):
            with open(log, "a") as f:
                f.write("x" * size)
            r = run(["logrotate", "--state", state, config])
            print(f"$ logrotate (log of {size} bytes)\n{r.stdout}{r.stderr}(status {r.returncode})")
            if r.returncode != 0 or r.stderr:
                problems.append(f"logrotate on a log of {size} bytes: status {r.returncode} {r.stderr}")
            return sorted(os.listdir(work))

        if rotate(1000) != ["cgi-log.txt", "rule", "state"]:
            problems.append(f"a small log was rotated: {sorted(os.listdir(work))}")
        if rotate(2 << 20) != ["cgi-log.txt", "cgi-log.txt.1.gz", "rule", "state"]:
            problems.append(f"a log over 1 MB was not rotated: {sorted(os.listdir(work))}")
        st = os.lstat(log)
        if (os.path.getsize(log), stat.S_IMODE(st.st_mode), pwd.getpwuid(st.st_uid).pw_name,
                grp.getgrgid(st.st_gid).gr_name) != (0, 0o640, "www-data", "www-data"):
            problems.append(f"the new log is {stat.filemode(st.st_mode)} {st.st_uid}:{st.st_gid}, "
                            f"{os.path.getsize(log)} bytes; expected empty, 0640, www-data's")
        for _ in range(5):
            listing = rotate(2 << 20)
        expected = ["cgi-log.txt"] + [f"cgi-log.txt.{n}.gz" for n in range(1, 5)] + ["rule", "state"]
        if listing != expected:
            problems.append(f"after six rotations: {listing}, expected {expected}")
    if problems:
        fail("\n  ".join(["the log rotation:"] + problems))


if __name__ == "__main__":
    step, args = sys.argv[1], sys.argv[2:]
    {"build": build, "contents": contents, "runs": runs, "lintian": lintian, "dpkg": dpkg,
     "logrotate": logrotate}[step](*args)
