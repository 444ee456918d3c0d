"""Every program and command of docs/cgi.md, taken from the guide and run as
it is printed there, against the running server. (The shell Nimbra-CGI
program's test is in test_cgi.py.)"""
import os
import re
import subprocess
import tempfile
import unittest

from nimbra import NimbraServer, SETTINGS_KEY, register_driver, serve_shell_cgi

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../docs/cgi.md")


def block(heading, language):
    """The first code block of a language after a heading of the guide."""
    with open(GUIDE, encoding="utf-8") as f:
        guide = f.read()
    found = re.search(r"\n#+ %s\n.*?```%s\n(.*?)```" % (re.escape(heading), language), guide, re.S)
    if not found:
        raise AssertionError("no %s block after the heading %r in the guide" % (language, heading))
    return found.group(1)


def install(server, relative, text):
    path = server.write(relative, text)
    os.chmod(path, 0o755)
    return path


def serve_scripts(server):
    """The standard CGI driver for .cgi scripts in the site's cgi-bin/."""
    server.use_site()
    register_driver(server, "CGI", server.home + "DurevivozAVE/CGI/ScriptCgi", [server.site + "/cgi-bin/"])


class PythonNimbraCgiProgram(unittest.TestCase):
    def test_it_answers_a_get_and_a_post_in_either_code_page(self):
        for code_page, charset in (("UTF-8", "utf-8"), ("GB18030", "gb18030")):
            with self.subTest(code_page), NimbraServer() as server:
                serve_shell_cgi(server)
                install(server, "cgi/hello.exe", block("A complete example in Python", "python"))
                server.env["NIMBRA_CODEPAGE"] = code_page
                server.start()
                r = server.get("/cgi/hello.exe/%E4%BD%A0%E5%A5%BD?name=%E4%BD%A0")
                self.assertEqual(r.status, 200, server.diagnostics())
                self.assertEqual(r.headers["content-type"], "text/html; charset=" + charset)
                page = r.body.decode(charset)
                self.assertIn('<meta charset="%s">' % charset, page)
                self.assertIn("<h1>Hello, 127.0.0.1</h1>", page)
                self.assertIn("You asked for /你好 with the query <code>name=%E4%BD%A0</code>.", page,
                              "the logical path arrives decoded, the query as sent")
                r = server.get("/cgi/hello.exe", method="POST", body=b"b=%3C2%3E&a=1&a=%E4%BD%A0")
                self.assertIn("<li>a = 1</li>\n<li>a = 你</li>\n<li>b = &lt;2&gt;</li>", r.body.decode(charset))
                self.assertEqual(server.diagnostics(), [])


class StandardCgiScripts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        serve_scripts(cls.server)
        install(cls.server, "cgi-bin/guestbook.cgi", block("A standard CGI script in Python", "python"))
        install(cls.server, "cgi-bin/hello.cgi", block("A standard CGI script in shell", "sh"))
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_the_python_script_redirects_after_a_post_and_remembers_the_name_in_a_cookie(self):
        r = self.server.get("/cgi-bin/guestbook.cgi")
        self.assertEqual(r.status, 200)
        self.assertIn("<h1>Hello, stranger</h1>", r.body.decode())
        r = self.server.get("/cgi-bin/guestbook.cgi", method="POST", body=b"name=Ada+%3Cb%3E",
                            headers=["Content-Type: application/x-www-form-urlencoded"])
        self.assertEqual(r.status_line, "HTTP/1.1 303 See Other")
        self.assertEqual(r.headers["location"], "/cgi-bin/guestbook.cgi")
        self.assertEqual(r.headers["set-cookie"], 'name="Ada <b>"; Path=/')
        r = self.server.get("/cgi-bin/guestbook.cgi", headers=['Cookie: name="Ada <b>"'])
        self.assertIn("<h1>Hello, Ada &lt;b&gt;</h1>", r.body.decode())

    def test_the_shell_script_answers_a_get_and_a_post(self):
        r = self.server.get("/cgi-bin/hello.cgi/greeting?name=nimbra")
        self.assertEqual((r.status, r.headers["content-type"]), (200, "text/plain; charset=UTF-8"))
        self.assertEqual(r.body, b"Hello from /cgi-bin/hello.cgi\nYou asked for /greeting with the query name=nimbra\n")
        r = self.server.get("/cgi-bin/hello.cgi", method="POST", body=b"a=1&b=2")
        self.assertEqual(r.body, b"Hello from /cgi-bin/hello.cgi\nYou asked for / with the query \n"
                                 b"You sent 7 bytes:\na=1&b=2\n")


class QuickStartCommands(unittest.TestCase):
    """The guide's commands, run from a folder whose build/app is the server's program folder."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def run_printed(self, server, command):
        folder = self.folder.name
        if not os.path.exists(folder + "/build/app"):
            os.makedirs(folder + "/build")
            os.symlink(server.home.rstrip("/"), folder + "/build/app")
        return subprocess.run(command, shell=True, cwd=folder, env=dict(server.env, PWD=folder),
                              capture_output=True, text=True)

    def test_the_root_the_state_and_the_registration_of_the_standard_driver(self):
        with NimbraServer() as server:
            with open(GUIDE, encoding="utf-8") as f:
                guide = f.read()
            commands = re.findall(r"```sh\n *(build/app/\S+ .*?)\n *```", guide)
            root, state, extrol = commands[0], commands[1], commands[2]
            self.assertIn("RootPath", root)
            self.assertIn("/v State", state)
            self.assertIn("Extrol", extrol)
            server.start()  # the first run: the default root, the built-in driver

            result = self.run_printed(server, root)
            self.assertEqual(result.returncode, 0, result.stderr)
            site = server.home + "WEBServer/system"
            self.assertIn("RootPath    REG_SZ    " + site, result.stdout)
            result = self.run_printed(server, state)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("State    REG_SZ    1", result.stdout)

            # Registered while the server runs, it serves the next request.
            result = self.run_printed(server, extrol)
            self.assertEqual(result.returncode, 0, result.stderr)
            server.write("DurevivozAVE/Run/CGI.run", '"%s/cgi-bin/"\r\n' % site, folder=server.home)
            install(server, site + "/cgi-bin/hello.cgi", block("A standard CGI script in shell", "sh"))
            r = server.get("/cgi-bin/hello.cgi")
            self.assertEqual(r.status, 200, server.diagnostics())
            self.assertTrue(r.body.startswith(b"Hello from /cgi-bin/hello.cgi\n"))


if __name__ == "__main__":
    unittest.main()
