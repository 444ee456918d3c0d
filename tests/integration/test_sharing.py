"""Folder sharing against the real `nimbra Hide`: listings, their links, the
folder as a ZIP archive, and what stays out of both."""
import html
import html.parser
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import zipfile

from nimbra import NimbraServer, register_driver, wait_until
from test_serving import resident_kib

AWKWARD = ["a#b.txt", "what?.txt", "100%.txt", "[x].txt", "a,b;c.txt", "x&y.txt", 'say "hi".txt',
           "two  spaces .txt", "<img src=x onerror=alert(1)>.txt", "it's.txt", "plus+equals=.txt"]
CHINESE = ["春节 合影.jpg", "报告（最终版）.docx", "文件夹里的说明.txt"]


class ListingParser(html.parser.HTMLParser):
    """The rows of a listing: each entry's link and its text, as a browser reads them."""

    def __init__(self):
        super().__init__()
        self.rows = []  # (href, text)
        self.zip_links = []
        self._in_name = False
        self._href = None
        self._text = ""

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "td" and attrs.get("class") == "n":
            self._in_name = True
        elif tag == "a" and self._in_name:
            self._href, self._text = attrs["href"], ""
        elif tag == "a" and attrs.get("class") == "zip":
            self.zip_links.append(attrs["href"])

    def handle_data(self, data):
        if self._href is not None:
            self._text += data

    def handle_endtag(self, tag):
        if tag == "a" and self._href is not None:
            if self._href != "../":
                self.rows.append((self._href, self._text))
            self._href = None
        elif tag == "td":
            self._in_name = False


def parse_listing(body):
    parser = ListingParser()
    parser.feed(body.decode("utf-8"))
    parser.close()
    return parser


def sharing_server(**settings):
    server = NimbraServer()
    server.use_site()
    server.set("ListFolders", "1")
    for name, value in settings.items():
        server.set(name, value)
    return server


def make_files(folder, names, content=lambda name: ("bytes of " + name).encode()):
    os.makedirs(folder, exist_ok=True)
    for name in names:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content(name))


def fetch(server, path):
    return server.get(urllib.parse.quote(path, safe="/%?=&;,#[]"))


class SettingOff(unittest.TestCase):
    def test_without_the_setting_a_folder_without_index_answers_404_as_specified(self):
        with NimbraServer() as server:
            server.use_site()
            make_files(os.path.join(server.site, "photos"), ["a.jpg"])
            server.start()
            for path in ("/photos/", "/photos", "/photos/?download=zip", "/"):
                with self.subTest(path):
                    self.assertEqual(server.get(path).status, 404)
            self.assertEqual(server.get("/photos/a.jpg").status, 200)


class Listings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = sharing_server(UseDiary="1")
        site = cls.server.site
        cls.outside = tempfile.mkdtemp(prefix="nimbra-outside-")
        make_files(cls.outside, ["secret.txt"])
        os.makedirs(os.path.join(site, "empty"))
        make_files(os.path.join(site, "中文"), CHINESE)
        make_files(os.path.join(site, "awkward"), AWKWARD + [".hidden", ".htaccess"])
        os.makedirs(os.path.join(site, "awkward", "sub folder #1"))
        os.makedirs(os.path.join(site, "awkward", ".git"))
        cls.many = ["file %05d.txt" % i for i in range(10000)]
        make_files(os.path.join(site, "many"), cls.many, content=lambda name: name.encode())
        links = os.path.join(site, "links")
        make_files(links, ["real.txt"])
        os.symlink(cls.outside, os.path.join(links, "out-folder"))
        os.symlink(os.path.join(cls.outside, "secret.txt"), os.path.join(links, "out-file.txt"))
        os.symlink("../中文", os.path.join(links, "in-folder"))
        os.symlink("real.txt", os.path.join(links, "in-file.txt"))
        os.symlink("missing.txt", os.path.join(links, "dangling.txt"))
        make_files(os.path.join(site, "cgi"), ["report.exe"])
        register_driver(cls.server, "EXE", cls.server.home + "DurevivozAVE/CGI/Gatehand.exe", [site + "/cgi/"])
        make_files(os.path.join(site, "with-index"), ["index.htm", "other.txt"])
        make_files(os.path.join(site, "v1.2"), ["notes.txt", "archive.tar.gz"])
        make_files(os.path.join(site, "v1.2", "deeper.d"), ["inner.txt"])
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()
        subprocess.run(["rm", "-rf", cls.outside])

    def listing(self, path):
        r = fetch(self.server, path)
        self.assertEqual(r.status, 200, path)
        self.assertEqual(r.headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(int(r.headers["content-length"]), len(r.body))
        return parse_listing(r.body)

    def test_each_folder_lists_what_it_should_and_every_link_gives_back_the_file(self):
        site = self.server.site
        cases = [
            ("empty folder", "/empty/", [], []),
            ("Chinese names", "/中文/", [], CHINESE),
            ("awkward characters, dot files left out", "/awkward/", ["sub folder #1"], AWKWARD),
            ("links: those leading out are left out", "/links/", ["in-folder"], ["in-file.txt", "real.txt"]),
            ("a folder with a dot in its name", "/v1.2/", ["deeper.d"], ["archive.tar.gz", "notes.txt"]),
            ("a folder below it", "/v1.2/deeper.d/", [], ["inner.txt"]),
        ]
        for name, path, folders, files in cases:
            with self.subTest(name):
                listing = self.listing(path)
                texts = [text for _, text in listing.rows]
                self.assertEqual(sorted(texts), sorted([f + "/" for f in folders] + files))
                self.assertEqual(texts[:len(folders)], sorted(f + "/" for f in folders), "folders first")
                self.assertEqual(listing.zip_links, ["?download=zip"])
                for href, text in listing.rows:
                    target = urllib.parse.urljoin("http://h" + urllib.parse.quote(path), href)
                    r = self.server.get(urllib.parse.urlsplit(target).path)
                    self.assertEqual(r.status, 200, (text, href))
                    if not text.endswith("/"):
                        with open(os.path.join(site, path.strip("/"), text), "rb") as f:
                            self.assertEqual(r.body, f.read(), text)

    def test_no_name_reaches_the_page_unescaped(self):
        r = fetch(self.server, "/awkward/")
        page = r.body.decode()
        self.assertNotIn("<img", page)
        self.assertIn("&lt;img src=x onerror=alert(1)&gt;.txt", page)
        self.assertNotIn('say "hi"', page)
        self.assertIn("script-src 'sha256-", r.headers["content-security-policy"])
        self.assertEqual(r.headers["x-content-type-options"], "nosniff")

    def test_ten_thousand_entries_are_listed_and_their_links_work(self):
        listing = self.listing("/many/")
        self.assertEqual([text for _, text in listing.rows], self.many)
        for href, text in listing.rows[::499]:
            r = self.server.get("/many/" + href[2:])
            self.assertEqual((r.status, r.body), (200, text.encode()))

    def test_the_query_sorts_and_reverses(self):
        site = self.server.site
        folder = os.path.join(site, "sorted")
        sizes = {"b.txt": 300, "a10.txt": 10, "a9.txt": 20000}
        make_files(folder, sizes, content=lambda name: b"x" * sizes[name])
        os.makedirs(os.path.join(folder, "zz"))
        os.utime(os.path.join(folder, "b.txt"), (1000000, 1000000))
        cases = [("", ["zz/", "a9.txt", "a10.txt", "b.txt"]),
                 ("?sort=name&order=desc", ["zz/", "b.txt", "a10.txt", "a9.txt"]),
                 ("?sort=size", ["zz/", "a10.txt", "b.txt", "a9.txt"]),
                 ("?sort=size&order=desc", ["zz/", "a9.txt", "b.txt", "a10.txt"]),
                 ("?sort=time&order=asc", ["zz/", "b.txt"]),
                 ("?sort=bogus&order=sideways", ["zz/", "a9.txt", "a10.txt", "b.txt"])]
        for query, expected in cases:
            with self.subTest(query or "default"):
                texts = [text for _, text in self.listing("/sorted/" + query).rows]
                self.assertEqual(texts[:len(expected)], expected)

    def test_what_is_not_listed_gets_todays_answer(self):
        cases = [
            ("a folder in a driver's run list", "/cgi/", 404, b""),
            ("a folder with index.htm", "/with-index/", 200, b"bytes of index.htm"),
            ("a link leading out of the root", "/links/out-folder/", 404, b""),
            ("a file behind a link leading out, by a typed URL, as before", "/links/out-file.txt", 200,
             b"bytes of secret.txt"),
            ("a dot folder", "/awkward/.git/", 404, b""),
            ("a dot file", "/awkward/.hidden", 200, b"bytes of .hidden"),
            ("a missing folder", "/nothing/", 404, b""),
        ]
        for name, path, status, body in cases:
            with self.subTest(name):
                r = self.server.get(path)
                self.assertEqual(r.status, status)
                if body:
                    self.assertEqual(r.body, body)
                self.assertNotIn(b"<table>", r.body)

    def test_a_folder_without_its_slash_is_redirected_with_its_query(self):
        cases = [("/empty", "/empty/"), ("/中文?sort=size", "/%E4%B8%AD%E6%96%87/?sort=size"),
                 ("/v1.2", "/v1.2/"), ("/cgi", "/cgi/")]
        for path, location in cases:
            with self.subTest(path):
                r = fetch(self.server, path)
                self.assertEqual((r.status, r.headers.get("location")), (301, location))
                self.assertEqual(r.headers["content-length"], "0")

    def test_head_gives_the_listings_head_alone(self):
        get = fetch(self.server, "/中文/")
        r = self.server.get(urllib.parse.quote("/中文/"), method="HEAD")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, b"")
        self.assertEqual(r.headers["content-length"], str(len(get.body)))

    def test_the_diary_records_a_listing_like_any_get(self):
        self.server.get("/empty/")
        self.assertTrue(wait_until(lambda: any(b"/empty/" in line for line in self.server.diary_lines())))
        line = [line for line in self.server.diary_lines() if b"/empty/" in line][-1]
        self.assertIn(b"GET", line)
        self.assertIn(b"200", line)


class Authentication(unittest.TestCase):
    def test_a_listing_and_an_archive_ask_for_credentials_like_any_page(self):
        with sharing_server(NeedAuth="1", AuthName="guest", AuthPass="secret") as server:
            make_files(os.path.join(server.site, "docs"), ["a.txt"])
            server.start()
            for path in ("/docs/", "/docs/?download=zip", "/docs"):
                with self.subTest(path):
                    self.assertEqual(server.get(path).status, 401)
            token = "Authorization: Basic Z3Vlc3Q6c2VjcmV0"
            self.assertEqual(server.get("/docs/", headers=[token]).status, 200)


def download(server, path, into):
    """Streams an answer's body into a file, leaving runs of zero bytes as holes."""
    with server.connect(timeout=120) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % urllib.parse.quote(path, safe="/?=")).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            data = s.recv(65536)
            if not data:
                raise AssertionError("no head")
            head += data
        head, _, rest = head.partition(b"\r\n\r\n")
        with open(into, "wb") as f:
            pending = rest
            while True:
                if pending:
                    if pending.count(0) == len(pending):
                        f.seek(len(pending), os.SEEK_CUR)
                    else:
                        f.write(pending)
                data = s.recv(1 << 20)
                if not data:
                    break
                pending = data
            f.truncate()
        return head.decode("latin-1")


def check_archive(test, path, expected):
    """unzip -t and Python's zipfile both accept the archive, and it holds
    exactly expected (member name -> bytes, or None for a folder)."""
    result = subprocess.run(["unzip", "-tq", path], capture_output=True, text=True)
    test.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
    with zipfile.ZipFile(path) as archive:
        test.assertIsNone(archive.testzip())
        infos = archive.infolist()
        test.assertEqual(sorted(i.filename for i in infos), sorted(expected))
        for info in infos:
            test.assertTrue(info.flag_bits & 0x800, "UTF-8 names are flagged")
            if expected[info.filename] is not None and len(expected[info.filename]) < 1 << 20:
                test.assertEqual(archive.read(info), expected[info.filename], info.filename)


class Archives(unittest.TestCase):
    def test_folders_download_as_archives_that_unzip_and_zipfile_accept(self):
        with sharing_server() as server:
            site = server.site
            os.makedirs(os.path.join(site, "empty"))
            make_files(os.path.join(site, "中文"), CHINESE)
            make_files(os.path.join(site, "中文", "子文件夹"), ["说明.txt"])
            make_files(os.path.join(site, "awkward"), AWKWARD + [".hidden"])
            os.makedirs(os.path.join(site, "awkward", "empty inside"))
            outside = tempfile.mkdtemp(prefix="nimbra-outside-", dir=server.root)
            make_files(outside, ["secret.txt"])
            os.symlink(outside, os.path.join(site, "awkward", "out"))
            os.symlink(os.path.join(outside, "secret.txt"), os.path.join(site, "awkward", "out.txt"))
            os.symlink("..", os.path.join(site, "awkward", "loop"))
            make_files(os.path.join(site, "awkward", "cgi"), ["run.exe"])
            register_driver(server, "EXE", server.home + "DurevivozAVE/CGI/Gatehand.exe", [site + "/awkward/cgi/"])
            server.start()

            def content(folder, names):
                return {folder + "/" + n: ("bytes of " + n).encode() for n in names}

            cases = [
                ("an empty folder", "/empty/", "empty.zip", {"empty/": None}),
                ("Chinese names", "/中文/", "中文.zip",
                 {"中文/": None, "中文/子文件夹/": None, **content("中文", CHINESE),
                  **content("中文/子文件夹", ["说明.txt"])}),
                ("awkward names without dot files, links out, loops or run-list folders", "/awkward/", "awkward.zip",
                 {"awkward/": None, "awkward/empty inside/": None, **content("awkward", AWKWARD)}),
            ]
            for name, path, filename, expected in cases:
                with self.subTest(name):
                    target = os.path.join(server.root, "got.zip")
                    head = download(server, path + "?download=zip", target)
                    self.assertIn("Content-Type: application/zip", head)
                    self.assertIn("filename*=UTF-8''" + urllib.parse.quote(filename, safe=""), head)
                    length = int(head.split("Content-Length: ")[1].split("\r\n")[0])
                    self.assertEqual(os.path.getsize(target), length)
                    check_archive(self, target, expected)

    def test_seventy_thousand_small_files_need_zip64_and_still_unzip(self):
        with sharing_server() as server:
            names = {}
            for d in range(70):
                folder = os.path.join(server.site, "lots", "d%02d" % d)
                os.makedirs(folder)
                for i in range(1000):
                    name = "f%04d.txt" % i
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(b"%d-%d" % (d, i))
                    names["lots/d%02d/%s" % (d, name)] = b"%d-%d" % (d, i)
                names["lots/d%02d/" % d] = None
            names["lots/"] = None
            server.start()
            target = os.path.join(server.root, "lots.zip")
            download(server, "/lots/?download=zip", target)
            check_archive(self, target, names)

    def test_a_5_gib_file_streams_in_zip64_with_flat_memory(self):
        with sharing_server() as server:
            size = 5 << 30
            os.makedirs(os.path.join(server.site, "big"))
            with open(os.path.join(server.site, "big", "disk.img"), "wb") as f:
                f.truncate(size)  # sparse: costs no disk
            make_files(os.path.join(server.site, "big"), ["after.txt"])
            server.start()
            pid = server.process.pid
            server.get("/big/?download=zip", method="HEAD")  # the first request settles lazily made state
            before = resident_kib(pid)
            peak = [before]
            done = threading.Event()

            def watch():
                while not done.is_set():
                    peak[0] = max(peak[0], resident_kib(pid))
                    time.sleep(0.05)

            watcher = threading.Thread(target=watch)
            watcher.start()
            target = os.path.join(server.root, "big.zip")
            try:
                download(server, "/big/?download=zip", target)
            finally:
                done.set()
                watcher.join()
            self.assertLess(peak[0] - before, 4 * 1024, "resident memory grew by %d KiB" % (peak[0] - before))
            result = subprocess.run(["unzip", "-tq", target], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with zipfile.ZipFile(target) as archive:
                info = archive.getinfo("big/disk.img")
                self.assertEqual(info.file_size, size)
                with archive.open(info) as member:
                    member.seek(size - 16)
                    self.assertEqual(member.read(), b"\0" * 16)
                self.assertEqual(archive.read("big/after.txt"), b"bytes of after.txt")

    def test_a_client_that_leaves_stops_the_archive(self):
        with sharing_server() as server:
            os.makedirs(os.path.join(server.site, "big"))
            with open(os.path.join(server.site, "big", "disk.img"), "wb") as f:
                f.truncate(2 << 30)
            server.start()
            pid = server.process.pid
            server.get("/big/")

            def open_files():
                """The server's descriptors of files (not its sockets, which close at their own pace)."""
                found = set()
                for fd in os.listdir("/proc/%d/fd" % pid):
                    try:
                        target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                    except OSError:
                        continue
                    if target.startswith("/"):
                        found.add(target)
                return found

            idle = open_files()
            with server.connect() as s:
                s.sendall(b"GET /big/?download=zip HTTP/1.1\r\n\r\n")
                self.assertTrue(s.recv(65536))
                self.assertTrue(wait_until(lambda: any("disk.img" in f for f in open_files())))
            self.assertTrue(wait_until(lambda: open_files() == idle, timeout=60), open_files() - idle)
            self.assertEqual(server.get("/big/").status, 200)
            cpu = lambda: sum(int(x) for x in open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[11:13])
            first = cpu()
            time.sleep(0.5)
            self.assertLess(cpu() - first, 10, "no work goes on for the client that left")

    def test_the_archive_is_scanned_file_by_file_like_the_files_themselves(self):
        with sharing_server(DataScan="1") as server:
            server.write_app_file("Pestwatch/Pestwatch.ini", "[Virus]\r\nVirusCount=1\r\n[Vir1]\r\nVirusName=Evil\r\n"
                                  "VirusCodeLength=4\r\nVirusCode=45 56 49 4C\r\n")
            make_files(os.path.join(server.site, "scan"), ["bad.txt"], content=lambda n: b"an EVIL word")
            server.start()
            alone = server.get("/scan/bad.txt").body
            self.assertNotEqual(alone, b"an EVIL word")
            target = os.path.join(server.root, "scan.zip")
            download(server, "/scan/?download=zip", target)
            check_archive(self, target, {"scan/": None, "scan/bad.txt": alone})


class HeadlessAddresses(unittest.TestCase):
    def test_the_headless_start_tells_where_the_network_reaches_the_site(self):
        import socket
        with NimbraServer() as server:
            server.start()
            self.assertTrue(server.first_line.startswith("Nimbra Services: http://"), server.first_line)
            wait_until(lambda: server.network_lines())
            lines = server.network_lines()
            found = [re.match(r"Nimbra Services: on the network at http://(\[?)([^\]/]+?)\]?:(\d+)/ \((\S+)\)$", l)
                     for l in lines if "on the network at" in l]
            self.assertTrue(found or any("no network address" in l for l in lines), lines)
            for match in found:
                self.assertIsNotNone(match, lines)
                bracket, host, port = match.group(1), match.group(2), int(match.group(3))
                self.assertEqual(port, server.port)
                family = socket.AF_INET6 if ":" in host else socket.AF_INET
                self.assertEqual(bool(bracket), family == socket.AF_INET6)
                self.assertFalse(host.startswith("127.") or host == "::1" or host.lower().startswith("fe80"))
                with socket.socket(family) as s:
                    s.bind((host, 0))  # only an address of this machine binds

    def test_addresses_that_change_are_told_anew(self):
        if shutil.which("unshare") is None or shutil.which("nsenter") is None or shutil.which("ip") is None:
            self.skipTest("unshare, nsenter or ip is missing")
        probe = subprocess.run(["unshare", "-n", "ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no network namespace with a veth pair here")
        own_network = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"']
        with NimbraServer() as server:
            server.start(prefix=own_network)
            self.assertTrue(wait_until(lambda: server.network_lines()))
            self.assertEqual(server.network_lines(), ["Nimbra Services: no network address besides this machine's own"])

            def inside(*command):
                subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % server.process.pid, *command], check=True)

            inside("ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1")
            inside("ip", "addr", "add", "10.77.0.5/24", "dev", "lan0")
            inside("ip", "link", "set", "lan1", "up")
            inside("ip", "link", "set", "lan0", "up")
            told = "Nimbra Services: on the network at http://10.77.0.5:%d/ (lan0)" % server.port
            self.assertTrue(wait_until(lambda: told in server.network_lines()), server.network_lines())
            self.assertIn("Nimbra Services: the machine's network addresses changed", server.network_lines())
            inside("ip", "addr", "del", "10.77.0.5/24", "dev", "lan0")
            self.assertTrue(wait_until(lambda: server.network_lines()[-1].endswith("besides this machine's own")),
                            server.network_lines())


BROWSE_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>browse</title></head><body><pre id="result">pending</pre>
<script>
const seen = {};
const frame = document.createElement("iframe");
const names = d => Array.from(d.querySelectorAll("tbody tr.e")).filter(r => !r.hidden)
                   .map(r => r.querySelector("td.n a").textContent);
const steps = [
  d => { seen.first = names(d); d.querySelector("th.s a").click(); },
  d => {
    seen.bySize = names(d);
    seen.query = d.location.search;
    const box = d.getElementById("filter");
    seen.filterShown = !box.hidden;
    box.value = "报告";
    box.dispatchEvent(new Event("input"));
    seen.filtered = names(d);
    seen.summary = d.getElementById("shown").textContent;
    d.querySelector("tbody tr.e:not([hidden]) td.n a").click();
  },
  d => {
    seen.followed = decodeURIComponent(d.location.pathname);
    seen.text = d.body.textContent;
    document.getElementById("result").textContent = JSON.stringify(seen);
  },
];
let step = 0;
frame.onload = () => steps[step++](frame.contentDocument);
frame.src = "/docs/";
document.body.appendChild(frame);
</script></body></html>
"""


@unittest.skipIf(shutil.which("chromium") is None, "Debian's chromium is not installed (tools/install-deps.sh test)")
class ListingInChromium(unittest.TestCase):
    def test_a_listing_sorts_by_size_filters_and_follows_a_link(self):
        from test_cgi import chromium
        with sharing_server() as server:
            sizes = {"报告 2024.txt": 3000, "报告 2023.txt": 10, "notes.txt": 500, "zeta.bin": 20}
            make_files(os.path.join(server.site, "docs"), sizes, content=lambda n: b"x" * sizes[n])
            os.makedirs(os.path.join(server.site, "docs", "图片"))
            server.write("browse.htm", BROWSE_PAGE)
            server.start()
            result = chromium(["--virtual-time-budget=30000", "--dump-dom",
                               "http://127.0.0.1:%d/browse.htm" % server.port])
            found = re.search(r'<pre id="result">(.*?)</pre>', result.stdout, re.S)
            self.assertIsNotNone(found, result.stderr[-2000:])
            seen = json.loads(html.unescape(found.group(1)))
            self.assertEqual(seen["first"], ["图片/", "notes.txt", "zeta.bin", "报告 2023.txt", "报告 2024.txt"])
            self.assertEqual(seen["query"], "?sort=size&order=asc")
            self.assertEqual(seen["bySize"], ["图片/", "报告 2023.txt", "zeta.bin", "notes.txt", "报告 2024.txt"])
            self.assertTrue(seen["filterShown"])
            self.assertEqual(seen["filtered"], ["报告 2023.txt", "报告 2024.txt"])
            self.assertEqual(seen["summary"], "筛选出 2 项")
            self.assertEqual(seen["followed"], "/docs/报告 2023.txt")
            self.assertEqual(seen["text"], "x" * 10)


if __name__ == "__main__":
    unittest.main()
