"""Starts the real `nimbra Hide` in a private environment and talks HTTP to it.

Every server gets a fresh folder holding its runtime tree (links to the built
programs and data), registry store, home, mailboxes and temporary files, so no
test touches the real home or another test's files. Settings are written
through the real nimbra-reg before the start.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

APP_DIR = os.environ.get("NIMBRA_APP_DIR", os.path.join(os.path.dirname(__file__), "../../build-test/app/"))
SETTINGS_KEY = r"HKLM\Software\Corvanta\Trevox\Services\Nimbra"
DRIVER_KEY = SETTINGS_KEY + r"\DurevivozAVE"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def link_tree(source, target):
    """Mirrors the runtime tree with links, so a server may add its own files."""
    for folder, _, files in os.walk(source):
        relative = os.path.relpath(folder, source)
        os.makedirs(os.path.join(target, relative), mode=0o700, exist_ok=True)
        for name in files:
            os.symlink(os.path.join(folder, name), os.path.join(target, relative, name))


# What `nimbra Hide` tells on standard error once it listens, and again when
# they change: where the network reaches the site. News, not diagnostics.
NETWORK_LINES = ("Nimbra Services: on the network at ", "Nimbra Services: no network address",
                 "Nimbra Services: the machine's network addresses changed")


class Response:
    def __init__(self, raw):
        self.raw = raw
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.head_lines = lines
        self.status = int(lines[0].split()[1]) if len(lines[0].split()) > 1 else 0
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.setdefault(name.strip().lower(), value.strip())


class NimbraServer:
    """installed_bin: a folder whose nimbra and nimbra-reg run as they are (an
    installed bin/), choosing AppPath themselves, instead of a runtime tree of
    the server's own named by NIMBRA_HOME."""

    def __init__(self, threads=2, copy_app=False, home_name="app", installed_bin=None):
        self.root = tempfile.mkdtemp(prefix="nimbra-it-") + "/"
        self.home = installed_bin or self.root + home_name + "/"
        if not installed_bin and copy_app:
            shutil.copytree(APP_DIR, self.home, symlinks=False)
        elif not installed_bin:
            link_tree(APP_DIR, self.home)
        for sub in ("home", "data", "config", "runtime", "tmp", "mailbox", "site"):
            os.makedirs(self.root + sub, mode=0o700, exist_ok=True)
        self.site = self.root + "site"
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.root + "home",
            "XDG_DATA_HOME": self.root + "data",
            "XDG_CONFIG_HOME": self.root + "config",
            "XDG_RUNTIME_DIR": self.root + "runtime",
            "TMPDIR": self.root + "tmp",
            "NIMBRA_MAILBOX": self.root + "mailbox/",
            "NIMBRA_REGISTRY": self.root + "config/registry.db",
            "NIMBRA_HOME": self.home,
            "NIMBRA_THREADS": str(threads),
        })
        if installed_bin:
            del self.env["NIMBRA_HOME"]
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.port = free_port()
        self.process = None
        self.first_line = ""
        self._diagnostics = []
        self._reader = None
        self.set("Port", str(self.port))

    # --- the store -------------------------------------------------------
    def reg(self, *args, check=True):
        result = subprocess.run([self.home + "nimbra-reg", *args], env=self.env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise RuntimeError("nimbra-reg %s failed: %s" % (args, result.stderr))
        return result

    def set(self, name, value, key=SETTINGS_KEY):
        self.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f")

    def use_site(self):
        """Serves the test's own site folder instead of the default one."""
        self.set("RootPath", self.site)

    # --- files -----------------------------------------------------------
    def write(self, relative, data, folder=None):
        path = os.path.join(folder or self.site, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def write_app_file(self, relative, data):
        """Replaces a file of the server's own runtime tree (not the build's)."""
        path = os.path.join(self.home, relative)
        if os.path.islink(path):
            os.unlink(path)
        return self.write(relative, data, folder=self.home)

    @property
    def tmp_path(self):
        return self.root + "tmp/Corvanta/Trevox/Services/Nimbra/"

    def diary_lines(self):
        path = self.home + "Diary/Diary.log"
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            return [line for line in f.read().split(b"\r\n") if line]

    # --- the process -----------------------------------------------------
    def start(self, expect_failure=False, timeout=20, prefix=()):
        """prefix: a program that runs the server (unshare, say)."""
        self.process = subprocess.Popen([*prefix, self.home + "nimbra", "Hide"], env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if expect_failure:
            out, err = self.process.communicate(timeout=timeout)
            return self.process.returncode, out.decode(), err.decode()
        self.first_line = self.process.stdout.readline().decode()
        if not self.first_line:
            err = self.process.stderr.read().decode()
            raise RuntimeError("nimbra did not start: " + err)
        # Read as it comes, so that a server with much to say never blocks on a full pipe.
        self._reader = threading.Thread(target=self._read_diagnostics, args=(self.process.stderr,), daemon=True)
        self._reader.start()
        return self

    def start_console(self, timeout=60):
        """The program with a display named (Qt's offscreen platform): the
        console, hidden and serving; ready once the site answers."""
        env = dict(self.env, DISPLAY=":nimbra-test", QT_QPA_PLATFORM="offscreen")
        self.process = subprocess.Popen([self.home + "nimbra", "Hide"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read_diagnostics, args=(self.process.stderr,), daemon=True)
        self._reader.start()

        def answers():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5):
                    return True
            except OSError:
                return False
        if not wait_until(lambda: self.process.poll() is None and answers(), timeout=timeout):
            raise RuntimeError("the console did not serve: " + "\n".join(self.diagnostics()))
        return self

    def _read_diagnostics(self, stream):
        for line in iter(stream.readline, b""):
            self._diagnostics.append(line.decode(errors="replace").rstrip("\n"))

    def diagnostics(self):
        """The lines the server wrote on its standard error so far, but for its network addresses."""
        return [line for line in self._diagnostics if not line.startswith(NETWORK_LINES)]

    def network_lines(self):
        """The network addresses the server told on its standard error so far."""
        return [line for line in self._diagnostics if line.startswith(NETWORK_LINES)]

    def wait_for_diagnostics(self, predicate, timeout=10):
        """The lines so far once predicate(lines) holds (the last look after the timeout)."""
        wait_until(lambda: predicate(self.diagnostics()), timeout=timeout)
        return self.diagnostics()

    def stop(self, timeout=30):
        """SIGTERM, as a session's end would send; returns the exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=timeout)
        if self._reader is not None:
            self._reader.join(timeout=timeout)
            self._reader = None
            self.stderr_text = "".join(line + "\n" for line in self._diagnostics)
        elif not self.process.stderr.closed:
            self.stderr_text = self.process.stderr.read().decode()
        for stream in (self.process.stdout, self.process.stderr):
            if stream and not stream.closed:
                stream.close()
        return self.process.returncode

    def cleanup(self):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    # --- HTTP ------------------------------------------------------------
    def connect(self, timeout=30):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return s

    def exchange(self, raw, timeout=30):
        """Sends raw bytes and reads until the server closes."""
        with self.connect(timeout) as s:
            s.sendall(raw)
            return Response(read_to_end(s))

    def get(self, path, method="GET", headers=(), body=b""):
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % self.port, *headers]
        if body:
            lines.append("Content-Length: %d" % len(body))
        raw = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
        return self.exchange(raw)


def read_to_end(s):
    chunks = []
    while True:
        data = s.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def process_gone(pid):
    """Gone, or ended and waiting only to be reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def wait_until(predicate, timeout=15, interval=0.02):
    """Waits for a condition that another process brings about."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


# A CGI program in plain shell: no joint library, only the exchange's files
# and mailboxes. The query string says what it does.
REPORT_PROGRAM = r"""#!/bin/sh
export LC_ALL=C
IFS=, read info close ini marker <<EOF
$1
EOF
box="$NIMBRA_MAILBOX$info"
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
answer=$(value "Output File")
query=$(value "Query String")
case "$query" in
  show=info*) cat "$ini" > "$answer" ;;
  show=body) cat "$(value "Content File")" > "$answer" ;;
  hang)
    echo $$ $PPID > "@OUT@/pids.new" && mv "@OUT@/pids.new" "@OUT@/pids"
    exec sleep 1000 ;;
  *) printf typed > "$answer" ;;
esac
case "$query" in
  type=mailbox|type=both)
    sed 's#^Output Type = .*\r$#Output Type = text/x-mailbox\r#' "$box" > "$NIMBRA_MAILBOX.t$$"
    mv "$NIMBRA_MAILBOX.t$$" "$box" ;;
esac
case "$query" in
  type=file|type=both)
    sed 's#^Output Type = .*\r$#Output Type = text/x-file\r#' "$ini" > "$ini.t" && mv "$ini.t" "$ini" ;;
esac
case "$query" in
  type=mailbox) printf 'Close\n' > "$NIMBRA_MAILBOX.c$$" && mv "$NIMBRA_MAILBOX.c$$" "$NIMBRA_MAILBOX$close" ;;
  *) : > "$marker" ;;
esac
"""


def serve_shell_cgi(server, gatehand_copy=False):
    """The site's cgi/ folder may run .exe programs through the built-in
    CGI driver, which the server carries out itself; with gatehand_copy,
    through a copy of Gatehand elsewhere, which it starts as a program."""
    server.use_site()
    out = server.root + "out"
    os.makedirs(out, mode=0o700, exist_ok=True)
    program = server.write("cgi/report.exe", REPORT_PROGRAM.replace("@OUT@", out))
    os.chmod(program, 0o755)
    gatehand = server.home + "DurevivozAVE/CGI/Gatehand.exe"
    if gatehand_copy:
        os.makedirs(server.root + "drivers", mode=0o700, exist_ok=True)
        gatehand = shutil.copy(gatehand, server.root + "drivers/Gatehand.exe")
    register_driver(server, "EXE", gatehand, [server.site + "/cgi/"])
    return out


def register_driver(server, type_name, command, folders, parameter=None, state="1"):
    """A driver for a type, as Extrol or the console's wizard would register
    it, and its run list."""
    key = DRIVER_KEY + "\\." + type_name
    server.set("Command", command, key)
    server.set("State", state, key)
    if parameter is not None:
        server.set("Parameter", parameter, key)
    server.write("DurevivozAVE/Run/%s.run" % type_name, "".join('"%s"\r\n' % f for f in folders), folder=server.home)


def processes_of(server):
    """Every process started for this server's requests (they carry its mailbox folder)."""
    mark = ("NIMBRA_MAILBOX=" + server.root + "mailbox/").encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def end_processes_of(server):
    for pid in processes_of(server):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def can_mount_a_private_tmpfs():
    if shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                            "mount -t tmpfs -o size=1m none /mnt"], capture_output=True)
    return probe.returncode == 0


# Runs the server with its TMPDIR on a small file system of its own.
SMALL_TMP = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
             'mount -t tmpfs -o size=2m,mode=0700 none "$TMPDIR" && exec "$0" "$@"']
