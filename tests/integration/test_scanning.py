"""Content scanning through the running server (DataScan 1)."""
import os
import unittest

from nimbra import NimbraServer, serve_shell_cgi, wait_until

SIGNATURE = b"EVIL-SIGNATURE-0123456789-ABCDEFGHIJ"  # 36 bytes
TEXT_SIGNATURE = b"Bad Script Marker Twenty"


def signature_file(*signatures):
    lines = ["[Virus]", "VirusCount=%d" % len(signatures)]
    for i, code in enumerate(signatures, 1):
        lines += ["[Vir%d]" % i, "VirusName=test%d" % i, "VirusCodeLength=%d" % len(code),
                  "VirusCode=" + " ".join("%02X" % b for b in code)]
    return "\r\n".join(lines) + "\r\n"


class ScannedResponses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        cls.server.use_site()
        cls.server.set("DataScan", "1")
        cls.server.write_app_file("Pestwatch/Pestwatch.ini", signature_file(SIGNATURE, TEXT_SIGNATURE))
        cls.files = {}
        small = b"head " + SIGNATURE + b" middle " + SIGNATURE + b" tail"
        # Streamed in chunks: one occurrence straddles the first chunk's end.
        large = bytearray(os.urandom(600 * 1024).replace(SIGNATURE[:1], b"x"))
        for at in (1000, 256 * 1024 - 10, 590 * 1024):
            large[at:at + len(SIGNATURE)] = SIGNATURE
        markup = b"<HTML><body>" + TEXT_SIGNATURE.lower() + b"</body></html>"
        for name, data in (("small.bin", small), ("large.bin", bytes(large)), ("page.htm", markup),
                           ("plain.txt", TEXT_SIGNATURE.lower())):
            cls.files[name] = data
            cls.server.write(name, data)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def expect_zeroed(self, name, signature):
        data = self.files[name]
        r = self.server.get("/" + name)
        self.assertEqual(r.status, 200)
        self.assertEqual(len(r.body), len(data))
        expected = data.replace(signature, b"\0" * len(signature))
        if signature == TEXT_SIGNATURE:
            expected = data.replace(signature.lower(), b"\0" * len(signature))
        self.assertEqual(r.body, expected)
        with open(os.path.join(self.server.site, name), "rb") as f:
            self.assertEqual(f.read(), data, "the file on disk must stay as it was")

    def test_every_occurrence_in_a_small_body_is_zeroed(self):
        self.expect_zeroed("small.bin", SIGNATURE)

    def test_a_streamed_body_is_zeroed_across_chunk_boundaries(self):
        self.expect_zeroed("large.bin", SIGNATURE)

    def test_text_in_another_case_is_found_in_markup_only(self):
        self.expect_zeroed("page.htm", TEXT_SIGNATURE)
        r = self.server.get("/plain.txt")
        self.assertEqual(r.body, self.files["plain.txt"])

    def test_an_upload_is_scanned_and_its_raw_request_file_goes_with_the_request(self):
        # What the scan leaves in the file is what a driver reads:
        # test_a_post_body_reaches_the_cgi_program_zeroed.
        body = b"name=" + SIGNATURE + b"&end=1"
        r = self.server.get("/small.bin", method="POST", body=body)
        self.assertEqual(r.status, 200)
        left = lambda: [n for n in os.listdir(self.server.tmp_path) if n.endswith(".tmp")]
        self.assertTrue(wait_until(lambda: not left()), left())


# Answers with the body it was handed, in hex, so the answer itself cannot
# hold a signature for the response scan to zero.
HEX_PROGRAM = r"""#!/bin/sh
export LC_ALL=C
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
od -An -v -tx1 < "$(value "Content File")" | tr -d ' \n' > "$(value "Output File")"
: > "$marker"
"""


class ScannedUploadToACgiProgram(unittest.TestCase):
    def test_a_post_body_reaches_the_cgi_program_zeroed(self):
        with NimbraServer() as server:
            serve_shell_cgi(server)
            os.chmod(server.write("cgi/hex.exe", HEX_PROGRAM), 0o755)
            server.set("DataScan", "1")
            server.write_app_file("Pestwatch/Pestwatch.ini", signature_file(SIGNATURE))
            server.start()
            body = b"upload " + SIGNATURE + b" end"
            r = server.get("/cgi/hex.exe", method="POST", body=body)
            self.assertEqual(r.status, 200)
            self.assertEqual(r.body.decode(), body.replace(SIGNATURE, b"\0" * len(SIGNATURE)).hex())


class WithoutScanning(unittest.TestCase):
    def test_data_scan_0_sends_the_bytes_as_they_are(self):
        with NimbraServer() as server:
            server.use_site()
            server.write_app_file("Pestwatch/Pestwatch.ini", signature_file(SIGNATURE))
            server.write("small.bin", SIGNATURE)
            server.start()
            self.assertEqual(server.get("/small.bin").body, SIGNATURE)


if __name__ == "__main__":
    unittest.main()
