#!/usr/bin/env python3
"""Side-by-side benchmark of Nimbra, nginx and lighttpd: one request per
connection, and again with persistent connections (wrk's default) where every
server keeps its connections for the same idle time and request count.

bench/run.sh installs and builds, then runs this. It makes a content folder,
starts every server on a 127.0.0.1 port of its own (from a private work
folder, so nothing of the user's is touched), runs wrk against each with the
same threads, connections and duration, repeated, keeps the median run, and
prints one table with each server's CPU time per request and resident memory,
Nimbra's ratio to the better peer, and whether each target is met.
"""
import argparse
import email.utils
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS_KEY = r"HKLM\Software\Corvanta\Trevox\Services\Nimbra"
EXE_DRIVER_KEY = SETTINGS_KEY + r"\DurevivozAVE\.EXE"
CGI_DRIVER_KEY = SETTINGS_KEY + r"\DurevivozAVE\.CGI"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
MIB = 1024 * 1024
CPU_SOURCE = ""

# Files of the content folder: name -> size in bytes.
CONTENT = {
    "page.html": 1024,
    "file100k.bin": 100 * 1024,
    "file10m.bin": 10 * MIB,
}
BIG_FILE = "big1g.bin"  # sparse: its pages come from nowhere, so only the server's memory counts
LISTED_FOLDER = "list10k"  # 10 000 small files, listed by every server
SHARED_FOLDER = "share5g"  # one sparse 5 GiB file, downloaded as a ZIP and as itself
SHARED_SIZE = 5 << 30

# One row of cases per thing measured: the URL path per server kind, the
# figure the target is about, and which server instances answer it ("plain":
# no access log; "logged": access log or diary on, Nimbra's in its own form;
# "combined": every server logs the Combined Log Format; "kept": persistent
# connections on, KEEP_SECONDS idle and KEEP_REQUESTS requests per connection
# for every server, and wrk keeps its connections). "headers": what wrk sends
# besides (the 304 cases ask If-Modified-Since with the page's own date, the
# one validator every server compares alike).
CASES = [
    {"name": "1 KiB page", "key": "rps", "instances": "plain",
     "paths": {"probe": "/page.html", "nginx": "/page.html", "lighttpd": "/page.html", "nimbra": "/page.html"}},
    {"name": "100 KiB file", "key": "rps", "instances": "plain",
     "paths": {"nginx": "/file100k.bin", "lighttpd": "/file100k.bin", "nimbra": "/file100k.bin"}},
    {"name": "10 MiB file", "key": "mbps", "instances": "plain",
     "paths": {"nginx": "/file10m.bin", "lighttpd": "/file10m.bin", "nimbra": "/file10m.bin"}},
    {"name": "1 KiB, log on", "key": "rps", "instances": "logged",
     "paths": {"nginx": "/page.html", "lighttpd": "/page.html", "nimbra": "/page.html"}},
    {"name": "1 KiB, combined", "key": "rps", "instances": "combined",
     "paths": {"nginx": "/page.html", "lighttpd": "/page.html", "nimbra": "/page.html"}},
    {"name": "304", "key": "rps", "instances": "plain", "headers": ["If-Modified-Since: @PAGE_DATE@"],
     "paths": {"nginx": "/page.html", "lighttpd": "/page.html", "nimbra": "/page.html"}},
    {"name": "1 KiB page, kept", "key": "rps", "instances": "kept",
     "paths": {"nginx": "/page.html", "lighttpd": "/page.html", "nimbra": "/page.html"}},
    {"name": "100 KiB, kept", "key": "rps", "instances": "kept",
     "paths": {"nginx": "/file100k.bin", "lighttpd": "/file100k.bin", "nimbra": "/file100k.bin"}},
    {"name": "10 MiB, kept", "key": "mbps", "instances": "kept",
     "paths": {"nginx": "/file10m.bin", "lighttpd": "/file10m.bin", "nimbra": "/file10m.bin"}},
    {"name": "304, kept", "key": "rps", "instances": "kept", "headers": ["If-Modified-Since: @PAGE_DATE@"],
     "paths": {"nginx": "/page.html", "lighttpd": "/page.html", "nimbra": "/page.html"}},
    {"name": "1 KiB page, https", "key": "rps", "instances": "https",
     "paths": {"nginx": "/page.html", "nimbra": "/page.html"}},
    {"name": "10 MiB, https", "key": "mbps", "instances": "https",
     "paths": {"nginx": "/file10m.bin", "nimbra": "/file10m.bin"}},
    {"name": "CGI", "key": "rps", "instances": "plain",
     "paths": {"lighttpd": "/cgi-bin/hello.cgi", "nimbra": "/cgi/hello.exe"}},
    {"name": "standard CGI", "key": "rps", "instances": "plain",
     "paths": {"lighttpd": "/cgi-bin/hello.cgi", "nimbra": "/cgi-bin/hello.cgi"}},
    {"name": "10k listing", "key": "rps", "instances": "plain",
     "paths": {"nginx": "/%s/" % LISTED_FOLDER, "lighttpd": "/%s/" % LISTED_FOLDER, "nimbra": "/%s/" % LISTED_FOLDER}},
    # No peer makes archives: Nimbra's ZIP of the folder against the same
    # bytes sent as one file (measured with curl, not wrk).
    {"name": "5 GiB zip", "key": "mbps", "instances": "plain", "paths": {}},
    # One 1 GiB upload with curl -T: Nimbra's PUT into its upload folder
    # against nginx's WebDAV PUT (measured with curl, not wrk).
    {"name": "1 GiB upload", "key": "mbps", "instances": "plain", "paths": {"nginx": "/upload/", "nimbra": "/upload/"}},
]
CASE_KEYS = {"page": ["1 KiB page"], "100k": ["100 KiB file"], "10m": ["10 MiB file"],
             "log": ["1 KiB, log on", "1 KiB, combined"], "cgi": ["CGI"], "stdcgi": ["standard CGI"],
             "list": ["10k listing"], "zip": ["5 GiB zip"], "upload": ["1 GiB upload"],
             "304": ["304", "304, kept"],
             "kept": ["1 KiB page, kept", "100 KiB, kept", "10 MiB, kept", "304, kept"],
             "https": ["1 KiB page, https", "10 MiB, https"]}
VARIANTS = ["plain", "logged", "combined", "kept", "https"]
# The same for every server in the "kept" instances: Nimbra's defaults.
KEEP_SECONDS = 5
KEEP_REQUESTS = 100
UPLOAD_FOLDER = "upload"
# The account every upload to Nimbra needs: the store's default one.
UPLOAD_ACCOUNT = "Corvanta:Vessimard"
# lighttpd's own default names the virtual host where the ident goes.
LIGHTTPD_COMBINED = 'accesslog.format = "%h %l %u %t \\"%r\\" %>s %b \\"%{Referer}i\\" \\"%{User-Agent}i\\""'
PEERS = ("nginx", "lighttpd")
# The "https" instances: persistent connections as "kept", over TLS 1.2/1.3
# with one certificate and key (P-256) for both servers, Nimbra's cipher list
# and groups (read from its source, so they cannot drift), session tickets off
# and a server-side session cache on both.
TLS_CONTEXT_SOURCE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "ZiRar/server/tls/TlsContext.h")


def nimbra_tls_settings():
    """Nimbra's TLS 1.2 cipher list, TLS 1.3 suites and groups, as its context sets them."""
    with open(TLS_CONTEXT_SOURCE) as f:
        text = f.read()

    def constant(name):
        body = re.search(r"%s =\s*((?:\s*\"[^\"]*\")+);" % name, text).group(1)
        return "".join(re.findall(r'"([^"]*)"', body))
    return constant("kIntermediateCiphers"), constant("kTls13Suites"), constant("kIntermediateGroups")


def tls_pair(work):
    """The certificate and key both servers present, made once per run."""
    folder = os.path.join(work, "tls")
    certificate, key = os.path.join(folder, "server.crt"), os.path.join(folder, "server.key")
    if not os.path.exists(certificate):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", certificate, "-days", "30", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], check=True, capture_output=True)
    return certificate, key


def kernel_tls_counters():
    """The kernel's TLS counters (/proc/net/tls_stat), or None when the kernel offers no TLS."""
    try:
        with open("/proc/net/tls_stat") as f:
            return {name: int(value) for name, value in (line.split() for line in f if line.strip())}
    except OSError:
        return None


def kernel_tls_offered():
    """Loads the kernel's tls module where it exists (as root); says whether the kernel offers TLS."""
    modprobe = shutil.which("modprobe") or shutil.which("modprobe", path="/usr/sbin:/sbin")
    if kernel_tls_counters() is None and os.geteuid() == 0 and modprobe:
        subprocess.run([modprobe, "tls"], capture_output=True)
    return kernel_tls_counters() is not None


def kernel_tls_report(before, after):
    if before is None or after is None:
        return "kernel TLS: not offered by this kernel (no tls module), both servers encrypt in user space"
    sent = {name: after.get(name, 0) - value for name, value in before.items() if name.startswith("TlsTx")}
    used = any(value > 0 for value in sent.values())
    return "kernel TLS: %s (%s)" % ("used for sending" if used else "offered but not used",
                                    ", ".join("%s +%d" % item for item in sorted(sent.items())))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the server ended at its start (exit %s)" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d after %d s" % (port, timeout))


# --- processes: CPU time and memory ------------------------------------------------

class CpuGroup:
    """A control group of its own per server, so that its CPU time counts every
    process it starts (CGI programs and their children included, reaped or
    not), measured by the scheduler rather than sampled at the clock tick."""

    def __init__(self, name):
        self.path, self.read = None, None
        for mount_type, options, base in self._mounts():
            if mount_type == "cgroup2":
                path, read = os.path.join(base, name), self._v2_usage
            elif mount_type == "cgroup" and "cpuacct" in options.split(","):
                path, read = os.path.join(base, name), self._v1_usage
            else:
                continue
            try:
                os.makedirs(path, exist_ok=True)
                read(path)
                self.path, self.read = path, read
                return
            except OSError:
                continue

    @staticmethod
    def _mounts():
        with open("/proc/mounts") as f:
            rows = [line.split() for line in f]
        # cgroup v2 first, then v1's cpuacct
        return sorted(((r[2], r[3], r[1]) for r in rows if r[2] in ("cgroup2", "cgroup")), key=lambda r: r[0] != "cgroup2")

    @staticmethod
    def _v2_usage(path):
        with open(os.path.join(path, "cpu.stat")) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("usage_usec")) / 1e6

    @staticmethod
    def _v1_usage(path):
        with open(os.path.join(path, "cpuacct.usage")) as f:
            return int(f.read()) / 1e9

    def command(self, argv):
        """argv, started inside the group (so is everything it starts)."""
        if not self.path:
            return argv
        return ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', self.path, *argv]

    def seconds(self):
        return self.read(self.path)

    def remove(self):
        """Drops the group once the server has stopped; what its processes
        left running (a CGI program its driver no longer waits for) is ended."""
        if not self.path:
            return
        for _ in range(50):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                with open(os.path.join(self.path, "cgroup.procs")) as f:
                    for pid in (int(line) for line in f if line.strip()):
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                time.sleep(0.1)


def process_table():
    """pid -> (ppid, utime + stime + cutime + cstime in ticks) for every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rfind(")") + 2:].split()
        table[int(name)] = (int(fields[1]), sum(int(x) for x in fields[11:15]))
    return table


def tree(root, table):
    pids, frontier = {root}, [root]
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, _) in table.items():
            if ppid == parent and pid not in pids:
                pids.add(pid)
                frontier.append(pid)
    return pids


def cpu_source():
    probe = CpuGroup("nimbra-bench-%d-probe" % os.getpid())
    source = "control groups" if probe.path else "utime+stime of its processes and their reaped children"
    probe.remove()
    return source


def tree_cpu_seconds(root):
    """Without a control group: the server's processes and the children they reaped."""
    table = process_table()
    return sum(table[pid][1] for pid in tree(root, table) if pid in table) / CLOCK_TICKS


def rss_bytes(root):
    total = 0
    for pid in tree(root, process_table()):
        try:
            with open("/proc/%d/statm" % pid) as f:
                total += int(f.read().split()[1]) * PAGE_SIZE
        except OSError:
            pass
    return total


# --- the servers ----------------------------------------------------------------------

class Instance:
    """One running server: its kind, port, process and control group."""

    def __init__(self, kind, variant, port, process, group, folders=()):
        self.kind, self.variant, self.port, self.process, self.group = kind, variant, port, process, group
        self.folders = folders  # removed at the stop (those outside the work folder)

    def cpu_seconds(self):
        return self.group.seconds() if self.group.path else tree_cpu_seconds(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.group.remove()
        for folder in self.folders:
            shutil.rmtree(folder, ignore_errors=True)


def fill_template(name, values):
    with open(os.path.join(HERE, name)) as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@%s@" % key, value)
    return text


def start_probe(work, build, content, group):
    port = free_port()
    process = subprocess.Popen(group.command([os.path.join(build, "bench/probe/accept_probe"), str(port),
                                              str(CONTENT["page.html"])]), stdout=subprocess.DEVNULL)
    return port, process


def start_nginx(work, build, content, variant, group):
    """nginx's access log has the Combined Log Format unless told otherwise."""
    port = free_port()
    folder = os.path.join(work, "nginx-" + variant)
    os.makedirs(folder, exist_ok=True)
    user = "root" if os.geteuid() == 0 else os.environ.get("USER", "nobody")
    logged = variant in ("logged", "combined")
    keep = "keepalive_timeout %ds;\n    keepalive_requests %d;" % (KEEP_SECONDS, KEEP_REQUESTS)
    tls = ""
    if variant == "https":
        certificate, key = tls_pair(work)
        ciphers, suites, groups = nimbra_tls_settings()
        tls = "\n        ".join([
            "ssl_certificate %s;" % certificate, "ssl_certificate_key %s;" % key,
            "ssl_protocols TLSv1.2 TLSv1.3;", "ssl_ciphers %s;" % ciphers, "ssl_prefer_server_ciphers off;",
            "ssl_conf_command Ciphersuites %s;" % suites, "ssl_ecdh_curve %s;" % groups,
            "ssl_session_tickets off;", "ssl_session_cache shared:SSL:10m;", "ssl_session_timeout 1d;",
            "ssl_conf_command Options KTLS;"])
    text = fill_template("nginx.conf.in", {
        "WORK": folder, "PORT": str(port), "ROOT": content, "USER": user,
        "ACCESS_LOG": folder + "/access.log" if logged else "off",
        "KEEPALIVE": keep if variant in ("kept", "https") else "keepalive_timeout 0;",
        "LISTEN_TLS": " ssl" if variant == "https" else "", "TLS": tls})
    config = folder + "/nginx.conf"
    with open(config, "w") as f:
        f.write(text)
    process = subprocess.Popen(group.command(["nginx", "-c", config, "-p", folder, "-e", folder + "/nginx-error.log"]),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return port, process


def start_lighttpd(work, build, content, variant, group):
    port = free_port()
    folder = os.path.join(work, "lighttpd-" + variant)
    os.makedirs(folder, exist_ok=True)
    access_log = ""
    if variant in ("logged", "combined"):
        access_log = 'accesslog.filename = "%s/access.log"' % folder
    if variant == "combined":
        access_log += "\n" + LIGHTTPD_COMBINED
    keep = "server.max-keep-alive-requests = 0"
    if variant == "kept":
        keep = "server.max-keep-alive-requests = %d\nserver.max-keep-alive-idle = %d" % (KEEP_REQUESTS, KEEP_SECONDS)
    text = fill_template("lighttpd.conf.in", {"WORK": folder, "PORT": str(port), "ROOT": content,
                                              "ACCESS_LOG": access_log, "KEEPALIVE": keep})
    config = folder + "/lighttpd.conf"
    with open(config, "w") as f:
        f.write(text)
    process = subprocess.Popen(group.command(["lighttpd", "-D", "-f", config]), stdout=subprocess.DEVNULL)
    return port, process


class NimbraTree:
    """A private runtime tree, store and temporary folder for `nimbra Hide`."""

    def __init__(self, work, build, content, variant):
        self.root = os.path.join(work, "nimbra-" + variant) + "/"
        self.home = self.root + "app/"
        app = os.path.join(build, "app")
        for folder, _, files in os.walk(app):
            relative = os.path.relpath(folder, app)
            os.makedirs(os.path.join(self.home, relative), mode=0o700, exist_ok=True)
            for name in files:
                os.symlink(os.path.join(folder, name), os.path.join(self.home, relative, name))
        for sub in ("home", "config", "tmp"):
            os.makedirs(self.root + sub, mode=0o700, exist_ok=True)
        # The session's runtime folder (the mailboxes' default home) is a
        # memory file system on a desktop (/run/user/<uid>); /dev/shm stands
        # in for it. The temporary folder stays on disk, as /tmp is on Debian 12.
        shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
        self.runtime = tempfile.mkdtemp(prefix="nimbra-bench-runtime-", dir=shm or self.root)
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DISPLAY", "WAYLAND_DISPLAY", "NIMBRA_MAILBOX", "NIMBRA_CODEPAGE")}
        self.env.update({
            "HOME": self.root + "home", "XDG_CONFIG_HOME": self.root + "config",
            "XDG_RUNTIME_DIR": self.runtime, "TMPDIR": self.root + "tmp",
            "NIMBRA_REGISTRY": self.root + "config/registry.db", "NIMBRA_HOME": self.home})
        self.port = free_port()
        for name, value in (("Port", str(self.port)), ("RootPath", content), ("MaxConnect", "1000"),
                            ("UseDiary", "1" if variant in ("logged", "combined") else "0"),
                            ("DiaryFormat", "1" if variant == "combined" else "0"), ("ListFolders", "1"),
                            ("KeepAlive", "1" if variant in ("kept", "https") else "0"),
                            ("KeepAliveTime", str(KEEP_SECONDS)), ("KeepAliveMax", str(KEEP_REQUESTS))):
            self.reg("add", SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        upload_list = self.home + "Sharing/Upload.run"
        os.makedirs(os.path.dirname(upload_list), mode=0o700, exist_ok=True)
        with open(upload_list, "w") as f:
            f.write('"%s/%s/"\r\n' % (content, UPLOAD_FOLDER))
        self.https_port = None
        if variant == "https":
            certificate, key = tls_pair(work)
            self.https_port = free_port()
            for name, value in (("UseHttps", "1"), ("HttpsPort", str(self.https_port)), ("HttpsCert", certificate),
                                ("HttpsKey", key)):
                self.reg("add", SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        # The built-in CGI driver, allowed to run the content's cgi/ programs,
        # and the standard CGI driver for the .cgi scripts of cgi-bin/ (the
        # program lighttpd runs), as Extrol registers it.
        drivers = ((EXE_DRIVER_KEY, "DurevivozAVE/CGI/Gatehand.exe", "EXE", "cgi/"),
                   (CGI_DRIVER_KEY, "DurevivozAVE/CGI/ScriptCgi", "CGI", "cgi-bin/"))
        for key, program, type_name, folder in drivers:
            for name, value in (("Command", self.home + program), ("State", "1")):
                self.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
            run_list = self.home + "DurevivozAVE/Run/%s.run" % type_name
            os.makedirs(os.path.dirname(run_list), mode=0o700, exist_ok=True)
            if os.path.islink(run_list):
                os.unlink(run_list)
            with open(run_list, "w") as f:
                f.write('"%s/%s"\r\n' % (content, folder))

    def reg(self, *args):
        subprocess.run([self.home + "nimbra-reg", *args], env=self.env, check=True, capture_output=True)

    def start(self, group):
        process = subprocess.Popen(group.command([self.home + "nimbra", "Hide"]), env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if not process.stdout.readline():
            raise RuntimeError("nimbra did not start")
        return process


def start_nimbra(work, build, content, variant, group):
    nimbra = NimbraTree(work, build, content, variant)
    return nimbra.https_port or nimbra.port, nimbra.start(group), [nimbra.runtime]


def start_instance(kind, variant, work, build, content):
    group = CpuGroup("nimbra-bench-%d-%s-%s" % (os.getpid(), kind, variant))
    folders, process = [], None
    try:
        if kind == "probe":
            port, process = start_probe(work, build, content, group)
        elif kind == "nginx":
            port, process = start_nginx(work, build, content, variant, group)
        elif kind == "lighttpd":
            port, process = start_lighttpd(work, build, content, variant, group)
        else:
            port, process, folders = start_nimbra(work, build, content, variant, group)
        wait_for_port(port, process)
    except BaseException:
        # A server that did not come up leaves neither a process nor a group behind.
        if process is not None:
            Instance(kind, variant, 0, process, group, folders).stop()
        else:
            group.remove()
        raise
    return Instance(kind, variant, port, process, group, folders)


# --- content --------------------------------------------------------------------------

def make_content(work, build):
    content = os.path.join(work, "www")
    os.makedirs(content + "/cgi-bin")
    os.makedirs(content + "/cgi")
    for name, size in CONTENT.items():
        with open(os.path.join(content, name), "wb") as f:
            line = b"Nimbra side-by-side benchmark content.\n"
            f.write((line * (size // len(line) + 1))[:size])
    with open(os.path.join(content, BIG_FILE), "wb") as f:
        f.truncate(1024 * MIB)
    os.makedirs(os.path.join(content, LISTED_FOLDER))
    for i in range(10000):
        with open(os.path.join(content, LISTED_FOLDER, "file %05d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 4096))
    os.makedirs(os.path.join(content, UPLOAD_FOLDER))
    os.makedirs(os.path.join(content, SHARED_FOLDER))
    with open(os.path.join(content, SHARED_FOLDER, "disk.img"), "wb") as f:
        f.truncate(SHARED_SIZE)
    shutil.copy(os.path.join(build, "bench/sidebyside/hello_cgi"), content + "/cgi-bin/hello.cgi")
    nimbra_cgi = os.path.join(build, "bench/sidebyside/nimbra_hello")
    if os.path.exists(nimbra_cgi):
        shutil.copy(nimbra_cgi, content + "/cgi/hello.exe")
    # Workers of a server started by root run as root here (see nginx.conf.in),
    # so the private work folder's mode does not hide the content from them.
    return content


# --- wrk ------------------------------------------------------------------------------

UNITS = {"B": 1, "KB": 1024, "MB": MIB, "GB": 1024 * MIB}
TIME_UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def parse_wrk(text):
    result = {"errors": 0}
    match = re.search(r"(\d+) requests in ([\d.]+)(\w+)", text)
    result["requests"] = int(match.group(1))
    result["rps"] = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    transfer = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", text)
    result["mbps"] = float(transfer.group(1)) * UNITS[transfer.group(2)] / MIB
    for percent, key in (("50", "p50"), ("99", "p99")):
        latency = re.search(r"^\s+%s%%\s+([\d.]+)(\w+)" % percent, text, re.M)
        result[key] = float(latency.group(1)) * TIME_UNITS[latency.group(2)] if latency else float("nan")
    socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if socket_errors:
        result["errors"] += sum(int(x) for x in socket_errors.groups())
    non_2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    if non_2xx:
        result["errors"] += int(non_2xx.group(1))
    return result


def run_wrk(instance, path, options, duration, headers=()):
    """headers: what wrk sends besides; it asks for a close unless the instance keeps connections."""
    url = "%s://127.0.0.1:%d%s" % ("https" if instance.variant == "https" else "http", instance.port, path)
    if instance.variant not in ("kept", "https"):
        headers = ["Connection: close", *headers]
    command = ["wrk", "-t", str(options.threads), "-c", str(options.connections), "-d", "%ds" % duration,
               "--latency", *(part for header in headers for part in ("-H", header)), url]
    before = instance.cpu_seconds()
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    after = instance.cpu_seconds()
    result = parse_wrk(output)
    result["cpu_us"] = (after - before) * 1e6 / max(result["requests"], 1)
    return result


def median_run(runs, key):
    ordered = sorted(runs, key=lambda r: r[key])
    return ordered[len(ordered) // 2]


# --- memory during a big download -----------------------------------------------------

def download_memory(instance):
    """Nimbra's resident memory before and at its peak during a 1 GiB download."""
    before = rss_bytes(instance.process.pid)
    url = "http://127.0.0.1:%d/%s" % (instance.port, BIG_FILE)
    curl = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download}", "--limit-rate", "300M", url],
                            stdout=subprocess.PIPE, text=True)
    peak = before
    while curl.poll() is None:
        peak = max(peak, rss_bytes(instance.process.pid))
        time.sleep(0.01)
    received = int(curl.stdout.read() or 0)
    if received != 1024 * MIB:
        print("bench: the 1 GiB download ended after %d bytes; its memory figure is not worth much" % received,
              file=sys.stderr)
    return before, peak


def timed_download(instance, path):
    """Seconds, bytes received, and Nimbra's resident memory before and at its peak."""
    before = rss_bytes(instance.process.pid)
    url = "http://127.0.0.1:%d%s" % (instance.port, path)
    start = time.monotonic()
    curl = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_starttransfer}", url],
                            stdout=subprocess.PIPE, text=True)
    peak = before
    while curl.poll() is None:
        peak = max(peak, rss_bytes(instance.process.pid))
        time.sleep(0.01)
    seconds = time.monotonic() - start
    received, first_byte = curl.stdout.read().split()
    return {"seconds": seconds, "bytes": int(received), "first_byte": float(first_byte), "before": before,
            "peak": peak}


def archive_speed(instance, options):
    """The 5 GiB folder as a ZIP against the same bytes as one file, the median of the repeats."""
    zips, files = [], []
    for _ in range(options.repeat):
        zips.append(timed_download(instance, "/%s/?download=zip" % SHARED_FOLDER))
        files.append(timed_download(instance, "/%s/disk.img" % SHARED_FOLDER))
    pick = lambda runs: sorted(runs, key=lambda r: r["bytes"] / r["seconds"])[len(runs) // 2]
    result = {"zip": pick(zips), "file": pick(files)}
    for kind in ("zip", "file"):
        r = result[kind]
        print("bench: 5 GiB %-4s %.0f MB/s, first byte after %.3f s, resident +%.1f MiB" % (
            kind, r["bytes"] / r["seconds"] / MIB, r["first_byte"], (r["peak"] - r["before"]) / MIB),
            file=sys.stderr, flush=True)
    return result


# --- a big upload ---------------------------------------------------------------------

def timed_upload(instance, content, number):
    """curl -T of the 1 GiB file: MB/s, and the server's resident memory before and at its peak."""
    name = "run-%d.bin" % number
    url = "http://127.0.0.1:%d/%s/%s" % (instance.port, UPLOAD_FOLDER, name)
    before = rss_bytes(instance.process.pid)
    # No "Expect: 100-continue" wait: neither server is asked to confirm first.
    curl = subprocess.Popen(["curl", "-sS", "-H", "Expect:", "-u", UPLOAD_ACCOUNT, "-T",
                             os.path.join(content, BIG_FILE), "-o", "/dev/null",
                             "-w", "%{http_code} %{size_upload} %{time_total}", url],
                            stdout=subprocess.PIPE, text=True)
    peak = before
    while curl.poll() is None:
        peak = max(peak, rss_bytes(instance.process.pid))
        time.sleep(0.01)
    code, sent, seconds = curl.stdout.read().split()
    stored = os.path.join(content, UPLOAD_FOLDER, name)
    if code not in ("200", "201", "204") or not os.path.exists(stored) or os.path.getsize(stored) != 1024 * MIB:
        print("bench: the 1 GiB upload to %s answered %s; its figure is not worth much" % (instance.kind, code),
              file=sys.stderr)
    if os.path.exists(stored):
        os.unlink(stored)
    return {"mbps": int(sent) / float(seconds) / MIB, "before": before, "peak": peak}


def upload_speed(instances, variant, content, options):
    """Nimbra's and nginx's median of the repeats, taken in turns."""
    runs = {"nimbra": [], "nginx": []}
    for repeat in range(options.repeat):
        for kind in runs:
            runs[kind].append(timed_upload(instances[(kind, variant)], content, repeat))
    result = {kind: median_run(r, "mbps") for kind, r in runs.items()}
    for kind, r in result.items():
        print("bench: 1 GiB upload %-7s %.0f MB/s, resident +%.1f MiB" % (kind, r["mbps"], (r["peak"] - r["before"]) / MIB),
              file=sys.stderr, flush=True)
    return result


# --- the run --------------------------------------------------------------------------

def selected_cases(option, cgi_ready):
    names = [name for key in option.split(",") for name in CASE_KEYS[key]] if option else [case["name"] for case in CASES]
    cases = [case for case in CASES if case["name"] in names]
    if not cgi_ready:
        cases = [case for case in cases if case["name"] not in ("CGI", "standard CGI")]
    return cases


def measure(options):
    work = tempfile.mkdtemp(prefix="nimbra-bench-")
    instances = {}
    results = {}  # (case, kind) -> median run
    memory = {}
    try:
        content = make_content(work, options.build)
        cgi_ready = os.path.exists(os.path.join(content, "cgi/hello.exe"))
        cases = selected_cases(options.cases, cgi_ready)
        variants = sorted({case["instances"] for case in cases}, key=VARIANTS.index)
        page_date = email.utils.formatdate(os.stat(os.path.join(content, "page.html")).st_mtime, usegmt=True)
        headers = {case["name"]: [h.replace("@PAGE_DATE@", page_date) for h in case.get("headers", ())]
                   for case in cases}
        for variant in variants:
            kinds = sorted({kind for case in cases if case["instances"] == variant
                            for kind in (case["paths"] or ("nimbra",))},
                           key=["probe", "nginx", "lighttpd", "nimbra"].index)
            if variant == "https":
                kernel_tls_offered()
                tls_before = kernel_tls_counters()
            for kind in kinds:
                instances[(kind, variant)] = start_instance(kind, variant, work, options.build, content)
            if ("nimbra", variant) in instances and variant == "plain":
                memory["nimbra idle"] = rss_bytes(instances[("nimbra", variant)].process.pid)
            for case in (c for c in cases if c["instances"] == variant):
                if case["name"] == "5 GiB zip":
                    memory["nimbra archive"] = archive_speed(instances[("nimbra", variant)], options)
                    continue
                if case["name"] == "1 GiB upload":
                    memory["upload"] = upload_speed(instances, variant, content, options)
                    continue
                runs = {kind: [] for kind in case["paths"]}
                extra = headers[case["name"]]
                for kind, path in case["paths"].items():
                    run_wrk(instances[(kind, variant)], path, options, 1, extra)  # warm-up, not counted
                for repeat in range(options.repeat):
                    for kind, path in case["paths"].items():
                        runs[kind].append(run_wrk(instances[(kind, variant)], path, options, options.duration,
                                                  extra))
                        time.sleep(0.5)
                for kind in case["paths"]:
                    results[(case["name"], kind)] = median_run(runs[kind], case["key"])
                    print("bench: %-17s %-9s %s" % (case["name"], kind, summary(results[(case["name"], kind)])),
                          file=sys.stderr, flush=True)
            if variant == "https":
                memory["kernel tls"] = kernel_tls_report(tls_before, kernel_tls_counters())
                print("bench: " + memory["kernel tls"], file=sys.stderr, flush=True)
            for kind in kinds:
                memory["%s %s" % (kind, variant)] = rss_bytes(instances[(kind, variant)].process.pid)
            if ("nimbra", variant) in instances and variant == "plain":
                memory["nimbra download"] = download_memory(instances[("nimbra", variant)])
            for kind in kinds:
                instances.pop((kind, variant)).stop()
    finally:
        for instance in instances.values():
            instance.stop()
        shutil.rmtree(work, ignore_errors=True)
    return cases, results, memory


def summary(r):
    return "%9.0f req/s %8.1f MB/s p50 %6.2f ms p99 %7.2f ms %6.1f us/req%s" % (
        r["rps"], r["mbps"], r["p50"], r["p99"], r["cpu_us"], " errors %d" % r["errors"] if r["errors"] else "")


# --- the table ------------------------------------------------------------------------

def best_peer(results, case):
    peers = [(kind, results[(case["name"], kind)]) for kind in PEERS if (case["name"], kind) in results]
    if not peers:
        return None, None
    return max(peers, key=lambda p: p[1][case["key"]])


def print_table(options, cases, results, memory):
    print()
    print("wrk -t%d -c%d -d%ds -H 'Connection: close' (the cases marked kept: persistent connections, %d s idle, "
          "%d requests each), median of %d runs; CPU = the CPU time of all the server's processes per request (%s)" % (
              options.threads, options.connections, options.duration, KEEP_SECONDS, KEEP_REQUESTS, options.repeat,
              CPU_SOURCE))
    header = "| %-8s | %-17s | %9s | %8s | %8s | %8s | %9s | %8s | %6s | %-22s |" % (
        "server", "case", "req/s", "MB/s", "p50 ms", "p99 ms", "CPU us/req", "RSS MiB", "errors",
        "Nimbra / best peer")
    print(header)
    print("|" + "|".join("-" * (len(cell)) for cell in header.split("|")[1:-1]) + "|")
    for case in cases:
        peer_kind, peer = best_peer(results, case)
        for kind in case["paths"]:
            r = results.get((case["name"], kind))
            if r is None:
                continue
            ratio = ""
            if kind == "nimbra" and peer:
                ratio = "%.2fx %s, %.2fx CPU" % (r[case["key"]] / peer[case["key"]],
                                                 "req/s" if case["key"] == "rps" else "MB/s",
                                                 r["cpu_us"] / peer["cpu_us"] if peer["cpu_us"] else float("nan"))
            rss = memory.get("%s %s" % (kind, case["instances"]))
            print("| %-8s | %-17s | %9.0f | %8.1f | %8.2f | %8.2f | %9.1f | %8.1f | %6d | %-22s |" % (
                kind, case["name"], r["rps"], r["mbps"], r["p50"], r["p99"], r["cpu_us"],
                rss / MIB if rss else float("nan"), r["errors"], ratio))
    print()
    if "kernel tls" in memory:
        print("HTTPS cases: TLS 1.2/1.3, the same certificate, ciphers and groups, tickets off; " + memory["kernel tls"])
    if "nimbra idle" in memory:
        before, peak = memory["nimbra download"]
        print("Nimbra resident memory: idle after start %.1f MiB; during a 1 GiB download %.1f MiB (+%.1f MiB)" % (
            memory["nimbra idle"] / MIB, peak / MIB, (peak - before) / MIB))
    if "nimbra archive" in memory:
        a = memory["nimbra archive"]
        zip_speed = a["zip"]["bytes"] / a["zip"]["seconds"] / MIB
        file_speed = a["file"]["bytes"] / a["file"]["seconds"] / MIB
        print("Nimbra 5 GiB folder as a ZIP: %.0f MB/s against %.0f MB/s for the same bytes as one file (%.2fx); "
              "first byte after %.3f s; resident memory +%.1f MiB" % (
                  zip_speed, file_speed, zip_speed / file_speed, a["zip"]["first_byte"],
                  (a["zip"]["peak"] - a["zip"]["before"]) / MIB))
    if "upload" in memory:
        u = memory["upload"]
        print("1 GiB upload with curl -T: Nimbra %.0f MB/s, nginx (WebDAV PUT) %.0f MB/s (%.2fx); Nimbra's resident "
              "memory +%.1f MiB" % (u["nimbra"]["mbps"], u["nginx"]["mbps"], u["nimbra"]["mbps"] / u["nginx"]["mbps"],
                                   (u["nimbra"]["peak"] - u["nimbra"]["before"]) / MIB))
    print_targets(cases, results, memory)


def target_rows(cases, results, memory):
    rows = []
    names = {case["name"]: case for case in cases}

    def compare(case_name, key, factor, label, lower_is_better=False, peers=PEERS):
        if case_name not in names or (case_name, "nimbra") not in results:
            return
        peer_values = [results[(case_name, p)][key] for p in peers if (case_name, p) in results]
        if not peer_values:
            return
        mine = results[(case_name, "nimbra")][key]
        best = min(peer_values) if lower_is_better else max(peer_values)
        met = mine <= best * factor if lower_is_better else mine >= best * factor
        rows.append((label, "%.1f vs %.1f" % (mine, best * factor), met))

    compare("1 KiB page", "rps", 1.0, "1 KiB page: req/s >= better peer")
    compare("1 KiB page", "cpu_us", 0.8, "1 KiB page: CPU/req <= 0.8 x better peer", lower_is_better=True)
    compare("100 KiB file", "rps", 1.0, "100 KiB file: req/s >= better peer")
    compare("10 MiB file", "mbps", 1.0, "10 MiB file: MB/s >= better peer")
    compare("10 MiB file", "cpu_us", 0.9, "10 MiB file: CPU/req <= 0.9 x better peer", lower_is_better=True)
    compare("304", "rps", 1.0, "304: req/s >= better peer")
    for name in ("1 KiB page, kept", "100 KiB, kept", "304, kept"):
        compare(name, "rps", 1.0, name + ": req/s >= better peer")
        compare(name, "cpu_us", 0.8, name + ": CPU/req <= 0.8 x peer", lower_is_better=True)
    compare("10 MiB, kept", "mbps", 1.0, "10 MiB, kept: MB/s >= better peer")
    compare("10 MiB, kept", "cpu_us", 0.9, "10 MiB, kept: CPU/req <= 0.9 x peer", lower_is_better=True)
    compare("1 KiB page, https", "rps", 1.0, "1 KiB page, https: req/s >= nginx", peers=("nginx",))
    compare("10 MiB, https", "mbps", 1.0, "10 MiB, https: MB/s >= nginx", peers=("nginx",))
    compare("1 KiB, log on", "rps", 1.0, "diary on: req/s >= nginx with access log", peers=("nginx",))
    compare("1 KiB, combined", "rps", 1.0, "combined diary: req/s >= nginx, log on", peers=("nginx",))
    compare("CGI", "rps", 1.0, "CGI: req/s >= lighttpd mod_cgi", peers=("lighttpd",))
    compare("CGI", "cpu_us", 1.0, "CGI: CPU/req <= lighttpd mod_cgi", lower_is_better=True, peers=("lighttpd",))
    compare("standard CGI", "rps", 1.0, "standard CGI: req/s >= lighttpd mod_cgi", peers=("lighttpd",))
    compare("standard CGI", "cpu_us", 1.0, "standard CGI: CPU/req <= lighttpd", lower_is_better=True,
            peers=("lighttpd",))
    if ("10k listing", "nimbra") in results:
        cpu_ms = results[("10k listing", "nimbra")]["cpu_us"] / 1000
        rows.append(("10 000-entry listing: CPU < 50 ms", "%.1f ms" % cpu_ms, cpu_ms < 50))
    if "nimbra archive" in memory:
        a = memory["nimbra archive"]
        ratio = (a["zip"]["bytes"] / a["zip"]["seconds"]) / (a["file"]["bytes"] / a["file"]["seconds"])
        grown = a["zip"]["peak"] - a["zip"]["before"]
        rows.append(("5 GiB ZIP: speed >= 0.8 x one file", "%.2fx" % ratio, ratio >= 0.8))
        rows.append(("5 GiB ZIP adds < 4 MiB resident", "%.1f MiB" % (grown / MIB), grown < 4 * MIB))
    if "upload" in memory:
        u = memory["upload"]
        ratio = u["nimbra"]["mbps"] / u["nginx"]["mbps"]
        grown = u["nimbra"]["peak"] - u["nimbra"]["before"]
        rows.append(("1 GiB upload: speed >= 0.8 x nginx PUT", "%.2fx" % ratio, ratio >= 0.8))
        rows.append(("1 GiB upload adds < 4 MiB resident", "%.1f MiB" % (grown / MIB), grown < 4 * MIB))
    if "nimbra idle" in memory:
        idle = memory["nimbra idle"] / MIB
        before, peak = memory["nimbra download"]
        rows.append(("idle resident memory < 10 MiB", "%.1f MiB" % idle, idle < 10))
        rows.append(("a 1 GiB download adds < 4 MiB", "%.1f MiB" % ((peak - before) / MIB), peak - before < 4 * MIB))
    return rows


def print_targets(cases, results, memory):
    print()
    print("| %-42s | %-20s | %-7s |" % ("target", "Nimbra vs bound", "met"))
    print("|%s|%s|%s|" % ("-" * 44, "-" * 22, "-" * 9))
    for label, values, met in target_rows(cases, results, memory):
        print("| %-42s | %-20s | %-7s |" % (label, values, "yes" if met else "NO"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the release build folder (with bench programs)")
    parser.add_argument("--duration", type=int, default=int(os.environ.get("BENCH_DURATION", "10")))
    parser.add_argument("--connections", type=int, default=int(os.environ.get("BENCH_CONNECTIONS", "50")))
    parser.add_argument("--threads", type=int, default=int(os.environ.get("BENCH_THREADS", "1")))
    parser.add_argument("--repeat", type=int, default=int(os.environ.get("BENCH_REPEAT", "3")))
    parser.add_argument("--cases", default=os.environ.get("BENCH_CASES", ""),
                        help="comma-separated subset of: " + ",".join(CASE_KEYS))
    options = parser.parse_args()
    options.build = os.path.abspath(options.build)
    with open("/proc/loadavg") as f:
        print("bench: load average at the start: %s" % " ".join(f.read().split()[:3]), file=sys.stderr)
    global CPU_SOURCE
    CPU_SOURCE = cpu_source()
    cases, results, memory = measure(options)
    print_table(options, cases, results, memory)
    with open("/proc/loadavg") as f:
        print("\nload average at the end: %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
