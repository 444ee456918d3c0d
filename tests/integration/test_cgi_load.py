"""A thousand mixed requests to both CGI drivers and a driver started as a
program: large uploads (some refused with 413, some cut off half way), drivers
writing megabytes of output, drivers cut at their time limit, drivers whose
child escapes their process group, clients hanging up half way through a good
part of them. Afterwards nothing of them is left in the mailbox folder, the
temporary folders or the process table, and after the server stops neither."""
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

UPLOAD_BYTES = 3_000_000
OUTPUT_BYTES = 3_000_000
# No file system has room for this; refused at the head.
HUGE_LENGTH = 10 ** 17
MAX_TIME = 3


def answered(response, status, body=None):
    """None when the response is as expected, else what it was."""
    if response.status == status and (body is None or response.body == body):
        return None
    return "%d with %d bytes: %r" % (response.status, len(response.body), response.body[:120])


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
        self.server.write("page.htm", "<p>a static page</p>")
        self.server.set("MaxTime", str(MAX_TIME))
        self.server.set("MaxConnect", "64")

    def request(self, number):
        """One request of the mix: None when it was answered as expected, else what came."""
        kind = number % 10
        body = ("body of request %d " % number).encode() * (number % 50)
        if kind == 0:
            r = self.server.get("/cgi/echo.exe", method="POST", body=body)
            return answered(r, 200, body)
        if kind == 1:
            r = self.server.get("/cgi-bin/echo.cgi", method="POST", body=body)
            return answered(r, 200, body)
        if kind == 2:
            return answered(self.server.get("/page.htm"), 200)
        if kind == 3:
            r = self.server.get("/cgi/report.exe?show=info")
            return answered(r, 200) if b"Query String = show=info" in r.body else "no query in " + repr(r.body[:200])
        if kind in (4, 5):
            return self.slow(number, "/cgi/echo.exe?slow" if kind == 4 else "/cgi-bin/echo.cgi?slow", body)
        if kind == 6:
            return self.upload(number)
        if kind == 7:
            return self.refused_upload()
        if kind == 8:
            if number % 20 == 8:
                r = self.server.get("/output.big")
                return answered(r, 200, b"\0" * OUTPUT_BYTES)
            return answered(self.server.get("/cgi/escape.exe"), 200, b"escaped")
        if number % 20 == 9:
            return self.cut_at_time_limit()
        return answered(self.server.get("/page.htm"), 200)

    def slow(self, number, path, body):
        """Every third one to a slow program is left half way."""
        if number % 3:
            r = self.server.get(path, method="POST", body=body)
            return answered(r, 200, body)
        with self.server.connect() as client:
            client.sendall(("POST %s HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (path, len(body))).encode() + body)
            time.sleep(random.uniform(0.05, 0.3))  # the client gives up while the program works
        return None

    def upload(self, number):
        """Megabytes to a script that counts them; every other client gives up half way."""
        upload = bytes(UPLOAD_BYTES)
        if number % 20 == 6:
            started = time.monotonic()
            r = self.server.get("/cgi-bin/count.cgi", method="POST", body=upload)
            if r.status == 200 and r.body.strip() == str(UPLOAD_BYTES).encode():
                return None
            # A loaded machine may take longer than the time limit, which ends the script.
            cut = r.status == 200 and not r.body and time.monotonic() - started >= MAX_TIME
            return None if cut else "counted %d: %r" % (r.status, r.body[:100])
        with self.server.connect() as client:
            client.sendall(("POST /cgi-bin/count.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" %
                            UPLOAD_BYTES).encode() + upload[:UPLOAD_BYTES // 2])
        return None

    def refused_upload(self):
        with self.server.connect() as client:
            client.sendall(b"POST /cgi-bin/count.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % HUGE_LENGTH)
            r = Response(read_to_end(client))
        return None if r.status_line == "HTTP/1.1 413 Payload Too Large" else "not refused: " + r.status_line

    def cut_at_time_limit(self):
        started = time.monotonic()
        r = self.server.get("/sleeps.big?sleep")
        took = time.monotonic() - started
        return None if took < MAX_TIME + 5 else "answered %d after %.1f s" % (r.status, took)

    def assert_nothing_left(self):
        mailboxes = self.server.root + "mailbox/"
        self.assertTrue(wait_until(lambda: not os.listdir(mailboxes), timeout=10), os.listdir(mailboxes))
        # The CGI runs' files: the outputs and markers gone, and the files the
        # next run with a number writes again in place emptied.
        cgi_files = self.server.root + "tmp/Corvanta/Trevox/Services/NimbraCGI/"
        held = lambda: [f for f in files_under(cgi_files) if os.path.getsize(f) or not f.endswith((".ini", ".inp"))]
        self.assertTrue(wait_until(lambda: not held(), timeout=10), held())
        self.assertLessEqual(len(files_under(cgi_files)), 2 * 64, "no more than the numbers in use at once")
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
        self.server.start()
        with ThreadPoolExecutor(max_workers=12) as pool:
            results = list(pool.map(self.request, range(1000)))
        self.assertEqual([(n, fault) for n, fault in enumerate(results) if fault], [], "requests answered wrongly")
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
