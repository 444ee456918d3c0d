"""The access diary as log tools read it, against the real `nimbra Hide`: the
Combined Log Format line by line, the product's own lines unchanged while the
setting keeps its default, rotation by size while many clients request, a
file moved away or let go of on SIGHUP (headless and with the console), and
GoAccess reading a diary written under load."""
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

from nimbra import NimbraServer, serve_shell_cgi, wait_until, read_to_end, Response

COMBINED = re.compile(rb'^(\S+) - (\S+) (\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\]) '
                      rb'"(.*)" (\d{3}) (\d+) "(.*)" "(.*)"$')
CORVANTA = re.compile(rb'^#\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)?#,(.*)$')
ROTATED = re.compile(r'^Diary\.log-\d{8}-\d{6}(-\d+)?$')
PAGE = b"<html><body>Nimbra diary test page</body></html>\n" * 20
BIG = bytes(range(256)) * 64


def escaped(raw):
    """A field as the common servers log it: '"', '\\' and control bytes as
    \\xHH, UTF-8 as it is, other bytes as \\xHH; an empty one as "-"."""
    if not raw:
        return b"-"
    out = bytearray()
    text = raw.decode("utf-8", errors="surrogateescape")
    for ch in text:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8
            out += b"\\x%02X" % (code - 0xDC00)
        elif code < 0x20 or code == 0x7F or ch in '"\\':
            out += b"\\x%02X" % code
        else:
            out += ch.encode()
    return bytes(out)


def combined(date, request_line, status, sent, user=b"-", referer=b"", agent=b""):
    return b'127.0.0.1 - %s %s "%s" %d %d "%s" "%s"' % (
        user, date, escaped(request_line), status, sent, escaped(referer), escaped(agent))


def raw_request(line, headers=(), port=None):
    head = [line] + ([b"Host: 127.0.0.1:%d" % port] if port else []) + list(headers)
    return b"\r\n".join(head) + b"\r\n\r\n"


def basic(user, password):
    return b"Authorization: Basic " + base64.b64encode(user + b":" + password)


def diary_files(server):
    folder = server.home + "Diary/"
    if not os.path.isdir(folder):
        return []
    rotated = sorted(name for name in os.listdir(folder) if ROTATED.match(name))
    current = ["Diary.log"] if os.path.exists(folder + "Diary.log") else []
    return [folder + name for name in rotated + current]


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")[:-1]


def held_open(pid, path):
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                return True
        except OSError:
            pass
    return False


class DiaryServer(NimbraServer):
    """A server over its own site with the diary on in the given form."""

    def __init__(self, form=None, **settings):
        super().__init__()
        self.use_site()
        self.set("UseDiary", "1")
        if form is not None:
            self.set("DiaryFormat", form)
        for name, value in settings.items():
            self.set(name, value)
        self.write("index.htm", PAGE)
        self.write("网页.htm", PAGE[:100])
        self.write("big.bin", BIG)

    def new_lines(self, count_before, count, timeout=20):
        """The diary's lines after the first count_before, once there are count of them."""
        wait_until(lambda: len(self.diary_lines()) >= count_before + count, timeout=timeout)
        return self.diary_lines()[count_before:]

    def diary_lines(self):
        path = self.home + "Diary/Diary.log"
        return lines_of(path) if os.path.exists(path) else []

    def send(self, raw):
        with self.connect() as s:
            s.sendall(raw)
            return Response(read_to_end(s))


class CombinedLines(unittest.TestCase):
    """Each row: what a client sends, and the line it leaves, field by field."""

    def check_rows(self, server, rows):
        for name, raw, request_line, headers in rows:
            with self.subTest(name):
                before = len(server.diary_lines())
                response = server.send(raw)
                lines = server.new_lines(before, 1)
                self.assertEqual(len(lines), 1, lines)
                match = COMBINED.match(lines[0])
                self.assertIsNotNone(match, lines[0])
                user = headers.get("user", b"-")
                self.assertEqual(lines[0], combined(match.group(3), request_line, response.status,
                                                    len(response.body), user, headers.get("referer", b""),
                                                    headers.get("agent", b"")))
                if "status" in headers:
                    self.assertEqual(response.status, headers["status"])

    def test_requests_leave_the_lines_log_analysers_read(self):
        with DiaryServer("1") as server:
            serve_shell_cgi(server)
            server.start()
            port = server.port
            rows = [
                ("a static page with its referer and agent",
                 raw_request(b"GET /index.htm HTTP/1.1", [b"Referer: http://example.org/a?b=1",
                                                          b"User-Agent: Mozilla/5.0 (X11; Linux x86_64)"], port),
                 b"GET /index.htm HTTP/1.1",
                 {"status": 200, "referer": b"http://example.org/a?b=1", "agent": b"Mozilla/5.0 (X11; Linux x86_64)"}),
                ("a missing file", raw_request(b"GET /none.htm HTTP/1.1", port=port), b"GET /none.htm HTTP/1.1",
                 {"status": 404}),
                ("a HEAD sends no body", raw_request(b"HEAD /index.htm HTTP/1.1", port=port),
                 b"HEAD /index.htm HTTP/1.1", {"status": 200}),
                ("a range counts the bytes of the range",
                 raw_request(b"GET /big.bin HTTP/1.1", [b"Range: bytes=10-109"], port), b"GET /big.bin HTTP/1.1",
                 {"status": 206}),
                ("a CGI answer", raw_request(b"GET /cgi/report.exe?type=file HTTP/1.1", port=port),
                 b"GET /cgi/report.exe?type=file HTTP/1.1", {"status": 200}),
                # Refused at its head: the interpreter reads none of its fields.
                ("a URL with a quote, a backslash and control bytes",
                 raw_request(b'GET /a"b\\c\x01\x1bd.htm HTTP/1.1', [b"User-Agent: curl"], port),
                 b'GET /a"b\\c\x01\x1bd.htm HTTP/1.1', {"status": 400}),
                ("quotes, backslashes and tabs in the agent",
                 raw_request(b"GET /index.htm HTTP/1.1", [b'User-Agent: say "hi"\t\\o/ \xe4\xb8\xad'], port),
                 b"GET /index.htm HTTP/1.1", {"status": 200, "agent": b'say "hi"\t\\o/ \xe4\xb8\xad'}),
                ("a Chinese path as browsers send it",
                 raw_request(b"GET /%E7%BD%91%E9%A1%B5.htm HTTP/1.1", port=port),
                 b"GET /%E7%BD%91%E9%A1%B5.htm HTTP/1.1", {"status": 200}),
                ("a Chinese path sent as raw UTF-8", raw_request("GET /网页.htm HTTP/1.1".encode(), port=port),
                 "GET /网页.htm HTTP/1.1".encode(), {"status": 200}),
                ("a path in GBK bytes", raw_request("GET /网页.htm HTTP/1.1".encode("gbk"), port=port),
                 "GET /网页.htm HTTP/1.1".encode("gbk"), {}),
                ("an unknown method", raw_request(b"BREW /pot HTTP/1.1", port=port), b"BREW /pot HTTP/1.1",
                 {"status": 405}),
                ("a malformed head keeps its request line",
                 raw_request(b"GET /index.htm HTTP/1.1", [b"Host: a", b"Host: b"]), b"GET /index.htm HTTP/1.1",
                 {"status": 400}),
            ]
            self.check_rows(server, rows)

    def test_the_user_is_the_one_whose_credentials_were_accepted(self):
        with DiaryServer("1", NeedAuth="1") as server:
            server.start()
            line = b"GET /index.htm HTTP/1.1"
            rows = [
                ("no credentials", raw_request(line, port=server.port), line, {"status": 401}),
                ("refused credentials name nobody", raw_request(line, [basic(b"Corvanta", b"wrong")], server.port),
                 line, {"status": 401}),
                ("accepted credentials name their user",
                 raw_request(line, [basic(b"Corvanta", b"Vessimard")], server.port), line,
                 {"status": 200, "user": b"Corvanta"}),
            ]
            self.check_rows(server, rows)

    def unanswered(self, server, act, count):
        """The request lines and statuses of the count lines that act and a
        request after it leave, in no particular order: a connection that
        was cut may be released after the next one."""
        before = len(server.diary_lines())
        act()
        server.get("/index.htm?after")
        self.assertTrue(wait_until(lambda: len(server.diary_lines()) >= before + count))
        time.sleep(0.2)  # a line too many would come now
        return sorted(COMBINED.match(line).group(4, 5) for line in server.diary_lines()[before:])

    def test_a_request_without_an_answer_says_why(self):
        def nothing_sent():
            with server.connect():
                pass

        def half_a_line():
            with server.connect() as s:
                s.sendall(b"GET /index.htm HT")  # then silence
                self.assertEqual(read_to_end(s), b"")  # cut after its time allowance

        def gone_before_the_answer():
            with server.connect() as s:
                s.sendall(b"GET /cgi/report.exe?hang HTTP/1.1\r\n\r\n")
                self.assertTrue(wait_until(lambda: os.path.exists(server.root + "out/pids")))
            # The server hears the hang-up on its own time.
            self.assertTrue(wait_until(lambda: any(b"?hang" in line for line in server.diary_lines())))

        after = (b"GET /index.htm?after HTTP/1.1", b"200")
        with DiaryServer("1", MaxTime="1") as server:
            server.start()
            self.assertEqual(self.unanswered(server, nothing_sent, 1), [after])
            self.assertEqual(self.unanswered(server, half_a_line, 2), sorted([(b"-", b"408"), after]))
        with DiaryServer("1") as server:
            serve_shell_cgi(server)
            server.start()
            self.assertEqual(self.unanswered(server, gone_before_the_answer, 2),
                             sorted([(b"GET /cgi/report.exe?hang HTTP/1.1", b"499"), after]))


class CutOffDownload(unittest.TestCase):
    SIZE = 16 * 1024 * 1024

    def test_a_download_cut_off_counts_what_went_out(self):
        for scan in ("0", "1"):
            with self.subTest(DataScan=scan), DiaryServer("1", DataScan=scan) as server:
                with open(server.site + "/huge.bin", "wb") as f:
                    f.truncate(self.SIZE)
                server.start()
                with server.connect() as s:
                    s.sendall(raw_request(b"GET /huge.bin HTTP/1.1", port=server.port))
                    received = 0
                    while received < 1024 * 1024:
                        received += len(s.recv(65536))
                self.assertTrue(wait_until(lambda: len(server.diary_lines()) == 1, timeout=60))
                match = COMBINED.match(server.diary_lines()[0])
                self.assertEqual(match.group(4, 5), (b"GET /huge.bin HTTP/1.1", b"200"))
                sent = int(match.group(6))
                self.assertGreater(sent, 1024 * 1024 - 1024)
                self.assertLess(sent, self.SIZE)


class CorvantaLinesUnchanged(unittest.TestCase):
    """With DiaryFormat at its default the product's own lines keep their
    bytes, whether the value is absent or 0."""

    def test_the_products_own_lines_keep_their_bytes(self):
        for form in (None, "0"):
            with self.subTest(form=form), DiaryServer(form) as server:
                serve_shell_cgi(server)
                server.start()
                port = server.port
                rows = [
                    (raw_request(b"GET /index.htm HTTP/1.1", [b"User-Agent: x"], port),
                     b'"127.0.0.1","GET","/index.htm","",%d,"200"' % len(PAGE)),
                    (raw_request(b"GET /none.htm HTTP/1.1", port=port), b'"127.0.0.1","GET","/none.htm","",0,"404"'),
                    (raw_request(b"HEAD /index.htm HTTP/1.1", port=port), b'"127.0.0.1","HEAD","/index.htm","",0,"200"'),
                    (raw_request(b"GET /big.bin HTTP/1.1", [b"Range: bytes=10-109"], port),
                     b'"127.0.0.1","GET","/big.bin","",100,"206"'),
                    (raw_request(b"GET /cgi/report.exe?type=file HTTP/1.1", port=port),
                     b'"127.0.0.1","GET","/cgi/report.exe","",5,"200"'),
                    (raw_request(b"GET /%E7%BD%91%E9%A1%B5.htm/more?q HTTP/1.1", port=port),
                     '"127.0.0.1","GET","/网页.htm","/more",100,"200"'.encode()),
                    (raw_request(b"BREW /pot HTTP/1.1", port=port), b'"127.0.0.1","ERROR","","",0,"405"'),
                    (raw_request(b'GET /a"b\x01.htm HTTP/1.1', port=port), b'"127.0.0.1","","","",0,"400"'),
                    (raw_request(b"GET / HTTP/1.1", [b"Host: a", b"Host: b"]), b'"127.0.0.1","","","",0,"400"'),
                    (b"", b'"127.0.0.1","","","",0,""'),
                ]
                for raw, fields in rows:
                    before = len(server.diary_lines())
                    if raw:
                        server.send(raw)
                    else:
                        with server.connect():
                            pass
                    lines = server.new_lines(before, 1)
                    self.assertEqual(len(lines), 1, lines)
                    match = CORVANTA.match(lines[0])
                    self.assertIsNotNone(match, lines[0])
                    self.assertTrue(lines[0].endswith(b"\r"), lines[0])
                    self.assertEqual(match.group(2), fields + b"\r")


def hammer(server, clients, per_client, path_of):
    """clients threads, each sending per_client requests one per connection;
    the statuses, by number."""
    statuses = {}
    failures = []

    def client(index):
        for k in range(per_client):
            number = index * per_client + k
            try:
                statuses[number] = server.get(path_of(number)).status
            except OSError as e:
                failures.append("%d: %s" % (number, e))

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses, failures


class Rotation(unittest.TestCase):
    LIMIT_MIB = 0.01

    def test_rotation_under_fifty_clients_loses_no_line_and_keeps_its_files(self):
        limit = int(self.LIMIT_MIB * 1024 * 1024 + 0.999)
        with DiaryServer("1", DiaryLimit=str(self.LIMIT_MIB), DiaryKeep="500") as server:
            server.start()
            statuses, failures = hammer(server, 50, 20, lambda n: "/index.htm?n=%d" % n)
            self.assertEqual(failures, [])
            self.assertEqual(set(statuses.values()), {200})
            count = lambda: sum(len(lines_of(f)) for f in diary_files(server))
            self.assertTrue(wait_until(lambda: count() >= 1000), count())
            files = diary_files(server)
            self.assertGreater(len(files), 5)
            seen = {}
            for path in files:
                with open(path, "rb") as f:
                    data = f.read()
                self.assertLessEqual(len(data), limit, path)
                self.assertTrue(data.endswith(b"\n"), path)
                for line in data.split(b"\n")[:-1]:
                    match = COMBINED.match(line)
                    self.assertIsNotNone(match, line)
                    number = int(re.search(rb"n=(\d+) ", match.group(4)).group(1))
                    seen[number] = seen.get(number, 0) + 1
            self.assertEqual(seen, {n: 1 for n in range(1000)}, "every request's line once, in one of the files")

            # Started again keeping three old files: a rotation leaves three.
            server.stop()
            server.set("DiaryKeep", "3")
            server.start()
            hammer(server, 10, 30, lambda n: "/index.htm?again=%d" % n)
            self.assertTrue(wait_until(lambda: len(diary_files(server)) == 4), diary_files(server))
            names = [os.path.basename(f) for f in diary_files(server)]
            self.assertTrue(all(ROTATED.match(name) for name in names[:-1]), names)


class MovedAway(unittest.TestCase):
    def check_follows_moves_and_sighup(self, server):
        server.get("/index.htm?first")
        self.assertTrue(wait_until(lambda: len(server.diary_lines()) == 1))
        diary = server.home + "Diary/Diary.log"

        # logrotate without copytruncate: moved away, the next line starts a new file.
        os.rename(diary, diary + ".1")
        server.get("/index.htm?second")
        self.assertTrue(wait_until(lambda: len(server.diary_lines()) == 1))
        self.assertIn(b"?second", server.diary_lines()[0])
        self.assertEqual(len(lines_of(diary + ".1")), 1)

        # Moved away and SIGHUP: the server lets go of the old file at once.
        os.rename(diary, diary + ".2")
        self.assertTrue(held_open(server.process.pid, diary + ".2"))
        server.process.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: not held_open(server.process.pid, diary + ".2")))
        self.assertIsNone(server.process.poll())
        server.get("/index.htm?third")
        self.assertTrue(wait_until(lambda: len(server.diary_lines()) == 1))
        self.assertIn(b"?third", server.diary_lines()[0])
        self.assertEqual(len(lines_of(diary + ".2")), 1)

    def test_headless(self):
        with DiaryServer("1") as server:
            server.start()
            self.check_follows_moves_and_sighup(server)
            self.assertEqual(server.stop(), 0)

    def test_with_the_console(self):
        with DiaryServer("1") as server:
            server.start_console()
            self.check_follows_moves_and_sighup(server)
            self.assertEqual(server.stop(), 0)


@unittest.skipIf(shutil.which("goaccess") is None, "goaccess is not installed")
class GoAccess(unittest.TestCase):
    def test_goaccess_reads_a_diary_written_under_load_without_an_invalid_line(self):
        with DiaryServer("1", NeedAuth="0") as server:
            serve_shell_cgi(server)
            server.start()
            agents = [b"Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0", 'curl/7.88 "中文" \\ tab\t'.encode(),
                      b"Wget/1.21", "Opera 浏览器".encode("gbk")]
            requests = [
                lambda n: raw_request(b"GET /index.htm?n=%d HTTP/1.1" % n, [b"User-Agent: " + agents[n % 4],
                                                                              b"Referer: http://example.org/%d" % n]),
                lambda n: raw_request(b"GET /missing-%d.htm HTTP/1.1" % n, [b"User-Agent: " + agents[n % 4]]),
                lambda n: raw_request(b"HEAD /big.bin HTTP/1.0"),
                lambda n: raw_request(b"GET /big.bin HTTP/1.1", [b"Range: bytes=%d-" % (n % 1000)]),
                lambda n: raw_request(b"GET /cgi/report.exe?type=file HTTP/1.1"),
                lambda n: raw_request("GET /网页.htm?q=\"%d\" HTTP/1.1".encode() % n),
                lambda n: raw_request(b"BREW /pot HTTP/1.1"),
                lambda n: raw_request(b"GET /index.htm HTTP/1.1", [b"Host: a", b"Host: b"]),
                lambda n: raw_request(b"POST /index.htm HTTP/1.1", [b"Content-Length: 3"]) + b"abc",
            ]
            total = 50 * 20
            failures = []

            def client(index):
                for k in range(20):
                    n = index * 20 + k
                    try:
                        server.send(requests[n % len(requests)](n))
                    except OSError as e:
                        failures.append(e)

            threads = [threading.Thread(target=client, args=(i,)) for i in range(50)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(failures, [])
            self.assertTrue(wait_until(lambda: len(server.diary_lines()) >= total))
            lines = server.diary_lines()
            self.assertEqual(len(lines), total)
            for line in lines:
                self.assertIsNotNone(COMBINED.match(line), line)

            report = server.root + "goaccess.json"
            run = subprocess.run(["goaccess", server.home + "Diary/Diary.log", "--log-format=COMBINED",
                                  "--no-global-config", "-o", report], capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(report) as f:
                general = json.load(f)["general"]
            print("goaccess: " + json.dumps(general, ensure_ascii=False))
            self.assertEqual(general["failed_requests"], 0, general)
            self.assertEqual(general["total_requests"], total, general)
            self.assertEqual(general["valid_requests"], total, general)


if __name__ == "__main__":
    unittest.main()
