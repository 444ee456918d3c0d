"""What an administrator meets in the first hour: the help with a moved site
root, the character set of text files, a display that cannot be opened, and
a privileged port refused for want of the capability."""
import ctypes
import os
import subprocess
import time
import unittest

from nimbra import NimbraServer

CHINESE = "中文文本：你好，世界。\n"
PR_CAPBSET_DROP = 24
CAP_NET_BIND_SERVICE = 10


def without_bind_capability():
    """Runs in the child before exec: root keeps no right to bind ports below 1024."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_CAPBSET_DROP, CAP_NET_BIND_SERVICE, 0, 0, 0)


class HelpWithAMovedRoot(unittest.TestCase):
    def test_the_help_pages_and_pictures_come_from_the_program_whatever_the_root(self):
        with NimbraServer() as server:
            server.use_site()  # a root of its own, without any help files
            server.write("index.htm", "<p>own site</p>")
            server.start()
            page = server.get("/nimbrahelp/help.exe/index")
            self.assertEqual(page.status, 200)
            self.assertIn(b"../LOGO.gif", page.body)
            for picture in ("LOGO.gif", "services.jpg"):
                with open(server.home + "WEBServer/system/nimbrahelp/" + picture, "rb") as f:
                    self.assertEqual(server.get("/nimbrahelp/" + picture).body, f.read())
            # The site itself is still the moved root's.
            self.assertEqual(server.get("/").body, b"<p>own site</p>")
            self.assertFalse([l for l in server.diagnostics() if "refused" in l], server.diagnostics())


class TextCharset(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        cls.server.env["NIMBRA_CODEPAGE"] = "GB18030"
        cls.server.use_site()
        cls.server.write("utf8.txt", CHINESE.encode("utf-8"))
        cls.server.write("gbk.txt", CHINESE.encode("gb18030"))
        cls.server.write("page.htm", "<p>%s</p>" % CHINESE)
        # Past the small files kept in memory, with a character cut by the
        # first kilobyte's end.
        cls.server.write("large.txt", b"a" * 1023 + CHINESE.encode("utf-8") * 2000)
        cls.server.write("picture.gif", b"GIF89a\x01\x00\x01\x00\xff")
        # Small files are kept in memory once they have not changed for two seconds.
        cls.settled_at = time.time() + 2.5
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_text_answers_name_the_character_set_of_the_files_start(self):
        cases = [
            ("a UTF-8 text file", "/utf8.txt", "GET", "text/plain; charset=utf-8"),
            ("a text file in the code page", "/gbk.txt", "GET", "text/plain; charset=GB18030"),
            ("a page", "/page.htm", "GET", "text/html; charset=utf-8"),
            ("a large file cut inside a character", "/large.txt", "GET", "text/plain; charset=utf-8"),
            ("the head alone", "/gbk.txt", "HEAD", "text/plain; charset=GB18030"),
            ("a picture keeps its type", "/picture.gif", "GET", "image/gif"),
        ]
        # Read from the file, read again once settled (and kept), then answered from memory.
        for turn in ("read", "settled", "kept"):
            if turn == "settled":
                time.sleep(max(0.0, self.settled_at - time.time()))
            for name, path, method, expected in cases:
                with self.subTest(name, turn=turn):
                    r = self.server.get(path, method=method)
                    self.assertEqual(r.status, 200)
                    self.assertEqual(r.headers["content-type"], expected)

    def test_the_rest_of_the_head_is_as_it_was(self):
        r = self.server.get("/utf8.txt")
        names = [line.split(":", 1)[0] for line in r.head_lines[1:] if line]
        self.assertEqual(names, ["Server", "Connection", "Date", "Content-Type", "Accept-Ranges", "Last-Modified",
                                 "ETag", "Content-Length"])
        self.assertEqual(r.body, CHINESE.encode("utf-8"))


class MissingDisplay(unittest.TestCase):
    def missing_display(self, server):
        number = 90
        while os.path.exists("/tmp/.X11-unix/X%d" % number):
            number += 1
        server.env["DISPLAY"] = ":%d" % number
        server.env.pop("QT_QPA_PLATFORM", None)

    def test_hide_serves_without_a_console_and_says_why_in_one_line(self):
        with NimbraServer() as server:
            self.missing_display(server)
            server.start()
            self.assertEqual(server.get("/").status, 200)
            lines = server.wait_for_diagnostics(lambda lines: any("display" in l for l in lines))
            said = [l for l in lines if "display" in l]
            self.assertEqual(len(said), 1, lines)
            self.assertIn("served without a console", said[0])
            with open("/proc/%d/maps" % server.process.pid) as f:
                self.assertNotIn("libQt6", f.read())

    def test_the_console_exits_1_with_a_clear_message(self):
        with NimbraServer() as server:
            self.missing_display(server)
            process = subprocess.run([server.home + "nimbra"], env=server.env, capture_output=True, text=True,
                                     timeout=30)
            self.assertEqual(process.returncode, 1, process.stderr)
            self.assertIn("cannot open the display", process.stderr)
            self.assertIn("nimbra Hide", process.stderr)


class PrivilegedPort(unittest.TestCase):
    def test_the_refusal_names_the_command_for_both_programs(self):
        with NimbraServer() as server:
            server.set("Port", "1")
            process = subprocess.Popen([server.home + "nimbra", "Hide"], env=server.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, preexec_fn=without_bind_capability)
            out, err = process.communicate(timeout=30)
            self.assertEqual(process.returncode, 1, out + err)
            folder = os.path.dirname(os.path.realpath(server.home + "nimbra")) + "/"
            self.assertIn("setcap cap_net_bind_service=+ep %snimbra cap_net_bind_service=+ep %snimbra-console"
                          % (folder, folder), err)


if __name__ == "__main__":
    unittest.main()
