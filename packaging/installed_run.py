#!/usr/bin/env python3
"""The installed package as a desktop user meets it: the reporter in /opt/zok, run in place by an ordinary
user, must write its boot record to the shared /opt/zok/zoklog.txt with no error on the way, and that user
must not be able to truncate or rewrite the log.

Built on tests/e2e/run.py (its screens, stubs and frozen clock); run as root inside the installed system,
after the package has made /opt/zok a drive of its own and created the log.

usage: installed_run.py installed --app /opt/zok --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
       (ZOK_E2E_USER names the ordinary user, "alice" by default)
"""

import os
import pwd
import shutil
import subprocess
import sys

sys.path.insert(0, os.environ.get("ZOK_E2E_DIR", os.path.dirname(os.path.abspath(__file__))))

import run as e2e  # noqa: E402
from run import BOOT_RECORD, STUBS, check, expect_notice, boot_then_notice, finish_normally, log  # noqa: E402

APP = "/opt/zok"
LOG = os.path.join(APP, "zoklog.txt")


def as_user(user, *command):
    pw = pwd.getpwnam(user)
    return subprocess.run(["setpriv", f"--reuid={pw.pw_uid}", f"--regid={pw.pw_gid}", "--init-groups", *command],
                          capture_output=True, text=True)


class InstalledRun(e2e.Run):
    """The reporter where the package put it, started as Z.O.K starts it, by an ordinary user."""

    def __init__(self, ctx, folder, user):
        super().__init__(ctx, folder)
        self.user = user
        # The reporter's folder is its drive: the viewer gets /opt/zok/zoklog.txt, Z.O.K runs in /opt/zok.
        self.drive = APP
        self.env["SYSTEMROOT"] = os.path.join(APP, "windows")
        self.zok = os.path.join(APP, "zok.exe")
        shutil.copy2(os.path.join(STUBS, "zok.exe"), self.zok)
        pw = pwd.getpwnam(user)
        # The stubs and the spawn gate write their records here, as the user.
        for top, dirs, files in os.walk(folder):
            for name in [top] + [os.path.join(top, f) for f in dirs + files]:
                os.lchown(name, pw.pw_uid, pw.pw_gid)

    def start(self):
        pw = pwd.getpwnam(self.user)
        env = dict(self.env)
        preload = env.pop("ZOK_E2E_PRELOAD")
        # setpriv and env exec: the pid is the reporter's own, which the checks of Z.O.K's session need.
        cmd = ["setpriv", f"--reuid={pw.pw_uid}", f"--regid={pw.pw_gid}", "--init-groups", "env",
               f"LD_PRELOAD={preload}", os.path.join(APP, "zokcrash")]
        log(f"run as {self.user}: {' '.join(cmd)}")
        self.stdout = open(os.path.join(self.out, "reporter.out"), "wb")
        self.proc = subprocess.Popen(cmd, env=env, cwd="/", stdout=self.stdout, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        return self

    def crash_log(self):
        with open(LOG, "rb") as f:
            return f.read()

    def cleanup(self):
        super().cleanup()
        if os.path.exists(self.zok):
            os.remove(self.zok)


def expect_log_guarded(user):
    """Users may append to the log only: every way to shorten or overwrite it is refused."""
    st = os.stat(LOG)
    check((st.st_uid, st.st_mode & 0o7777) == (0, 0o666), f"log owner {st.st_uid}, mode {st.st_mode & 0o7777:o}")
    attrs = subprocess.run(["lsattr", "-d", LOG], capture_output=True, text=True, check=True).stdout.split()[0]
    check("a" in attrs, f"the log is not append-only: {attrs}")
    before = open(LOG, "rb").read()
    attempts = [
        ("truncate", ["truncate", "-s", "0", LOG]),
        ("open with truncation", ["sh", "-c", f": > {LOG}"]),
        ("overwrite in place", ["sh", "-c", f"printf X 1<> {LOG}"]),
        ("delete", ["rm", "-f", LOG]),
        ("replace", ["sh", "-c", f"mv -f {LOG} {LOG}.old"]),
    ]
    for what, command in attempts:
        done = as_user(user, *command)
        check(done.returncode != 0, f"{user} could {what} the log")
    check(open(LOG, "rb").read() == before, "the log changed under the refused attempts")


def scenario_installed(ctx):
    user = os.environ.get("ZOK_E2E_USER", "alice")
    # A bind mount onto itself has the device of its parent, which os.path.ismount goes by.
    check(subprocess.run(["mountpoint", "-q", APP]).returncode == 0, f"{APP} is not a mount of its own")
    check(os.path.getsize(LOG) == 0, f"the package's log is not empty: {os.path.getsize(LOG)} bytes")
    expect_log_guarded(user)
    run = InstalledRun(ctx, os.path.join(ctx.out, "installed"), user)
    ctx.runs.append(run)
    run.start()
    # The notice is the first screen: an error screen before it (a log the user could not open) fails here.
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.key("Return")
    viewer = finish_normally(run, debug=False)
    # Each handled error would have left its record: the boot record alone says there was none.
    check(viewer.get("log") == BOOT_RECORD, f"the viewer saw {viewer.get('log')!r}")
    run.expect_log(BOOT_RECORD)
    check(not os.path.exists("/zoklog.txt"), "a log was written to /zoklog.txt")
    expect_log_guarded(user)
    log(f"{user}'s run wrote its boot record to {LOG}, with no error")


if __name__ == "__main__":
    e2e.SCENARIOS["installed"] = scenario_installed
    sys.exit(e2e.main())
