"""Makes the test run's Wine prefix: a new one each run, shared by all Wine tests; with the
argument stop, ends its server after the run's last test.

Besides the prefix it lays out copies of sysedition.exe and skcall.exe (with setupkit.dll)
named after each Windows version, and tells Wine to show each copy its version
(HKCU\\Software\\Wine\\AppDefaults\\NAME.exe, value Version), so that tests under different
versions can run side by side. It also installs a service whose name lies outside the ANSI
code page (winelib.OUTSIDE_SERVICE).
"""
import os
import shutil
import subprocess
import sys
import time

import winelib


def start_server(work):
    """Starts the prefix's one persistent server; True once it listens."""
    with open(os.path.join(work, "wineserver.log"), "ab") as log:
        server = subprocess.run(["wineserver", "-p300"], stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, start_new_session=True, timeout=60)
    if server.returncode != 0:
        print("wineserver failed:", server.returncode)
        with open(os.path.join(work, "wineserver.log"), "rb") as log:
            sys.stdout.write(log.read().decode(errors="replace"))
        return False
    return True


def end_server():
    """Ends the prefix's server and the processes of its session, and waits until they are
    gone."""
    subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run(["wineserver", "-w"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def new_prefix(work, prefix):
    """Makes the prefix anew in its work folder, and leaves a new session of it running with
    one persistent server; False (with what went wrong printed) when it cannot."""
    if os.path.isdir(prefix):
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)
    # The server first, in the prefix's folder (it will not start without one), and ready before
    # any client: one server for the whole run, persistent (it ends 300 s after its last
    # client), so that each test's start is quick and no client starts a server of its own.
    # Two starting at once in a new prefix can each make a server folder of their own (the
    # prefix names one, in its file "wineserver", written without a lock), and a server that
    # ends with the last client leaves the next test to start one while it is still closing.
    # The command returns once its server listens (the server itself goes on detached, and
    # keeps the output it inherits: a file, not a pipe that would stay open).
    os.makedirs(prefix)
    if not start_server(work):
        return False
    with open(os.path.join(work, "wineboot.log"), "wb") as log:
        boot = subprocess.run(["wineboot", "-i"], stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                              timeout=200)
    if boot.returncode != 0:
        print("wineboot failed:", boot.returncode)
        with open(os.path.join(work, "wineboot.log"), "rb") as log:
            sys.stdout.write(log.read().decode(errors="replace"))
        return False
    # A persistent server keeps the system processes of the prefix's making, and the first
    # client after it starts a second set: two service managers then answer on the same pipe,
    # in turn, so a service made afterwards is found by every other client only. The tests run
    # in a new session of the finished prefix: the server and its processes ended, one started.
    end_server()
    return start_server(work)


def stop():
    """Once the run's last test is done, ends the prefix's server (end_server), so that nothing
    of the run stays behind for the server's 300 s (a benchmark after the tests would share the
    machine with them); 0, also when none is running."""
    if os.path.isdir(winelib.PREFIX):
        end_server()
    return 0


def main():
    if sys.argv[1:] == ["stop"]:
        return stop()
    work, prefix = winelib.WORK, winelib.PREFIX
    if not new_prefix(work, prefix):
        return 1
    versions = os.path.join(work, "versions")
    os.makedirs(versions)
    lines = ["REGEDIT4", ""]
    for v in winelib.VERSIONS:
        for program in ("sysedition", "skcall"):
            shutil.copy(winelib.binary(program + ".exe"), winelib.versioned(program, v))
            lines += ["[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s_%s.exe]" % (program, v),
                      '"Version"="%s"' % v, ""]
    shutil.copy(winelib.binary("setupkit.dll"), versions)
    reg = os.path.join(work, "versions.reg")
    with open(reg, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    rc, _, _ = winelib.run("regedit", "/S", winelib.winpath(reg))
    if rc != 0:
        print("regedit failed:", rc)
        return 1
    # In a new prefix the service manager takes some seconds before every client sees a new
    # service: wait until the service has been seen three times in a row.
    rc, out, err = winelib.run("sc", "create", winelib.OUTSIDE_SERVICE, "binpath=",
                               "C:\\windows\\system32\\notepad.exe")
    if rc != 0:
        print("sc create failed:", rc, out, err)
        return 1
    seen, deadline = 0, time.time() + 90
    while seen < 3:
        if time.time() > deadline:
            print("the new service does not show")
            return 1
        rc, _, _ = winelib.run("sc", "query", winelib.OUTSIDE_SERVICE)
        seen = seen + 1 if rc == 0 else 0
        time.sleep(1)
    print("prefix ready:", prefix)
    return 0


if __name__ == "__main__":
    sys.exit(main())
