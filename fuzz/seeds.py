#!/usr/bin/env python3
"""Writes the seed corpora of the harnesses into fuzz/corpus/<harness>/ from the test suite's cases.

The harnesses read their input the way libFuzzer's FuzzedDataProvider hands it out: strings and
byte runs from the front (a string ends at a backslash followed by any other character), numbers
from the back, the first number read being the last bytes. A Seed is built in the order the
harness reads, and laid out accordingly.

Run it again after changing how a harness reads its input: python3 fuzz/seeds.py
"""
import hashlib
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.front = b""
        self.back = []  # bytes in the order the harness reads them from the end

    def text(self, s):
        b = s.encode() if isinstance(s, str) else s
        self.front += b.replace(b"\\", b"\\\\") + b"\\;"
        return self

    def raw(self, b):
        self.front += b.encode() if isinstance(b, str) else b
        return self

    def number(self, value, lo, hi):
        """A number read with ConsumeIntegralInRange(lo, hi)."""
        span = hi - lo
        width = 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        v = value - lo
        self.back += [(v >> (8 * (width - 1 - i))) & 0xFF for i in range(width)]
        return self

    def flag(self, on):
        self.back.append(1 if on else 0)
        return self

    def bytes(self):
        return self.front + bytes(reversed(self.back))


def issue(room, cin_date, cin_time, cout_date, cout_time, copy, guest="张三"):
    return ('<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="IssueCard"><RequestID>1</RequestID>'
            "<RegisterID>R001</RegisterID><BuildingCode>00</BuildingCode><FloorCode>01</FloorCode>"
            f"<RoomCode>{room}</RoomCode><GuestName>{guest}</GuestName>"
            f"<CheckInDate>{cin_date}</CheckInDate><CheckInTime>{cin_time}</CheckInTime>"
            f"<CheckOutDate>{cout_date}</CheckOutDate><CheckOutTime>{cout_time}</CheckOutTime>"
            f"<IsCopy>{copy}</IsCopy></DoorRequest>")


DOOR_REQUESTS = [
    issue("1048576", "2010-08-26", "16:00:00", "2010-08-28", "11:00:00", "0"),
    issue("0", "2012-05-05", "10:00:00", "2010-06-03", "12:00:00", "true"),
    issue("9437184", "2012-05-05", "10:00:00", "2010-06-03", "12:00:00", "1"),
    issue("1048576", "2010-8-26", "15:30", "2010-08-27", "", "0"),
    issue("1048576", "2010-02-30", "15:30:00", "2010-08-27", "12:00:00", "0"),
    issue("10A", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0"),
    issue("0101", "2016-01-01", "00:00:00", "2016-03-10", "00:00:00", "0.5"),
    '<DoorRequest type="ReadCard"></DoorRequest>',
    '<DoorRequest type="EraseCard"/>',
    '<DoorRequest type="issuecard"/>',
    '<DoorRequest type="ReadCard"><a></DoorRequest>',
    '<!DOCTYPE d [<!ENTITY e "x">]><DoorRequest type="ReadCard">&e;</DoorRequest>',
]

POLICE_REQUESTS = ['<PoliceRequest type="Query"><a>1</a></PoliceRequest>', "<q/>", "not xml", ""]

MEMBER_REQUESTS = [
    '<MemberCard TYPE=" WriteMemberCard\t"><RequestID>42</RequestID><No>12-34 ab</No><P>p&amp;w</P>'
    "<E>2030-12-31</E><N>A&amp;B &lt;C&gt; 李四</N></MemberCard>",
    '<Request type="ReadMemberCard"><RequestID/><Switch>1</Switch></Request>',
    '<Request type="ReadMemberCard"><RequestID/><Switch>0</Switch><Channel>11</Channel></Request>',
    '<Request type="WriteMemberCard"><RequestID/><No>1</No></Request>',
]

INI_FILES = [
    ("[sysoption]\r\n  PASSWORD =\t old  \r\nX=1\r\n", "SysOption", "Password", "new"),
    ("[A]\r\nK=1\r\nK=2\r\n", "A", "K", "3"),
    ("[A]\r\n;K=1\r\nK 1\r\n#K=2\r\n", "A", "K", "3"),
    ("; x\n[A]", "A", "K", "1"),
    ("[A]\nX=1", "B", "Y", "2"),
    ("K=1\r\n[A]\r\n", "A", "K", " pw "),
    ("\xEF\xBB\xBF[A]\r\nK=1\r\n", "A", "K", "'q'"),
    ("[SysOption]\r\nDoorlockPortNo=8886\r\nDelayMinutes=$1E\r\nWorkers=0x10\r\nPassword=\"admin\"\r\n"
     "[DoorlockOption]\r\nPortName=COM1\r\nAgentNum=12345\r\n", "DoorlockOption", "PortName", "/dev/pts/3"),
]

DATES = [("2010-08-26 15:30:00", "2010-08-26 15:30:00.000"), ("2010-8-6 5:3", "2024-02-29 23:59:59.999"),
         ("  2000-01-01  ", "1899-12-30 00:00:00"), ("2010-02-30", "9999-12-31 23:59:59.999"),
         ("10000-01-01 00:00", "2010-08-26"), ("2010-08-26 24:00:00", "0001-01-01 00:00:00.000")]

SCANS = [("%d/%d/%d %d", "2010/8/26 15"), ("%d:%d", "3:4"), ("room %d rate %f guest %s", "room 305 rate 1.25 guest Li"),
         ("%f,%d", "1,5"), ("%s %s", "a\tb/卡 word"), ("%d/%d/%d", "2010/8-1/3"), ("%f", "1e4932"), ("%d", "99999999999")]


# The web console's requests: the first byte says how each comes (1: from outside the allowed
# addresses, 2: with the administrator's session cookie, 4: with the session's form token).
def web_request(method, target, body=b"", headers=()):
    body = body.encode() if isinstance(body, str) else body
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:8880\r\n"
    for h in headers:
        head += h + "\r\n"
    if body and not any(h.lower().startswith("transfer-encoding") for h in headers):
        head += f"Content-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body


FORM = "Content-Type: application/x-www-form-urlencoded"
WEB_REQUESTS = [
    (0, web_request("GET", "/status")),
    (0, web_request("GET", "/status?part=1")),
    (1, web_request("GET", "/status")),
    (0, web_request("GET", "/events?after=1", headers=["Accept: text/event-stream", "Last-Event-ID: 3"])),
    (0, web_request("GET", "/metrics")),
    (0, web_request("GET", "/healthz")),
    (0, web_request("GET", "/login?next=/settings")),
    (0, web_request("POST", "/login", "token=ab12&password=admin&next=%2Fcards",
                    [FORM, "Cookie: velmor_login=ab12"])),
    (0, web_request("POST", "/login", "token=ab12&password=wrong&next=%3Cscript%3E", [FORM])),
    (2, web_request("GET", "/cards?room=%3Cscript%3Ealert(1)%3C/script%3E")),
    (6, web_request("POST", "/cards", "action=read&encoder=8886", [FORM])),
    (6, web_request("POST", "/cards", "action=issue&encoder=8886&building=00&floor=01&room=1048576"
                    "&checkin=2026-12-17+12%3A00%3A00&checkout=2026-12-19+12%3A00%3A00&copy=1", [FORM])),
    (6, web_request("POST", "/cards", "action=erase&encoder=%22%3E%3Cscript%3E", [FORM])),
    (2, web_request("POST", "/cards", "action=read&encoder=8886&token=bad", [FORM])),
    (2, web_request("GET", "/records?from=2026-01-01&to=2026-12-31&room=0101")),
    (2, web_request("GET", "/records.csv?from=2026-13-01")),
    (2, web_request("GET", "/settings")),
    (6, web_request("POST", "/settings", "PortName=COM3&AgentNum=259&CardYearBase=2016&EncoderWaitSeconds=20"
                    "&Encoders=8887%3DCOM2%0D%0A8888%3D%2Fdev%2Fpts%2F9%0D%0A", [FORM])),
    (6, web_request("POST", "/settings", "PortName=%3Cb%3E&AgentNum=258&CardYearBase=2000&EncoderWaitSeconds=15"
                    "&Encoders=8887%3DCOM2%0A8887%3DCOM3", [FORM])),
    (6, web_request("POST", "/password", "current=wrong&new=x&confirm=y", [FORM])),
    (6, web_request("POST", "/logout", "", [FORM])),
    (6, web_request("POST", "/cards", b"7\r\naction=\r\n9\r\nread&enco\r\nb\r\nder=8886&x=\r\n0\r\n\r\n",
                    [FORM, "Transfer-Encoding: chunked"])),
    (6, web_request("POST", "/settings",
                    "--XyZ\r\nContent-Disposition: form-data; name=\"PortName\"\r\n\r\nCOM1\r\n"
                    "--XyZ\r\nContent-Disposition: form-data; name=\"Encoders\"; filename=\"a.txt\"\r\n"
                    "Content-Type: text/plain\r\n\r\n8887=COM2\r\n--XyZ--\r\n",
                    ["Content-Type: multipart/form-data; boundary=XyZ"])),
    (6, web_request("POST", "/cards", "action=read&encoder=8886", [FORM, "Expect: 100-continue"])),
]


def corpora():
    out = {}
    out["doorlock_request_fuzz"] = [
        Seed().number(0, 0, 255).number(0, 0, 120).number(0, 0, 1440).text(r).flag(True).raw(bytes([0x5A, 0x3C, 0x10, 0x00, 0x81, 0xC1, 0xD3, 0xA8])).bytes()
        for r in DOOR_REQUESTS]
    out["unit_request_fuzz"] = (
        [Seed().flag(True).text(r).flag(True).raw(b"".join(f"t{i}\\;".encode() for i in range(12))).bytes()
         for r in POLICE_REQUESTS] +
        [Seed().flag(False).text(r).flag(True).raw(b"".join(f"t{i}\\;".encode() for i in range(5))).bytes()
         for r in MEMBER_REQUESTS])
    out["intake_fuzz"] = []
    for r in DOOR_REQUESTS[:3] + MEMBER_REQUESTS[:1]:
        b = r.encode() + b"\0"
        s = Seed()
        for i in range(0, len(b), 100):
            s.number(1, 0, 7).text(b[i:i + 100])
        out["intake_fuzz"].append(s.bytes())
    out["intake_fuzz"].append(Seed().number(0, 0, 7).number(16384 - 64, 16384 - 64, 16384 + 64).number(ord("a"), 0, 255)
                              .number(1, 0, 7).text(b"\0").bytes())
    out["settings_fuzz"] = []
    for before, section, key, value in INI_FILES:
        s = Seed().flag(False).text(section).flag(False).text(key).text(value)
        out["settings_fuzz"].append(s.raw(before.encode("latin-1") if before.startswith("\xEF") else before.encode()).bytes())
    out["datetime_fuzz"] = [Seed().text(a).raw(b).bytes() for a, b in DATES]
    out["scanf_fuzz"] = [Seed().text(f).raw(d).bytes() for f, d in SCANS]
    # The binary harnesses: a few runs of the engine and the codec to start from; the fuzzer finds
    # its way from there in seconds.
    card = bytes([0x5A, 0x3C, 0x10, 0x00, 0x81, 0xC1, 0xD3, 0xA8])
    out["exchange_fuzz"] = [Seed().number(call, 0, 2).raw(card).bytes() for call in range(3)]
    reply = bytes([0x80, 0x00]) + card
    reply += bytes([(~sum(reply)) & 0xFF])
    out["card_codec_fuzz"] = [Seed().flag(False).raw(reply).bytes(), Seed().flag(True).bytes()]
    out["web_console_fuzz"] = [bytes([how]) + request for how, request in WEB_REQUESTS]
    return out


def main():
    for name, seeds in corpora().items():
        folder = os.path.join(HERE, "corpus", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for data in seeds:
            with open(os.path.join(folder, "seed-" + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
