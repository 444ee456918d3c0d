"""What HTTPS adds to the plain site, against the real `nimbra Hide`: the local
certificate authority's certificate at its fixed address, for phones to
install, and nothing of the authority's folder, ever."""
import os
import subprocess
import unittest

from nimbra import NimbraServer, free_port, wait_until

AUTHORITY_URL = "/nimbra-ca.crt"
DEFAULT_ACCOUNT = "Authorization: Basic Q29ydmFudGE6VmVzc2ltYXJk"


def make_authority(home):
    """An authority's two files where the program keeps them (a key and a
    CA certificate, as openssl makes them, far from its end so a start with
    HTTPS keeps it), returning the certificate."""
    folder = os.path.join(home, "Https")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", os.path.join(folder, "ca.key"), "-out", os.path.join(folder, "ca.crt"),
                    "-days", "3650", "-subj", "/CN=Test authority"], check=True, capture_output=True)
    with open(os.path.join(folder, "ca.crt"), "rb") as f:
        return f.read()


def https_server(**settings):
    server = NimbraServer()
    server.set("HttpsPort", str(free_port()))
    for name, value in settings.items():
        server.set(name, value)
    return server


class AuthorityCertificate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = https_server(UseHttps="1", NeedAuth="1", UseDiary="1")
        cls.certificate = make_authority(cls.server.home)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_get_serves_the_certificate_as_a_ca_certificate_without_a_password(self):
        r = self.server.get(AUTHORITY_URL)
        self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
        self.assertEqual(r.headers["content-type"], "application/x-x509-ca-cert")
        self.assertEqual(r.headers["content-length"], str(len(self.certificate)))
        self.assertEqual(r.body, self.certificate)
        self.assertEqual(self.server.get("/").status, 401, "the rest of the site still asks for the password")

    def test_head_answers_the_head_alone(self):
        r = self.server.get(AUTHORITY_URL, method="HEAD")
        self.assertEqual((r.status, r.headers["content-length"], r.body), (200, str(len(self.certificate)), b""))

    def test_the_request_is_in_the_diary(self):
        self.server.get(AUTHORITY_URL)
        self.assertTrue(wait_until(lambda: any(b'"/nimbra-ca.crt"' in line and line.endswith(b',"200"')
                                               for line in self.server.diary_lines())),
                        self.server.diary_lines())

    def test_other_methods_and_longer_paths_go_the_sites_way(self):
        for method, path in (("POST", AUTHORITY_URL), ("GET", AUTHORITY_URL + "/more"), ("GET", "/nimbra-ca.crtx")):
            with self.subTest(method=method, path=path):
                r = self.server.get(path, method=method, headers=[DEFAULT_ACCOUNT], body=b"x" if method == "POST" else b"")
                self.assertNotEqual(r.body, self.certificate)


class AuthorityCertificateOnlyWhenServed(unittest.TestCase):
    def test_without_https_or_with_the_administrators_certificate_the_address_is_the_sites(self):
        cases = [
            ("HTTPS off", {}),
            ("the administrator's own certificate", {"UseHttps": "1", "HttpsCert": "/etc/site.pem",
                                                     "HttpsKey": "/etc/site.key"}),
        ]
        for name, settings in cases:
            with self.subTest(name), https_server(**settings) as server:
                make_authority(server.home)
                server.start()
                self.assertEqual(server.get(AUTHORITY_URL).status, 404)

    def test_an_authority_not_made_yet_is_not_found(self):
        # HTTPS on the HTTP port cannot start, so nothing makes the authority.
        with https_server(UseHttps="1") as server:
            server.set("HttpsPort", str(server.port))
            server.start()
            self.assertFalse(os.path.exists(os.path.join(server.home, "Https", "ca.crt")))
            self.assertEqual(server.get(AUTHORITY_URL).status, 404)

    def test_the_start_makes_the_authority_and_its_certificate_is_served(self):
        with https_server(UseHttps="1") as server:
            server.start()
            with open(os.path.join(server.home, "Https", "ca.crt"), "rb") as f:
                made = f.read()
            self.assertIn(b"BEGIN CERTIFICATE", made)
            r = server.get(AUTHORITY_URL)
            self.assertEqual((r.status, r.body), (200, made))


class AuthorityFolderNeverServed(unittest.TestCase):
    """A document root that holds the program folder (the program folder
    itself, or a link to it) still never hands out the authority's keys."""

    def test_nothing_below_the_folder_is_served_whatever_the_path_looks_like(self):
        for root in ("the program folder", "a link to it"):
            with self.subTest(root), https_server() as server:
                make_authority(server.home)
                if root == "a link to it":
                    os.symlink(server.home, server.root + "linked")
                    server.set("RootPath", server.root + "linked")
                else:
                    server.set("RootPath", server.home)
                server.start()
                for path in ("/Https/ca.key", "/Https/ca.crt", "/Https/", "/Https", "//Https//ca.key",
                             "/WEBServer/../Https/ca.key", "/%48ttps/ca.key"):
                    with self.subTest(path=path):
                        r = server.get(path)
                        self.assertEqual(r.status, 404)
                        self.assertNotIn(b"PRIVATE KEY", r.raw)
                self.assertEqual(server.get("/WEBServer/system/index.htm").status, 200, "the rest is served")


if __name__ == "__main__":
    unittest.main()
