"""Persistent connections (KeepAlive 1): several requests on one connection,
one after another and pipelined, answered in order, each by its own handler
(files, refusals, the built-in CGI driver, standard CGI, a driver started as
a program); the rules that end a connection (the client's close, HTTP/1.0
without keep-alive, a refused request, the idle time, the request limit);
idle connections giving their slots up first; and with the setting off,
today's answers exactly."""
import os
import socket
import time
import unittest

from nimbra import NimbraServer, Response, read_to_end, register_driver, serve_shell_cgi, wait_until

STANDARD_CGI = r"""#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
printf 'cgi %s' "$QUERY_STRING"
"""

# A driver started as a program that answers with its query string.
QUERY_DRIVER = r"""#!/bin/sh
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
printf 'driver %s' "$(value "Query String")" > "$(value "Output File")"
: > "$marker"
"""


def request(path, fields=(), version="HTTP/1.1", method="GET", body=b""):
    lines = ["%s %s %s" % (method, path, version), "Host: h", *fields]
    if body:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def read_answer(f, method="GET"):
    """One answer framed by its head, or None when the server closed first."""
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        line = f.readline()
        if not line:
            return None
        head += line
    answer = Response(head)
    length = answer.headers.get("content-length")
    answer.body = f.read(int(length)) if length is not None and method != "HEAD" else b""
    return answer


def closed_by_server(s, f, timeout=10):
    """True when the server closes the connection (nothing more comes)."""
    s.settimeout(timeout)
    try:
        return f.read(1) == b""
    except (socket.timeout, ConnectionResetError):
        return False


class Conversation:
    """A client connection with a buffered reader."""

    def __init__(self, server):
        self.socket = server.connect(timeout=20)
        self.file = self.socket.makefile("rb")

    def send(self, raw):
        self.socket.sendall(raw)

    def answer(self, method="GET"):
        return read_answer(self.file, method)

    def closed(self, timeout=10):
        return closed_by_server(self.socket, self.file, timeout)

    def close(self):
        self.file.close()
        self.socket.close()


def mixed_steps():
    """Every kind of answer a kept_server gives, as (request, status line, body):
    files, a refusal, both CGI drivers, a driver program and a HEAD."""
    return [
        (request("/page1.htm"), "HTTP/1.1 200 OK", b"<p>page 1</p>"),
        (request("/missing.htm"), "HTTP/1.1 404 File Can't Found", b""),
        (request("/cgi/report.exe?x"), "HTTP/1.1 200 OK", b"typed"),
        (request("/cgi-bin/q.cgi?two"), "HTTP/1.1 200 OK", b"cgi two"),
        (request("/ask.qry?three"), "HTTP/1.1 200 OK", b"driver three"),
        (request("/page2.htm", method="HEAD"), "HTTP/1.1 200 OK", b""),
        (request("/page2.htm"), "HTTP/1.1 200 OK", b"<p>page 2</p>"),
    ]


def kept_server(**settings):
    server = NimbraServer()
    out = serve_shell_cgi(server)
    server.set("KeepAlive", "1")
    for name, value in settings.items():
        server.set(name, value)
    for i in range(10):
        server.write("page%d.htm" % i, "<p>page %d</p>" % i)
    os.chmod(server.write("cgi-bin/q.cgi", STANDARD_CGI), 0o755)
    register_driver(server, "CGI", server.home + "DurevivozAVE/CGI/ScriptCgi", [server.site + "/cgi-bin/"])
    driver = server.write("drivers/query.sh", QUERY_DRIVER, folder=server.root)
    os.chmod(driver, 0o755)
    register_driver(server, "QRY", driver, [server.site + "/"])
    server.write("ask.qry", "")
    server.set("UseDiary", "1")
    return server, out


class PersistentConnections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, _ = kept_server(KeepAliveTime="30", KeepAliveMax="100")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def conversation(self):
        c = Conversation(self.server)
        self.addCleanup(c.close)
        return c

    def test_requests_one_after_another_and_pipelined_are_answered_in_order(self):
        for count in (2, 10):
            for pipelined in (False, True):
                with self.subTest(count=count, pipelined=pipelined):
                    c = self.conversation()
                    raws = [request("/page%d.htm" % i) for i in range(count)]
                    if pipelined:
                        c.send(b"".join(raws))
                    answers = []
                    for raw in raws:
                        if not pipelined:
                            c.send(raw)
                        answers.append(c.answer())
                    for i, a in enumerate(answers):
                        self.assertIsNotNone(a, "answer %d" % i)
                        self.assertEqual(a.status_line, "HTTP/1.1 200 OK")
                        self.assertEqual(a.body, b"<p>page %d</p>" % i)
                        self.assertNotIn("connection", a.headers, "HTTP/1.1 answers that keep say nothing")
                    # Still open: one more request is answered.
                    c.send(request("/page0.htm"))
                    self.assertEqual(c.answer().body, b"<p>page 0</p>")

    def test_pipelined_requests_that_arrive_byte_by_byte_and_in_one_segment_with_bodies(self):
        c = self.conversation()
        # The body looks like a request: it must never be taken for one.
        body = request("/page9.htm")
        raw = request("/page1.htm", method="POST", body=body) + request("/page2.htm")
        for byte in raw:
            c.send(bytes([byte]))
        self.assertEqual(c.answer().body, b"<p>page 1</p>")
        self.assertEqual(c.answer().body, b"<p>page 2</p>")
        c.send(request("/page3.htm", fields=["Connection: close"]))
        last = c.answer()
        self.assertEqual(last.body, b"<p>page 3</p>")
        self.assertTrue(c.closed(), "no answer was made of the body")

    def test_refusals_programs_and_drivers_in_the_middle_of_a_connection(self):
        c = self.conversation()
        steps = mixed_steps()
        for pipelined in (False, True):
            with self.subTest(pipelined=pipelined):
                if pipelined:
                    c.send(b"".join(raw for raw, _, _ in steps))
                for raw, status, body in steps:
                    if not pipelined:
                        c.send(raw)
                    method = raw.split(b" ")[0].decode()
                    a = c.answer(method)
                    self.assertIsNotNone(a, raw)
                    self.assertEqual(a.status_line, status, raw)
                    self.assertEqual(a.body, body, raw)
                    self.assertNotIn("connection", a.headers, raw)
                    if status.startswith("HTTP/1.1 404"):
                        self.assertEqual(a.headers.get("content-length"), "0", "a refusal tells its end")

    def test_what_ends_a_connection(self):
        cases = [
            ("the client says close", [request("/page1.htm", ["Connection: close"])], 1),
            ("close among other tokens", [request("/page1.htm", ["Connection: TE, close"])], 1),
            ("HTTP/1.0 without keep-alive", [request("/page1.htm", version="HTTP/1.0")], 1),
            ("a request refused with 400, the next one unanswered",
             [request("/page1.htm"), b"GET /page1.htm HTTP/1.1\r\nHost : h\r\n\r\n", request("/page2.htm")], 2),
            ("an unknown method", [b"BREW /page1.htm HTTP/1.1\r\nHost: h\r\n\r\n", request("/page2.htm")], 1),
            ("a body that is never read (a coding the server does not know)",
             [request("/page1.htm", ["Transfer-Encoding: gzip, chunked"], method="POST") + request("/page2.htm")],
             1),
        ]
        for name, raws, answered in cases:
            with self.subTest(name):
                c = self.conversation()
                c.send(b"".join(raws))
                answers = [c.answer() for _ in range(answered)]
                self.assertTrue(all(answers), answers)
                self.assertEqual(answers[-1].headers.get("connection"), "close")
                for a in answers[:-1]:
                    self.assertNotIn("connection", a.headers)
                self.assertTrue(c.closed(), "nothing after the last answer")

    def test_http_1_0_with_keep_alive_is_told_so_and_kept(self):
        c = self.conversation()
        for i in range(3):
            c.send(request("/page%d.htm" % i, ["Connection: Keep-Alive"], version="HTTP/1.0"))
            a = c.answer()
            self.assertEqual(a.body, b"<p>page %d</p>" % i)
            self.assertEqual(a.headers.get("connection"), "keep-alive")
        c.send(request("/page0.htm", version="HTTP/1.0"))
        self.assertEqual(c.answer().headers.get("connection"), "close")
        self.assertTrue(c.closed())

    def test_each_request_leaves_its_own_diary_line(self):
        before = len(self.server.diary_lines())
        c = self.conversation()
        c.send(request("/page4.htm") + request("/missing.htm") + request("/page5.htm", ["Connection: close"]))
        for _ in range(3):
            self.assertIsNotNone(c.answer())
        self.assertTrue(c.closed())
        self.assertTrue(wait_until(lambda: len(self.server.diary_lines()) >= before + 3))
        lines = b"\n".join(self.server.diary_lines()[before:])
        for path in (b"/page4.htm", b"/missing.htm", b"/page5.htm"):
            self.assertIn(path, lines)


class Limits(unittest.TestCase):
    def start(self, **settings):
        server, _ = kept_server(**settings)
        self.addCleanup(server.cleanup)
        server.start()
        return server

    def conversation(self, server):
        c = Conversation(server)
        self.addCleanup(c.close)
        return c

    def test_the_request_limit_closes_with_its_last_answer(self):
        server = self.start(KeepAliveMax="3")
        c = self.conversation(server)
        c.send(b"".join(request("/page%d.htm" % i) for i in range(5)))
        answers = [c.answer() for _ in range(3)]
        self.assertEqual([a.body for a in answers], [b"<p>page %d</p>" % i for i in range(3)])
        self.assertEqual([a.headers.get("connection") for a in answers], [None, None, "close"])
        self.assertTrue(c.closed())

    def test_the_idle_time_closes_a_silent_connection_but_not_a_busy_one(self):
        server = self.start(KeepAliveTime="1")
        c = self.conversation(server)
        # Requests 0.4 s apart keep it open past the idle time.
        for i in range(4):
            c.send(request("/page%d.htm" % i))
            self.assertEqual(c.answer().body, b"<p>page %d</p>" % i)
            time.sleep(0.4)
        started = time.monotonic()
        self.assertTrue(c.closed(timeout=10))
        self.assertGreater(time.monotonic() - started, 0.4)
        # A closed idle connection leaves no diary line of its own.
        self.assertTrue(wait_until(lambda: len(server.diary_lines()) >= 4))
        time.sleep(0.2)
        self.assertEqual(len(server.diary_lines()), 4)

    def test_idle_connections_give_their_slots_up_before_a_slow_head(self):
        server = self.start(MaxConnect="2", KeepAliveTime="60")
        idle = self.conversation(server)
        idle.send(request("/page1.htm"))
        self.assertEqual(idle.answer().body, b"<p>page 1</p>")
        slow = self.conversation(server)
        slow.send(b"GET /page2.htm HTTP/1.1\r\n")
        time.sleep(0.2)  # the slow head must have waited longer than the idle one
        # Every slot is taken: the newcomer is served in the idle one's.
        newcomer = self.conversation(server)
        newcomer.send(request("/page3.htm", ["Connection: close"]))
        self.assertEqual(newcomer.answer().body, b"<p>page 3</p>")
        self.assertTrue(idle.closed(), "the idle connection gave its slot up")
        slow.send(b"Host: h\r\nConnection: close\r\n\r\n")
        self.assertEqual(slow.answer().body, b"<p>page 2</p>", "the slow head kept its slot")

    def test_every_idle_connection_makes_room_when_slots_run_out(self):
        server = self.start(MaxConnect="3", KeepAliveTime="60")
        idle = []
        for i in range(3):
            c = self.conversation(server)
            c.send(request("/page%d.htm" % i))
            self.assertIsNotNone(c.answer())
            idle.append(c)
        # Each newcomer stays too, so the next one finds every slot taken
        # again and another idle connection goes. Which one goes is the slot
        # table's to say (its own test checks the order): a newcomer that
        # has just been answered may not be idle yet in the table when the
        # next one comes, so the count is what holds, never more connections
        # open than slots.
        newcomers = []
        for i in range(3):
            c = self.conversation(server)
            c.send(request("/page%d.htm" % i))
            self.assertEqual(c.answer().body, b"<p>page %d</p>" % i)
            newcomers.append(c)
        closed = ["idle %d" % i for i, c in enumerate(idle) if c.closed(timeout=3)]
        closed += ["newcomer %d" % i for i, c in enumerate(newcomers) if c.closed(timeout=3)]
        self.assertEqual(len(closed), 3, closed)


class SettingOff(unittest.TestCase):
    """With KeepAlive off (missing, or 0 as the first run writes it), answers are today's."""

    def test_one_answer_per_connection_with_todays_heads(self):
        for setting in (None, "0"):
            with self.subTest(KeepAlive=setting):
                self.check_todays_answers(setting)

    def check_todays_answers(self, setting):
        server = NimbraServer()
        self.addCleanup(server.cleanup)
        if setting is not None:
            server.set("KeepAlive", setting)
        server.use_site()
        server.write("a.htm", "<p>a</p>")
        server.start()
        for first in (request("/a.htm"), request("/missing.htm"),
                      request("/a.htm", ["Connection: keep-alive"], version="HTTP/1.0")):
            with self.subTest(first=first):
                with server.connect() as s:
                    s.sendall(first + request("/a.htm"))
                    raw = read_to_end(s)
                head, _, body = raw.partition(b"\r\n\r\n")
                lines = head.split(b"\r\n")
                self.assertEqual(lines[2], b"Connection: close")
                self.assertEqual(raw.count(b"HTTP/1.1 "), 1, "the pipelined request is not answered")
                if b"missing" in first:
                    self.assertEqual([l for l in lines if l.startswith(b"Content-Length")], [])
                    self.assertEqual(body, b"")
                else:
                    self.assertIn(b"Content-Length: 8", lines)
                    self.assertEqual(body, b"<p>a</p>")


if __name__ == "__main__":
    unittest.main()
