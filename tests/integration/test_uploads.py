"""Uploads into the folders of "Sharing/Upload.run" against the real `nimbra Hide`:
multipart POSTs and PUTs, the names they may give, never overwriting, the account
and the page they must come from, the size limit, a client that leaves and a full
disk. After each case the folder holds exactly what the case says, and no
temporary file."""
import base64
import html
import json
import os
import re
import shutil
import socket
import threading
import unittest
import urllib.parse
import uuid

from nimbra import NimbraServer, Response, can_mount_a_private_tmpfs, read_to_end, wait_until

ACCOUNT = "Authorization: Basic " + base64.b64encode(b"Corvanta:Vessimard").decode()
WRONG = "Authorization: Basic " + base64.b64encode(b"Corvanta:wrong").decode()


def upload_list(server, folders):
    server.write("Sharing/Upload.run", "".join('"%s"\r\n' % f for f in folders), folder=server.home)


def contents(folder):
    """Every file and folder below folder (hidden ones too): relative path -> bytes, or None for a folder."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(top, name), folder) + "/"] = None
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return found


def multipart(parts, boundary=None):
    """parts: (field, filename or None, bytes); a filename given as bytes goes as it is."""
    boundary = boundary or "----nimbra" + uuid.uuid4().hex
    body = b""
    for field, filename, data in parts:
        body += b"--" + boundary.encode() + b"\r\n"
        disposition = b'Content-Disposition: form-data; name="' + field.encode() + b'"'
        if filename is not None:
            name = filename if isinstance(filename, bytes) else filename.encode()
            disposition += b'; filename="' + name + b'"'
        body += disposition + b"\r\n"
        if filename is not None:
            body += b"Content-Type: application/octet-stream\r\n"
        body += b"\r\n" + data + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    return body, "multipart/form-data; boundary=" + boundary


def request(server, method, path, body=b"", headers=(), content_type=None):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % server.port, *headers]
    if content_type:
        lines.append("Content-Type: " + content_type)
    lines.append("Content-Length: %d" % len(body))
    return server.exchange(("\r\n".join(lines) + "\r\n\r\n").encode() + body)


def post_files(server, folder_url, parts, headers=(ACCOUNT,)):
    body, content_type = multipart(parts)
    return request(server, "POST", folder_url, body, [*headers, "Accept: application/json"], content_type)


def quoted(path):
    return urllib.parse.quote(path, safe="/")


class UploadServer:
    """A server with the upload folder "up" (and the folder "plain", not listed)."""

    def __init__(self, **settings):
        self.server = NimbraServer()
        self.server.use_site()
        self.server.set("UseDiary", "1")
        for name, value in settings.items():
            self.server.set(name, value)
        self.up = os.path.join(self.server.site, "up")
        os.makedirs(self.up)
        os.makedirs(os.path.join(self.server.site, "plain"))
        upload_list(self.server, [self.up + "/"])
        self.server.start()

    def case_folder(self, name, files=None):
        """A fresh folder below "up" for one case, with files given as name -> bytes."""
        folder = os.path.join(self.up, name)
        os.makedirs(folder)
        for relative, data in (files or {}).items():
            self.server.write(os.path.join(folder, relative), data)
        return folder, "/up/" + quoted(name) + "/"


class Uploads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = UploadServer(UploadLimit="1")
        cls.server = cls.site.server

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_multipart_uploads_store_exactly_what_each_case_says(self):
        twenty = [("file", "file %02d.bin" % i, os.urandom(100 + i)) for i in range(20)]
        cases = [
            # name, files there before, parts, status, what the folder holds after
            ("empty file", {}, [("file", "empty.txt", b"")], 200, {"empty.txt": b""}),
            ("Chinese name", {}, [("file", "春节 合影.jpg", b"\xff\xd8photo")], 200, {"春节 合影.jpg": b"\xff\xd8photo"}),
            ("a name that exists", {"a.txt": b"old"}, [("file", "a.txt", b"new")], 200,
             {"a.txt": b"old", "a (1).txt": b"new"}),
            ("two that exist", {"a.txt": b"old", "a (1).txt": b"older"}, [("file", "a.txt", b"new")], 200,
             {"a.txt": b"old", "a (1).txt": b"older", "a (2).txt": b"new"}),
            ("20 files at once", {}, twenty, 200, {p[1]: p[2] for p in twenty}),
            ("a folder with sub-folders", {},
             [("path", None, "相册/2024/a.jpg".encode()), ("file", "a.jpg", b"A"),
              ("path", None, b"\xe7\x9b\xb8\xe5\x86\x8c/b.txt"), ("file", "b.txt", b"B"),
              ("file", "docs/deep/c.txt", b"C")], 200,
             {"相册/": None, "相册/2024/": None, "相册/2024/a.jpg": b"A", "相册/b.txt": b"B",
              "docs/": None, "docs/deep/": None, "docs/deep/c.txt": b"C"}),
            ("a new folder", {}, [("mkdir", None, "新文件夹".encode())], 200, {"新文件夹/": None}),
            ("a new folder that exists", {"x/keep.txt": b"k"}, [("mkdir", None, b"x")], 409,
             {"x/": None, "x/keep.txt": b"k"}),
            ("the parent's name", {}, [("file", "../escape.txt", b"x")], 400, {}),
            ("dot dot", {}, [("file", "..", b"x")], 400, {}),
            ("a dot", {}, [("file", ".", b"x")], 400, {}),
            ("an empty name", {}, [("file", "", b"x")], 400, {}),
            ("an absolute path", {}, [("file", "/etc/cron.d/x", b"x")], 400, {}),
            ("a backslash", {}, [("file", "..\\escape.txt", b"x")], 400, {}),
            ("a control character", {}, [("file", "a\x01b.txt", b"x")], 400, {}),
            ("not UTF-8 after all (GB18030 is read)", {}, [("file", "中文.txt".encode("gb18030"), b"g")], 200,
             {"中文.txt": b"g"}),
            ("a bad name after good files refuses them all", {}, [("file", "good.txt", b"g"), ("file", "a/../b", b"x")],
             400, {}),
            ("over the limit", {}, [("file", "big.bin", b"x" * (1024 * 1024 + 1))], 413, {}),
            ("at the limit", {}, [("file", "big.bin", b"x" * (1024 * 1024))], 200, {"big.bin": b"x" * (1024 * 1024)}),
        ]
        for index, (name, before, parts, status, after) in enumerate(cases):
            with self.subTest(name):
                folder, url = self.site.case_folder("multipart %d" % index, before)
                r = post_files(self.server, url, parts)
                self.assertEqual(r.status, status, r.body.decode(errors="replace"))
                self.assertEqual(r.headers["content-type"], "application/json")
                answer = json.loads(r.body)
                if status == 200:
                    self.assertTrue(all("stored" in f and "error" not in f for f in answer["files"]), answer)
                else:
                    self.assertTrue(answer.get("error") or any("error" in f for f in answer.get("files", [])))
                self.assertEqual(contents(folder), after)

    def test_the_answer_names_the_file_as_stored_and_says_when_the_name_was_taken(self):
        folder, url = self.site.case_folder("answer", {"photo.jpg": b"old"})
        r = post_files(self.server, url, [("file", "photo.jpg", b"new"), ("file", "note.txt", b"n")])
        self.assertEqual(r.status, 200)
        files = json.loads(r.body)["files"]
        self.assertEqual([(f["name"], f["stored"]) for f in files],
                         [("photo.jpg", "photo (1).jpg"), ("note.txt", "note.txt")])
        self.assertIn("已有同名文件", files[0]["text"])
        # Without asking for JSON: a page that a plain form lands on.
        body, content_type = multipart([("file", "form.txt", b"f")])
        page = request(self.server, "POST", url, body, [ACCOUNT], content_type)
        self.assertEqual(page.status, 200)
        self.assertIn("“form.txt”已保存".encode(), page.body)
        self.assertEqual(contents(folder), {"photo.jpg": b"old", "photo (1).jpg": b"new", "note.txt": b"n",
                                            "form.txt": b"f"})

    def test_put_uploads_store_exactly_what_each_case_says(self):
        cases = [
            # name, before, path below the case folder (as sent), body, status, after
            ("empty file", {}, "empty.txt", b"", 201, {"empty.txt": b""}),
            ("Chinese name", {}, quoted("报告（最终版）.docx"), b"doc", 201, {"报告（最终版）.docx": b"doc"}),
            ("a name that exists", {"a.txt": b"old"}, "a.txt", b"new", 201, {"a.txt": b"old", "a (1).txt": b"new"}),
            ("into a sub-folder", {"sub/x": b"x"}, "sub/b.txt", b"b", 201, {"sub/": None, "sub/x": b"x", "sub/b.txt": b"b"}),
            ("a missing sub-folder", {}, "missing/b.txt", b"b", 409, {}),
            ("a backslash", {}, "a%5Cb.txt", b"x", 400, {}),
            # Dot segments are resolved as for any address: this one leaves "up", which takes nothing there.
            ("out of the folder, encoded", {}, "%2E%2E/%2E%2E/escape.txt", b"x", 405, {}),
            ("over the limit", {}, "big.bin", b"x" * (1024 * 1024 + 1), 413, {}),
        ]
        for index, (name, before, path, body, status, after) in enumerate(cases):
            with self.subTest(name):
                folder, url = self.site.case_folder("put %d" % index, before)
                r = request(self.server, "PUT", url + path, body, [ACCOUNT])
                self.assertEqual(r.status, status, r.body.decode(errors="replace"))
                if status == 201:
                    stored = [p for p in after if p not in before][-1]
                    self.assertEqual(urllib.parse.unquote(r.headers["location"]), "/up/put %d/%s" % (index, stored))
                self.assertEqual(contents(folder), after)
        self.assertFalse(os.path.exists(os.path.join(self.server.site, "escape.txt")))

    def test_a_chunked_put_over_the_limit_is_refused_as_its_body_passes_it(self):
        folder, url = self.site.case_folder("chunked")
        with self.server.connect() as c:
            c.sendall(("PUT %sbig.bin HTTP/1.1\r\nHost: x\r\n%s\r\nTransfer-Encoding: chunked\r\n\r\n" %
                       (url, ACCOUNT)).encode())
            try:
                for _ in range(40):
                    c.sendall(b"8000\r\n" + b"y" * 0x8000 + b"\r\n")
            except OSError:
                pass  # refused meanwhile
            self.assertEqual(Response(read_to_end(c)).status, 413)
        self.assertEqual(contents(folder), {})

    def test_who_may_upload_and_from_where(self):
        origin = "http://127.0.0.1:%d" % self.server.port
        cases = [
            # name, headers, status
            ("no credentials", [], 401),
            ("wrong credentials", [WRONG], 401),
            ("a page of another site", [ACCOUNT, "Origin: http://evil.example"], 403),
            ("another port is another site", [ACCOUNT, "Origin: http://127.0.0.1:1"], 403),
            ("an opaque origin", [ACCOUNT, "Origin: null"], 403),
            ("a Referer of another site", [ACCOUNT, "Referer: http://evil.example/page.html"], 403),
            ("a page of this site", [ACCOUNT, "Origin: " + origin], 200),
            ("a Referer of this site", [ACCOUNT, "Referer: %s/up/" % origin], 200),
        ]
        for index, (name, headers, status) in enumerate(cases):
            with self.subTest(name):
                folder, url = self.site.case_folder("who %d" % index)
                r = post_files(self.server, url, [("file", "f.txt", b"data")], headers)
                self.assertEqual(r.status, status)
                if status == 401:
                    self.assertIn("www-authenticate", r.headers)
                self.assertEqual(contents(folder), {"f.txt": b"data"} if status == 200 else {})
                r = request(self.server, "PUT", url + "p.txt", b"data", headers)
                self.assertEqual(r.status, 201 if status == 200 else status)

    def test_folders_not_in_the_list_take_nothing_and_answer_as_before(self):
        body, content_type = multipart([("file", "f.txt", b"x")])
        for path in ("/plain/", "/", "/upload-elsewhere/"):
            with self.subTest(path):
                r = request(self.server, "PUT", path + "f.txt", b"x", [ACCOUNT])
                self.assertEqual(r.status, 405)
                r = request(self.server, "POST", path, body, [ACCOUNT], content_type)
                self.assertNotIn(r.status, (200, 201))
        self.assertEqual(contents(os.path.join(self.server.site, "plain")), {})
        # Other methods on an upload folder are answered as before.
        self.server.write("up/readme.txt", b"hello")
        self.assertEqual(self.server.get("/up/readme.txt").body, b"hello")
        self.assertEqual(request(self.server, "DELETE", "/up/readme.txt", b"", [ACCOUNT]).status, 405)

    def test_a_client_cut_half_way_leaves_nothing(self):
        for method in ("PUT", "POST"):
            with self.subTest(method):
                folder, url = self.site.case_folder("cut " + method)
                body, content_type = multipart([("file", "half.bin", os.urandom(512 * 1024))])
                target = url + "half.bin" if method == "PUT" else url
                head = ("%s %s HTTP/1.1\r\nHost: x\r\n%s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" %
                        (method, target, ACCOUNT, content_type, len(body))).encode()
                c = self.server.connect()
                c.sendall(head + body[:len(body) // 2])
                # The server holds the half (an unnamed file) before the client goes.
                self.assertTrue(wait_until(lambda: self.open_upload_files() > 0))
                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                c.close()
                self.assertTrue(wait_until(lambda: self.open_upload_files() == 0), "the half file was let go")
                self.assertEqual(contents(folder), {})

    def open_upload_files(self):
        """Files the server holds open in the upload folder (an unnamed file shows as "(deleted)")."""
        count = 0
        fds = "/proc/%d/fd" % self.server.process.pid
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            if target.startswith(self.site.up + "/") and not os.path.isdir(target.replace(" (deleted)", "")):
                count += 1
        return count

    def test_each_stored_file_leaves_a_diary_line(self):
        folder, url = self.site.case_folder("diary")
        before = len(self.server.diary_lines())
        r = post_files(self.server, url, [("file", "one.txt", b"1"), ("file", "two.txt", b"22")])
        self.assertEqual(r.status, 200)
        self.assertTrue(wait_until(lambda: len(self.server.diary_lines()) >= before + 2))
        lines = self.server.diary_lines()[before:]
        self.assertEqual(len(lines), 2, lines)
        for line, (name, size) in zip(lines, [("one.txt", 1), ("two.txt", 2)]):
            self.assertTrue(line.decode().endswith('"127.0.0.1","POST","/up/diary/%s","",%d,"201"' % (name, size)), line)


class UploadsWithNeedAuthOff(unittest.TestCase):
    def test_reading_needs_no_account_but_uploading_does(self):
        site = UploadServer(NeedAuth="0")
        try:
            server = site.server
            folder, url = site.case_folder("auth")
            server.write("up/auth/read.txt", b"r")
            self.assertEqual(server.get(url + "read.txt").status, 200)
            self.assertEqual(request(server, "PUT", url + "w.txt", b"w").status, 401)
            self.assertEqual(request(server, "PUT", url + "w.txt", b"w", [ACCOUNT]).status, 201)
            self.assertEqual(contents(folder), {"read.txt": b"r", "w.txt": b"w"})
        finally:
            site.server.cleanup()


@unittest.skipUnless(can_mount_a_private_tmpfs(), "no user namespaces here to mount a small tmpfs in")
class FullDisk(unittest.TestCase):
    def test_a_full_disk_is_answered_507_with_its_reason_and_leaves_nothing(self):
        server = NimbraServer()
        try:
            server.use_site()
            up = os.path.join(server.site, "up")
            os.makedirs(up)
            upload_list(server, [up + "/"])
            server.env["NIMBRA_TEST_UPLOADS"] = up
            server.start(prefix=["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                                 'mount -t tmpfs -o size=1m none "$NIMBRA_TEST_UPLOADS" && exec "$0" "$@"'])
            seen = "/proc/%d/root%s" % (server.process.pid, up)
            for method in ("PUT", "POST"):
                with self.subTest(method):
                    data = os.urandom(3 * 1024 * 1024)
                    if method == "PUT":
                        r = request(server, "PUT", "/up/big.bin", data, [ACCOUNT])
                    else:
                        r = post_files(server, "/up/", [("file", "small.txt", b"s"), ("file", "big.bin", data)])
                    self.assertEqual(r.status, 507)
                    self.assertIn("磁盘空间不足", r.body.decode())
                    self.assertEqual(contents(seen), {})
            full = lambda lines: any("the disk is full" in line for line in lines)
            self.assertTrue(full(server.wait_for_diagnostics(full)))
            # Room again: the next upload is stored.
            self.assertEqual(request(server, "PUT", "/up/fits.txt", b"fits", [ACCOUNT]).status, 201)
            self.assertEqual(contents(seen), {"fits.txt": b"fits"})
        finally:
            server.cleanup()


UPLOAD_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>upload</title></head><body><pre id="result">pending</pre>
<script>
const seen = {};
const frame = document.createElement("iframe");
// A folder picker's files carry their path below the chosen folder; files
// made here carry none, so the path is told by name.
const paths = {"c.txt": "相册/2024/c.txt", "d.txt": "相册/d.txt"};
const rows = d => Array.from(d.querySelectorAll("tbody tr.e td.n a")).map(a => a.textContent);
function pick(d, id, files) {
  const input = d.getElementById(id), dt = new DataTransfer();
  files.forEach(f => dt.items.add(f));
  input.files = dt.files;
  input.dispatchEvent(new Event("change"));
}
frame.onload = () => {
  const d = frame.contentDocument, w = frame.contentWindow;
  for (const proto of [File.prototype, w.File.prototype])
    Object.defineProperty(proto, "webkitRelativePath", {configurable: true, get() { return paths[this.name] || ""; }});
  seen.before = rows(d);
  seen.buttons = Array.from(d.querySelectorAll(".upload label, .upload button")).filter(e => e.offsetParent)
                  .map(e => e.textContent);
  pick(d, "pick-files", [new File(["one"], "one.txt"), new File(["二二"], "二.txt")]);
  pick(d, "pick-folder", [new File(["c"], "c.txt"), new File(["dd"], "d.txt")]);
  const started = Date.now();
  (function wait() {
    const done = Array.from(d.querySelectorAll("#progress li")).filter(li => li.className);
    const listed = rows(d);
    if ((done.length == 4 && listed.includes("相册/")) || Date.now() - started > 20000) {
      seen.after = listed;
      seen.results = Array.from(d.querySelectorAll("#progress li")).map(li =>
        [li.querySelector(".name").textContent, li.className, li.querySelector(".info").textContent]);
      document.getElementById("result").textContent = JSON.stringify(seen);
      return;
    }
    setTimeout(wait, 50);
  })();
};
frame.src = "/up/";
document.body.appendChild(frame);
</script></body></html>
"""


@unittest.skipIf(shutil.which("chromium") is None, "Debian's chromium is not installed (tools/install-deps.sh test)")
class UploadsInChromium(unittest.TestCase):
    def test_two_files_and_a_folder_go_up_through_the_page_and_their_rows_appear(self):
        from test_cgi import chromium
        server = NimbraServer()
        try:
            server.use_site()
            server.set("ListFolders", "1")
            server.set("NeedAuth", "1")
            up = os.path.join(server.site, "up")
            server.write("up/old.txt", b"old")
            upload_list(server, [up + "/"])
            server.write("upload.htm", UPLOAD_PAGE)
            server.start()
            # The account in the address: the browser answers the site's challenge with it.
            result = chromium(["--virtual-time-budget=30000", "--dump-dom",
                               "http://Corvanta:Vessimard@127.0.0.1:%d/upload.htm" % server.port])
            found = re.search(r'<pre id="result">(.*?)</pre>', result.stdout, re.S)
            self.assertIsNotNone(found, result.stderr[-2000:])
            seen = json.loads(html.unescape(found.group(1)))
            self.assertEqual(seen["before"], ["old.txt"])
            self.assertEqual(seen["buttons"], ["上传文件", "上传文件夹", "新建文件夹"])
            self.assertEqual(sorted(seen["after"]), sorted(["相册/", "old.txt", "one.txt", "二.txt"]))
            self.assertEqual(sorted(r[0] for r in seen["results"]),
                             sorted(["one.txt", "二.txt", "相册/2024/c.txt", "相册/d.txt"]))
            for name, state, text in seen["results"]:
                self.assertEqual(state, "ok", (name, text))
                self.assertIn("已保存", text)
            self.assertEqual(contents(up), {"old.txt": b"old", "one.txt": b"one", "二.txt": "二二".encode(),
                                            "相册/": None, "相册/2024/": None, "相册/2024/c.txt": b"c",
                                            "相册/d.txt": b"dd"})
        finally:
            server.cleanup()


if __name__ == "__main__":
    unittest.main()
