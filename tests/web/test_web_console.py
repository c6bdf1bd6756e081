#!/usr/bin/env python3
"""The web console of velmord in a real browser: headless Chromium through Selenium, against a host
on the encoder simulator.

The programs come from the environment, as CTest sets it: VELMORD and Q518SIM (the binaries),
VELMOR_SCREENSHOTS (where the page pictures go; a temporary folder when unset).
"""
import datetime
import http.client
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
from xml.sax.saxutils import escape

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:  # a missing browser stack is a failure, never a skip
    sys.exit(f"the browser tests need python3-selenium ({e}); scripts/setup.sh installs it")

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
VELMORD = os.environ.get("VELMORD", "")
Q518SIM = os.environ.get("Q518SIM", "")
SCREENSHOTS = os.environ.get("VELMOR_SCREENSHOTS") or tempfile.mkdtemp(prefix="velmor-shots-")

PASSWORD = "Kl0ck-门锁"
LOCK_STEP = 1048576  # lock numbers are multiples of this
START_DEADLINE = 15.0


def free_port():
    """A port free a moment ago, below the ephemeral range: a port that bind(0) hands out may be
    taken meanwhile as the local end of a connection that another test of the run opens."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    if low < 11000:
        low = 32768
    for _ in range(1000):
        port = random.randrange(10000, low)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below the ephemeral range")


def wait_for(condition, what, timeout=START_DEADLINE, every=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what} after {timeout} s")
        time.sleep(every)


def stop(process):
    """Stopped as the service manager stops it; killed when it does not end. The exit code, or None
    when it had to be killed."""
    if process is None:
        return 0
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return None
    return process.returncode


class Host:
    """A simulator on a pseudo-terminal under a fresh data folder, and velmord serving it."""

    def __init__(self, web_allowed=None):
        self.dir = tempfile.mkdtemp(prefix="velmor-web-")
        self.link = os.path.join(self.dir, "tty")
        self.card_file = os.path.join(self.dir, "card.hex")
        self.ini = os.path.join(self.dir, "Option.ini")
        self.door_port = free_port()
        self.web_port = free_port()
        while self.web_port == self.door_port:
            self.web_port = free_port()
        self.sim = self.host = None
        self._out = []
        self.web_allowed = web_allowed

    def start(self):
        if not (os.access(VELMORD, os.X_OK) and os.access(Q518SIM, os.X_OK)):
            raise AssertionError(f"VELMORD ({VELMORD!r}) and Q518SIM ({Q518SIM!r}) must name the built programs")
        self.sim = self._spawn("q518sim", [Q518SIM, "--link", self.link, "--card-file", self.card_file])
        wait_for(lambda: os.path.islink(self.link) and os.path.exists(self.card_file) or self._died(self.sim),
                 "the simulator's terminal")
        self._check_alive(self.sim, "q518sim")
        lines = ["[SysOption]", f"DoorlockPortNo={self.door_port}", f"WebPortNo={self.web_port}", "WebProbeSeconds=1"]
        if self.web_allowed:
            lines.append(f"WebAllowedClients={self.web_allowed}")
        # The room's start is the moment its card is written (UseNativeDoorlockDb), and every card is recorded.
        lines += ["[DoorlockOption]", f"PortName={self.link}", "AgentNum=258", "CardYearBase=2016",
                  "SaveDoorlockRecord=1", "UseNativeDoorlockDb=1"]
        with open(self.ini, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))
        for args, stdin in (([VELMORD, "--init-db", "--data-dir", self.dir], None),
                            ([VELMORD, "--set-password", "--data-dir", self.dir], PASSWORD + "\n")):
            done = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=30)
            if done.returncode != 0:
                raise AssertionError(f"{' '.join(args)} failed: {done.stdout}{done.stderr}")
        self.host = self._spawn("velmord", [VELMORD, "--data-dir", self.dir])
        wait_for(lambda: "网页控制台已经启动" in self.stdout() or self._died(self.host), "the web console")
        self._check_alive(self.host, "velmord")

    def _spawn(self, name, args):
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        self._out.append(out)
        return subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    @staticmethod
    def _died(process):
        return process.poll() is not None

    def _check_alive(self, process, name):
        if process.poll() is not None:
            raise AssertionError(f"{name} stopped at start ({process.returncode}):\n" + self.read_out(name))

    def read_out(self, name):
        with open(os.path.join(self.dir, name + ".out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        return self.read_out("velmord")

    def log_text(self):
        """The day's log, which the host writes in GBK."""
        path = os.path.join(self.dir, datetime.date.today().strftime("%Y%m%d") + ".LOG")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("gbk", "replace")

    def ini_bytes(self):
        with open(self.ini, "rb") as f:
            return f.read()

    def card(self):
        with open(self.card_file, "rb") as f:
            return f.read()

    def close(self):
        host_exit = stop(self.host)
        stop(self.sim)
        for out in self._out:
            out.close()
        # A host that ends badly on SIGTERM (or a sanitizer's report at its exit) fails the class.
        output = self.stdout() if self.host is not None and host_exit != 0 else ""
        if os.environ.get("VELMOR_KEEP_DATA"):
            print(f"data folder kept: {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        if self.host is not None and host_exit != 0:
            raise AssertionError(f"velmord ended with {host_exit} on SIGTERM:\n{output[-4000:]}")

    # ---- the two ways in ----

    def door_request(self, kind, room=None):
        """One door-lock request over TCP as the hotel system sends it; the answer's text."""
        if kind == "IssueCard":
            today = datetime.date.today()
            fields = [("RequestID", ""), ("RegisterID", "R0001"), ("BuildingCode", "00"), ("FloorCode", "01"),
                      ("RoomCode", room), ("GuestName", "张三"), ("CheckInDate", str(today)),
                      ("CheckInTime", "14:00:00"), ("CheckOutDate", str(today + datetime.timedelta(days=2))),
                      ("CheckOutTime", "12:00:00"), ("IsCopy", "0")]
            body = "".join(f"<{n}>{escape(v)}</{n}>" for n, v in fields)
        else:
            body = ""
        request = f'<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="{kind}">{body}</DoorRequest>'
        with socket.create_connection(("127.0.0.1", self.door_port), timeout=30) as s:
            s.sendall(request.encode("utf-8") + b"\0")
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
                if answer.endswith(b"\0"):
                    break
        return answer.rstrip(b"\0").decode("utf-8")

    def http(self, method, path, form=None, cookies=None, source=None):
        """A plain HTTP request to the console: (status, headers, body text). No redirect is followed."""
        conn = http.client.HTTPConnection("127.0.0.1", self.web_port, timeout=10,
                                          source_address=(source, 0) if source else None)
        headers = {}
        body = None
        if form is not None:
            body = urllib.parse.urlencode(form)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        if cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in cookies.items())
        try:
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            return response.status, response.headers, response.read().decode("utf-8", "replace")
        finally:
            conn.close()


def expected_card_numbers(room, before, after):
    """The numbers a new card for lock number ROOM may carry when written between BEFORE and AFTER:
    the start hour's digits (yyyyMMddhh, then 01 for the first card of the hour) plus the lock number."""
    return {int(t.strftime("%Y%m%d%H") + "01") + room for t in (before, after)}


class BrowserConsoleTest(unittest.TestCase):
    """The pages as an operator uses them, in Chromium."""

    @classmethod
    def setUpClass(cls):
        for path in (CHROMIUM, CHROMEDRIVER):
            if not os.access(path, os.X_OK):
                raise AssertionError(f"{path} is missing: install chromium and chromium-driver (scripts/setup.sh)")
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.env = Host()
        cls.addClassCleanup(cls.env.close)
        cls.env.start()
        cls.base = f"http://127.0.0.1:{cls.env.web_port}"
        profile = tempfile.mkdtemp(prefix="velmor-chromium-")
        cls.addClassCleanup(shutil.rmtree, profile, True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-quic",
                    "--no-first-run", "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", f"--user-data-dir={profile}", "--window-size=1280,900"):
            options.add_argument(arg)
        cls.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        cls.addClassCleanup(cls.driver.quit)

    # ---- helpers ----

    def shot(self, name):
        # Nothing runs off the window's side: the page scrolls down, never across.
        overflow = self.driver.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.assertLessEqual(overflow, 0, f"the {name} page is {overflow} px wider than the window")
        path = os.path.join(SCREENSHOTS, name + ".png")
        self.assertTrue(self.driver.save_screenshot(path), path)
        print(f"screenshot: {path}", file=sys.stderr)

    def wait(self, condition, timeout=10, message=""):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(condition, message)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def login(self):
        """Logged in, on the card page."""
        d = self.driver
        d.get(self.base + "/cards")
        if urllib.parse.urlparse(d.current_url).path == "/login":
            self.find("#password").send_keys(PASSWORD)
            self.find("#login").click()
            self.wait(lambda d: urllib.parse.urlparse(d.current_url).path == "/cards", message="to the card page")

    def outcome(self):
        element = self.find("p#outcome")
        return element.text, "failed" in (element.get_attribute("class") or "").split()

    def card_action(self, button, room=None):
        if room is not None:
            field = self.find("#room")
            field.clear()
            field.send_keys(room)
        old = self.find("form.panel")
        self.find("#" + button).click()
        self.wait(lambda d: old not in d.find_elements(By.CSS_SELECTOR, "form.panel"), message="the answer page")
        return self.outcome()

    def session_cookies(self):
        return {c["name"]: c["value"] for c in self.driver.get_cookies()}

    # ---- the tests ----

    def test_status_shows_the_encoder_and_its_probe(self):
        d = self.driver
        d.get(self.base + "/status")
        section = f"section#encoder-{self.env.door_port}"
        self.assertIn(self.env.link, self.find(section).text)
        # Probed every second and shown again every two by the page itself.
        self.wait(lambda d: "有应答" in d.find_element(By.CSS_SELECTOR, section).text, message="a probe answered")
        self.assertIn("监听中", self.find("section#listener").text)
        self.shot("status")
        status, _, body = self.env.http("GET", "/healthz")
        self.assertEqual((status, body), (200, "ok\n"))
        _, _, metrics = self.env.http("GET", "/metrics")
        self.assertIn(f'velmor_encoder_answering{{encoder="{self.env.door_port}"}} 1', metrics)

    def test_activity_shows_requests_as_they_are_answered(self):
        d = self.driver
        d.get(self.base + "/activity")
        self.wait(lambda d: d.find_element(By.ID, "live-state").text == "实时连接中", message="the live stream")

        def new_line(after):
            def found(d):
                for item in reversed(d.find_elements(By.CSS_SELECTOR, "ol#activity li")):
                    if int(item.get_attribute("data-seq")) > after:
                        return item
                return False
            return found

        def last_seq():
            items = d.find_elements(By.CSS_SELECTOR, "ol#activity li")
            return int(items[-1].get_attribute("data-seq")) if items else 0

        room = str(3 * LOCK_STEP)
        seq = last_seq()
        answer = self.env.door_request("IssueCard", room)
        answered = time.monotonic()
        self.assertIn("<ResultCode>200</ResultCode>", answer)
        try:
            item = WebDriverWait(d, 1, poll_frequency=0.02).until(new_line(seq))
        except TimeoutException:
            self.fail("no activity line within a second of the answer")
        elapsed = time.monotonic() - answered
        self.assertLess(elapsed, 1.0)
        self.assertIn("发卡", item.text)
        self.assertIn(room, item.text)
        self.assertNotIn("failed", item.get_attribute("class") or "")

        seq = last_seq()
        answer = self.env.door_request("IssueCard", "1000")
        self.assertNotIn("<ResultCode>200</ResultCode>", answer)
        item = WebDriverWait(d, 1, poll_frequency=0.02).until(new_line(seq))
        self.assertEqual(item.get_attribute("class"), "failed")
        self.assertIn("房间号 1000 不是门锁编号", item.text)
        self.shot("activity")
        print(f"activity line {elapsed * 1000:.0f} ms after the answer", file=sys.stderr)

    def test_login_then_write_read_and_a_refused_write(self):
        d = self.driver
        d.delete_all_cookies()
        d.get(self.base + "/cards")
        self.assertEqual(urllib.parse.urlparse(d.current_url).path, "/login")
        self.find("#password").send_keys("wrong-" + PASSWORD)
        self.find("#login").click()
        self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "p#outcome"), message="the refusal")
        self.assertEqual(self.outcome(), ("密码错误 ！", True))
        self.assertEqual(urllib.parse.urlparse(d.current_url).path, "/login")
        self.assertTrue(self.find("#password").is_displayed())
        self.shot("login")

        self.login()
        room = LOCK_STEP
        before = datetime.datetime.now()
        text, failed = self.card_action("write", str(room))
        after = datetime.datetime.now()
        match = re.fullmatch(r"发卡成功,卡号为:(\d+)", text)
        self.assertTrue(match and not failed, text)
        self.assertIn(int(match.group(1)), expected_card_numbers(room, before, after))

        text, failed = self.card_action("read")
        self.assertEqual((text, failed), (f"读卡成功,卡号为:{match.group(1)}", False))
        self.shot("cards")

        card = self.env.card()
        text, failed = self.card_action("write", "1000")
        self.assertTrue(failed)
        self.assertEqual(text, "发卡失败：房间号 1000 不是门锁编号（门锁编号须为 1048576 的整数倍）")
        text, failed = self.card_action("write", "ab")
        self.assertTrue(failed)
        self.assertTrue(text.startswith("发卡失败："), text)
        self.assertIn("ab", text)
        self.assertEqual(self.env.card(), card, "a refused write changed the card")
        self.shot("cards-refused")

    def test_records_list_a_new_card(self):
        room = str(5 * LOCK_STEP)
        self.assertIn("<ResultCode>200</ResultCode>", self.env.door_request("IssueCard", room))
        self.login()
        d = self.driver
        d.get(self.base + "/records")
        self.find("#room").send_keys("0001" + room)
        old = self.find("table#records")
        self.find("#search").click()
        self.wait(lambda d: old not in d.find_elements(By.CSS_SELECTOR, "table#records"), message="the search")
        rows = d.find_elements(By.CSS_SELECTOR, "table#records tr")
        self.assertEqual(len(rows), 2, [r.text for r in rows])
        self.assertIn("0001" + room, rows[1].text)
        self.shot("records")
        csv_path = urllib.parse.urlparse(self.find("a#download").get_attribute("href"))
        status, _, csv = self.env.http("GET", csv_path.path + "?" + csv_path.query, cookies=self.session_cookies())
        self.assertEqual(status, 200)
        self.assertEqual(len(csv.strip().splitlines()), 2, csv)

    def test_saving_a_setting_changes_exactly_its_line(self):
        self.login()
        d = self.driver
        original = self.env.ini_bytes()

        def save_agent(value):
            d.get(self.base + "/settings")
            field = self.find("#AgentNum")
            field.clear()
            field.send_keys(value)
            self.find("#save").click()
            self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "p#outcome"), message="the save")
            return self.outcome()

        self.assertEqual(save_agent("259"), ("已保存：AgentNum", False))
        changed = self.env.ini_bytes()
        self.shot("settings")
        old_lines, new_lines = original.split(b"\r\n"), changed.split(b"\r\n")
        self.assertEqual(len(old_lines), len(new_lines), changed)
        differ = [(a, b) for a, b in zip(old_lines, new_lines) if a != b]
        self.assertEqual(differ, [(b"AgentNum=258", b"AgentNum=259")])
        # And back: the file as it was, to the byte.
        self.assertEqual(save_agent("258"), ("已保存：AgentNum", False))
        self.assertEqual(self.env.ini_bytes(), original)

    def test_a_form_without_its_token_does_nothing(self):
        self.login()
        d = self.driver
        card = self.env.card()
        field = self.find("#room")
        field.clear()
        field.send_keys(str(7 * LOCK_STEP))
        d.execute_script("document.querySelector('form.panel input[name=token]').remove()")
        self.find("#write").click()
        self.wait(lambda d: "表单已拒绝" in d.title, message="the refusal page")
        self.assertEqual(self.outcome(), ("表单缺少有效的令牌，已拒绝（请刷新页面后重试）", True))
        self.assertEqual(self.env.card(), card)

        # The same over plain HTTP with the browser's session: refused without the token or with
        # another, and done with the page's own.
        cookies = self.session_cookies()
        d.get(self.base + "/cards")
        token = self.find("form.panel input[name=token]").get_attribute("value")
        form = {"encoder": str(self.env.door_port), "action": "issue", "building": "00", "floor": "01",
                "room": str(7 * LOCK_STEP), "checkin": self.find("#checkin").get_attribute("value"),
                "checkout": self.find("#checkout").get_attribute("value")}
        for name, extra in (("no token", {}), ("another token", {"token": "0" * len(token)})):
            status, _, body = self.env.http("POST", "/cards", {**form, **extra}, cookies)
            self.assertEqual(status, 403, name)
            self.assertNotIn("发卡成功", body, name)
            self.assertEqual(self.env.card(), card, name)
        status, _, body = self.env.http("POST", "/cards", {**form, "token": token}, cookies)
        self.assertEqual(status, 200)
        self.assertIn("发卡成功", body)
        self.assertNotEqual(self.env.card(), card)

    def test_without_a_session_the_tools_are_closed(self):
        for page in ("/cards", "/records", "/settings"):
            status, headers, _ = self.env.http("GET", page)
            self.assertEqual((status, headers["Location"]), (303, "/login?next=%2F" + page[1:]), page)
        for page, form in (("/cards", {"action": "read", "encoder": str(self.env.door_port)}),
                           ("/settings", {"AgentNum": "1"}), ("/password", {"new": "x", "confirm": "x"})):
            status, _, body = self.env.http("POST", page, form)
            self.assertEqual(status, 401, page)
            self.assertIn("请先登录", body)
        self.assertIn(b"AgentNum=258\r\n", self.env.ini_bytes())


class RefusedPeersTest(unittest.TestCase):
    """A console open to 127.0.0.2 only: 127.0.0.1 gets nothing, and 127.0.0.2 is locked out after
    five wrong passwords."""

    @classmethod
    def setUpClass(cls):
        cls.env = Host(web_allowed="127.0.0.2")
        cls.addClassCleanup(cls.env.close)
        cls.env.start()

    def test_an_address_outside_the_list_gets_nothing(self):
        for path in ("/status", "/login"):
            status, _, body = self.env.http("GET", path)
            self.assertEqual((status, body), (403, ""), path)
        status, _, body = self.env.http("GET", "/status", source="127.0.0.2")
        self.assertEqual(status, 200)
        line = "网页控制台：拒绝来自 127.0.0.1 的连接：该地址不在允许的客户端列表中"
        wait_for(lambda: line in self.env.log_text(), "the refusal in the log", timeout=5)
        self.assertIn(line, self.env.stdout())

    def test_five_wrong_passwords_lock_the_address_out(self):
        peer = "127.0.0.2"

        def attempt(password):
            status, headers, body = self.env.http("GET", "/login", source=peer)
            self.assertEqual(status, 200)
            token = re.search(r'name="token" value="([^"]+)"', body).group(1)
            cookie = re.match(r"velmor_login=([^;]+)", headers["Set-Cookie"]).group(1)
            return self.env.http("POST", "/login", {"token": token, "password": password, "next": "/cards"},
                                 {"velmor_login": cookie}, source=peer)

        statuses = [attempt("nope")[0] for _ in range(5)]
        self.assertEqual(statuses[:4], [401] * 4)
        status, headers, body = attempt(PASSWORD)
        self.assertEqual(status, 429)
        self.assertFalse([c for c in headers.get_all("Set-Cookie", []) if "velmor_session" in c])
        seconds = int(re.search(r"密码错误次数过多，请 (\d+) 秒后再试", body).group(1))
        self.assertTrue(1 <= seconds <= 60, seconds)


if __name__ == "__main__":
    unittest.main(verbosity=2)
