#!/usr/bin/env python3
"""Installs the Debian packages of dist/ on this machine and tries them the way a hotel would run
them, then purges them. Needs root (it runs dpkg), and the packages made by scripts/package.sh.

    sudo python3 scripts/test-packages.py

1. Installs the five packages with dpkg -i; the service account velmor and /var/lib/velmor exist.
2. /usr/sbin/velmord links no Qt.
3. Starts q518sim and then velmord as the velmor user with the unit's own command lines
   (ExecStartPre, ExecStart) and its groups, as systemd would, with a notify socket: velmord must
   report READY=1 once it listens. Issues and reads a card over TCP, then stops velmord with
   SIGTERM: it must report STOPPING=1 and exit 0.
4. Option.ini, today's log and Client.db (holding the card's record) are in /var/lib/velmor.
   A program builds against libcrondel-dev, through find_package(Crondel) and through pkg-config.
5. Purges the packages: every file and folder they brought is gone, nothing else changed under
   /etc, /usr and /var/lib, and the data folder is still there. Then removes the data folder and
   the account, as an administrator would by hand, so that the test can run again.
"""
import configparser
import datetime
import glob
import os
import pwd
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGES = ["velmor", "velmord", "velmor-tools", "libcrondel-dev", "libcrondel1"]
DATA = "/var/lib/velmor"
UNIT = "/usr/lib/systemd/system/velmord.service"
# What the packages' own scripts may change under the folders compared before and after: the
# account (kept after a purge, as Debian keeps system accounts: it owns the data folder).
ACCOUNT_FILES = {f"/etc/{name}{suffix}" for name in ("passwd", "group", "shadow", "gshadow") for suffix in ("", "-")}
WAIT = 15  # seconds for anything that should take a moment


def fail(message):
    sys.exit(f"test-packages: FAILED: {message}")


def step(message):
    print(f"== {message}", flush=True)


def run(*command, **kwargs):
    return subprocess.run(command, check=True, text=True, **kwargs)


def tree(*folders):
    """Every path under the folders, the data folder and dpkg's own records left out."""
    paths = set()
    for folder in folders:
        for parent, dirs, files in os.walk(folder):
            dirs[:] = [d for d in dirs if os.path.join(parent, d) not in ("/var/lib/dpkg", DATA)]
            paths.update(os.path.join(parent, name) for name in dirs + files)
    return paths - ACCOUNT_FILES


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def unit_commands():
    unit = configparser.ConfigParser(strict=False, interpolation=None)
    unit.optionxform = str
    unit.read(UNIT)
    service = unit["Service"]
    return service["ExecStartPre"].split(), service["ExecStart"].split(), service


def as_velmor(command, groups):
    """The command as the unit runs it: user and group velmor, its supplementary groups."""
    return ["setpriv", "--reuid=velmor", "--regid=velmor", f"--groups={groups}", "--no-new-privs", "--"] + command


def wait_for(predicate, what):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    fail(f"{what} within {WAIT} s")


def request(port, operation):
    answer = run(sys.executable, os.path.join(ROOT, "scripts/request.py"), operation, "--port", str(port),
                 capture_output=True).stdout
    print(f"   {operation}: {answer.strip()}")
    return answer


def notices(sock):
    """The datagrams velmord sent to the notify socket so far."""
    got = []
    while True:
        try:
            got.append(sock.recv(4096).decode())
        except BlockingIOError:
            return got


def try_service(scratch):
    pre, start, service = unit_commands()
    groups = ",".join(service["SupplementaryGroups"].split())
    if "--data-dir" not in start or start[start.index("--data-dir") + 1] != DATA:
        fail(f"the unit's ExecStart does not name {DATA}: {start}")

    # The simulated encoder, as the service user, on a pseudo-terminal that user can open.
    link = os.path.join(scratch, "encoder-tty")
    card = os.path.join(scratch, "card.bin")
    sim = subprocess.Popen(as_velmor(["/usr/bin/q518sim", "--link", link, "--card-file", card], groups),
                           stdout=subprocess.DEVNULL)
    try:
        wait_for(lambda: os.path.exists(link), "q518sim's terminal to appear")
        blank = None

        # The administrator's edit of the settings the package put in place.
        port = free_port()
        ini = os.path.join(DATA, "Option.ini")
        with open(ini, encoding="ascii", newline="") as f:
            text = f.read()
        text = (text.replace("DoorlockPortNo=8886", f"DoorlockPortNo={port}")
                .replace("PortName=COM1", f"PortName={link}")
                .replace("AgentNum=\r\n", "AgentNum=258\r\n"))
        with open(ini, "w", encoding="ascii", newline="") as f:
            f.write(text)

        environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "STATE_DIRECTORY": DATA, "LANG": "C.UTF-8"}
        step(f"ExecStartPre as velmor: {' '.join(pre)}")
        run(*as_velmor(pre, groups), cwd=DATA, env=environment)

        notify_path = os.path.join(scratch, "notify")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
            notify.bind(notify_path)
            os.chmod(notify_path, 0o666)
            notify.setblocking(False)
            step(f"ExecStart as velmor: {' '.join(start)}")
            host = subprocess.Popen(as_velmor(start, groups), cwd=DATA, env={**environment, "NOTIFY_SOCKET": notify_path},
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            try:
                received = []
                wait_for(lambda: received.extend(notices(notify)) or any("READY=1" in n for n in received)
                         or host.poll() is not None, "velmord to report READY=1")
                if host.poll() is not None:
                    fail(f"velmord ended at start: {host.stdout.read()}")
                if os.path.exists(card):
                    with open(card) as f:
                        blank = f.read()
                issued = request(port, "issue")
                if "<ResultCode>200</ResultCode>" not in issued:
                    fail(f"the card was not issued: {issued}")
                number = issued.split("<CardNo>")[1].split("</CardNo>")[0]
                read = request(port, "read")
                if f"<CardNo>{number}</CardNo>" not in read:
                    fail(f"reading the card gave another answer: {read}")
                with open(card) as f:
                    if f.read() == blank:
                        fail("the simulator's card did not change")
                host.terminate()
                code = host.wait(WAIT)
            finally:
                if host.poll() is None:
                    host.kill()
                    host.wait()
            output = host.stdout.read()
            print("   velmord's panel lines (the journal under systemd):")
            print("".join(f"     {line}\n" for line in output.splitlines()), end="")
            if code != 0:
                fail(f"velmord stopped with exit code {code} on SIGTERM")
            if not any("STOPPING=1" in n for n in notices(notify)):
                fail("velmord did not report STOPPING=1")
            if not output.strip():
                fail("velmord wrote no panel line")
        # Every start runs ExecStartPre: on a store that exists it must keep what is there.
        run(*as_velmor(pre, groups), cwd=DATA, env=environment, stdout=subprocess.DEVNULL)
        # Installed programs find their data folder without --data-dir: the service its state
        # folder, the console the user's own data folder.
        said = run(*as_velmor(["/usr/sbin/velmord", "--init-db"], groups), cwd="/", capture_output=True,
                   env={"PATH": environment["PATH"]}).stdout
        if f"Kept the existing {DATA}/Client.db" not in said:
            fail(f"velmord without --data-dir did not use {DATA}: {said}")
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        shutil.chown(home, "velmor", "velmor")
        said = run(*as_velmor(["/usr/bin/velmor", "--init-db"], groups), cwd="/", capture_output=True,
                   env={"PATH": environment["PATH"], "HOME": home}).stdout
        if f"Created {home}/.local/share/velmor/Client.db" not in said:
            fail(f"velmor without --data-dir did not use the user's data folder: {said}")
        print(f"   default data folders: {DATA} (velmord), ~/.local/share/velmor (velmor)")
    finally:
        sim.terminate()
        sim.wait(WAIT)
    return number


def check_dev_package(scratch):
    """A program built against the installed libcrondel-dev, once through find_package(Crondel) and
    once through pkg-config, calls the library: reading from a port that does not exist fails with
    error 2."""
    source = os.path.join(scratch, "main.c")
    with open(source, "w") as f:
        f.write("#include <crondel.h>\n#include <stdio.h>\n"
                "int main(int argc, char** argv) {\n  GuestCardInfo info;\n"
                "  int32_t result = ReadGuestCardInfo(argc > 1 ? argv[1] : 0, &info);\n"
                "  printf(\"%d %d\\n\", (int)result, (int)GetLastErrno());\n  return 0;\n}\n")
    with open(os.path.join(scratch, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(consumer C)\n"
                "find_package(Crondel 1 REQUIRED)\nadd_executable(consumer main.c)\n"
                "target_link_libraries(consumer PRIVATE Crondel::crondel)\n")
    build = os.path.join(scratch, "build")
    run("cmake", "-S", scratch, "-B", build, stdout=subprocess.DEVNULL)
    run("cmake", "--build", build, stdout=subprocess.DEVNULL)
    flags = run("pkg-config", "--cflags", "--libs", "crondel", capture_output=True).stdout.split()
    run("cc", "-o", os.path.join(scratch, "consumer-pc"), source, *flags)
    missing = os.path.join(scratch, "no-such-port")
    for program in (os.path.join(build, "consumer"), os.path.join(scratch, "consumer-pc")):
        said = run(program, missing, capture_output=True).stdout.strip()
        if said != "-1 2":
            fail(f"{program} built against libcrondel-dev said {said!r}, not '-1 2'")
    print("   libcrondel-dev: find_package(Crondel) and pkg-config crondel build a program that calls the library")


def check_data_folder(number):
    velmor = pwd.getpwnam("velmor")
    today = datetime.date.today().strftime("%Y%m%d")
    for name in ("Option.ini", f"{today}.LOG", "Client.db"):
        path = os.path.join(DATA, name)
        if not os.path.isfile(path):
            fail(f"{path} is missing")
    for path in [DATA] + glob.glob(os.path.join(DATA, "*")):
        if os.stat(path).st_uid != velmor.pw_uid:
            fail(f"{path} does not belong to velmor")
    with sqlite3.connect(f"file:{DATA}/Client.db?mode=ro", uri=True) as db:
        rows = db.execute("select CardNo from T_IssueCardRecord").fetchall()
    if (number,) not in rows:
        fail(f"Client.db holds no record of card {number}: {rows}")
    print(f"   {DATA}: {sorted(os.listdir(DATA))}; Client.db records card {number}")


def main():
    if os.geteuid() != 0:
        fail("run as root (it installs packages with dpkg)")
    debs = sorted(glob.glob(os.path.join(ROOT, "dist", "*.deb")))
    if len(debs) != 5:
        fail(f"expected the five packages in dist/ (scripts/package.sh makes them), found {len(debs)}")
    installed = [p for p in PACKAGES if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode == 0]
    if installed:
        fail(f"already installed here, remove them first: {' '.join(installed)}")
    if os.path.exists(DATA):
        fail(f"{DATA} already exists; this test starts from a machine without it")
    if subprocess.run(["getent", "passwd", "velmor"], capture_output=True).returncode == 0:
        fail("the account velmor already exists; this test starts from a machine without it")

    compared = ("/etc", "/usr", "/var/lib")
    before = tree(*compared)
    step("dpkg -i " + " ".join(os.path.basename(d) for d in debs))
    try:
        run("dpkg", "-i", *debs, stdout=subprocess.DEVNULL)
        try:
            pwd.getpwnam("velmor")
            if "Qt" in run("ldd", "/usr/sbin/velmord", capture_output=True).stdout:
                fail("/usr/sbin/velmord links Qt")
            print("   ldd /usr/sbin/velmord: no Qt")
            with tempfile.TemporaryDirectory() as scratch:
                shutil.chown(scratch, "velmor", "velmor")
                number = try_service(scratch)
            check_data_folder(number)
            with tempfile.TemporaryDirectory() as scratch:
                check_dev_package(scratch)
        finally:
            step("dpkg --purge " + " ".join(PACKAGES))
            run("dpkg", "--purge", *PACKAGES, stdout=subprocess.DEVNULL)

        after = tree(*compared)
        if after != before:
            fail("the purge left or took away: "
                 + ", ".join(sorted(f"+{p}" for p in after - before) + sorted(f"-{p}" for p in before - after)))
        if not os.path.isfile(os.path.join(DATA, "Client.db")):
            fail(f"the purge took the data folder {DATA}")
        print(f"   nothing left under {', '.join(compared)} but the data folder {DATA} and the account velmor")
    finally:
        # The machine as it was, for the next run: what an administrator removes by hand after a
        # purge. The test made both: neither was there when it began.
        shutil.rmtree(DATA, ignore_errors=True)
        if subprocess.run(["getent", "passwd", "velmor"], capture_output=True).returncode == 0:
            run("userdel", "velmor")
        if subprocess.run(["getent", "group", "velmor"], capture_output=True).returncode == 0:
            run("groupdel", "velmor")
    print("test-packages: passed")


if __name__ == "__main__":
    main()
