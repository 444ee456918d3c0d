"""Standard CGI scripts (RFC 3875) through the standard CGI driver, carried
out by the running server: the meta-variables, the body on standard input,
the script's status, type and fields, and what happens to scripts that
misbehave."""
import hashlib
import os
import shutil
import socket
import time
import unittest

from nimbra import NimbraServer, Response, process_gone, read_to_end, register_driver, wait_until

BANNER = "Corvanta HttpServer Ver 0.3.1060(Beta)"

# Both write every variable, then the body's length and digest and their
# working folder, as "NAME=value" lines.
PYTHON_ENV = """import hashlib, os, sys
body = sys.stdin.buffer.read()
sys.stdout.write("Content-Type: text/plain\\r\\n\\r\\n")
for name in sorted(os.environ):
    sys.stdout.write("%s=%s\\n" % (name, os.environ[name]))
sys.stdout.write("BODY=%d %s\\n" % (len(body), hashlib.sha256(body).hexdigest()))
sys.stdout.write("CWD=%s\\n" % os.getcwd())
"""

SHELL_ENV = """#!/bin/sh
printf 'Content-Type: text/plain\\r\\n\\r\\n'
env | LC_ALL=C sort
printf 'BODY=%s %s\\n' "$(cat | tee "$TMPDIR/body.$$" | wc -c)" "$(sha256sum < "$TMPDIR/body.$$" | cut -d' ' -f1)"
rm -f "$TMPDIR/body.$$"
printf 'CWD=%s\\n' "$(pwd)"
"""

SCRIPTS = {
    "status.cgi": "#!/bin/sh\nprintf 'Status: 404 Not Here\\nContent-Type: text/plain\\nSet-Cookie: seen=1\\n\\nmissing'\n",
    "redirect.cgi": "#!/bin/sh\nprintf 'Location: /elsewhere?x=1\\r\\n\\r\\n'\n",
    "nohead.cgi": "#!/bin/sh\nprintf 'Content-Type: text/plain\\nhello\\n'\n",
    "bodyonly.cgi": "#!/bin/sh\necho '<html><body>no head</body></html>'\n",
    "injects.cgi": "#!/bin/sh\nprintf 'Content-Type: text/plain\\nX-A: one\\rX-B: two\\n\\nbody'\n",
    "talks.cgi": "#!/bin/sh\necho 'a warning for the administrator' >&2\nprintf 'Content-Type: text/plain\\n\\nfine'\n",
    "large.cgi": "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\n\\n'\nhead -c 3000000 /dev/zero | tr '\\0' 'z'\n",
    "hangs.cgi": "#!/bin/sh\nsleep 1000 &\necho $! $$ > \"$DOCUMENT_ROOT/pids.new\"\n"
                 "mv \"$DOCUMENT_ROOT/pids.new\" \"$DOCUMENT_ROOT/pids\"\nexec sleep 1000\n",
}


def variables(body):
    found = {}
    for line in body.decode().split("\n"):
        name, sep, value = line.partition("=")
        if sep:
            found[name] = value
    return found


def serve_scripts(server):
    """.cgi scripts started themselves, .py scripts by python3, both from cgi-bin/."""
    server.use_site()
    driver = server.home + "DurevivozAVE/CGI/ScriptCgi"
    register_driver(server, "CGI", driver, [server.site + "/cgi-bin/"])
    register_driver(server, "PY", driver, [server.site + "/cgi-bin/"], parameter="python3")
    server.write("cgi-bin/env.py", PYTHON_ENV)  # no execute bit: python3 runs it
    os.chmod(server.write("cgi-bin/env.cgi", SHELL_ENV), 0o755)
    for name, text in SCRIPTS.items():
        os.chmod(server.write("cgi-bin/" + name, text), 0o755)


def post_in_pieces(server, path, body, pieces=7):
    """A POST whose body arrives in several pieces, a moment apart."""
    with server.connect() as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Length: %d\r\n\r\n" % (path, server.port, len(body))).encode())
        step = len(body) // pieces + 1
        for at in range(0, len(body), step):
            s.sendall(body[at:at + step])
            time.sleep(0.05)
        return Response(read_to_end(s))


def post_chunked(server, path, body, chunk=4096):
    """A POST whose body is sent chunked, as a client streaming it would."""
    with server.connect() as s:
        s.sendall(b"POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: chunked\r\n\r\n"
                  % (path.encode(), server.port))
        for at in range(0, len(body), chunk):
            piece = body[at:at + chunk]
            s.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
        s.sendall(b"0\r\n\r\n")
        return Response(read_to_end(s))


class ServedScripts(unittest.TestCase):
    """One server with the scripts for a whole class."""

    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        serve_scripts(cls.server)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()


class MetaVariables(ServedScripts):
    def test_python_and_shell_scripts_get_the_meta_variables(self):
        server, site = self.server, self.server.site
        body = bytes(i % 251 for i in range(300 * 1024 + 5))
        common = {"GATEWAY_INTERFACE": "CGI/1.1", "SERVER_SOFTWARE": BANNER, "SERVER_NAME": "127.0.0.1",
                  "SERVER_PORT": str(server.port), "SERVER_PROTOCOL": "HTTP/1.1", "REMOTE_ADDR": "127.0.0.1",
                  "DOCUMENT_ROOT": site, "HTTP_HOST": "127.0.0.1:%d" % server.port}
        for script in ("env.py", "env.cgi"):
            url = "/cgi-bin/" + script
            cases = [
                ("a GET with a query", lambda: server.get(url + "?a=1&b=%20x+y"),
                 {"REQUEST_METHOD": "GET", "QUERY_STRING": "a=1&b=%20x+y", "SCRIPT_NAME": url,
                  "SCRIPT_FILENAME": site + url, "BODY": "0 " + hashlib.sha256(b"").hexdigest()},
                 ("PATH_INFO", "CONTENT_LENGTH", "CONTENT_TYPE")),
                ("a POST of 300 KiB in pieces", lambda: post_in_pieces(server, url, body),
                 {"REQUEST_METHOD": "POST", "QUERY_STRING": "", "CONTENT_LENGTH": str(len(body)),
                  "CONTENT_TYPE": "application/octet-stream",
                  "BODY": "%d %s" % (len(body), hashlib.sha256(body).hexdigest())},
                 ("PATH_INFO", "HTTP_CONTENT_LENGTH", "HTTP_CONTENT_TYPE")),
                ("a chunked POST, decoded", lambda: post_chunked(server, url, body),
                 {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(len(body)),
                  "BODY": "%d %s" % (len(body), hashlib.sha256(body).hexdigest())}, ()),
                ("the path after the script", lambda: server.get(url + "/some/where%20else?q"),
                 {"PATH_INFO": "/some/where else", "SCRIPT_NAME": url, "QUERY_STRING": "q"}, ()),
                ("header fields as HTTP_ variables",
                 lambda: server.get(url, headers=["User-Agent: tester/1.0", "X-Custom-Header: hello",
                                                  "X-Custom-Header: again"]),
                 {"HTTP_USER_AGENT": "tester/1.0", "HTTP_X_CUSTOM_HEADER": "hello, again"}, ()),
                ("no header reaches HTTP_PROXY or another variable",
                 lambda: server.get(url, headers=["Proxy: http://evil.example:3128", "PATH: /tmp/evil",
                                                  "Authorization: Basic dTpw", "Bad.Name: x"]),
                 {"HTTP_PATH": "/tmp/evil", "PATH": os.environ["PATH"]},
                 ("HTTP_PROXY", "http_proxy", "HTTP_AUTHORIZATION", "HTTP_BAD_NAME", "HTTP_BAD.NAME")),
            ]
            for name, request, expected, absent in cases:
                with self.subTest(script + ": " + name):
                    r = request()
                    self.assertEqual(r.status, 200, server.diagnostics()[-3:])
                    found = variables(r.body)
                    for key, value in dict(common, **expected).items():
                        self.assertEqual(found.get(key), value, key)
                    for key in absent:
                        self.assertNotIn(key, found)
                    self.assertEqual(found["CWD"], site + "/cgi-bin", "it runs in its own folder")


class TheScriptsAnswer(ServedScripts):
    def test_status_type_location_and_other_fields_are_honoured(self):
        r = self.server.get("/cgi-bin/status.cgi")
        self.assertEqual(r.status_line, "HTTP/1.1 404 Not Here")
        self.assertEqual((r.headers["content-type"], r.headers["set-cookie"]), ("text/plain", "seen=1"))
        self.assertEqual((r.headers["content-length"], r.body), ("7", b"missing"))
        r = self.server.get("/cgi-bin/redirect.cgi")
        self.assertEqual(r.status_line, "HTTP/1.1 302 Found")
        self.assertEqual(r.headers["location"], "/elsewhere?x=1")
        r = self.server.get("/cgi-bin/status.cgi", method="HEAD")
        self.assertEqual((r.status, r.headers["content-length"], r.body), (404, "7", b""))

    def test_a_malformed_head_is_a_500_that_says_why(self):
        cases = [("no blank line after the head", "nohead.cgi", "its head holds a line that is no header field"),
                 ("a body without a head", "bodyonly.cgi", "its head holds a line that is no header field"),
                 ("a CR that would forge a line", "injects.cgi", "its field X-A holds a control character")]
        for name, script, said in cases:
            with self.subTest(name):
                before = len(self.server.diagnostics())
                r = self.server.get("/cgi-bin/" + script)
                self.assertEqual(r.status_line, "HTTP/1.1 500 Internal Server Error")
                self.assertNotIn(b"X-B", r.raw)
                lines = self.server.wait_for_diagnostics(lambda ls: len(ls) > before)[before:]
                self.assertEqual(len(lines), 1, lines)
                self.assertIn('the CGI script "%s/cgi-bin/%s" wrote no well-formed head: %s' %
                              (self.server.site, script, said), lines[0])

    def test_its_standard_error_goes_to_the_diagnostics(self):
        r = self.server.get("/cgi-bin/talks.cgi")
        self.assertEqual(r.body, b"fine")
        line = 'the CGI script "%s/cgi-bin/talks.cgi" wrote on its standard error: a warning for the administrator'
        lines = self.server.wait_for_diagnostics(lambda ls: any(line % self.server.site in l for l in ls))
        self.assertTrue(any(line % self.server.site in l for l in lines), lines)

    def test_a_large_answer_arrives_whole(self):
        r = self.server.get("/cgi-bin/large.cgi")
        self.assertEqual((r.status, r.headers["content-length"]), (200, "3000000"))
        self.assertEqual(r.body, b"z" * 3000000)


class ScriptsThatHang(unittest.TestCase):
    def test_the_time_limit_or_a_client_that_hangs_up_ends_the_script_with_its_group(self):
        with NimbraServer() as server:
            serve_scripts(server)
            server.set("MaxTime", "2")
            server.start()
            pids = server.site + "/pids"
            started = time.monotonic()
            r = server.get("/cgi-bin/hangs.cgi")
            self.assertEqual(r.status_line, "HTTP/1.1 500 Internal Server Error")
            self.assertLess(time.monotonic() - started, 5)
            with open(pids) as f:
                processes = [int(p) for p in f.read().split()]
            self.assertTrue(wait_until(lambda: all(process_gone(p) for p in processes), timeout=10))
            self.assertTrue(any("did not finish within the time limit of 2 s" in line
                                for line in server.wait_for_diagnostics(
                                    lambda ls: any("time limit" in l for l in ls))))

            os.unlink(pids)
            server.set("MaxTime", "60")
            client = server.connect()
            client.sendall(b"GET /cgi-bin/hangs.cgi HTTP/1.1\r\n\r\n")
            self.assertTrue(wait_until(lambda: os.path.exists(pids)))
            with open(pids) as f:
                processes = [int(p) for p in f.read().split()]
            client.close()
            self.assertTrue(wait_until(lambda: all(process_gone(p) for p in processes), timeout=10),
                            "ended long before the time limit")


class ThroughTheExchange(unittest.TestCase):
    def test_a_copy_of_the_driver_hands_back_the_body_and_its_type(self):
        with NimbraServer() as server:
            serve_scripts(server)
            copy = shutil.copy(server.home + "DurevivozAVE/CGI/ScriptCgi", server.root + "ScriptCgi")
            register_driver(server, "CGI", copy, [server.site + "/cgi-bin/"])
            register_driver(server, "PY", copy, [server.site + "/cgi-bin/"], parameter="python3")
            server.start()
            for script in ("env.cgi", "env.py"):
                with self.subTest(script):
                    r = server.get("/cgi-bin/%s/more?x=1" % script, headers=["X-Custom-Header: hello"])
                    self.assertEqual((r.status, r.headers["content-type"]), (200, "text/plain"))
                    found = variables(r.body)
                    self.assertEqual((found["PATH_INFO"], found["QUERY_STRING"]), ("/more", "x=1"))
                    self.assertEqual(found["HTTP_X_CUSTOM_HEADER"], "hello")
                    self.assertEqual(found["SCRIPT_FILENAME"], server.site + "/cgi-bin/" + script)
            body = b"posted through the exchange"
            self.assertIn("BODY=%d %s" % (len(body), hashlib.sha256(body).hexdigest()),
                          server.get("/cgi-bin/env.cgi", method="POST", body=body).body.decode())
            self.assertEqual(server.get("/cgi-bin/nohead.cgi").status, 500)
            before = len(server.diagnostics())
            self.assertEqual(server.get("/cgi-bin/redirect.cgi").status, 200, "a status cannot pass")
            lines = server.wait_for_diagnostics(lambda ls: len(ls) > before)[before:]
            self.assertTrue(any("which the exchange cannot carry" in line for line in lines), lines)


if __name__ == "__main__":
    unittest.main()
