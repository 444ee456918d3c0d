"""A thousand mixed requests to both CGI drivers and drivers started as
programs, 150 at once over 100 slots: large uploads (some refused with 413,
some cut off half way), drivers writing megabytes of output, drivers cut at
their time limit, drivers whose child escapes their process group, clients
hanging up half way through a good part of them. Every client is answered
with its own request's output, or refused when every slot holds a whole
request; none gets another's answer or an empty one. Afterwards nothing of
them is left in the mailbox folder, the temporary folders or the process
table, and after the server stops neither."""
import os
import random
import shutil
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from nimbra import (NimbraServer, Response, end_processes_of, process_gone, processes_of, read_to_end, register_driver,
                    serve_shell_cgi, wait_until)

NIMBRA_CGI = r"""#!/bin/sh
export LC_ALL=C
echo $$ >> "@OUT@/pids"
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
case "$(value "Query String")" in
  slow) sleep 0.5 ;;
esac
cat "$(value "Content File")" > "$(value "Output File")"
# Written beside, not in the mailbox folder: a program ended half way
# through would leave its half-written file there, and whose it was nobody
# can tell.
printf 'Close' > "@OUT@/close.$$" && mv "@OUT@/close.$$" "$NIMBRA_MAILBOX$close"
"""

STANDARD_CGI = r"""#!/bin/sh
echo $$ >> "@OUT@/pids"
printf 'Content-Type: application/octet-stream\r\n\r\n'
[ "$QUERY_STRING" = slow ] && sleep 0.5
exec cat
"""

# Counts the body it was given.
COUNTING_CGI = r"""#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
exec wc -c
"""

# A driver started as a program that answers with its raw request, after a
# while when asked to.
ECHO_DRIVER = r"""#!/bin/sh
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
case "$(value "Query String")" in
  slow*) sleep 1 ;;
esac
cat "$(value "Content File")" > "$(value "Output File")"
: > "$marker"
"""

# A driver started as a program: megabytes of output, or with "sleep" it
# sleeps past its time limit.
BIG_DRIVER = r"""#!/bin/sh
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
[ "$(value "Query String")" = sleep ] && exec sleep 1000
head -c @SIZE@ /dev/zero > "$(value "Output File")"
: > "$marker"
"""

# A CGI program whose child leaves its process group and session and
# shrugs off SIGTERM, as a careless daemon does.
ESCAPING_CGI = r"""#!/bin/sh
IFS=, read info close ini marker <<EOF
$1
EOF
setsid sh -c 'trap "" TERM; exec sleep 1000' &
printf escaped > "$(sed -n "s/^Output File = \(.*\)\r\$/\1/p" "$ini")"
: > "$marker"
"""

MAX_CONNECT = 100
CLIENTS = 150
UPLOAD_BYTES = 3_000_000
OUTPUT_BYTES = 3_000_000
# No file system has room for this; refused at the head.
HUGE_LENGTH = 10 ** 17
MAX_TIME = 10


# A client that found every slot holding a whole request: closed unanswered.
REFUSED = None


def answered(response, status, body=None):
    """None when the response is as expected, else what it was."""
    if response is REFUSED:
        return "never answered"
    if response.status == status and (body is None or response.body == body):
        return None
    return "%d with %d bytes: %r" % (response.status, len(response.body), response.body[:120])


def exchange(server, raw):
    """The answer to raw bytes, or REFUSED when the connection was closed
    without a byte of one."""
    try:
        with server.connect() as client:
            client.sendall(raw)
            data = read_to_end(client)
    except (ConnectionResetError, BrokenPipeError):
        return REFUSED
    return Response(data) if data else REFUSED


def send_and_leave(server, raw, wait=0):
    """A client that hangs up after sending raw (and waiting a while)."""
    try:
        with server.connect() as client:
            client.sendall(raw)
            time.sleep(wait)
    except (ConnectionResetError, BrokenPipeError):
        pass  # refused before it left


def request_bytes(path, method="GET", body=b""):
    head = "%s %s HTTP/1.1\r\nHost: h\r\n" % (method, path)
    if method == "POST":
        head += "Content-Length: %d\r\n" % len(body)
    return (head + "\r\n").encode() + body


def described(pid):
    """Its command line and stat line, to tell what it was."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            command = f.read().replace(b"\0", b" ").decode(errors="replace")
        with open("/proc/%d/stat" % pid) as f:
            return command + " | " + f.read()[:120]
    except OSError:
        return "%d (gone)" % pid


def files_under(folder):
    return [os.path.join(d, name) for d, _, names in os.walk(folder) for name in names]


class ManyRequestsLeaveNothing(unittest.TestCase):
    def setUp(self):
        self.server = NimbraServer(threads=2)
        self.addCleanup(self.server.cleanup)
        self.addCleanup(end_processes_of, self.server)  # a failing run leaves nothing to the next test
        out = serve_shell_cgi(self.server)
        self.pids = out + "/pids"
        os.chmod(self.server.write("cgi/echo.exe", NIMBRA_CGI.replace("@OUT@", out)), 0o755)
        os.chmod(self.server.write("cgi/escape.exe", ESCAPING_CGI), 0o755)
        os.chmod(self.server.write("cgi-bin/echo.cgi", STANDARD_CGI.replace("@OUT@", out)), 0o755)
        os.chmod(self.server.write("cgi-bin/count.cgi", COUNTING_CGI), 0o755)
        register_driver(self.server, "CGI", self.server.home + "DurevivozAVE/CGI/ScriptCgi",
                        [self.server.site + "/cgi-bin/"])
        big = self.server.write("drivers/big.sh", BIG_DRIVER.replace("@SIZE@", str(OUTPUT_BYTES)),
                                folder=self.server.root)
        os.chmod(big, 0o755)
        register_driver(self.server, "BIG", big, [self.server.site + "/"])
        echo = self.server.write("drivers/echo.sh", ECHO_DRIVER, folder=self.server.root)
        os.chmod(echo, 0o755)
        register_driver(self.server, "ECHO", echo, [self.server.site + "/"])
        self.server.write("page.htm", "<p>a static page</p>")
        self.server.set("MaxTime", str(MAX_TIME))
        self.server.set("MaxConnect", str(MAX_CONNECT))
        self.refused = []

    def exchange(self, raw):
        """The answer; a client refused while every slot held a whole request
        tries again, as a browser would, until it is answered."""
        for _ in range(200):
            r = exchange(self.server, raw)
            if r is not REFUSED:
                return r
            self.refused.append(raw[:60])
            time.sleep(random.uniform(0.01, 0.1))
        return r

    def request(self, number):
        """One request of the mix: None when it was answered as expected or
        refused, else what came."""
        kind = number % 10
        body = ("body of request %d " % number).encode() * (1 + number % 50)
        # Some clients send more after the body: the CR LF old clients add,
        # or their next request. None of it is the request's.
        after = [b"", b"\r\n", b"GET /page.htm HTTP/1.1\r\nHost: h\r\n\r\n"][number // 10 % 3]
        if kind == 0:
            r = self.exchange(request_bytes("/cgi/echo.exe", "POST", body) + after)
            return answered(r, 200, body)
        if kind == 1:
            r = self.exchange(request_bytes("/cgi-bin/echo.cgi", "POST", body) + after)
            return answered(r, 200, body)
        if kind == 2:
            if number % 20 == 2:
                return answered(self.exchange(request_bytes("/page.htm")), 200, b"<p>a static page</p>")
            raw = request_bytes("/echo.echo?%d" % number, "POST", body)
            return answered(self.exchange(raw + after), 200, raw)
        if kind == 3:
            query = b"show=info&n=%d" % number
            r = self.exchange(request_bytes("/cgi/report.exe?" + query.decode()))
            if r is not REFUSED and r.status == 200 and b"\r\nQuery String = " + query + b"\r\n" in r.body:
                return None
            return answered(r, 200, b"its own query: " + query)
        if kind == 4:
            return self.slow(number, "/cgi/echo.exe?slow", body)
        if kind == 5:
            return self.slow(number, "/cgi-bin/echo.cgi?slow" if number % 20 == 5 else "/echo.echo?slow", body)
        if kind == 6:
            return self.upload(number)
        if kind == 7:
            return self.refused_upload()
        if kind == 8:
            if number % 20 == 8:
                r = self.exchange(request_bytes("/output.big"))
                return answered(r, 200, b"\0" * OUTPUT_BYTES)
            return answered(self.exchange(request_bytes("/cgi/escape.exe")), 200, b"escaped")
        if number % 20 == 9:
            return self.cut_at_time_limit()
        return answered(self.exchange(request_bytes("/page.htm")), 200, b"<p>a static page</p>")

    def slow(self, number, path, body):
        """Every third one to a slow program is left half way."""
        if number % 3:
            raw = request_bytes(path, "POST", body)
            r = self.exchange(raw)
            return answered(r, 200, raw if path.startswith("/echo.echo") else body)
        # The client gives up while the program works.
        send_and_leave(self.server, request_bytes(path, "POST", body), random.uniform(0.05, 0.3))
        return None

    def upload(self, number):
        """Megabytes to a script that counts them; every other client gives up half way."""
        upload = bytes(UPLOAD_BYTES)
        if number % 20 == 6:
            started = time.monotonic()
            r = self.exchange(request_bytes("/cgi-bin/count.cgi", "POST", upload))
            if r is REFUSED:
                return "never answered"
            if r.status == 200 and r.body.strip() == str(UPLOAD_BYTES).encode():
                return None
            # A loaded machine may take longer than the time limit, which ends the script (500).
            cut = r.status == 500 and not r.body and time.monotonic() - started >= MAX_TIME
            return None if cut else "counted %d: %r" % (r.status, r.body[:100])
        send_and_leave(self.server, ("POST /cgi-bin/count.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" %
                                     UPLOAD_BYTES).encode() + upload[:UPLOAD_BYTES // 2])
        return None

    def refused_upload(self):
        r = self.exchange(b"POST /cgi-bin/count.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % HUGE_LENGTH)
        if r is not REFUSED and r.status_line == "HTTP/1.1 413 Payload Too Large":
            return None
        return "not refused with 413: " + (r.status_line if r else "never answered")

    def cut_at_time_limit(self):
        started = time.monotonic()
        r = self.exchange(request_bytes("/sleeps.big?sleep"))
        took = time.monotonic() - started
        # Its time counts from its admission, which may wait for a slot as long again.
        return None if took < 2 * (MAX_TIME + 5) else "answered %d after %.1f s" % (r.status if r else 0, took)

    def assert_nothing_left(self):
        mailboxes = self.server.root + "mailbox/"
        self.assertTrue(wait_until(lambda: not os.listdir(mailboxes), timeout=10), os.listdir(mailboxes))
        # The CGI runs' files: the outputs and markers gone, and the files the
        # next run with a number writes again in place emptied.
        cgi_files = self.server.root + "tmp/Corvanta/Trevox/Services/NimbraCGI/"
        held = lambda: [f for f in files_under(cgi_files) if os.path.getsize(f) or not f.endswith((".ini", ".inp"))]
        self.assertTrue(wait_until(lambda: not held(), timeout=10), held())
        self.assertLessEqual(len(files_under(cgi_files)), 2 * 2 * MAX_CONNECT,
                             "no more than the numbers in use at once")
        # The requests' own files (raw requests, drivers' outputs) went with them.
        others = lambda: [f for f in files_under(self.server.root + "tmp") if not f.startswith(cgi_files)]
        self.assertTrue(wait_until(lambda: not others(), timeout=10), others())
        started_for_requests = lambda: [p for p in processes_of(self.server) if p != self.server.process.pid]
        self.assertTrue(wait_until(lambda: not started_for_requests(), timeout=10),
                        "left running: %r" % [described(p) for p in started_for_requests()])
        with open(self.pids) as f:
            started = [int(p) for p in f.read().split()]
        self.assertGreater(len(started), 300)
        self.assertTrue(wait_until(lambda: all(process_gone(p) for p in started), timeout=10),
                        [p for p in started if not process_gone(p)])

    def test_a_thousand_mixed_requests_with_hang_ups(self):
        self.maxDiff = None  # every request answered wrongly is named
        self.server.start()
        with ThreadPoolExecutor(max_workers=CLIENTS) as pool:
            results = list(pool.map(self.request, range(1000)))
        self.assertEqual([(n, fault) for n, fault in enumerate(results) if fault], [], "requests answered wrongly")
        # 150 clients over 100 slots: some were refused and tried again.
        self.assertGreater(len(self.refused), 0, "every slot was taken at some time")
        self.assert_nothing_left()
        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(files_under(self.server.tmp_path), [], "the stop left request files")
        self.assertEqual(processes_of(self.server), [])


class GatehandKilledHalfWay(unittest.TestCase):
    def test_its_mailboxes_are_reclaimed_by_the_host_that_ended_it(self):
        with NimbraServer() as server:
            out = serve_shell_cgi(server, gatehand_copy=True)
            os.chmod(server.write("cgi/echo.exe", NIMBRA_CGI.replace("@OUT@", out)), 0o755)
            server.start()
            for _ in range(10):
                with server.connect() as client:
                    client.sendall(b"GET /cgi/echo.exe?slow HTTP/1.1\r\n\r\n")
                    time.sleep(0.2)
            self.assertEqual(server.get("/cgi/echo.exe").status, 200)
            mailboxes = server.root + "mailbox/"
            self.assertTrue(wait_until(lambda: not os.listdir(mailboxes), timeout=10), os.listdir(mailboxes))


if __name__ == "__main__":
    unittest.main()
