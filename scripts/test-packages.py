#!/usr/bin/env python3
"""Installs the Debian packages of dist/ on this machine and tries them the way a hotel would run
them, then purges them. Needs root (it runs dpkg), and the packages made by scripts/package.sh.

    sudo python3 scripts/test-packages.py

1. Installs the five packages with dpkg -i; the service account velmor and /var/lib/velmor exist.
2. /usr/sbin/velmord links no Qt.
3. Starts q518sim and then velmord with the unit's own command lines (ExecStartPre, ExecStart)
   under the unit's own settings, read from the installed unit file and applied as far as a
   machine without systemd as PID 1 allows (see TServiceSandbox: the account and its groups,
   UMask, WorkingDirectory, StateDirectory, no capabilities, NoNewPrivileges, the system call
   filter and the other seccomp settings, and a mount namespace with the system read-only, /home
   hidden, /tmp private and /proc reduced), with a notify socket and WATCHDOG_USEC: velmord must report
   READY=1 once it listens and ping the watchdog. Issues and reads a card over TCP, then stops
   velmord with the unit's KillSignal: it must report STOPPING=1 and exit 0. A [Service] key the
   test neither applies nor names as left to systemd fails it.
4. Option.ini, today's log and Client.db (holding the card's record) are in /var/lib/velmor, and
   the files velmord made there are no wider than the unit's UMask allows.
   A program builds against libcrondel-dev, through find_package(Crondel) and through pkg-config.
5. Purges the packages: every file and folder they brought is gone, nothing else changed under
   /etc, /usr and /var/lib, and the data folder is still there. Then removes the data folder and
   the account, as an administrator would by hand, so that the test can run again.
"""
import ctypes
import datetime
import errno
import glob
import grp
import os
import pwd
import re
import shutil
import signal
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


def read_unit(path):
    """A unit file's sections: each key with its values in the order given (a key may appear more
    than once; an empty value resets a list as systemd does)."""
    sections, section = {}, None
    with open(path) as f:
        text = re.sub(r"\\\n", " ", f.read())
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("[") and line.endswith("]"):
            section = sections.setdefault(line[1:-1], {})
            continue
        key, _, value = line.partition("=")
        values = section.setdefault(key.strip(), [])
        if value.strip():
            values.append(value.strip())
        else:
            values.clear()
    return sections


def seconds(span):
    """A systemd time span ("30s", "5min", "1min 30s", "500ms", a bare number of seconds) in seconds."""
    units = {"us": 1e-6, "ms": 1e-3, "": 1, "s": 1, "sec": 1, "m": 60, "min": 60, "h": 3600}
    parts = re.findall(r"(\d+(?:\.\d+)?)\s*([a-z]*)", span)
    if not parts or any(unit not in units for _, unit in parts):
        fail(f"cannot read the time span {span!r}")
    return sum(float(number) * units[unit] for number, unit in parts)


def syscall_groups():
    """systemd's system call groups (@system-service, @privileged, ...), each as the set of its calls."""
    groups, name = {}, None
    for line in run("systemd-analyze", "syscall-filter", capture_output=True).stdout.splitlines():
        if line.startswith("@"):
            name = line.strip()
            groups[name] = []
        elif name and line.startswith("    ") and not line.strip().startswith("#"):
            groups[name].append(line.strip())
        elif not line.strip():
            name = None

    def expand(entry, seen=()):
        if not entry.startswith("@"):
            return {entry}
        if entry not in groups or entry in seen:
            fail(f"unknown system call group {entry}")
        return set().union(*(expand(member, seen + (entry,)) for member in groups[entry]))

    return expand


class TSeccomp:
    """A seccomp filter built with libseccomp, loaded later (in the child, just before exec)."""
    lib = ctypes.CDLL("libseccomp.so.2", use_errno=True)
    lib.seccomp_init.restype = ctypes.c_void_p
    lib.seccomp_init.argtypes = [ctypes.c_uint32]
    lib.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint,
                                           ctypes.c_void_p]
    lib.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    lib.seccomp_load.argtypes = [ctypes.c_void_p]
    KILL_PROCESS, ALLOW = 0x80000000, 0x7FFF0000
    EQ, GE, GT, MASKED_EQ = 4, 5, 6, 7

    class TArg(ctypes.Structure):
        _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int), ("a", ctypes.c_uint64), ("b", ctypes.c_uint64)]

    @staticmethod
    def errno_action(number):
        return 0x00050000 | (number & 0xFFFF)

    def __init__(self, default_action):
        # Only the native architecture: a call through another ABI gets the default action.
        self.context = self.lib.seccomp_init(default_action)
        if not self.context:
            fail("seccomp_init failed")

    def add(self, action, name, *comparisons):
        """A rule for the call named (skipped when this architecture has no such call); each
        comparison is (argument, operator, value[, mask-compared value])."""
        number = self.lib.seccomp_syscall_resolve_name(name.encode())
        if number == -1:
            return
        args = (self.TArg * max(1, len(comparisons)))()
        for i, (arg, op, a, *b) in enumerate(comparisons):
            # MASKED_EQ: (argument & a) == b
            args[i] = self.TArg(arg, op, a, b[0] if b else 0)
        if self.lib.seccomp_rule_add_array(self.context, action, number, len(comparisons), args) != 0:
            fail(f"seccomp rule for {name} {comparisons} refused")

    def load(self):
        if self.lib.seccomp_load(self.context) != 0:
            raise OSError(ctypes.get_errno(), "seccomp_load failed")


class TServiceSandbox:
    """What systemd does with a unit's [Service] settings when it starts a command, done here for a
    machine without systemd as PID 1: the parent reads the unit and prepares, the child (before
    exec) applies. Settings it cannot apply are named in LEFT_TO_SYSTEMD; a key in neither list
    fails the test, so that a new setting in the unit is either tried here or named."""

    APPLIED = {
        "Type", "User", "Group", "SupplementaryGroups", "UMask", "WorkingDirectory", "StateDirectory",
        "StateDirectoryMode", "ExecStartPre", "ExecStart", "KillSignal", "TimeoutStopSec", "WatchdogSec",
        "NoNewPrivileges", "CapabilityBoundingSet", "AmbientCapabilities", "SystemCallArchitectures",
        "SystemCallFilter", "MemoryDenyWriteExecute", "RestrictAddressFamilies", "RestrictNamespaces",
        "RestrictRealtime", "RestrictSUIDSGID", "ProtectSystem", "ProtectHome", "PrivateTmp", "PrivateMounts",
        "ProtectKernelTunables", "ProtectControlGroups", "ProtectHostname", "ProtectProc", "ProcSubset",
    }
    LEFT_TO_SYSTEMD = {
        "Restart": "restarts", "RestartSec": "restarts",
        "DevicePolicy": "the cgroup's device filter", "DeviceAllow": "the cgroup's device filter",
        "ProtectKernelModules": "/usr/lib/modules hidden; its calls are in the filter's @privileged",
        "ProtectKernelLogs": "/dev/kmsg hidden, syslog refused",
        "ProtectClock": "the clock devices; its calls are in the filter's @privileged",
        "LockPersonality": "the execution domain locked", "RemoveIPC": "IPC objects removed at stop",
    }
    CLONE_NEWNS, CLONE_NEWUTS = 0x00020000, 0x04000000
    NAMESPACES = [0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000, 0x40000000, 0x80]
    MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC, MS_BIND, MS_REC, MS_PRIVATE = 0x1, 0x2, 0x4, 0x8, 0x1000, 0x4000, 1 << 18
    PR_CAPBSET_DROP, PR_SET_NO_NEW_PRIVS = 24, 38

    class TMountAttr(ctypes.Structure):
        _fields_ = [("set", ctypes.c_uint64), ("clear", ctypes.c_uint64), ("propagation", ctypes.c_uint64),
                    ("userns", ctypes.c_uint64)]

    def __init__(self, unit_path):
        service = read_unit(unit_path)["Service"]
        unknown = sorted(set(service) - self.APPLIED - set(self.LEFT_TO_SYSTEMD))
        if unknown:
            fail(f"the unit's {', '.join(unknown)} is neither applied by this test nor named as left to systemd")
        self.service = service
        self.libc = ctypes.CDLL(None, use_errno=True)
        account = pwd.getpwnam(self.last("User"))
        self.uid = account.pw_uid
        self.gid = grp.getgrnam(self.last("Group", account.pw_name)).gr_gid
        supplementary = [grp.getgrnam(name).gr_gid for value in service.get("SupplementaryGroups", [])
                         for name in value.split()]
        # As systemd: the account's own groups from the group database, then the unit's.
        self.groups = sorted(set(os.getgrouplist(account.pw_name, self.gid) + supplementary))
        self.umask = int(self.last("UMask", "0022"), 8)
        self.directory = self.last("WorkingDirectory", "/")
        state = self.last("StateDirectory", "")
        self.state = f"/var/lib/{state}" if state else None
        self.state_mode = int(self.last("StateDirectoryMode", "0755"), 8)
        self.kill_signal = signal.Signals[self.last("KillSignal", "SIGTERM")]
        self.stop_timeout = seconds(self.last("TimeoutStopSec", "90s"))
        watchdog = self.last("WatchdogSec", "0")
        self.watchdog = seconds(watchdog) if watchdog not in ("0", "infinity") else 0
        if self.last("Type", "simple") != "notify":
            fail("the test drives a Type=notify service")
        if self.service.get("CapabilityBoundingSet") or self.service.get("AmbientCapabilities"):
            fail("the test applies only an empty CapabilityBoundingSet= and AmbientCapabilities=")
        with open("/proc/sys/kernel/cap_last_cap") as f:
            self.last_capability = int(f.read())
        if self.last("SystemCallArchitectures", "native") != "native":
            fail("the test applies only SystemCallArchitectures=native")
        self.filters = self.seccomp_filters()
        # Read here, where a value the test does not know can still fail it, not in the child.
        self.flags = {key: self.yes(key) for key in ("NoNewPrivileges", "ProtectHostname", "ProtectKernelTunables",
                                                      "ProtectControlGroups", "PrivateTmp", "PrivateMounts")}
        self.protect_system = self.last("ProtectSystem", "no")
        self.read_only_paths = {"strict": ["/"], "full": ["/usr", "/boot", "/efi", "/etc"],
                                "yes": ["/usr", "/boot", "/efi"], "true": ["/usr", "/boot", "/efi"], "no": [],
                                "false": []}.get(self.protect_system)
        if self.read_only_paths is None:
            fail(f"the test does not know ProtectSystem={self.protect_system}")
        self.proc_options = None
        hide, subset = self.last("ProtectProc", "default"), self.last("ProcSubset", "all")
        if hide != "default" or subset != "all":
            self.proc_options = f"hidepid={hide}" + (f",subset={subset}" if subset != "all" else "")
        protect_home = self.last("ProtectHome", "no")
        if protect_home not in ("yes", "true", "no", "false"):
            fail(f"the test applies ProtectHome= only as yes or no, not {protect_home!r}")
        self.hidden_homes = ["/home", "/root", "/run/user"] if protect_home in ("yes", "true") else []

    def last(self, key, default=None):
        values = self.service.get(key)
        if values:
            return values[-1]
        if default is None:
            fail(f"the unit sets no {key}=")
        return default

    def yes(self, key):
        value = self.last(key, "no")
        if value not in ("yes", "true", "on", "1", "no", "false", "off", "0"):
            fail(f"the test applies {key}= only as yes or no, not {value!r}")
        return value in ("yes", "true", "on", "1")

    def command(self, key):
        command = self.last(key).split()
        if command[0][0] in "-@:+!|":
            fail(f"the test runs {key}= only without a prefix: {command[0]}")
        return command

    def environment(self, **more):
        environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}
        if self.state:
            environment["STATE_DIRECTORY"] = self.state
        if self.watchdog:
            environment["WATCHDOG_USEC"] = str(int(self.watchdog * 1_000_000))
        return {**environment, **more}

    def seccomp_filters(self):
        """SystemCallFilter= as the filter that kills the process on any other call, and the
        settings that refuse calls by their arguments as a second filter (the kernel applies the
        stricter answer of the two)."""
        filters = []
        expand = syscall_groups()
        entries = self.service.get("SystemCallFilter", [])
        if entries:
            allowed, denied = None, set()
            for entry in entries:
                invert = entry.startswith("~")
                names = set().union(*(expand(name) for name in entry.lstrip("~").split()))
                if allowed is None and not invert:
                    allowed = names | expand("@default")
                elif allowed is None:
                    denied |= names
                elif invert:
                    allowed -= names
                else:
                    allowed |= names
            if allowed is not None:
                calls = TSeccomp(TSeccomp.KILL_PROCESS)
                for name in sorted(allowed):
                    calls.add(TSeccomp.ALLOW, name)
            else:
                calls = TSeccomp(TSeccomp.ALLOW)
                for name in sorted(denied):
                    calls.add(TSeccomp.KILL_PROCESS, name)
            filters.append(calls)

        eperm = TSeccomp.errno_action(errno.EPERM)
        arguments = TSeccomp(TSeccomp.ALLOW)
        if self.yes("MemoryDenyWriteExecute"):
            write_exec, exec_only = 0x2 | 0x4, 0x4  # PROT_WRITE | PROT_EXEC, PROT_EXEC
            arguments.add(eperm, "mmap", (2, TSeccomp.MASKED_EQ, write_exec, write_exec))
            arguments.add(eperm, "mprotect", (2, TSeccomp.MASKED_EQ, exec_only, exec_only))
            arguments.add(eperm, "pkey_mprotect", (2, TSeccomp.MASKED_EQ, exec_only, exec_only))
            arguments.add(eperm, "shmat", (2, TSeccomp.MASKED_EQ, 0o100000, 0o100000))  # SHM_EXEC
        families = " ".join(self.service.get("RestrictAddressFamilies", []))
        if families:
            if families.startswith("~"):
                fail("the test applies RestrictAddressFamilies= only as a list of families allowed")
            allowed = {int(getattr(socket, name)) for name in families.split()}
            refused = TSeccomp.errno_action(errno.EAFNOSUPPORT)
            for family in range(max(allowed)):
                if family not in allowed:
                    arguments.add(refused, "socket", (0, TSeccomp.EQ, family))
            arguments.add(refused, "socket", (0, TSeccomp.GT, max(allowed)))
        if self.yes("RestrictNamespaces"):
            for flag in self.NAMESPACES:
                arguments.add(eperm, "unshare", (0, TSeccomp.MASKED_EQ, flag, flag))
                arguments.add(eperm, "clone", (0, TSeccomp.MASKED_EQ, flag, flag))
            arguments.add(eperm, "setns")
            # As systemd: clone3's flags cannot be looked at, so it is refused and the C library
            # falls back to clone.
            arguments.add(TSeccomp.errno_action(errno.ENOSYS), "clone3")
        if self.yes("RestrictRealtime"):
            for policy in (1, 2):  # SCHED_FIFO, SCHED_RR
                arguments.add(eperm, "sched_setscheduler", (1, TSeccomp.EQ, policy))
            arguments.add(eperm, "sched_setscheduler", (1, TSeccomp.GT, 5))  # SCHED_DEADLINE and above
        if self.yes("RestrictSUIDSGID"):
            for bit in (0o4000, 0o2000):  # S_ISUID, S_ISGID
                for name, mode in (("chmod", 1), ("fchmod", 1), ("fchmodat", 2), ("creat", 1), ("mkdir", 1),
                                   ("mkdirat", 2), ("mknod", 1), ("mknodat", 2)):
                    arguments.add(eperm, name, (mode, TSeccomp.MASKED_EQ, bit, bit))
                for name, flags in (("open", 1), ("openat", 2)):
                    arguments.add(eperm, name, (flags, TSeccomp.MASKED_EQ, os.O_CREAT, os.O_CREAT),
                                  (flags + 1, TSeccomp.MASKED_EQ, bit, bit))
        filters.insert(0, arguments)  # loaded first: the second one may refuse seccomp itself
        return filters

    def check(self, result, what):
        if result != 0:
            number = ctypes.get_errno()
            raise OSError(number, f"{what}: {os.strerror(number)}")

    def mount(self, source, target, kind, flags, data=None):
        self.check(self.libc.mount(source and source.encode(), target.encode(), kind and kind.encode(),
                                   ctypes.c_ulong(flags), data and data.encode()), f"mount {target}")

    def read_only(self, path, on):
        attr = self.TMountAttr(1 if on else 0, 0 if on else 1, 0, 0)  # MOUNT_ATTR_RDONLY
        self.check(self.libc.mount_setattr(-100, path.encode(), 0x8000, ctypes.byref(attr), ctypes.sizeof(attr)),
                   f"mount_setattr {path}")  # AT_FDCWD, AT_RECURSIVE

    def file_system(self):
        """The unit's view of the file system, in a mount namespace of the child's own."""
        flags = self.flags
        self.check(self.libc.unshare(self.CLONE_NEWNS | (self.CLONE_NEWUTS if flags["ProtectHostname"] else 0)),
                   "unshare")
        # Nothing done here reaches the machine's own mounts.
        self.mount(None, "/", None, self.MS_REC | self.MS_PRIVATE)
        for path in self.read_only_paths:
            if os.path.ismount(path):
                self.read_only(path, True)
        api = [path for path in ("/dev", "/proc", "/sys") if os.path.ismount(path)]
        if self.protect_system == "strict":
            # The API file systems stay writable, but for what the Protect* settings take.
            for path in api:
                if path != "/sys" or not flags["ProtectKernelTunables"]:
                    self.read_only(path, False)
        if "/sys" in api and flags["ProtectKernelTunables"]:
            self.read_only("/sys", True)
        if os.path.ismount("/sys/fs/cgroup") and flags["ProtectControlGroups"]:
            self.read_only("/sys/fs/cgroup", True)
        if self.state:
            self.mount(self.state, self.state, None, self.MS_BIND | self.MS_REC)
            self.read_only(self.state, False)
        if self.proc_options:
            self.mount("proc", "/proc", "proc", self.MS_NOSUID | self.MS_NODEV | self.MS_NOEXEC, self.proc_options)
        if flags["PrivateTmp"]:
            for path in ("/tmp", "/var/tmp"):
                self.mount("tmpfs", path, "tmpfs", self.MS_NOSUID | self.MS_NODEV, "mode=1777")
        for path in self.hidden_homes:
            if os.path.isdir(path):
                self.mount("tmpfs", path, "tmpfs", self.MS_RDONLY | self.MS_NOSUID | self.MS_NODEV | self.MS_NOEXEC,
                           "mode=000")

    def prepare(self):
        """In the parent, before each start: the state folder as systemd leaves it."""
        if self.state:
            os.makedirs(self.state, exist_ok=True)
            os.chown(self.state, self.uid, self.gid)
            os.chmod(self.state, self.state_mode)

    def enter(self):
        """In the child, before exec (preexec_fn): as root first, then as the service's account."""
        self.file_system()
        os.chdir(self.directory)
        for capability in range(self.last_capability + 1):
            self.check(self.libc.prctl(self.PR_CAPBSET_DROP, capability, 0, 0, 0), "PR_CAPBSET_DROP")
        os.setgroups(self.groups)
        os.setresgid(self.gid, self.gid, self.gid)
        os.setresuid(self.uid, self.uid, self.uid)
        os.umask(self.umask)
        if self.flags["NoNewPrivileges"] or self.filters:
            self.check(self.libc.prctl(self.PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "PR_SET_NO_NEW_PRIVS")
        for seccomp in self.filters:
            seccomp.load()

    def popen(self, command, **kwargs):
        self.prepare()
        return subprocess.Popen(command, cwd=self.directory, preexec_fn=self.enter, **kwargs)

    def applied(self):
        return sorted(set(self.service) & self.APPLIED)

    def left(self):
        return sorted(f"{key} ({self.LEFT_TO_SYSTEMD[key]})" for key in set(self.service) & set(self.LEFT_TO_SYSTEMD))


def as_velmor(command, groups):
    """A command run by hand as the service's account: user and group velmor, its groups."""
    return ["setpriv", "--reuid=velmor", "--regid=velmor", f"--groups={groups}", "--no-new-privs", "--"] + command


def wait_for(predicate, what, limit=WAIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    fail(f"{what} within {limit:g} s")


def request(port, operation):
    said = subprocess.run([sys.executable, os.path.join(ROOT, "scripts/request.py"), operation, "--port", str(port)],
                          capture_output=True, text=True)
    answer = said.stdout or said.stderr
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


def run_sandboxed(sandbox, command, **kwargs):
    """A command of the unit, run to its end under the unit's settings; its output on failure."""
    process = sandbox.popen(command, env=sandbox.environment(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, **kwargs)
    output = process.communicate(timeout=WAIT)[0]
    if process.returncode != 0:
        fail(f"{' '.join(command)} under the unit's settings ended with {process.returncode}: {output}")
    return output


def check_confinement(pid, sandbox):
    """The running velmord as the kernel sees it: account, groups, umask, capabilities, seccomp,
    and a mount namespace of its own."""
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
    expected = {
        "Uid": "\t".join([str(sandbox.uid)] * 4), "Gid": "\t".join([str(sandbox.gid)] * 4),
        "Umask": f"{sandbox.umask:04o}", "CapBnd": "0000000000000000", "CapEff": "0000000000000000",
        "CapAmb": "0000000000000000", "NoNewPrivs": "1", "Seccomp": "2",
        "Seccomp_filters": str(len(sandbox.filters)),
    }
    wrong = {key: status.get(key) for key, value in expected.items() if status.get(key) != value}
    if wrong:
        fail(f"velmord does not run as the unit says: {wrong}, expected {expected}")
    if sorted(int(g) for g in status["Groups"].split()) != sandbox.groups:
        fail(f"velmord runs with the groups {status['Groups']}, not {sandbox.groups}")
    if os.readlink(f"/proc/{pid}/ns/mnt") == os.readlink("/proc/self/ns/mnt"):
        fail("velmord shares the machine's mount namespace")
    names = ",".join(grp.getgrgid(g).gr_name for g in sandbox.groups)
    print(f"   velmord runs as {pwd.getpwuid(sandbox.uid).pw_name} ({names}), umask {status['Umask']}, no "
          f"capabilities, no new privileges, {status['Seccomp_filters']} seccomp filters, its own mounts")


def try_service(scratch):
    sandbox = TServiceSandbox(UNIT)
    pre, start = sandbox.command("ExecStartPre"), sandbox.command("ExecStart")
    groups = ",".join(str(g) for g in sandbox.groups)
    if "--data-dir" not in start or start[start.index("--data-dir") + 1] != DATA:
        fail(f"the unit's ExecStart does not name {DATA}: {start}")
    print(f"   the unit's settings applied: {', '.join(sandbox.applied())}")
    print(f"   left to systemd: {', '.join(sandbox.left())}")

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
        # Each key's line, whichever line ends the file has.
        for key, value in (("DoorlockPortNo", port), ("PortName", link), ("AgentNum", 258)):
            text, found = re.subn(rf"(?m)^{key}=[^\r\n]*", f"{key}={value}", text)
            if found != 1:
                fail(f"the packaged {ini} has {found} lines {key}=, not one")
        with open(ini, "w", encoding="ascii", newline="") as f:
            f.write(text)

        step(f"ExecStartPre under the unit's settings: {' '.join(pre)}")
        run_sandboxed(sandbox, pre)

        notify_path = os.path.join(scratch, "notify")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
            notify.bind(notify_path)
            os.chmod(notify_path, 0o666)
            notify.setblocking(False)
            step(f"ExecStart under the unit's settings: {' '.join(start)}")
            host = sandbox.popen(start, env=sandbox.environment(NOTIFY_SOCKET=notify_path), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
            try:
                received = []
                wait_for(lambda: received.extend(notices(notify)) or "READY=1" in received or host.poll() is not None,
                         "velmord to report READY=1")
                if host.poll() is not None:
                    fail(f"velmord ended at start with {host.returncode}: {host.stdout.read()}")
                check_confinement(host.pid, sandbox)
                if sandbox.watchdog:
                    wait_for(lambda: received.extend(notices(notify)) or "WATCHDOG=1" in received,
                             "velmord to ping the watchdog (WatchdogSec)", sandbox.watchdog)
                    print(f"   WATCHDOG_USEC={int(sandbox.watchdog * 1_000_000)}: velmord pings the watchdog")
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
                host.send_signal(sandbox.kill_signal)
                code = host.wait(sandbox.stop_timeout)
            finally:
                if host.poll() is None:
                    host.kill()
                    host.wait()
                output = host.stdout.read()
                print(f"   velmord's panel lines (the journal under systemd), exit code {host.returncode}:")
                print("".join(f"     {line}\n" for line in output.splitlines()), end="")
            if code != 0:
                fail(f"velmord stopped with exit code {code} on {sandbox.kill_signal.name}")
            if "STOPPING=1" not in notices(notify):
                fail("velmord did not report STOPPING=1")
            if not output.strip():
                fail("velmord wrote no panel line")
        # Every start runs ExecStartPre: on a store that exists it must keep what is there.
        run_sandboxed(sandbox, pre)
        # Installed programs find their data folder without --data-dir: the service its state
        # folder, the console the user's own data folder.
        path = "/usr/sbin:/usr/bin:/sbin:/bin"
        said = run(*as_velmor(["/usr/sbin/velmord", "--init-db"], groups), cwd="/", capture_output=True,
                   env={"PATH": path}).stdout
        if f"Kept the existing {DATA}/Client.db" not in said:
            fail(f"velmord without --data-dir did not use {DATA}: {said}")
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        shutil.chown(home, "velmor", "velmor")
        said = run(*as_velmor(["/usr/bin/velmor", "--init-db"], groups), cwd="/", capture_output=True,
                   env={"PATH": path, "HOME": home}).stdout
        if f"Created {home}/.local/share/velmor/Client.db" not in said:
            fail(f"velmor without --data-dir did not use the user's data folder: {said}")
        print(f"   default data folders: {DATA} (velmord), ~/.local/share/velmor (velmor)")
    finally:
        sim.terminate()
        sim.wait(WAIT)
    return number, sandbox.umask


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


def check_data_folder(number, umask):
    velmor = pwd.getpwnam("velmor")
    today = datetime.date.today().strftime("%Y%m%d")
    for name in ("Option.ini", f"{today}.LOG", "Client.db"):
        path = os.path.join(DATA, name)
        if not os.path.isfile(path):
            fail(f"{path} is missing")
    # What velmord made under the unit's UMask.
    for name in (f"{today}.LOG", "Client.db"):
        mode = os.stat(os.path.join(DATA, name)).st_mode & 0o777
        if mode & umask:
            fail(f"{DATA}/{name} has the mode {mode:04o}, wider than the unit's UMask={umask:04o} allows")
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
            # Not under /tmp, which the unit's PrivateTmp hides from velmord: the simulator's link
            # and the notify socket are there.
            with tempfile.TemporaryDirectory(dir="/run") as scratch:
                shutil.chown(scratch, "velmor", "velmor")
                number, umask = try_service(scratch)
            check_data_folder(number, umask)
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
