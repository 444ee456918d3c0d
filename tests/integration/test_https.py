"""HTTPS beside the plain site, against the real `nimbra Hide`: the second
listening port, what is told when HTTPS cannot start (HTTP serves on), the
redirect to HTTPS, and the site served over TLS."""
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from nimbra import NimbraServer, free_port, read_to_end, serve_shell_cgi, wait_until
from test_persistent import kept_server, mixed_steps, read_answer, request
from test_scanning import SIGNATURE, signature_file

AUTHORITY_URL = "/nimbra-ca.crt"
DEFAULT_ACCOUNT = "Authorization: Basic Q29ydmFudGE6VmVzc2ltYXJk"


def https_server(**settings):
    return serving_https(NimbraServer(), **settings)


def serving_https(server, **settings):
    server.https_port = free_port()
    server.set("UseHttps", "1")
    server.set("HttpsPort", str(server.https_port))
    for name, value in settings.items():
        server.set(name, value)
    return server


def authority_file(server):
    return os.path.join(server.home, "Https", "ca.crt")


def refused(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return False
    except ConnectionRefusedError:
        return True


class HttpsListener(unittest.TestCase):
    def test_the_https_port_listens_and_never_answers_in_plain_text(self):
        with https_server() as server:
            server.start()
            with socket.create_connection(("127.0.0.1", server.https_port), timeout=10) as s:
                # A request in plain text to the HTTPS port is no TLS: it must not be served.
                s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
                try:
                    answer = read_to_end(s)
                except ConnectionResetError:
                    answer = b""
            self.assertNotIn(b"HTTP/1.1", answer)
            self.assertEqual(server.get("/").status, 200, "HTTP serves beside it")
            told = [line for line in server.diagnostics() if line.startswith("Nimbra Services: HTTPS at https://")]
            self.assertEqual(len(told), 1, server.diagnostics())
            self.assertIn(":%d/" % server.https_port, told[0])

    def test_https_off_opens_no_second_port(self):
        with NimbraServer() as server:
            https_port = free_port()
            server.set("HttpsPort", str(https_port))
            server.start()
            self.assertEqual(server.get("/").status, 200)
            self.assertTrue(refused(https_port))
            self.assertFalse(os.path.exists(authority_file(server)), "no authority is made while HTTPS is off")


class HttpsThatCannotStart(unittest.TestCase):
    def test_a_broken_pem_leaves_http_serving_and_names_the_file(self):
        with https_server() as server:
            certificate = server.write("certs/site.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                                                         "-----END CERTIFICATE-----\n", folder=server.root)
            key = server.write("certs/site.key", "no key here\n", folder=server.root)
            server.set("HttpsCert", certificate)
            server.set("HttpsKey", key)
            server.start()
            self.assertEqual(server.get("/").status, 200)
            lines = server.wait_for_diagnostics(lambda lines: any(certificate in line for line in lines))
            told = [line for line in lines if certificate in line]
            self.assertEqual(len(told), 1, lines)
            self.assertIn("HTTPS 没有启动，网站仍以 HTTP 服务。", told[0])
            self.assertTrue(refused(server.https_port))

    def test_a_taken_https_port_leaves_http_serving_and_says_so(self):
        with https_server() as server, socket.socket() as holder:
            holder.bind(("0.0.0.0", server.https_port))
            holder.listen()
            server.start()
            self.assertEqual(server.get("/").status, 200)
            lines = server.wait_for_diagnostics(lambda lines: any("HTTPS does not start" in line for line in lines))
            told = [line for line in lines if "HTTPS does not start" in line]
            self.assertEqual(len(told), 1, lines)
            self.assertIn("port %d" % server.https_port, told[0])
            self.assertFalse(any(line.startswith("Nimbra Services: HTTPS at") for line in lines))


class RedirectToHttps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = https_server(HttpsRedirect="1", NeedAuth="1", UseDiary="1")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def request(self, target, host, method="GET", body=b""):
        lines = ["%s %s HTTP/1.1" % (method, target), "Host: " + host]
        if body:
            lines.append("Content-Length: %d" % len(body))
        return self.server.exchange(("\r\n".join(lines) + "\r\n\r\n").encode() + body)

    def test_a_plain_request_is_sent_to_the_same_target_over_https_before_the_password(self):
        port, https = self.server.port, self.server.https_port
        cases = [
            ("GET", "/", "localhost:%d" % port, "https://localhost:%d/" % https),
            ("GET", "/a%20b/c.htm?x=1&y=%2F", "localhost:%d" % port, "https://localhost:%d/a%%20b/c.htm?x=1&y=%%2F" % https),
            ("HEAD", "/index.htm", "127.0.0.1:%d" % port, "https://127.0.0.1:%d/index.htm" % https),
            ("POST", "/form", "[::1]:%d" % port, "https://[::1]:%d/form" % https),
            ("GET", "http://box.example:%d/p?q" % port, "ignored", "https://box.example:%d/p?q" % https),
        ]
        for method, target, host, location in cases:
            with self.subTest(method=method, target=target):
                r = self.request(target, host, method, b"x=1" if method == "POST" else b"")
                self.assertEqual(r.status_line, "HTTP/1.1 307 Temporary Redirect")
                self.assertEqual(r.headers["location"], location)
                self.assertEqual(r.headers["content-length"], "0")
                self.assertEqual(r.body, b"")

    def test_the_authoritys_certificate_is_served_over_http(self):
        r = self.request(AUTHORITY_URL, "localhost:%d" % self.server.port)
        with open(authority_file(self.server), "rb") as f:
            self.assertEqual((r.status, r.headers["content-type"], r.body), (200, "application/x-x509-ca-cert", f.read()))

    def test_the_redirect_is_in_the_diary(self):
        self.request("/diary-mark", "localhost")
        self.assertTrue(wait_until(lambda: any(b'"/diary-mark"' in line and line.endswith(b',"307"')
                                               for line in self.server.diary_lines())),
                        self.server.diary_lines())


class NoRedirect(unittest.TestCase):
    def test_off_or_without_https_listening_the_site_answers(self):
        with socket.socket() as holder:
            holder.bind(("0.0.0.0", 0))
            holder.listen()
            cases = [
                ("the setting off", {"HttpsRedirect": "0"}),
                ("HTTPS cannot listen", {"HttpsRedirect": "1", "HttpsPort": str(holder.getsockname()[1])}),
            ]
            for name, settings in cases:
                with self.subTest(name), https_server(**settings) as server:
                    server.start()
                    r = server.get("/")
                    self.assertEqual(r.status, 200)
                    self.assertNotIn("location", r.headers)


def curl(*args, input=None):
    return subprocess.run(["curl", "--silent", "--show-error", "--max-time", "20", *args], input=input,
                          capture_output=True)


class ServedOverTls(unittest.TestCase):
    """The whole site over the generated certificate, which every local name
    of the machine is in."""

    @classmethod
    def setUpClass(cls):
        cls.server = https_server(UseDiary="1")
        cls.server.use_site()
        cls.big = os.urandom(10 * 1024 * 1024)
        cls.server.write("big.bin", cls.big)
        cls.server.write("index.htm", "<p>over TLS</p>")
        cls.cgi_out = serve_shell_cgi(cls.server)
        cls.server.start()
        cls.authority = authority_file(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def url(self, host, path="/"):
        return "https://%s:%d%s" % (host, self.server.https_port, path)

    def test_curl_trusts_the_site_by_every_local_name_with_the_authority_and_not_without(self):
        for host in ("localhost", "127.0.0.1", "[::1]"):
            with self.subTest(host=host):
                trusted = curl("--cacert", self.authority, self.url(host))
                self.assertEqual(trusted.returncode, 0, trusted.stderr)
                self.assertEqual(trusted.stdout, b"<p>over TLS</p>")
                untrusted = curl(self.url(host))
                self.assertEqual(untrusted.returncode, 60, untrusted.stderr)  # the peer's certificate is not trusted

    def test_tls_1_3_is_spoken_and_tls_1_1_refused(self):
        def s_client(*options):
            return subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.server.https_port,
                                   "-CAfile", self.authority, "-verify_return_error", *options],
                                  input=b"", capture_output=True, timeout=30)
        modern = s_client("-tls1_3")
        self.assertEqual(modern.returncode, 0, modern.stderr)
        self.assertIn(b"TLSv1.3", modern.stdout)
        old = s_client("-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0")
        self.assertNotEqual(old.returncode, 0)
        self.assertEqual(self.server.get("/").status, 200, "a refused handshake leaves the site serving")

    def test_a_range_and_a_large_file_arrive_byte_for_byte(self):
        ranged = curl("--cacert", self.authority, "--range", "1000-1999", self.url("localhost", "/big.bin"))
        self.assertEqual(ranged.stdout, self.big[1000:2000])
        whole = curl("--cacert", self.authority, self.url("localhost", "/big.bin"))
        self.assertEqual(len(whole.stdout), len(self.big))
        self.assertTrue(whole.stdout == self.big, "the 10 MiB file differs")

    def test_cgi_runs_over_tls(self):
        r = curl("--cacert", self.authority, self.url("localhost", "/cgi/report.exe?plain"))
        self.assertEqual((r.returncode, r.stdout), (0, b"typed"), r.stderr)

    def test_the_authoritys_certificate_over_https_too(self):
        r = curl("--cacert", self.authority, self.url("localhost", AUTHORITY_URL))
        with open(self.authority, "rb") as f:
            self.assertEqual(r.stdout, f.read())


class DriversOverTls(unittest.TestCase):
    def test_a_driver_started_as_a_program_answers_and_an_upload_reaches_it_scanned(self):
        with https_server(DataScan="1") as server:
            server.write_app_file("Pestwatch/Pestwatch.ini", signature_file(SIGNATURE))
            serve_shell_cgi(server, gatehand_copy=True)
            server.start()
            url = "https://localhost:%d/cgi/report.exe" % server.https_port
            answered = curl("--cacert", authority_file(server), url + "?plain")
            self.assertEqual((answered.returncode, answered.stdout), (0, b"typed"), answered.stderr)
            upload = b"before " + SIGNATURE + b" after" * 40000
            echoed = curl("--cacert", authority_file(server), "--data-binary", "@-", url + "?show=body", input=upload)
            self.assertEqual(echoed.returncode, 0, echoed.stderr)
            self.assertTrue(echoed.stdout == upload.replace(SIGNATURE, bytes(len(SIGNATURE))),
                            "the upload did not reach the driver scanned")


class ServedOverTlsWithTheAdministratorsPair(unittest.TestCase):
    def test_the_administrators_leaf_is_presented_and_basic_authentication_works_over_it(self):
        with https_server(NeedAuth="1") as server:
            folder = server.root + "certs/"
            os.makedirs(folder)
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                            "-keyout", folder + "site.key", "-out", folder + "site.pem", "-days", "30",
                            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                           check=True, capture_output=True)
            server.set("HttpsCert", folder + "site.pem")
            server.set("HttpsKey", folder + "site.key")
            server.start()
            url = "https://localhost:%d/" % server.https_port
            self.assertEqual(curl("--cacert", folder + "site.pem", "-o", "/dev/null", "-w", "%{http_code}",
                                  url).stdout, b"401")
            signed_in = curl("--cacert", folder + "site.pem", "-H", DEFAULT_ACCOUNT, "-o", "/dev/null", "-w",
                             "%{http_code}", url)
            self.assertEqual(signed_in.stdout, b"200", signed_in.stderr)
            self.assertFalse(os.path.exists(authority_file(server)), "no authority is made for the administrator's pair")


class RedirectOnlyForPlainRequests(unittest.TestCase):
    def test_a_request_over_https_is_served_not_sent_over_again(self):
        with https_server(HttpsRedirect="1") as server:
            server.start()
            r = curl("--cacert", authority_file(server), "-o", "/dev/null", "-w", "%{http_code}",
                     "https://localhost:%d/" % server.https_port)
            self.assertEqual(r.stdout, b"200", r.stderr)


def client_hello():
    """The first flight of a real TLS client: its ClientHello."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    client = ssl.create_default_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        client.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def tls_connect(server, timeout=20, ragged_end_allowed=True):
    context = ssl.create_default_context(cafile=authority_file(server))
    raw = socket.create_connection(("127.0.0.1", server.https_port), timeout=timeout)
    return context.wrap_socket(raw, server_hostname="localhost", suppress_ragged_eofs=ragged_end_allowed)


def seconds_until_closed(s, timeout=90, since=None):
    """How long the server takes to close the connection (from since, else
    from now), reading whatever comes."""
    s.settimeout(timeout)
    started = time.monotonic() if since is None else since
    try:
        read_to_end(s)
    except ConnectionResetError:
        pass
    return time.monotonic() - started


def closed_by_server(s):
    """Whether the server has closed the connection, without waiting."""
    s.setblocking(False)
    try:
        return s.recv(65536) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


def open_sockets(server):
    """The server's open TCP sockets: its listeners and its connections.
    Other sockets (a netlink socket for the machine's addresses may open a
    moment after the start) are not the clients' to leave behind."""
    tcp = set()
    for table in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (server.process.pid, table)) as f:
            next(f)
            tcp.update(line.split()[9] for line in f)
    folder = "/proc/%d/fd" % server.process.pid
    count = 0
    for name in os.listdir(folder):
        try:
            link = os.readlink(os.path.join(folder, name))
        except FileNotFoundError:
            continue
        count += link.startswith("socket:[") and link[len("socket:["):-1] in tcp
    return count


class KeptOverTls(unittest.TestCase):
    """Persistent connections over TLS: one handshake carries requests one
    after another and pipelined, files, refusals, programs and a driver."""

    @classmethod
    def setUpClass(cls):
        server, _ = kept_server(KeepAliveTime="30", KeepAliveMax="100")
        cls.server = serving_https(server)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_one_connection_carries_every_kind_of_request(self):
        steps = mixed_steps()
        # Pipelined requests in one record, or each in a record of its own
        # that the server reads ahead of the request it answers.
        with tls_connect(self.server) as s, s.makefile("rb") as f:
            for sending in ("one after another", "pipelined in one record", "pipelined, a record each"):
                with self.subTest(sending):
                    if sending == "pipelined in one record":
                        s.sendall(b"".join(raw for raw, _, _ in steps))
                    elif sending == "pipelined, a record each":
                        for raw, _, _ in steps:
                            s.sendall(raw)
                    for raw, status, body in steps:
                        if sending == "one after another":
                            s.sendall(raw)
                        a = read_answer(f, raw.split(b" ")[0].decode())
                        self.assertIsNotNone(a, raw)
                        self.assertEqual((a.status_line, a.body), (status, body), raw)
                        self.assertNotIn("connection", a.headers, raw)

    def test_the_last_answer_ends_with_the_tls_close(self):
        with tls_connect(self.server, ragged_end_allowed=False) as s, s.makefile("rb") as f:
            s.sendall(request("/page3.htm") + request("/page4.htm", ["Connection: close"]))
            self.assertEqual(read_answer(f).body, b"<p>page 3</p>")
            last = read_answer(f)
            self.assertEqual((last.headers.get("connection"), last.body), ("close", b"<p>page 4</p>"))
            # A close without close_notify would raise SSLEOFError here.
            self.assertEqual(f.read(), b"")


class HostileOverTls(unittest.TestCase):
    """Clients that never finish a handshake or do not speak TLS: each is
    ended, none holds a slot or a socket for longer than its deadline, and
    the site serves on."""

    def test_a_stalled_handshake_is_cut_at_the_deadline_of_a_slow_head(self):
        hello = client_hello()
        with https_server(MaxTime="1") as server:
            server.start()
            stalled = {"nothing": b"", "half a ClientHello": hello[:len(hello) // 2]}
            connections = {}
            for name, sent in stalled.items():
                connections[name] = (socket.create_connection(("127.0.0.1", server.https_port), timeout=30),
                                     time.monotonic())
                connections[name][0].sendall(sent)
            for name, (s, opened) in connections.items():
                with self.subTest(name), s:
                    # MaxTime plus the 5 seconds every head is granted.
                    elapsed = seconds_until_closed(s, since=opened)
                    self.assertTrue(5.0 <= elapsed < 30, "closed after %.1f s" % elapsed)
            self.assertEqual(curl("--cacert", authority_file(server), "https://localhost:%d/" % server.https_port,
                                  "-o", "/dev/null", "-w", "%{http_code}").stdout, b"200")

    def test_stalled_handshakes_give_their_slots_to_newcomers(self):
        with https_server(MaxConnect="2", MaxTime="60") as server:
            server.start()
            at_rest = open_sockets(server)
            stalled = [socket.create_connection(("127.0.0.1", server.https_port), timeout=30) for _ in range(2)]
            try:
                self.assertTrue(wait_until(lambda: open_sockets(server) >= at_rest + 2), "both are accepted")
                for i in range(3):
                    with self.subTest(newcomer=i):
                        r = curl("--cacert", authority_file(server), "-o", "/dev/null", "-w", "%{http_code}",
                                 "https://localhost:%d/" % server.https_port)
                        self.assertEqual(r.stdout, b"200", r.stderr)
                # A newcomer took a stalled handshake's slot, long before its deadline.
                self.assertTrue(wait_until(lambda: any(closed_by_server(s) for s in stalled), timeout=20))
            finally:
                for s in stalled:
                    s.close()

    def test_garbage_and_clients_that_leave_mid_handshake_leave_nothing_behind(self):
        hello = client_hello()
        answered = [
            ("random bytes", os.urandom(4000)),
            ("plain HTTP", b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"),
            ("a ClientHello, then garbage", hello + os.urandom(600)),
        ]
        leaving = [
            ("connects and leaves", b""),
            ("half a ClientHello", hello[:len(hello) // 2]),
            ("a whole ClientHello", hello),
        ]
        with https_server(MaxConnect="4", MaxTime="60", KeepAlive="1") as server:
            server.start()
            at_rest = open_sockets(server)
            # More of each than there are slots, so a slot kept by any of them shows.
            for name, sent in answered:
                for _ in range(5):
                    with self.subTest(name), socket.create_connection(("127.0.0.1", server.https_port),
                                                                      timeout=30) as s:
                        s.sendall(sent)
                        # Ended at once, far from the 65 seconds a stalled one gets.
                        self.assertLess(seconds_until_closed(s), 20)
            for _ in range(5):
                old = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % server.https_port,
                                      "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"],
                                     input=b"", capture_output=True, timeout=30)
                self.assertNotEqual(old.returncode, 0)
            for name, sent in leaving:
                for _ in range(5):
                    with socket.create_connection(("127.0.0.1", server.https_port), timeout=30) as s:
                        s.sendall(sent)
            self.assertTrue(wait_until(lambda: open_sockets(server) <= at_rest, timeout=20),
                            "every connection's socket is closed: %d open, %d at rest"
                            % (open_sockets(server), at_rest))
            for i in range(5):
                with self.subTest(after=i):
                    r = curl("--cacert", authority_file(server), "-o", "/dev/null", "-w", "%{http_code}",
                             "https://localhost:%d/" % server.https_port)
                    self.assertEqual(r.stdout, b"200", r.stderr)


@unittest.skipIf(shutil.which("chromium") is None or shutil.which("certutil") is None,
                 "Debian's chromium and libnss3-tools are not installed (tools/install-deps.sh test)")
class OpenedInChromium(unittest.TestCase):
    def test_chromium_opens_the_site_when_its_profile_trusts_the_authority_and_not_before(self):
        from test_cgi import CHROMIUM_FLAGS
        with https_server() as server:
            server.use_site()
            server.write("index.htm", "<p>served to Chromium over TLS</p>")
            server.start()
            for trusted in (True, False):
                with self.subTest(trusted=trusted):
                    home = tempfile.mkdtemp(prefix="nimbra-chromium-home-")
                    self.addCleanup(shutil.rmtree, home, ignore_errors=True)
                    if trusted:
                        # The store Chromium reads on Linux: the user's NSS database.
                        store = "sql:" + os.path.join(home, ".pki", "nssdb")
                        os.makedirs(os.path.join(home, ".pki", "nssdb"))
                        subprocess.run(["certutil", "-N", "-d", store, "--empty-password"], check=True)
                        subprocess.run(["certutil", "-A", "-d", store, "-t", "C,,", "-n", "Nimbra",
                                        "-i", authority_file(server)], check=True)
                    result = subprocess.run(["chromium", *CHROMIUM_FLAGS, "--user-data-dir=" + home + "/profile",
                                             "--dump-dom", "https://localhost:%d/" % server.https_port],
                                            env=dict(os.environ, HOME=home), capture_output=True, text=True,
                                            timeout=120)
                    self.assertEqual("served to Chromium over TLS" in result.stdout, trusted, result.stderr[-2000:])


if __name__ == "__main__":
    if shutil.which("curl") is None:
        raise SystemExit("curl is needed (tools/install-deps.sh test)")
    unittest.main()
