"""Extension drivers and CGI end to end: the built-in driver Gatehand, shell
CGI programs that take part through files and mailboxes alone, and the help
program, through the running server."""
import html
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from nimbra import DRIVER_KEY, NimbraServer, process_gone, serve_shell_cgi, wait_until

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../ZiRar/Help/pages/")
HELP = "/nimbrahelp/help.exe"

# Every page of the help program's table: URL path and query, and the page it shows.
TOPICS = [("/index", "", "index.htm"), ("/welcome", "id=introduce", "welcome-introduce.htm")]
TOPICS += [("/threshold", "id=" + s, "threshold-%s.htm" % s)
           for s in ("browse", "changepath", "create", "scanport", "diary")]
TOPICS += [("/setup", "id=" + s, "setup-%s.htm" % s)
           for s in ("changename", "changeurl", "changeport", "setconnect", "setmaxtime", "diary", "operator", "auth")]
EXPANDING = ("introduce", "write", "use", "setup", "cancel", "reg", "start", "notuse", "dele")
TOPICS += [("/expanding", "id=" + s, "expanding-%s.htm" % s) for s in EXPANDING]
TOPICS += [("/nimbracgi", "id=" + s, "nimbracgi-%s.htm" % s) for s in ("introduce", "write")]
TOPICS += [("/other", "id=" + s, "other-%s.htm" % s) for s in ("protocol", "thank")]
QUESTIONS = [("/question", "id=" + s, "expanding-%s.htm" % s) for s in EXPANDING]


def headings(page_file, levels="1"):
    with open(PAGES + page_file, encoding="utf-8") as f:
        source = f.read()
    return [html.unescape(re.sub(r"<[^>]+>", "", h))
            for h in re.findall(r"<h[%s]>(.*?)</h[%s]>" % (levels, levels), source)]


def url(path, query=""):
    return HELP + path + ("?" + query if query else "")


def info_values(text):
    values = {}
    for line in text.split("\r\n"):
        key, sep, value = line.partition(" = ")
        if sep:
            values.setdefault(key, value)
    return values


class ShellCgiProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        serve_shell_cgi(cls.server)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_the_information_text_carries_the_request(self):
        r = self.server.get("/cgi/report.exe/extra/path?show=info")
        self.assertEqual(r.status, 200)
        text = r.body.decode()
        self.assertTrue(text.startswith("[CGI]\r\nCGIVersion = Nimbra - CGI /1.0\r\n"))
        values = info_values(text)
        self.assertEqual(values["Request Method"], "GET")
        self.assertEqual(values["Query String"], "show=info")
        self.assertEqual(values["Logical Path"], "/extra/path")
        self.assertEqual(values["Executable Path"], "/cgi/report.exe")
        self.assertEqual(values["Remote Address"], "127.0.0.1")
        self.assertEqual(values["Content Length"], "0")
        self.assertEqual(values["Document Root"], self.server.site)
        self.assertEqual(values["Physical Path"], self.server.site + "/cgi/extra/path")

    def test_a_post_body_of_5_bytes_arrives_byte_for_byte(self):
        body = b"\x00a\xff\r\n"
        r = self.server.get("/cgi/report.exe?show=body", method="POST", body=body)
        self.assertEqual((r.status, r.body), (200, body))
        r = self.server.get("/cgi/report.exe?show=info", method="POST", body=body)
        values = info_values(r.body.decode())
        self.assertEqual((values["Request Method"], values["Content Length"]), ("POST", "5"))

    def test_the_output_type_becomes_the_content_type(self):
        cases = [("type=mailbox", "text/x-mailbox"), ("type=file", "text/x-file"),
                 ("type=both", "text/x-mailbox"), ("type=none", "text/html")]
        for query, content_type in cases:
            with self.subTest(query):
                r = self.server.get("/cgi/report.exe?" + query)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.headers["content-type"], content_type)
                self.assertEqual(r.body, b"typed")

    def test_concurrent_exchanges_never_read_each_others_files(self):
        results = {}

        def client(i):
            r = self.server.get("/cgi/report.exe?show=info-%d" % i)
            results[i] = info_values(r.body.decode(errors="replace")).get("Query String") if r.status == 200 else r.status

        threads = [threading.Thread(target=client, args=(i,)) for i in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, {i: "show=info-%d" % i for i in range(20)})

    def test_a_program_that_is_not_there_is_not_found(self):
        self.assertEqual(self.server.get("/cgi/nothing.exe").status, 404)

    def test_answered_exchanges_leave_nothing_in_the_mailbox_folder(self):
        # Gatehand is ended as soon as it signals, so it must give its own
        # mailboxes up before, and its signal must be its last step: a
        # temporary file still to be deleted then would stay for good. The
        # server's boxes go with the request's handler. Twenty exchanges, as
        # a writer ended in that moment is caught only now and then.
        for query in ("show=info", "type=mailbox", "type=file", "show=body") * 5:
            self.assertEqual(self.server.get("/cgi/report.exe?" + query).status, 200)
        mailboxes = self.server.root + "mailbox/"
        self.assertTrue(wait_until(lambda: not os.listdir(mailboxes), timeout=5), os.listdir(mailboxes))


def exchange_processes(server, out):
    """The CGI program and the process that started it, which must end with
    the exchange: Gatehand when it runs as a program; the server itself when
    it carries the driver out in process, which of course stays."""
    with open(out + "/pids") as f:
        program, parent = (int(p) for p in f.read().split())
    return [program] if parent == server.process.pid else [program, parent]


# Through the driver the server carries out itself, and through a copy of
# Gatehand, which it starts as a program.
DRIVER_PATHS = (("in process", False), ("Gatehand as a program", True))


class ProgramThatNeverSignals(unittest.TestCase):
    def test_it_is_cut_at_max_time_and_no_process_of_the_exchange_is_left(self):
        for name, gatehand_copy in DRIVER_PATHS:
            with self.subTest(name), NimbraServer() as server:
                out = serve_shell_cgi(server, gatehand_copy)
                server.set("MaxTime", "2")
                server.start()
                started = time.monotonic()
                r = server.get("/cgi/report.exe?hang")
                elapsed = time.monotonic() - started
                self.assertEqual(r.status_line, "HTTP/1.1 404 File Can't Found")
                self.assertGreaterEqual(elapsed, 1.5)
                self.assertLess(elapsed, 7, "answered at the time limit, before the connection's own deadline")
                processes = exchange_processes(server, out)
                self.assertEqual(len(processes), 2 if gatehand_copy else 1)
                self.assertTrue(wait_until(lambda: all(process_gone(p) for p in processes), timeout=10),
                                "the CGI program (and Gatehand) are ended")


class ClientThatHangsUp(unittest.TestCase):
    def test_hanging_up_while_the_program_runs_ends_the_exchange_at_once(self):
        for name, gatehand_copy in DRIVER_PATHS:
            with self.subTest(name), NimbraServer() as server:
                out = serve_shell_cgi(server, gatehand_copy)
                server.set("MaxTime", "60")
                server.set("UseDiary", "1")
                server.start()
                client = server.connect()
                client.sendall(("GET %s HTTP/1.1\r\n\r\n" % "/cgi/report.exe?hang").encode())
                self.assertTrue(wait_until(lambda: os.path.exists(out + "/pids")))
                processes = exchange_processes(server, out)
                client.close()
                self.assertTrue(wait_until(lambda: all(process_gone(p) for p in processes), timeout=10),
                                "the CGI program (and Gatehand) end long before the time limit")
                self.assertTrue(wait_until(lambda: len(server.diary_lines()) == 1))


class TheGuidesExample(unittest.TestCase):
    """The complete shell program of docs/cgi.md, run as it is written there."""

    def test_it_answers_a_get_and_a_post(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../docs/cgi.md"), encoding="utf-8") as f:
            guide = f.read()
        example = re.search(r"## A complete example in shell.*?```sh\n(.*?)```", guide, re.S).group(1)
        with NimbraServer() as server:
            serve_shell_cgi(server)
            os.chmod(server.write("cgi/hello.exe", example), 0o755)
            server.start()
            r = server.get("/cgi/hello.exe/greeting?name=nimbra")
            self.assertEqual(r.status, 200)
            self.assertEqual(r.headers["content-type"], "text/html; charset=UTF-8")
            page = r.body.decode()
            self.assertIn("<h1>Hello, 127.0.0.1</h1>", page)
            self.assertIn("You asked for /greeting with the query <code>name=nimbra</code>.", page)
            r = server.get("/cgi/hello.exe", method="POST", body=b"a=1&b=<2>")
            self.assertIn("<p>You sent 9 bytes:</p>\n<pre>a=1&amp;b=&lt;2&gt;</pre>", r.body.decode())


class BlankInAppPath(unittest.TestCase):
    def test_the_exchange_works_when_the_program_folder_holds_a_blank(self):
        with NimbraServer(home_name="my nimbra") as server:
            server.start()
            command = server.reg("query", DRIVER_KEY + r"\.EXE", "/v", "Command").stdout
            self.assertIn("my nimbra/DurevivozAVE/CGI/Gatehand.exe", command)
            r = server.get(url("/index"))
            self.assertEqual(r.status, 200)
            self.assertIn("<h1>%s</h1>" % headings("index.htm")[0], r.body.decode())


class HelpPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NimbraServer()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_the_start_page_and_its_pictures(self):
        r = self.server.get(url("/index"))
        self.assertEqual(r.status, 200)
        self.assertEqual(r.headers["content-type"], "text/html")
        page = r.body.decode()
        self.assertIn("<h1>欢迎使用 Nimbra Services 帮助</h1>", page)
        self.assertIn('charset=UTF-8"', page)
        self.assertEqual(self.server.get(url("/INDEX")).body, r.body)
        for picture, content_type in (("services.jpg", "image/jpeg"), ("LOGO.gif", "image/gif")):
            with self.subTest(picture):
                self.assertIn('src="../%s"' % picture, page)
                p = self.server.get("/nimbrahelp/" + picture)
                self.assertEqual((p.status, p.headers["content-type"]), (200, content_type))

    def test_every_page_of_the_table_is_reachable_and_its_own(self):
        bodies = {}
        for path, query, page in TOPICS + QUESTIONS:
            with self.subTest(url(path, query)):
                r = self.server.get(url(path, query))
                self.assertEqual(r.status, 200)
                self.assertIn("<h1>%s</h1>" % headings(page)[0], r.body.decode())
                bodies.setdefault(page, set()).add(r.body)
        self.assertEqual(len(bodies), len(TOPICS))
        self.assertTrue(all(len(b) == 1 for b in bodies.values()), "/question answers as /expanding does")
        self.assertEqual(len({b for s in bodies.values() for b in s}), len(TOPICS), "every topic differs")

    def test_an_unknown_path_answers_the_templates_alone(self):
        r = self.server.get(url("/nowhere"))
        self.assertEqual(r.status, 200)
        folder = self.server.home + "WEBServer/system/nimbrahelp/"
        with open(folder + "head.nmh", "rb") as h, open(folder + "end.nmh", "rb") as e:
            expected = h.read().replace(b"{charset}", b"UTF-8") + e.read() + b"\r\n"
        self.assertEqual(r.body, expected)

    def test_50_concurrent_help_requests_all_answer_their_own_page(self):
        results = {}

        def client(i):
            path, query, page = TOPICS[i % len(TOPICS)]
            r = self.server.get(url(path, query))
            found = re.findall(r"<h1>(.*?)</h1>", r.body.decode(errors="replace"))
            results[i] = (r.status, found == headings(page))

        threads = [threading.Thread(target=client, args=(i,)) for i in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, {i: (200, True) for i in range(50)})


class HelpInGb18030(unittest.TestCase):
    def test_pages_are_written_in_the_code_page_they_declare(self):
        with NimbraServer() as server:
            server.env["NIMBRA_CODEPAGE"] = "GB18030"
            server.start()
            r = server.get(url("/setup", "id=auth"))
            self.assertEqual(r.status, 200)
            page = r.body.decode("gb18030")
            self.assertIn('charset=GB18030"', page)
            self.assertIn("<h1>限制客户端访问</h1>", page)
            self.assertNotEqual(r.body, page.encode("utf-8"))


CHECK_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>check</title></head><body><pre id="result">pending</pre>
<script>
const pages = %s;
const results = [];
function next(i) {
  if (i == pages.length) {
    document.getElementById("result").textContent = JSON.stringify(results);
    return;
  }
  const frame = document.createElement("iframe");
  frame.onload = () => {
    const d = frame.contentDocument;
    results.push({
      page: pages[i],
      charset: d.characterSet,
      headings: Array.from(d.querySelectorAll("h1, h2")).map(h => h.textContent),
      images: Array.from(d.images).map(im => [im.getAttribute("src"), im.complete, im.naturalWidth, im.naturalHeight])
    });
    frame.remove();
    next(i + 1);
  };
  frame.src = pages[i];
  document.body.appendChild(frame);
}
next(0);
</script></body></html>
"""

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def chromium(arguments, timeout=120):
    profile = tempfile.mkdtemp(prefix="nimbra-chromium-")
    try:
        return subprocess.run(["chromium", *CHROMIUM_FLAGS, "--user-data-dir=" + profile, *arguments],
                              capture_output=True, text=True, timeout=timeout)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


@unittest.skipIf(shutil.which("chromium") is None, "Debian's chromium is not installed (tools/install-deps.sh test)")
class HelpInChromium(unittest.TestCase):
    def test_headings_read_back_exactly_and_both_pictures_load(self):
        pages = [("/index", "", "index.htm"), ("/setup", "id=auth", "setup-auth.htm"),
                 ("/nimbracgi", "id=write", "nimbracgi-write.htm")]
        for code_page in ("UTF-8", "GB18030"):
            with self.subTest(code_page), NimbraServer() as server:
                server.env["NIMBRA_CODEPAGE"] = code_page
                server.write("check.htm", CHECK_PAGE % json.dumps([url(p, q) for p, q, _ in pages]),
                             folder=server.home + "WEBServer/system")
                server.start()
                result = chromium(["--virtual-time-budget=30000", "--dump-dom",
                                   "http://127.0.0.1:%d/check.htm" % server.port])
                found = re.search(r'<pre id="result">(.*?)</pre>', result.stdout, re.S)
                self.assertIsNotNone(found, result.stderr[-2000:])
                seen = json.loads(html.unescape(found.group(1)))
                self.assertEqual([s["page"] for s in seen], [url(p, q) for p, q, _ in pages])
                for (path, query, page), s in zip(pages, seen):
                    self.assertEqual(s["charset"].upper(), code_page)
                    self.assertEqual(s["headings"], headings(page, "12"), "no mojibake")
                images = {src: (complete, width, height) for src, complete, width, height in seen[0]["images"]}
                self.assertEqual(images, {"../services.jpg": (True, 401, 72), "../LOGO.gif": (True, 32, 32)})


if __name__ == "__main__":
    unittest.main()
