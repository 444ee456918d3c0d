"""Request framing as HTTP/1.1 defines it, through the running server: the
request line, Content-Length and Transfer-Encoding, Host, the absolute form
and OPTIONS *, chunked bodies reaching drivers decoded, and bodies that would
not fit on disk. Cases from lighttpd's, nginx's and cpp-httplib's own tests."""
import os
import socket
import unittest

from nimbra import NimbraServer, Response, read_to_end, serve_shell_cgi, wait_until

BAD = "HTTP/1.1 400 Bad Request"
OK = "HTTP/1.1 200 OK"


def answer_within(server, raw, seconds=5):
    """The answer to raw bytes, or None when none comes in time (a server
    that waits for bytes that never come)."""
    with server.connect() as s:
        s.settimeout(seconds)
        s.sendall(raw)
        try:
            return Response(read_to_end(s))
        except socket.timeout:
            return None


def chunked(*pieces, trailer=b""):
    """pieces as a chunked body, each its own chunk."""
    body = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces)
    return body + b"0\r\n" + trailer + b"\r\n"


class Framing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_each_head_gets_its_status(self):
        post = b"POST /index.htm HTTP/1.1\r\nHost: h\r\n"
        cases = [
            ("a negative Content-Length", post + b"Content-Length: -2\r\n\r\n", BAD),
            ("an empty Content-Length", post + b"Content-Length:\r\n\r\n", BAD),
            ("a Content-Length that is a word", post + b"Content-Length: x\r\n\r\n", BAD),
            ("a Content-Length in exponent form", post + b"Content-Length: 1e3\r\n\r\n", BAD),
            ("a Content-Length followed by letters", post + b"Content-Length: 5abc\r\n\r\nabcde", BAD),
            ("two different Content-Lengths",
             post + b"Content-Length: 40\r\nContent-Length: 4\r\n\r\nabcd", BAD),
            ("Content-Length with Transfer-Encoding",
             post + b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", BAD),
            ("a coding other than chunked", post + b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
             "HTTP/1.1 501 Not Implemented"),
            ("a malformed chunk", post + b"Transfer-Encoding: chunked\r\n\r\n5\r\nabcdefg\r\n0\r\n\r\n", BAD),
            ("whitespace before a colon", b"GET /index.htm HTTP/1.1\r\nHost : h\r\n\r\n", BAD),
            ("the version glued to the target", b"GET /HTTP/1.0\r\n\r\n", BAD),
            ("no version", b"GET /\r\n\r\n", BAD),
            ("two-digit version numbers", b"GET / HTTP/01.01\r\n\r\n", BAD),
            ("a version without digits", b"GET / HTTP/a.b\r\n\r\n", BAD),
            ("two Host fields", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", BAD),
            ("a Host that is a path", b"GET / HTTP/1.1\r\nHost: ../x\r\n\r\n", BAD),
            ("a Host with a control character", b"GET / HTTP/1.1\r\nHost: a\x07b\r\n\r\n", BAD),
            ("a one-line head", b"GET /index.htm HTTP/1.1\r\n\r\n", OK),
            ("a request without Host", b"GET /index.htm HTTP/1.0\r\nUser-Agent: t\r\n\r\n", OK),
            ("one empty line before the request line", b"\r\nGET /index.htm HTTP/1.1\r\n\r\n", OK),
            ("the same Content-Length twice", post + b"Content-Length: 2\r\nContent-Length: 2\r\n\r\nab", OK),
            ("a chunked body to a page", post + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(b"ab"), OK),
        ]
        for name, raw, status_line in cases:
            with self.subTest(name):
                r = answer_within(self.server, raw)
                self.assertIsNotNone(r, "no answer came")
                self.assertEqual(r.status_line, status_line)
                if status_line != OK:
                    self.assertEqual(r.headers["content-type"], "text/html", "the 404 head's shape")
                    self.assertEqual(r.body, b"")

    def test_the_absolute_form_is_served_as_its_path_and_query(self):
        page = self.server.get("/index.htm")
        target = b"http://127.0.0.1:%d/index.htm?lang=zh" % self.server.port
        r = answer_within(self.server, b"GET " + target + b" HTTP/1.1\r\nHost: elsewhere\r\n\r\n")
        self.assertEqual((r.status_line, r.body), (OK, page.body))

    def test_options_star_is_answered_like_any_options(self):
        star = answer_within(self.server, b"OPTIONS * HTTP/1.1\r\n\r\n")
        root = answer_within(self.server, b"OPTIONS / HTTP/1.1\r\n\r\n")
        self.assertEqual(star.status_line, root.status_line)
        self.assertEqual(star.body, root.body)


class ChunkedBodiesReachDrivers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        serve_shell_cgi(cls.server)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def post_chunked(self, query, pieces):
        head = b"POST /cgi/report.exe?%s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" % query
        with self.server.connect() as s:
            s.settimeout(15)
            s.sendall(head)
            for piece in pieces:
                s.sendall(chunked(piece)[:-5])  # the chunk alone, without the last chunk
            s.sendall(b"0\r\nX-Checksum: 1\r\n\r\n")
            return Response(read_to_end(s))

    def test_the_driver_reads_the_decoded_body_and_its_real_length(self):
        pieces = [b"first,", b"\r\n\x00binary\xff,", os.urandom(20000)]
        r = self.post_chunked(b"show=body", pieces)
        self.assertEqual((r.status, r.body), (200, b"".join(pieces)))
        r = self.post_chunked(b"show=info", pieces)
        info = dict(line.split(" = ", 1) for line in r.body.decode("latin-1").split("\r\n") if " = " in line)
        self.assertEqual(info["Content Length"], str(sum(len(p) for p in pieces)))
        self.assertEqual(info["Request Method"], "POST")


class BodiesThatWouldNotFit(unittest.TestCase):
    def test_a_body_larger_than_the_free_space_is_refused_at_its_head(self):
        with NimbraServer() as server:
            server.start()
            free = os.statvfs(server.root + "tmp")
            too_large = free.f_bavail * free.f_frsize + 1
            head = b"POST /index.htm HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % too_large
            for name, split in (("whole", len(head)), ("in pieces, kept on disk as it grew", 12)):
                with self.subTest(name), server.connect() as s:
                    s.settimeout(5)
                    s.sendall(head[:split])
                    if split < len(head):
                        self.assertTrue(wait_until(lambda: stored_heads(server) == [head[:split]]))
                        s.sendall(head[split:])
                    try:
                        answer = read_to_end(s)
                    except socket.timeout:
                        answer = b""
                    self.assertTrue(answer.startswith(b"HTTP/1.1 413 Payload Too Large\r\n"), answer[:80])
                    self.assertTrue(wait_until(lambda: stored_heads(server) == [], timeout=5),
                                    "nothing of it stays on disk")


def stored_heads(server):
    """What the raw request files in the temporary folder hold."""
    heads = []
    for name in sorted(os.listdir(server.tmp_path)):
        if name.endswith(".tmp"):
            with open(server.tmp_path + name, "rb") as f:
                heads.append(f.read())
    return heads

if __name__ == "__main__":
    unittest.main()
