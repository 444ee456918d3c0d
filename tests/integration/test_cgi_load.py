"""A thousand mixed requests to both CGI drivers, clients hanging up half
way through a good part of them: afterwards nothing of them is left in the
mailbox folder, the temporary folders or the process table."""
import os
import random
import shutil
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from nimbra import NimbraServer, process_gone, register_driver, serve_shell_cgi, wait_until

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
printf 'Close' > "$NIMBRA_MAILBOX.c$$" && mv "$NIMBRA_MAILBOX.c$$" "$NIMBRA_MAILBOX$close"
"""

STANDARD_CGI = r"""#!/bin/sh
echo $$ >> "@OUT@/pids"
printf 'Content-Type: application/octet-stream\r\n\r\n'
[ "$QUERY_STRING" = slow ] && sleep 0.5
exec cat
"""


def answered(response, status, body=None):
    """None when the response is as expected, else what it was."""
    if response.status == status and (body is None or response.body == body):
        return None
    return "%d with %d bytes: %r" % (response.status, len(response.body), response.body[:120])


def files_under(folder):
    return [os.path.join(d, name) for d, _, names in os.walk(folder) for name in names]


class ManyRequestsLeaveNothing(unittest.TestCase):
    def setUp(self):
        self.server = NimbraServer(threads=2)
        self.addCleanup(self.server.cleanup)
        out = serve_shell_cgi(self.server)
        self.pids = out + "/pids"
        os.chmod(self.server.write("cgi/echo.exe", NIMBRA_CGI.replace("@OUT@", out)), 0o755)
        os.chmod(self.server.write("cgi-bin/echo.cgi", STANDARD_CGI.replace("@OUT@", out)), 0o755)
        register_driver(self.server, "CGI", self.server.home + "DurevivozAVE/CGI/ScriptCgi",
                        [self.server.site + "/cgi-bin/"])
        self.server.write("page.htm", "<p>a static page</p>")
        self.server.set("MaxTime", "20")
        self.server.set("MaxConnect", "64")

    def request(self, number):
        """One request of the mix: None when it was answered as expected, else what
        came. Every third one to a slow program is left half way."""
        kind = number % 6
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
        path = "/cgi/echo.exe?slow" if kind == 4 else "/cgi-bin/echo.cgi?slow"
        if number % 3:
            r = self.server.get(path, method="POST", body=body)
            return answered(r, 200, body)
        with self.server.connect() as client:
            client.sendall(("POST %s HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (path, len(body))).encode() + body)
            time.sleep(random.uniform(0.05, 0.3))  # the client gives up while the program works
        return None

    def test_a_thousand_mixed_requests_with_hang_ups(self):
        self.server.start()
        with ThreadPoolExecutor(max_workers=12) as pool:
            results = list(pool.map(self.request, range(1000)))
        self.assertEqual([(n, fault) for n, fault in enumerate(results) if fault], [], "requests answered wrongly")

        mailboxes = self.server.root + "mailbox/"
        self.assertTrue(wait_until(lambda: not os.listdir(mailboxes), timeout=10), os.listdir(mailboxes))
        # The CGI runs' files: the outputs and markers gone, and the files the
        # next run with a number writes again in place emptied.
        cgi_files = self.server.root + "tmp/Corvanta/Trevox/Services/NimbraCGI/"
        held = lambda: [f for f in files_under(cgi_files) if os.path.getsize(f) or not f.endswith((".ini", ".inp"))]
        self.assertTrue(wait_until(lambda: not held(), timeout=10), held())
        self.assertLessEqual(len(files_under(cgi_files)), 2 * 64, "no more than the numbers in use at once")
        # The requests' own raw request files stay until their slot is used again.
        left = files_under(self.server.tmp_path)
        self.assertTrue(all(name.endswith(".tmp") for name in left), left)
        self.assertLessEqual(len(left), 64)
        self.assertEqual([f for f in files_under(self.server.root + "tmp") if f not in left and
                          not f.startswith(cgi_files)], [], "no spool nor anything else")
        with open(self.pids) as f:
            started = [int(p) for p in f.read().split()]
        self.assertGreater(len(started), 600)
        self.assertTrue(wait_until(lambda: all(process_gone(p) for p in started), timeout=10),
                        [p for p in started if not process_gone(p)])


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
