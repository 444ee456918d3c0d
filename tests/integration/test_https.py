"""HTTPS beside the plain site, against the real `nimbra Hide`: the second
listening port, what is told when HTTPS cannot start (HTTP serves on), the
redirect to HTTPS, and the site served over TLS."""
import os
import shutil
import socket
import subprocess
import unittest

from nimbra import NimbraServer, free_port, read_to_end, serve_shell_cgi, wait_until
from test_scanning import SIGNATURE, signature_file

AUTHORITY_URL = "/nimbra-ca.crt"
DEFAULT_ACCOUNT = "Authorization: Basic Q29ydmFudGE6VmVzc2ltYXJk"
# Until the connection speaks TLS (it plugs TlsStream into the connection's
# I/O), the HTTPS port accepts and closes; these tests are written for then.
TLS_SERVING = "the connection does not speak TLS yet: connections to the HTTPS port are closed"


def https_server(**settings):
    server = NimbraServer()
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


@unittest.skip(TLS_SERVING)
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


@unittest.skip(TLS_SERVING)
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


@unittest.skip(TLS_SERVING)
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


@unittest.skip(TLS_SERVING)
class RedirectOnlyForPlainRequests(unittest.TestCase):
    def test_a_request_over_https_is_served_not_sent_over_again(self):
        with https_server(HttpsRedirect="1") as server:
            server.start()
            r = curl("--cacert", authority_file(server), "-o", "/dev/null", "-w", "%{http_code}",
                     "https://localhost:%d/" % server.https_port)
            self.assertEqual(r.stdout, b"200", r.stderr)


if __name__ == "__main__":
    if shutil.which("curl") is None:
        raise SystemExit("curl is needed (tools/install-deps.sh test)")
    unittest.main()
