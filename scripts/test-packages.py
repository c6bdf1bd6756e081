#!/usr/bin/env python3
"""Installs the Debian packages of dist/ on this machine, upgrades them and tries them the way a
hotel would run them, then purges them. Needs root (it runs dpkg), and the packages made by
scripts/package.sh.

    sudo python3 scripts/test-packages.py

systemd need not run here (it is not PID 1 on the build machines): TServiceManager stands in for
it. dpkg runs in a mount namespace of its own where /run/systemd/system exists, with a systemctl of
the test's own first in its PATH, so that the packages' maintainer scripts ask the test's manager
what they would ask systemd; the manager starts velmord as systemd would, under the unit's settings
(TServiceSandbox: the account and its groups, UMask, LimitNOFILE, WorkingDirectory,
StateDirectory, no capabilities, NoNewPrivileges, the system call filter and the other seccomp
settings, and a mount namespace with the system read-only, /home hidden, /tmp private and /proc
reduced), with a notify socket and WATCHDOG_USEC. A [Service] key the test neither applies nor names
as left to systemd fails it.

1. Makes the previous version of the packages: the same packages, repacked with a lower version.
2. Installs the previous version: the account velmor exists, in dialout; nothing is started or
   enabled; velmord and q518sim link no Qt, velmor-tools depends on none.
3. Sets the service up as the README says: q518sim as velmor with its link in /run/q518sim (the
   unit's private /tmp would hide one in /tmp), PortName and AgentNum in Option.ini,
   systemctl enable, then start: velmord must report READY=1, ping the watchdog and run confined
   as the unit says. Issues and reads a card over TCP.
4. Upgrades to the packages of dist/ while velmord runs: the scripts must ask for a restart, and
   velmord runs again as the program now installed (the file /proc/PID/exe names, and what its
   --version says), with Option.ini and the logs as they were and Client.db holding the
   card; the unit stays enabled. Issues and reads a second card.
5. ExecStartPre keeps an existing store; velmord and velmor find their data folders by default;
   the files velmord made in /var/lib/velmor are no wider than the unit's UMask allows; a program
   builds against libcrondel-dev, through find_package(Crondel) and through pkg-config.
6. Purges the packages while velmord runs: the scripts must stop it; every file and folder the
   packages brought is gone, the enable link too, nothing else changed under /etc, /usr and
   /var/lib, and the data folder is still there. Then removes the data folder and the account, as
   an administrator would by hand, so that the test can run again.
"""
import ctypes
import datetime
import errno
import glob
import grp
import json
import os
import pwd
import re
import resource
import selectors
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
# Where the README puts the simulator's link for the service: not /tmp, which the unit makes private.
SIMULATOR_DIR = "/run/q518sim"
# What systemctl enable makes for the unit ([Install] WantedBy=multi-user.target).
ENABLE_LINK = "/etc/systemd/system/multi-user.target.wants/velmord.service"
# The host's default MaxConnections, which the packaged Option.ini leaves as it is.
MAX_CONNECTIONS = 1024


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
        "LimitNOFILE",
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
        # LimitNOFILE=N sets the soft and the hard limit alike; SOFT:HARD each.
        files = self.last("LimitNOFILE", "")
        self.files = None
        if files:
            if not re.fullmatch(r"\d+(:\d+)?", files):
                fail(f"the test applies LimitNOFILE= only as N or SOFT:HARD, not {files!r}")
            soft, _, hard = files.partition(":")
            self.files = (int(soft), int(hard or soft))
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
        if self.files:
            resource.setrlimit(resource.RLIMIT_NOFILE, self.files)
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


def request(port, operation, *more):
    said = subprocess.run([sys.executable, os.path.join(ROOT, "scripts/request.py"), operation, "--port", str(port),
                           *more], capture_output=True, text=True)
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
    the limit of open files, and a mount namespace of its own."""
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
    # Every connection is a descriptor: the limit must leave room for MaxConnections of them and the
    # host's own files beside. Without LimitNOFILE systemd gives 1024, MaxConnections alone.
    if not sandbox.files or sandbox.files[0] <= MAX_CONNECTIONS + 64:
        fail(f"the unit's LimitNOFILE={sandbox.files} leaves no room beside MaxConnections={MAX_CONNECTIONS}")
    with open(f"/proc/{pid}/limits") as f:
        soft, hard = next(map(int, line.split()[3:5]) for line in f if line.startswith("Max open files"))
    if (soft, hard) != sandbox.files:
        fail(f"velmord may open {soft} files (hard limit {hard}), not {sandbox.files} as LimitNOFILE says")
    names = ",".join(grp.getgrgid(g).gr_name for g in sandbox.groups)
    print(f"   velmord runs as {pwd.getpwuid(sandbox.uid).pw_name} ({names}), umask {status['Umask']}, no "
          f"capabilities, no new privileges, {status['Seccomp_filters']} seccomp filters, its own mounts, "
          f"at most {soft} open files")


def upstream(version):
    """The upstream part of a Debian version: without epoch and revision."""
    return re.sub(r"-[^-]*$", "", version.split(":", 1)[-1])


def previous_packages(debs, folder):
    """The same packages as an earlier version of them: each unpacked, its version lowered in its
    control files (its own, the exact dependency on libcrondel1, the shlibs), and packed again.
    Repacking costs seconds where building the tree again would cost many minutes."""
    versions = {run("dpkg-deb", "-f", deb, "Version", capture_output=True).stdout.strip() for deb in debs}
    if len(versions) != 1:
        fail(f"the packages of dist/ have several versions: {sorted(versions)}")
    version = versions.pop()
    previous = f"{version}~prev"
    if subprocess.run(["dpkg", "--compare-versions", previous, "lt", version]).returncode != 0:
        fail(f"{previous} does not come before {version}")
    own = re.compile(rf"(?<![\w.~+:-]){re.escape(version)}(?![\w.~+:-])")
    made = []
    for deb in debs:
        unpacked = os.path.join(folder, os.path.basename(deb)[:-len(".deb")])
        run("dpkg-deb", "-R", deb, unpacked)
        for name in ("control", "shlibs"):
            path = os.path.join(unpacked, "DEBIAN", name)
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(own.sub(previous, text))
        target = os.path.join(folder, os.path.basename(deb).replace(f"_{version}_", f"_{previous}_"))
        run("dpkg-deb", "-Zgzip", "-b", unpacked, target, stdout=subprocess.DEVNULL)
        shutil.rmtree(unpacked)
        made.append(target)
    return made, previous, version


def installed_version(package):
    return run("dpkg-query", "-W", "-f=${Version}", package, capture_output=True).stdout


class TServiceManager:
    """Stands in for systemd as PID 1 for velmord.service, on a machine where systemd does not run.
    The test starts and stops the service through it as an administrator would with systemctl;
    dpkg runs in a mount namespace of its own where /run/systemd/system exists (what maintainer
    scripts take as "systemd runs here"), with a systemctl of the test's own first in its PATH that
    hands each call to this object, so that what the packages' scripts ask of systemd happens as it
    would there: try-restart restarts a running service with the program now installed, stop stops
    it. Every call is kept; one the test does not know fails it."""

    POLICY = "/usr/sbin/policy-rc.d"
    SERVICE = "velmord.service"

    def __init__(self, scratch):
        self.scratch = scratch
        self.calls = []
        self.unknown = []
        self.failure = None
        self.host = None
        self.sandbox = None
        self.output = ""
        self.socket_path = os.path.join(scratch, "systemctl.sock")
        self.bin = os.path.join(scratch, "bin")
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, "systemctl"), "w") as f:
            f.write("#!/usr/bin/python3\n"
                    "# The test's systemctl: hands the call to the test's service manager.\n"
                    "import json, os, socket, sys\n"
                    "with socket.socket(socket.AF_UNIX) as s:\n"
                    "    s.connect(os.environ['VELMOR_TEST_SYSTEMCTL'])\n"
                    "    s.sendall(json.dumps(sys.argv[1:]).encode() + b'\\n')\n"
                    "    answer = json.loads(s.makefile().readline())\n"
                    "sys.stdout.write(answer['output'])\n"
                    "sys.exit(answer['code'])\n")
        os.chmod(os.path.join(self.bin, "systemctl"), 0o755)
        # A machine's own policy may refuse every service action (a container's does): here the
        # packages' scripts may act on velmord, and on nothing else.
        self.policy = os.path.join(scratch, "policy-rc.d")
        with open(self.policy, "w") as f:
            f.write(f'#!/bin/sh\n[ "$1" = {self.SERVICE} ] && exit 0\nexit 101\n')
        os.chmod(self.policy, 0o755)
        self.server = socket.socket(socket.AF_UNIX)
        self.server.bind(self.socket_path)
        self.server.listen()
        self.notify_path = os.path.join(scratch, "notify")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(self.notify_path)
        os.chmod(self.notify_path, 0o666)
        self.notify.setblocking(False)
        os.makedirs("/run/systemd", exist_ok=True)

    def close(self):
        if self.running():
            self.host.kill()
            self.host.wait()
        self.server.close()
        self.notify.close()

    def running(self):
        return self.host is not None and self.host.poll() is None

    def enabled(self):
        return os.path.islink(ENABLE_LINK)

    def start(self):
        """ExecStartPre, then ExecStart with a notify socket and the watchdog, under the unit as it
        is on disk now (a daemon-reload); returns once velmord reported READY=1."""
        if self.running():
            return
        self.sandbox = sandbox = TServiceSandbox(UNIT)
        pre, start = sandbox.command("ExecStartPre"), sandbox.command("ExecStart")
        if "--data-dir" not in start or start[start.index("--data-dir") + 1] != DATA:
            fail(f"the unit's ExecStart does not name {DATA}: {start}")
        print(f"   ExecStartPre: {' '.join(pre)}")
        run_sandboxed(sandbox, pre)
        print(f"   ExecStart: {' '.join(start)}")
        notices(self.notify)
        self.output = ""
        self.host = sandbox.popen(start, env=sandbox.environment(NOTIFY_SOCKET=self.notify_path),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        received = []
        wait_for(lambda: received.extend(notices(self.notify)) or "READY=1" in received or self.host.poll() is not None,
                 "velmord to report READY=1")
        if self.host.poll() is not None:
            fail(f"velmord ended at start with {self.host.returncode}: {self.host.stdout.read()}")
        check_confinement(self.host.pid, sandbox)
        if sandbox.watchdog:
            wait_for(lambda: received.extend(notices(self.notify)) or "WATCHDOG=1" in received,
                     "velmord to ping the watchdog (WatchdogSec)", sandbox.watchdog)
            print(f"   WATCHDOG_USEC={int(sandbox.watchdog * 1_000_000)}: velmord pings the watchdog")

    def stop(self):
        """The unit's KillSignal: velmord must report STOPPING=1 and exit 0 within TimeoutStopSec."""
        if not self.running():
            return
        host = self.host
        host.send_signal(self.sandbox.kill_signal)
        try:
            code = host.wait(self.sandbox.stop_timeout)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()
            fail(f"velmord did not stop within TimeoutStopSec={self.sandbox.stop_timeout:g} s")
        finally:
            self.output = host.stdout.read()
            print(f"   velmord (pid {host.pid}) stopped, exit code {host.returncode}; its panel lines (the journal):")
            print("".join(f"     {line}\n" for line in self.output.splitlines()), end="")
        if code != 0:
            fail(f"velmord stopped with exit code {code} on {self.sandbox.kill_signal.name}")
        if "STOPPING=1" not in notices(self.notify):
            fail("velmord did not report STOPPING=1")
        if not self.output.strip():
            fail("velmord wrote no panel line")

    def systemctl(self, arguments):
        """One call of the test's systemctl: its exit code and output."""
        self.calls.append(" ".join(arguments))
        words = [a for a in arguments if a not in ("--system", "--quiet", "-q", "--no-block")]
        verb, units = (words[0], words[1:]) if words else ("", [])
        if verb == "daemon-reload" and not units:
            return 0, ""
        if units == ["--", self.SERVICE] or units == [self.SERVICE]:
            if verb == "is-enabled":
                return (0, "enabled\n") if self.enabled() else (1, "disabled\n")
            if verb == "is-active":
                return (0, "active\n") if self.running() else (3, "inactive\n")
            if verb in ("try-restart", "restart"):
                if self.running() or verb == "restart":
                    self.stop()
                    self.start()
                return 0, ""
            if verb == "start":
                self.start()
                return 0, ""
            if verb == "stop":
                self.stop()
                return 0, ""
        self.unknown.append(" ".join(arguments))
        return 1, ""

    def answer(self):
        connection, _ = self.server.accept()
        with connection:
            arguments = json.loads(connection.makefile().readline())
            try:
                code, output = self.systemctl(arguments)
            except BaseException as failure:  # a failed check (SystemExit) too
                # A failure while dpkg runs: the script's call fails, and so does the test once
                # dpkg is over (dpkg is never left running behind it).
                self.failure = self.failure or failure
                code, output = 1, ""
            connection.sendall(json.dumps({"code": code, "output": output}).encode() + b"\n")

    def enter_dpkg_namespace(self):
        """In dpkg's child, before exec: /run/systemd/system there, and the policy of the test."""
        libc = ctypes.CDLL(None, use_errno=True)

        def check(result, what):
            if result != 0:
                number = ctypes.get_errno()
                raise OSError(number, f"{what}: {os.strerror(number)}")

        check(libc.unshare(TServiceSandbox.CLONE_NEWNS), "unshare")
        check(libc.mount(None, b"/", None, ctypes.c_ulong(TServiceSandbox.MS_REC | TServiceSandbox.MS_PRIVATE), None),
              "mount /")
        check(libc.mount(b"tmpfs", b"/run/systemd", b"tmpfs",
                         ctypes.c_ulong(TServiceSandbox.MS_NOSUID | TServiceSandbox.MS_NODEV), b"mode=0755"),
              "mount /run/systemd")
        os.mkdir("/run/systemd/system")
        if os.path.exists(self.POLICY):
            check(libc.mount(self.policy.encode(), self.POLICY.encode(), None, ctypes.c_ulong(TServiceSandbox.MS_BIND),
                             None), "mount policy-rc.d")

    def dpkg(self, *arguments):
        """dpkg with the packages' scripts reaching this manager; answers their systemctl calls
        while it runs."""
        self.failure = None
        environment = dict(os.environ, PATH=f"{self.bin}:{os.environ.get('PATH', '/usr/sbin:/usr/bin:/sbin:/bin')}",
                           VELMOR_TEST_SYSTEMCTL=self.socket_path)
        first = len(self.calls)
        # dpkg's output goes to a file: a pipe read only at its end could fill and stop it.
        with tempfile.TemporaryFile(mode="w+") as said:
            process = subprocess.Popen(["dpkg", *arguments], env=environment, preexec_fn=self.enter_dpkg_namespace,
                                       stdout=said, stderr=subprocess.STDOUT, text=True)
            pidfd = os.pidfd_open(process.pid)
            try:
                with selectors.DefaultSelector() as selector:
                    selector.register(self.server, selectors.EVENT_READ)
                    selector.register(pidfd, selectors.EVENT_READ)
                    while process.poll() is None:
                        for key, _ in selector.select():
                            if key.fileobj is self.server:
                                self.answer()
            finally:
                os.close(pidfd)
            said.seek(0)
            output = said.read()
        if process.returncode != 0:
            fail(f"dpkg {' '.join(arguments)} ended with {process.returncode}: {output}")
        if self.failure:
            raise self.failure
        if self.unknown:
            fail(f"the packages' scripts asked systemctl what the test does not know: {self.unknown}")
        return self.calls[first:]


def start_simulator():
    """The simulated encoder as the README sets it up for the service: its link outside /tmp, which
    the unit's PrivateTmp hides, on a pseudo-terminal the account velmor may open."""
    groups = ",".join(str(g) for g in os.getgrouplist("velmor", grp.getgrnam("velmor").gr_gid))
    run("install", "-d", "-o", "velmor", "-g", "velmor", SIMULATOR_DIR)
    link = os.path.join(SIMULATOR_DIR, "tty")
    sim = subprocess.Popen(as_velmor(["/usr/bin/q518sim", "--link", link, "--card-file",
                                      os.path.join(SIMULATOR_DIR, "card.bin")], groups), stdout=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(link) or sim.poll() is not None, "q518sim's terminal to appear")
    if sim.poll() is not None:
        fail(f"q518sim ended with {sim.returncode}")
    return sim, link


def configure(port, link):
    """The administrator's edit of the settings the package put in place."""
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


def issue_and_read(port, card, room):
    with open(card) as f:
        before = f.read()
    issued = request(port, "issue", "--room", str(room))
    if "<ResultCode>200</ResultCode>" not in issued:
        fail(f"the card was not issued: {issued}")
    number = issued.split("<CardNo>")[1].split("</CardNo>")[0]
    read = request(port, "read")
    if f"<CardNo>{number}</CardNo>" not in read:
        fail(f"reading the card gave another answer: {read}")
    with open(card) as f:
        if f.read() == before:
            fail("the simulator's card did not change")
    return number


def records():
    with sqlite3.connect(f"file:{DATA}/Client.db?mode=ro", uri=True) as db:
        return {row[0] for row in db.execute("select CardNo from T_IssueCardRecord")}


def data_folder():
    """What the data folder holds that an upgrade must keep, byte for byte: the settings and the
    logs (the records of Client.db are compared apart: SQLite rewrites its pages)."""
    kept = {}
    for name in sorted(os.listdir(DATA)):
        path = os.path.join(DATA, name)
        if name == "Option.ini" or re.fullmatch(r"\d{8}\.LOG", name):
            with open(path, "rb") as f:
                kept[name] = f.read()
    return kept


def check_upgrade(manager, before_pid, before_exe, kept, cards, version):
    """After the upgrade: the service runs again, as the new program, on the data folder it had."""
    if not manager.running():
        fail("velmord does not run after the upgrade")
    pid = manager.host.pid
    if pid == before_pid:
        fail("the upgrade did not restart velmord: the old program still serves")
    exe = os.stat(f"/proc/{pid}/exe")
    installed = os.stat("/usr/sbin/velmord")
    if (before_exe.st_dev, before_exe.st_ino) == (installed.st_dev, installed.st_ino):
        fail("the upgrade did not replace /usr/sbin/velmord")
    if (exe.st_dev, exe.st_ino) != (installed.st_dev, installed.st_ino):
        fail(f"velmord (pid {pid}) runs {os.readlink(f'/proc/{pid}/exe')}, not the /usr/sbin/velmord now installed")
    if installed_version("velmord") != version:
        fail(f"velmord {installed_version('velmord')} is installed, not {version}")
    said = subprocess.run([f"/proc/{pid}/exe", "--version"], capture_output=True, text=True, timeout=WAIT)
    if said.returncode != 0:
        fail(f"velmord --version ended with {said.returncode}: {said.stdout}{said.stderr}")
    if said.stdout.strip() != f"velmord {upstream(version)}":
        fail(f"the running velmord says {said.stdout.strip()!r} to --version, not 'velmord {upstream(version)}'")
    print(f"   the running velmord says: {said.stdout.strip()}")
    print(f"   velmord restarted as pid {pid} (was {before_pid}), running the /usr/sbin/velmord of {version}")
    now = data_folder()
    for name, content in kept.items():
        if name not in now:
            fail(f"the upgrade lost {DATA}/{name}")
        # The settings unchanged; a log only grown (the new program writes on at its end).
        if name == "Option.ini" and now[name] != content:
            fail(f"the upgrade changed {DATA}/Option.ini")
        if not now[name].startswith(content):
            fail(f"the upgrade changed what {DATA}/{name} held")
    missing = cards - records()
    if missing:
        fail(f"after the upgrade Client.db lacks the records of cards {sorted(missing)}")
    if not manager.enabled():
        fail("the upgrade took away the link that enabled velmord.service")
    print(f"   {DATA} kept: {', '.join(kept)} as they were, Client.db with the records of {sorted(cards)}; "
          "the unit still enabled")


def check_defaults():
    """Installed programs find their data folder without --data-dir: the service its state folder,
    the console the user's own data folder. And ExecStartPre keeps a store that exists."""
    groups = ",".join(str(g) for g in os.getgrouplist("velmor", grp.getgrnam("velmor").gr_gid))
    path = "/usr/sbin:/usr/bin:/sbin:/bin"
    said = run(*as_velmor(["/usr/sbin/velmord", "--init-db"], groups), cwd="/", capture_output=True,
               env={"PATH": path}).stdout
    if f"Kept the existing {DATA}/Client.db" not in said:
        fail(f"velmord without --data-dir did not use {DATA}: {said}")
    with tempfile.TemporaryDirectory() as home:
        shutil.chown(home, "velmor", "velmor")
        said = run(*as_velmor(["/usr/bin/velmor", "--init-db"], groups), cwd="/", capture_output=True,
                   env={"PATH": path, "HOME": home}).stdout
        if f"Created {home}/.local/share/velmor/Client.db" not in said:
            fail(f"velmor without --data-dir did not use the user's data folder: {said}")
    print(f"   default data folders: {DATA} (velmord), ~/.local/share/velmor (velmor)")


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


def check_data_folder(cards, umask):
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
    missing = cards - records()
    if missing:
        fail(f"Client.db holds no record of cards {sorted(missing)}")
    print(f"   {DATA}: {sorted(os.listdir(DATA))}; Client.db records cards {sorted(cards)}")


def check_first_install(manager, calls):
    """What installing did and did not do: the account (in dialout), no service started or enabled,
    programs that need no Qt where none belongs."""
    pwd.getpwnam("velmor")
    if "velmor" not in grp.getgrnam("dialout").gr_mem:
        fail("the account velmor is not in the group dialout (the serial ports')")
    if manager.running() or manager.enabled():
        fail("installing started or enabled velmord before PortName and AgentNum are set")
    if any(call.split()[-1:] == [manager.SERVICE] for call in calls):
        fail(f"installing acted on velmord.service: {calls}")
    for program in ("/usr/sbin/velmord", "/usr/bin/q518sim"):
        if "Qt" in run("ldd", program, capture_output=True).stdout:
            fail(f"{program} links Qt")
    depends = run("dpkg-query", "-W", "-f=${Depends}", "velmor-tools", capture_output=True).stdout
    if "qt" in depends.lower():
        fail(f"velmor-tools depends on Qt: {depends}")
    print("   account velmor (in dialout); nothing started or enabled; velmord and velmor-tools need no Qt "
          f"(velmor-tools: {depends})")


def main():
    if os.geteuid() != 0:
        fail("run as root (it installs packages with dpkg)")
    debs = sorted(glob.glob(os.path.join(ROOT, "dist", "*.deb")))
    if len(debs) != 5:
        fail(f"expected the five packages in dist/ (scripts/package.sh makes them), found {len(debs)}")
    installed = [p for p in PACKAGES if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode == 0]
    if installed:
        fail(f"already installed here, remove them first: {' '.join(installed)}")
    for path in (DATA, SIMULATOR_DIR, ENABLE_LINK):
        if os.path.lexists(path):
            fail(f"{path} already exists; this test starts from a machine without it")
    if subprocess.run(["getent", "passwd", "velmor"], capture_output=True).returncode == 0:
        fail("the account velmor already exists; this test starts from a machine without it")

    compared = ("/etc", "/usr", "/var/lib")
    started = time.monotonic()
    try:
        # Not under /tmp, which the unit's PrivateTmp hides from velmord: the notify socket is here.
        with tempfile.TemporaryDirectory(dir="/run") as scratch:
            os.chmod(scratch, 0o755)
            step("the previous version: the packages of dist/ repacked with a lower version")
            old_debs, previous, version = previous_packages(debs, scratch)
            print(f"   {previous} before {version}: {', '.join(os.path.basename(d) for d in old_debs)}")
            before = tree(*compared)
            manager = TServiceManager(scratch)
            sim = None
            try:
                step("dpkg -i " + " ".join(os.path.basename(d) for d in old_debs))
                check_first_install(manager, manager.dpkg("-i", *old_debs))
                step(f"the service set up as the README says: q518sim --link {SIMULATOR_DIR}/tty, Option.ini, "
                     "systemctl enable --now velmord")
                sim, link = start_simulator()
                port = free_port()
                configure(port, link)
                run("systemctl", "enable", manager.SERVICE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if not manager.enabled():
                    fail("systemctl enable velmord made no link")
                manager.start()
                card = os.path.join(SIMULATOR_DIR, "card.bin")
                cards = {issue_and_read(port, card, 1048576)}
                kept = data_folder()
                before_pid, before_exe = manager.host.pid, os.stat(f"/proc/{manager.host.pid}/exe")

                step(f"upgrade to {version} while velmord runs: dpkg -i " + " ".join(os.path.basename(d) for d in debs))
                calls = manager.dpkg("-i", *debs)
                print(f"   the packages' scripts asked systemctl: {'; '.join(calls)}")
                if f"try-restart {manager.SERVICE}" not in calls:
                    fail(f"the upgrade did not ask for velmord to be restarted: {calls}")
                check_upgrade(manager, before_pid, before_exe, kept, cards, version)
                # Another lock: a card that differs from the first, so that its write shows on the card.
                cards.add(issue_and_read(port, card, 2 * 1048576))
                umask = manager.sandbox.umask

                step("what the installed programs find by themselves")
                check_defaults()
                check_data_folder(cards, umask)
                with tempfile.TemporaryDirectory() as folder:
                    check_dev_package(folder)
            finally:
                step("dpkg --purge " + " ".join(PACKAGES) + " while velmord runs")
                was_running = manager.running()
                try:
                    calls = manager.dpkg("--purge", *PACKAGES)
                    print(f"   the packages' scripts asked systemctl: {'; '.join(calls)}")
                    running = manager.running()
                finally:
                    manager.close()
                    if sim:
                        sim.terminate()
                        sim.wait(WAIT)
            if was_running and f"stop {manager.SERVICE}" not in calls:
                fail(f"removing velmord did not stop the service: {calls}")
            if running:
                fail("velmord still runs after its package was removed")
            if manager.enabled():
                fail("the purge left the link that enabled velmord.service")
            after = tree(*compared)
            if after != before:
                fail("the purge left or took away: "
                     + ", ".join(sorted(f"+{p}" for p in after - before) + sorted(f"-{p}" for p in before - after)))
            if not os.path.isfile(os.path.join(DATA, "Client.db")):
                fail(f"the purge took the data folder {DATA}")
            print(f"   velmord stopped; nothing left under {', '.join(compared)} but the data folder {DATA} and the "
                  "account velmor")
    finally:
        # The machine as it was, for the next run: what an administrator removes by hand after a
        # purge. The test made all of it: none was there when it began.
        shutil.rmtree(DATA, ignore_errors=True)
        shutil.rmtree(SIMULATOR_DIR, ignore_errors=True)
        # What a purge that failed the test may have left of the unit's enabling (the test enabled it).
        for path in [ENABLE_LINK] + glob.glob("/var/lib/systemd/deb-systemd-helper-enabled/**/velmord.service*",
                                              recursive=True):
            if os.path.lexists(path):
                os.remove(path)
        if subprocess.run(["getent", "passwd", "velmor"], capture_output=True).returncode == 0:
            run("userdel", "velmor")
        if subprocess.run(["getent", "group", "velmor"], capture_output=True).returncode == 0:
            run("groupdel", "velmor")
    print(f"test-packages: passed in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
