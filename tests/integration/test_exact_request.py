"""A program receives exactly its request: the built-in CGI driver's program,
a standard CGI script and a driver started as a program get the body the
client sent and nothing that followed it on the connection (the next
request, the CR LF old clients add after a body, a chunked request),
whichever way the body was framed, whatever the method, sent whole or byte
by byte. Header fields cannot pass for others, folded lines are refused, an
absolute-form target names the host, and a type's State decides at the
moment a request is admitted."""
import os
import socket
import sqlite3
import threading
import unittest

from nimbra import NimbraServer, Response, read_to_end, register_driver, serve_shell_cgi

# Its answer: the "Content Length" it was told, then the content file.
NIMBRA_CGI = r"""#!/bin/sh
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
{ printf 'length=%s\n' "$(value "Content Length")"; cat "$(value "Content File")"; } > "$(value "Output File")"
: > "$marker"
"""

STANDARD_CGI = r"""#!/bin/sh
printf 'Content-Type: application/octet-stream\r\n\r\n'
printf 'length=%s\n' "$CONTENT_LENGTH"
exec cat
"""

ENVIRONMENT_CGI = r"""#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
env
"""

# A driver started as a program answers with its raw request file as it is.
RAW_DRIVER = r"""#!/bin/sh
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
cat "$(value "Content File")" > "$(value "Output File")"
: > "$marker"
"""

CHUNKED = b"Transfer-Encoding: chunked\r\n"


def chunked_head_as_stored(request_line, length):
    """The head a driver finds above a decoded chunked body."""
    return request_line + b"Host: h\r\nContent-Length: %d" % length + b" " * (20 - len(str(length))) + b"\r\n\r\n"


# (name, method, head fields, body as sent, body as the program gets it)
BODIES = [
    ("a body by its length", b"POST", b"Content-Length: 5\r\n", b"hello", b"hello"),
    ("a chunked body with trailers", b"POST", CHUNKED, b"5\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n",
     b"hello world"),
    ("a GET's body", b"GET", b"Content-Length: 10\r\n", b"0123456789", b"0123456789"),
]

FOLLOWERS = [
    ("the next request", b"GET /page.htm HTTP/1.1\r\nHost: h\r\n\r\n"),
    ("a bare CR LF", b"\r\n"),
    ("a chunked request with trailers",
     b"POST /cgi/echo.exe HTTP/1.1\r\n" + CHUNKED + b"\r\n4\r\nevil\r\n0\r\nX-Sum: 2\r\n\r\n"),
]


def send_and_read(server, data, byte_by_byte):
    with server.connect() as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            if byte_by_byte:
                for i in range(len(data)):
                    s.sendall(data[i:i + 1])
            else:
                s.sendall(data)
        except OSError:
            pass  # answered and closed while the rest was on its way
        return Response(read_to_end(s))


class ProgramsGetExactlyTheirRequest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        serve_shell_cgi(cls.server)
        server = cls.server
        os.chmod(server.write("cgi/echo.exe", NIMBRA_CGI), 0o755)
        os.chmod(server.write("cgi-bin/echo.cgi", STANDARD_CGI), 0o755)
        os.chmod(server.write("cgi-bin/env.cgi", ENVIRONMENT_CGI), 0o755)
        register_driver(server, "CGI", server.home + "DurevivozAVE/CGI/ScriptCgi", [server.site + "/cgi-bin/"])
        raw = server.write("drivers/raw.sh", RAW_DRIVER, folder=server.root)
        os.chmod(raw, 0o755)
        register_driver(server, "RAW", raw, [server.site + "/"])
        server.write("page.htm", "<p>a page</p>")
        server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_every_program_gets_the_body_and_nothing_after_it(self):
        programs = [
            ("the built-in CGI driver", b"/cgi/echo.exe",
             lambda length, body, head: b"length=%d\n" % length + body),
            ("the standard CGI driver", b"/cgi-bin/echo.cgi",
             lambda length, body, head: b"length=%d\n" % length + body),
            ("a driver started as a program", b"/request.raw", lambda length, body, head: head + body),
        ]
        for body_name, method, fields, sent, received in BODIES:
            for program_name, path, expected in programs:
                for follower_name, follower in FOLLOWERS:
                    for byte_by_byte in (False, True):
                        with self.subTest(body_name, program=program_name, then=follower_name,
                                          byte_by_byte=byte_by_byte):
                            request_line = method + b" " + path + b" HTTP/1.1\r\n"
                            head = request_line + b"Host: h\r\n" + fields + b"\r\n"
                            stored_head = chunked_head_as_stored(request_line, len(received)) \
                                if fields == CHUNKED else head
                            r = send_and_read(self.server, head + sent + follower, byte_by_byte)
                            self.assertEqual(r.status, 200, r.raw[:200])
                            self.assertEqual(r.body, expected(len(received), received, stored_head))
                            self.assertEqual(r.raw.count(b"HTTP/1.1 "), 1, "one answer, to this request only")

    def environment(self, raw):
        r = self.server.exchange(raw)
        self.assertEqual(r.status, 200, r.raw[:200])
        return dict(line.split("=", 1) for line in r.body.decode().splitlines() if "=" in line)

    def test_a_field_name_with_an_underscore_sets_no_variable(self):
        env = self.environment(b"GET /cgi-bin/env.cgi HTTP/1.1\r\nHost: h\r\nX_Forwarded_For: 6.6.6.6\r\n"
                               b"X-Forwarded-For: 10.0.0.1\r\nX_Remote_User: admin\r\n\r\n")
        self.assertEqual(env["HTTP_X_FORWARDED_FOR"], "10.0.0.1")
        self.assertNotIn("HTTP_X_REMOTE_USER", env)

    def test_an_absolute_target_names_the_host_the_programs_see(self):
        env = self.environment(b"GET http://other.example:81/cgi-bin/env.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertEqual((env["SERVER_NAME"], env["HTTP_HOST"]), ("other.example", "other.example:81"))
        r = self.server.exchange(b"GET http://other.example/cgi/report.exe?show=info HTTP/1.1\r\n"
                                 b"Host: 127.0.0.1\r\n\r\n")
        self.assertIn(b"\r\nRemote Host = other.example\r\n", r.body)

    def test_folded_field_lines_are_refused(self):
        for name, raw in [
            ("a folded Transfer-Encoding",
             b"POST /cgi/echo.exe HTTP/1.1\r\nTransfer-Encoding: chunked\r\n abc\r\n\r\n0\r\n\r\n"),
            ("a folded Host", b"GET /cgi-bin/env.cgi HTTP/1.1\r\nHost: a\r\n\tb.example\r\n\r\n"),
        ]:
            with self.subTest(name):
                self.assertEqual(self.server.exchange(raw).status_line, "HTTP/1.1 400 Bad Request")


class StateDecidesAtAdmission(unittest.TestCase):
    """The store's watch tells the server of a change by another program, but
    on a busy machine it may tell it late. Here it cannot tell it at all while
    the change is being looked at: right after its commit, the changing
    program keeps the store's write lock, which the watch must take before it
    reports. The State the request meets must still be the new one."""

    def test_a_state_changed_by_another_program_applies_to_the_next_request(self):
        with NimbraServer() as server:
            serve_shell_cgi(server)
            os.chmod(server.write("cgi-bin/env.cgi", ENVIRONMENT_CGI), 0o755)
            register_driver(server, "CGI", server.home + "DurevivozAVE/CGI/ScriptCgi", [server.site + "/cgi-bin/"])
            server.start()
            store = sqlite3.connect(server.env["NIMBRA_REGISTRY"], isolation_level=None, timeout=10)
            self.addCleanup(store.close)
            # The registry's own tables, as another program writes them.
            the_state = "name = 'State' AND key IN (SELECT id FROM reg_keys WHERE name = '.CGI')"
            changes = [
                ("switched off", "UPDATE reg_values SET data = CAST('0' AS BLOB) WHERE " + the_state, 403),
                ("switched on", "UPDATE reg_values SET data = CAST('1' AS BLOB) WHERE " + the_state, 200),
                ("deleted", "DELETE FROM reg_values WHERE " + the_state, 403),
                ("written again", "INSERT INTO reg_values(key, name, type, data) SELECT id, 'State', 1, "
                                  "CAST('1' AS BLOB) FROM reg_keys WHERE name = '.CGI'", 200),
            ]
            # Other clients keep the server busy meanwhile.
            stop = threading.Event()

            def busy():
                while not stop.is_set():
                    server.get("/cgi/report.exe")
            others = [threading.Thread(target=busy) for _ in range(3)]
            for t in others:
                t.start()
            try:
                for round_number in range(10):
                    for name, sql, status in changes:
                        with self.subTest(name, round=round_number):
                            before = server.get("/cgi-bin/env.cgi").status
                            store.execute("BEGIN IMMEDIATE")
                            store.execute(sql)
                            store.execute("COMMIT")
                            store.execute("BEGIN IMMEDIATE")  # held while the request is served
                            try:
                                after = server.get("/cgi-bin/env.cgi").status
                            finally:
                                store.execute("ROLLBACK")
                            self.assertEqual((before, after), (403 if status == 200 else 200, status),
                                             "before the change, and right after it")
            finally:
                stop.set()
                for t in others:
                    t.join()


if __name__ == "__main__":
    unittest.main()
