"""The headless server end to end, over 127.0.0.1."""
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

from nimbra import DRIVER_KEY, NimbraServer, Response, read_to_end, wait_until

PAGE = "<html><body>静态页面 static page</body></html>".encode()
BANNER = "Server: Corvanta HttpServer Ver 0.3.1060(Beta)"
HTTP_DATE = re.compile(r"^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$")


class StaticFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        cls.server.use_site()
        cls.server.write("index.htm", PAGE)
        cls.server.write("docs/a.txt", bytes(range(256)) * 4)
        cls.server.write("empty.htm", b"")
        cls.server.write("data.qzx", b"unknown type")
        with open(os.path.join(cls.server.root, "secret.txt"), "wb") as f:
            f.write(b"outside the root")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_first_line_names_the_site(self):
        self.assertIn(":%d/" % self.server.port, self.server.first_line)
        self.assertIn(self.server.site, self.server.first_line)

    def test_get_answers_the_file_with_the_whole_head(self):
        r = self.server.get("/docs/a.txt")
        self.assertEqual(r.head_lines[:3], ["HTTP/1.1 200 OK", BANNER, "Connection: close"])
        self.assertRegex(r.headers["date"], HTTP_DATE)
        # Not UTF-8: the system code page's name (UTF-8 in the C locale).
        self.assertEqual(r.headers["content-type"], "text/plain; charset=UTF-8")
        self.assertEqual(r.headers["accept-ranges"], "bytes")
        self.assertEqual(r.headers["content-length"], "1024")
        self.assertEqual(r.body, bytes(range(256)) * 4)

    def test_a_folder_url_answers_its_index_and_keeps_the_query(self):
        for path in ("/", "/?lang=zh"):
            with self.subTest(path=path):
                r = self.server.get(path)
                self.assertEqual((r.status, r.body), (200, PAGE))

    def test_head_answers_the_head_alone(self):
        r = self.server.get("/index.htm", method="HEAD")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.headers["content-length"], str(len(PAGE)))
        self.assertEqual(r.body, b"")

    def test_refusals(self):
        cases = [
            ("a missing file", b"GET /missing.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 404 File Can't Found"),
            ("an unknown method", b"BREW /index.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Error Request Method"),
            ("a path leaving the root", b"GET /../secret.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Access denied"),
            ("an encoded path leaving the root", b"GET /docs/%2e%2e/%2e%2e/secret.txt HTTP/1.1\r\n\r\n",
             "HTTP/1.1 403 Access denied"),
            ("a bare LF in a header", b"GET / HTTP/1.1\r\nX-A: 1\nX-B: 2\r\n\r\n", "HTTP/1.1 400 Bad Request"),
        ]
        for name, raw, status_line in cases:
            with self.subTest(name):
                r = self.server.exchange(raw)
                self.assertEqual(r.status_line, status_line)
                self.assertEqual(r.head_lines[1:3], [BANNER, "Connection: close"])
                self.assertNotIn(b"outside the root", r.raw)

    def test_byte_ranges(self):
        data = bytes(range(256)) * 4
        cases = [
            ("bytes=0-9", 206, "bytes 0-9/1024", data[0:10]),
            ("bytes=1000-", 206, "bytes 1000-1023/1024", data[1000:]),
            ("bytes=-4", 206, "bytes 1020-1023/1024", data[-4:]),
            ("bytes=5000-6000", 200, None, data),
            ("bytes=0-1,5-6", 200, None, data),
        ]
        for value, status, content_range, body in cases:
            with self.subTest(value):
                r = self.server.get("/docs/a.txt", headers=["Range: " + value])
                self.assertEqual(r.status, status)
                self.assertEqual(r.headers.get("content-range"), content_range)
                self.assertEqual(r.headers["content-length"], str(len(body)))
                self.assertEqual(r.body, body)

    def test_an_empty_file_and_an_unknown_type(self):
        r = self.server.get("/empty.htm")
        self.assertEqual((r.status, r.headers["content-length"], r.body), (200, "0", b""))
        r = self.server.get("/data.qzx")
        self.assertEqual(r.headers["content-type"], "application/qzx")

    def test_a_keep_alive_request_gets_one_response_and_a_close(self):
        raw = b"GET /index.htm HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
        with self.server.connect() as s:
            s.sendall(raw + raw)
            answer = read_to_end(s)  # returns only when the server closes
        self.assertEqual(answer.count(b"HTTP/1.1 200 OK"), 1)
        self.assertTrue(answer.endswith(PAGE))


def open_partial(server, marker):
    """A connection that has sent part of a head, so it holds its slot."""
    s = server.connect()
    s.sendall(b"GET /index.htm HTTP/1.1\r\nX-Marker: " + marker)
    return s


def slot_of(server, marker):
    """The slot whose raw request file holds the marker (its name is the slot)."""
    found = []

    def look():
        found.clear()
        for name in os.listdir(server.tmp_path) if os.path.isdir(server.tmp_path) else []:
            if name.endswith(".tmp"):
                with open(server.tmp_path + name, "rb") as f:
                    if marker in f.read():
                        found.append(int(name[:-4]))
        return bool(found)

    wait_until(look)
    return found[0] if found else None


class Slots(unittest.TestCase):
    def setUp(self):
        self.server = NimbraServer()
        self.server.set("UseDiary", "1")
        self.server.start()

    def tearDown(self):
        self.server.cleanup()

    def test_overlapping_connections_take_the_lowest_free_slot(self):
        # Each one is seen holding its slot before the next connects, since
        # two event loops may otherwise take simultaneous arrivals either way.
        sockets, slots = [], []
        for i in (1, 2, 3):
            sockets.append(open_partial(self.server, b"conn%d" % i))
            slots.append(slot_of(self.server, b"conn%d" % i))
        self.assertEqual(slots, [1, 2, 3])
        sockets[1].sendall(b"\r\n\r\n")
        self.assertEqual(Response(read_to_end(sockets[1])).status, 200)
        sockets[1].close()
        wait_until(lambda: len(self.server.diary_lines()) == 1)
        late = open_partial(self.server, b"conn4")
        self.assertEqual(slot_of(self.server, b"conn4"), 2)
        for s in (sockets[0], sockets[2], late):
            s.close()

    def test_a_client_that_leaves_early_frees_its_slot_and_leaves_its_line(self):
        first = open_partial(self.server, b"early")
        self.assertEqual(slot_of(self.server, b"early"), 1)
        first.close()
        self.assertTrue(wait_until(lambda: len(self.server.diary_lines()) == 1))
        second = open_partial(self.server, b"again")
        self.assertEqual(slot_of(self.server, b"again"), 1)
        second.close()


class PostBodies(unittest.TestCase):
    def setUp(self):
        self.server = NimbraServer()
        self.server.set("UseDiary", "1")
        self.server.start()

    def tearDown(self):
        self.server.cleanup()

    def test_a_body_in_pieces_seconds_apart_is_answered_once_after_its_last_byte(self):
        with self.server.connect() as s:
            s.sendall(b"POST /index.htm HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345")
            s.settimeout(1.5)
            with self.assertRaises(socket.timeout):
                s.recv(1)
            s.sendall(b"678")
            with self.assertRaises(socket.timeout):
                s.recv(1)
            s.settimeout(30)
            s.sendall(b"90")
            answer = read_to_end(s)
        self.assertEqual(answer.count(b"HTTP/1.1 200 OK"), 1)

    def test_a_client_that_leaves_while_its_body_is_awaited_leaves_no_wait_behind(self):
        s = self.server.connect()
        s.sendall(b"POST /index.htm HTTP/1.1\r\nContent-Length: 100\r\n\r\npartial")
        self.assertEqual(slot_of(self.server, b"partial"), 1)
        s.close()
        self.assertTrue(wait_until(lambda: len(self.server.diary_lines()) == 1))
        self.assertIn(b'"POST"', self.server.diary_lines()[0])
        again = open_partial(self.server, b"next")
        self.assertEqual(slot_of(self.server, b"next"), 1)
        again.close()


def ipv6_loopback_works():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class ClientAddress(unittest.TestCase):
    def test_the_diary_writes_the_client_address_as_it_connected(self):
        with NimbraServer() as server:
            server.set("UseDiary", "1")
            server.start()
            cases = [("127.0.0.1", socket.AF_INET)]
            if ipv6_loopback_works():
                cases.append(("::1", socket.AF_INET6))
            for address, family in cases:
                with self.subTest(address):
                    with socket.socket(family) as s:
                        s.connect((address, server.port))
                        s.sendall(b"GET /index.htm HTTP/1.1\r\n\r\n")
                        self.assertIn(b"200 OK", read_to_end(s))
                    self.assertTrue(wait_until(lambda: any(
                        b'#,"%s","GET","/index.htm"' % address.encode() in line for line in server.diary_lines())))


class Deadline(unittest.TestCase):
    def test_a_connection_that_sends_nothing_is_closed_after_its_allowance_and_leaves_its_line(self):
        with NimbraServer() as server:
            server.set("MaxTime", "1")
            server.set("UseDiary", "1")
            server.start()
            with server.connect() as s:
                opened = time.monotonic()
                self.assertEqual(s.recv(1), b"")
                waited = time.monotonic() - opened
            self.assertGreater(waited, 5.5)
            self.assertLess(waited, 9)
            self.assertTrue(wait_until(lambda: len(server.diary_lines()) == 1))
            self.assertRegex(server.diary_lines()[0], rb'^#[-0-9: ]+#,"127\.0\.0\.1","","","",0,""$')


class Authentication(unittest.TestCase):
    def test_basic_authentication_with_the_default_account(self):
        with NimbraServer() as server:
            server.set("NeedAuth", "1")
            server.start()
            cases = [
                ("no credentials", [], 401),
                ("a wrong password", ["Authorization: Basic Q29ydmFudGE6d3Jvbmc="], 401),
                ("the default account", ["Authorization: Basic Q29ydmFudGE6VmVzc2ltYXJk"], 200),
            ]
            for name, headers, status in cases:
                with self.subTest(name):
                    r = server.get("/", headers=headers)
                    self.assertEqual(r.status, status)
                    if status == 401:
                        self.assertEqual(r.headers["www-authenticate"], 'basic realm="Corvanta WEBServer"')


class DriverPermission(unittest.TestCase):
    def test_a_registered_type_that_may_not_run_is_refused(self):
        with NimbraServer() as server:
            server.use_site()
            server.write("cgi/prog.abc", b"not to be served as a file")
            key = DRIVER_KEY + r"\.ABC"
            server.set("Command", "/bin/true", key)
            server.set("State", "0", key)
            server.start()
            r = server.get("/cgi/prog.abc")
            self.assertEqual(r.status_line, "HTTP/1.1 403 Access denied")
            self.assertNotIn(b"not to be served", r.raw)


class StartingTwice(unittest.TestCase):
    def test_a_second_server_on_the_same_port_or_folder_refuses_while_the_first_serves(self):
        with NimbraServer() as first:
            first.start()
            same_port = NimbraServer()
            same_port.set("Port", str(first.port))
            same_folder = NimbraServer()
            same_folder.env["TMPDIR"] = first.env["TMPDIR"]
            try:
                code, _, err = same_port.start(expect_failure=True)
                self.assertEqual(code, 1)
                self.assertIn("port %d" % first.port, err)
                code, _, err = same_folder.start(expect_failure=True)
                self.assertEqual(code, 1)
                self.assertIn("temporary folder", err)
            finally:
                same_port.cleanup()
                same_folder.cleanup()
            self.assertEqual(first.get("/").status, 200)

    def test_without_hide_and_without_a_display_it_says_what_to_do(self):
        with NimbraServer() as server:
            process = subprocess.run([server.home + "nimbra"], env=server.env, capture_output=True, text=True,
                                     timeout=20)
            self.assertEqual(process.returncode, 1)
            self.assertIn("Hide", process.stderr)


class HeadlessServing(unittest.TestCase):
    def test_it_loads_no_qt(self):
        with NimbraServer() as server:
            server.start()
            with open("/proc/%d/maps" % server.process.pid) as f:
                self.assertNotIn("libQt6", f.read())

    def test_a_console_that_cannot_start_leaves_a_hidden_start_its_site(self):
        with NimbraServer() as server:
            # A program of its own, without the console program beside it.
            program = server.home + "nimbra"
            built = os.path.realpath(program)
            os.unlink(program)
            shutil.copy2(built, program)
            os.unlink(server.home + "nimbra-console")
            # A display the console could use (Qt's offscreen platform needs no server).
            server.env["DISPLAY"] = ":97"
            server.env["QT_QPA_PLATFORM"] = "offscreen"
            server.start()
            self.assertEqual(server.get("/").status, 200)
            lines = server.wait_for_diagnostics(lambda lines: any("nimbra-console" in l for l in lines))
            self.assertTrue(any("cannot be started" in l and "served without it" in l for l in lines), lines)


class LoginPolicy(unittest.TestCase):
    def test_without_a_display_no_login_is_asked_for_and_the_site_serves(self):
        with NimbraServer() as server:
            server.set("NeedLogin", "1")
            server.start()
            self.assertEqual(server.get("/").status, 200)
            self.assertEqual(server.stop(), 0)


class StopSignal(unittest.TestCase):
    def test_sigterm_stops_cleanly_and_writes_changed_settings_back(self):
        with NimbraServer() as server:
            server.start()
            # Edited in the store while the server runs: must survive the exit.
            server.set("ServerName", "edited meanwhile")
            self.assertEqual(server.stop(), 0)
            value = server.reg("query", r"HKLM\Software\Corvanta\Trevox\Services\Nimbra", "/v", "ServerName")
            self.assertIn("edited meanwhile", value.stdout)


class ManyClients(unittest.TestCase):
    def test_200_concurrent_clients_on_two_threads_all_get_exact_bodies(self):
        with NimbraServer(threads=2) as server:
            server.use_site()
            big = os.urandom(100 * 1024)
            server.write("big.bin", big)
            server.write("small.htm", PAGE)
            server.set("MaxConnect", "300")
            server.set("UseDiary", "1")
            server.start()
            failures = []

            def client(i):
                path, expected = ("/big.bin", big) if i % 2 else ("/small.htm", PAGE)
                try:
                    r = server.get(path)
                    if r.status != 200 or r.body != expected:
                        failures.append((i, r.status, len(r.body)))
                except OSError as e:
                    failures.append((i, str(e)))

            threads = [threading.Thread(target=client, args=(i,)) for i in range(200)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(failures, [])
            self.assertTrue(wait_until(lambda: len(server.diary_lines()) == 200))
            # Every slot was given back: a new connection takes slot 1.
            probe = open_partial(server, b"afterwards")
            self.assertEqual(slot_of(server, b"afterwards"), 1)
            probe.close()


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class LargeFile(unittest.TestCase):
    def test_a_1_gib_download_keeps_memory_flat(self):
        with NimbraServer() as server:
            server.use_site()
            size = 1 << 30
            with open(os.path.join(server.site, "huge.bin"), "wb") as f:
                f.truncate(size)  # sparse: costs no disk
            server.start()
            pid = server.process.pid
            server.get("/huge.bin", method="HEAD")  # the first request settles lazily made state
            before = resident_kib(pid)
            peak = before
            received = 0
            with server.connect() as s:
                s.sendall(b"GET /huge.bin HTTP/1.1\r\n\r\n")
                while True:
                    data = s.recv(1 << 20)
                    if not data:
                        break
                    received += len(data)
                    peak = max(peak, resident_kib(pid))
            self.assertGreater(received, size)
            self.assertLess(peak - before, 4 * 1024, "resident memory grew by %d KiB" % (peak - before))


if __name__ == "__main__":
    unittest.main()
