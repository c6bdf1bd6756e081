#!/usr/bin/env python3
"""Sends one door-lock request to Velmor the way the hotel system does (UTF-8 XML + one NUL byte)
and prints the response.

    scripts/request.py issue --room 1048576        (from today 14:00 to the day after tomorrow 12:00)
    scripts/request.py issue --room 1048576 --checkin "2026-12-16 15:30:00" --checkout "2026-12-18 12:00:00"
    scripts/request.py read
    scripts/request.py erase
"""
import argparse
import datetime
import socket
import sys
from xml.sax.saxutils import escape


def issue_request(a):
    cin_date, _, cin_time = a.checkin.partition(" ")
    cout_date, _, cout_time = a.checkout.partition(" ")
    children = [("RequestID", ""), ("RegisterID", a.register), ("BuildingCode", a.building),
                ("FloorCode", a.floor), ("RoomCode", a.room), ("GuestName", a.guest),
                ("CheckInDate", cin_date), ("CheckInTime", cin_time),
                ("CheckOutDate", cout_date), ("CheckOutTime", cout_time), ("IsCopy", "1" if a.copy else "0")]
    body = "".join(f"<{n}>{escape(v)}</{n}>" for n, v in children)
    return f'<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="IssueCard">{body}</DoorRequest>'


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("operation", choices=["issue", "read", "erase"])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8886)
    p.add_argument("--room", default="1048576", help="room code; the encoder keeps lock codes in steps of 1048576")
    p.add_argument("--building", default="00")
    p.add_argument("--floor", default="01")
    p.add_argument("--guest", default="张三")
    p.add_argument("--register", default="R0001")
    today = datetime.date.today()
    p.add_argument("--checkin", default=f"{today} 14:00:00",
                   help="default: today 14:00; the years lie in the locks' cycle, [DoorlockOption] CardYearBase")
    p.add_argument("--checkout", default=f"{today + datetime.timedelta(days=2)} 12:00:00",
                   help="default: the day after tomorrow 12:00")
    p.add_argument("--copy", action="store_true", help="a copy of the room's current card")
    a = p.parse_args()

    if a.operation == "issue":
        request = issue_request(a)
    else:
        request = '<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="%s"></DoorRequest>' % (
            "ReadCard" if a.operation == "read" else "EraseCard")
    with socket.create_connection((a.host, a.port), timeout=30) as s:
        s.sendall(request.encode("utf-8") + b"\0")
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    if not answer:
        print("no response (see the day's .LOG file in the data folder)", file=sys.stderr)
        return 1
    print(answer.rstrip(b"\0").decode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
