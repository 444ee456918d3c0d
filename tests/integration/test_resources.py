"""What the server holds and hands on, through the running server: the
descriptors a driver inherits, a restart after kill -9, a settings store that
is locked or cannot be read, connection slots under a flood of slow heads, and
a temporary folder that runs out of space."""
import os
import queue
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import threading
import time
import unittest

from nimbra import (DRIVER_KEY, SMALL_TMP, NimbraServer, Response, can_mount_a_private_tmpfs, end_processes_of,
                    processes_of, read_to_end, serve_shell_cgi, wait_until)

# A driver in plain shell that lists the descriptors it was started with
# (ls's own listing of /proc/self/fd: 0, 1, 2, the folder ls reads, and
# whatever was inherited), or, asked to hold, stays running.
FD_DRIVER = r"""#!/bin/sh
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
out=$(value "Output File")
if [ "$(value "Query String")" = hold ]; then
  : > "@OUT@/holding.$$"
  exec sleep 60
fi
ls -l /proc/self/fd > "$out"
: > "$marker"
"""


def register_driver(server, type_name, script):
    path = server.write("drivers/%s.sh" % type_name.lower(), script)
    os.chmod(path, 0o755)
    key = DRIVER_KEY + "\\." + type_name
    server.set("Command", path, key)
    server.set("State", "1", key)
    server.write("DurevivozAVE/Run/%s.run" % type_name, '"%s/"\r\n' % server.site, folder=server.home)


class Descriptors(unittest.TestCase):
    def test_a_driver_inherits_none_of_the_servers_descriptors(self):
        with NimbraServer() as server:
            server.use_site()
            out = server.root + "out"
            os.makedirs(out)
            register_driver(server, "FDL", FD_DRIVER.replace("@OUT@", out))
            server.set("MaxTime", "60")
            server.start()
            # One driver runs meanwhile, so the server holds its pidfd and its watches.
            holder = server.connect()
            holder.sendall(b"GET /x.fdl?hold HTTP/1.1\r\n\r\n")
            self.assertTrue(wait_until(lambda: any(n.startswith("holding.") for n in os.listdir(out))))
            try:
                r = server.get("/list.fdl")
            finally:
                holder.close()
            self.assertEqual(r.status, 200)
            inherited = {}
            for line in r.body.decode().splitlines():
                found = re.search(r" (\d+) -> (.*)$", line)
                if found and int(found.group(1)) > 2 and not found.group(2).startswith("/proc/"):
                    inherited[int(found.group(1))] = found.group(2)
            self.assertEqual(inherited, {}, r.body.decode())

    def test_a_served_file_deleted_since_is_let_go(self):
        """A larger file stays open for the next request that asks for it; once
        none does, its descriptor is closed, so a deleted file's space comes back."""
        with NimbraServer() as server:
            server.use_site()
            path = server.write("film.bin", b"x" * 100000)
            server.start()
            pid = server.process.pid

            def held():
                for fd in os.listdir("/proc/%d/fd" % pid):
                    try:
                        if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith(path):
                            return True
                    except OSError:
                        pass
                return False

            r = server.get("/film.bin")
            self.assertEqual((r.status, len(r.body)), (200, 100000))
            self.assertTrue(held())
            os.unlink(path)
            self.assertTrue(wait_until(lambda: not held(), timeout=30))


class KilledServer(unittest.TestCase):
    def test_a_restart_after_kill_9_with_20_cgi_requests_in_flight_serves_at_once(self):
        with NimbraServer() as server:
            out = serve_shell_cgi(server)
            server.write("index.htm", b"served")
            program = server.write("cgi/wait.exe", '#!/bin/sh\n: > "%s/running.$$"\nexec sleep 60\n' % out)
            os.chmod(program, 0o755)
            server.set("MaxTime", "60")
            server.start()
            clients = []
            try:
                for _ in range(20):
                    clients.append(server.connect())
                    clients[-1].sendall(b"GET /cgi/wait.exe HTTP/1.1\r\n\r\n")
                self.assertTrue(wait_until(lambda: len(os.listdir(out)) == 20, timeout=30), os.listdir(out))
                server.process.kill()
                server.process.wait()
                # The orphans hold the old server's output pipes: nobody reads them any more.
                server.process.stdout.close()
                server.process.stderr.close()
                server.process = None
                started = time.monotonic()
                server.start()
                r = server.get("/")
                elapsed = time.monotonic() - started
                self.assertEqual((r.status, r.body), (200, b"served"))
                # The orphans sleep a minute: a start that waited for them, or for
                # their folder lock, would take that long; a sanitized start on a
                # busy machine takes a second or two.
                self.assertLess(elapsed, 5.0, "served %.2f s after the start" % elapsed)
            finally:
                for c in clients:
                    c.close()
                end_processes_of(server)


class LineReader:
    """Collects a stream's lines on a thread of its own, so a test can wait for one."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in iter(stream.readline, b""):
            self.lines.put(line.decode(errors="replace"))

    def wait_for(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            seen.append(line)
            if text in line:
                return line
        self.fail_text = "".join(seen)
        return None


class SettingsStore(unittest.TestCase):
    def test_a_locked_store_is_waited_for_and_then_its_settings_serve(self):
        with NimbraServer() as server:
            server.use_site()
            server.write("index.htm", b"the administrator's site")
            server.set("ServerName", "kept")
            store = server.root + "config/registry.db"
            locker = sqlite3.connect(store, isolation_level=None)
            locker.execute("BEGIN EXCLUSIVE")
            server.process = subprocess.Popen([server.home + "nimbra", "Hide"], env=server.env,
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            errors = LineReader(server.process.stderr)
            said = errors.wait_for(store)
            self.assertIsNotNone(said, "it says that it waits: " + getattr(errors, "fail_text", ""))
            self.assertIn("锁定", said)
            self.assertIsNone(server.process.poll(), "still waiting, not gone")
            locker.execute("ROLLBACK")
            locker.close()
            first_line = server.process.stdout.readline().decode()
            self.assertIn(":%d/ %s" % (server.port, server.site), first_line)
            self.assertEqual(server.get("/").body, b"the administrator's site")
            server.process.send_signal(signal.SIGTERM)
            self.assertEqual(server.process.wait(timeout=30), 0)
            self.assertIn("kept", server.reg("query", r"HKLM\Software\Corvanta\Trevox\Services\Nimbra",
                                             "/v", "ServerName").stdout)
            server.process.stdout.close()
            server.process.stderr.close()
            server.process = None

    def test_a_store_that_cannot_be_read_stops_the_start_and_stays_as_it_was(self):
        def garbage(path):
            with open(path, "wb") as f:
                f.write(b"x" * 4096 + b"not a store")

        def truncated(path):
            with open(path, "rb") as f:
                whole = f.read()
            with open(path, "wb") as f:
                f.write(whole[:len(whole) // 2])

        for name, spoil in (("garbage", garbage), ("a store cut off in the middle", truncated)):
            with self.subTest(name), NimbraServer() as server:
                server.set("Filler", "x" * 20000)  # a store of several pages
                store = server.root + "config/registry.db"
                spoil(store)
                with open(store, "rb") as f:
                    before = f.read()
                code, out, err = server.start(expect_failure=True)
                self.assertEqual(code, 1)
                self.assertEqual(out, "", "it never served")
                self.assertIn(store, err)
                self.assertIn("请从备份恢复", err, "says what to do")
                with open(store, "rb") as f:
                    self.assertEqual(f.read(), before, "nothing was written over it")


class SlowHeads(unittest.TestCase):
    def test_a_client_is_served_within_a_second_while_100_slow_heads_trickle(self):
        with NimbraServer() as server:
            server.set("MaxConnect", "100")
            server.set("UseDiary", "1")
            server.start()
            stop = threading.Event()

            def trickle():
                # Each connection sends one more byte of an endless head now
                # and then; one the server closes comes back, as an attack would.
                connections = []
                while not stop.is_set():
                    while len(connections) < 100:
                        s = server.connect()
                        s.sendall(b"G")
                        connections.append(s)
                    for s in list(connections):
                        try:
                            s.sendall(b"E")
                        except OSError:
                            connections.remove(s)
                            s.close()
                    stop.wait(0.5)
                for s in connections:
                    s.close()

            flood = threading.Thread(target=trickle)
            flood.start()
            try:
                self.assertTrue(wait_until(lambda: self.slots_in_use(server) >= 100, timeout=30),
                                "the flood holds every slot")
                for i in range(10):
                    with self.subTest(client=i):
                        started = time.monotonic()
                        r = server.get("/index.htm")
                        elapsed = time.monotonic() - started
                        self.assertEqual(r.status, 200)
                        self.assertLess(elapsed, 1.0)
            finally:
                stop.set()
                flood.join()
            self.assertTrue(wait_until(lambda: any(b'"127.0.0.1","","","",0,""' in line
                                                   for line in server.diary_lines())),
                            "an evicted slow head leaves its diary line")

    @staticmethod
    def slots_in_use(server):
        """Raw request files of heads still arriving: one per slot taken by the flood."""
        if not os.path.isdir(server.tmp_path):
            return 0
        return sum(1 for n in os.listdir(server.tmp_path) if n.endswith(".tmp"))

    @staticmethod
    def first_pid(out):
        """The CGI program the last hanging request started."""
        try:
            with open(out + "/pids") as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def test_running_drivers_are_never_cut_to_make_room(self):
        with NimbraServer() as server:
            out = serve_shell_cgi(server)
            server.write("index.htm", b"served")
            server.set("MaxConnect", "2")
            server.set("MaxTime", "60")
            server.start()
            running = server.connect()
            running.sendall(b"GET /cgi/report.exe?hang HTTP/1.1\r\n\r\n")
            self.assertTrue(wait_until(lambda: os.path.exists(out + "/pids")))
            program = self.first_pid(out)
            slow = server.connect()
            slow.sendall(b"GET /index.htm HTTP/1.1\r\nX-Slow: ")
            # The driver's request has no body, so only the slow head keeps a raw request file.
            self.assertTrue(wait_until(lambda: self.slots_in_use(server) == 1))

            self.assertEqual(server.get("/index.htm").body, b"served", "served in the slow head's slot")
            slow.settimeout(5)
            self.assertEqual(slow.recv(1), b"", "the slow head was closed")

            # Now both slots hold whole requests: a newcomer is turned away at once.
            second = server.connect()
            second.sendall(b"GET /cgi/report.exe?hang HTTP/1.1\r\n\r\n")
            self.assertTrue(wait_until(lambda: self.first_pid(out) != program), "the second driver runs")
            with server.connect() as newcomer:
                newcomer.settimeout(5)
                newcomer.sendall(b"GET /index.htm HTTP/1.1\r\n\r\n")
                try:
                    self.assertEqual(newcomer.recv(100), b"")
                except ConnectionResetError:
                    pass
            self.assertTrue(os.path.exists("/proc/%d" % program), "the first driver still runs")
            running.setblocking(False)
            with self.assertRaises(BlockingIOError, msg="its connection is still open, its answer to come"):
                running.recv(1)
            for s in (running, second, slow):
                s.close()
            end_processes_of(server)


@unittest.skipUnless(can_mount_a_private_tmpfs(), "no user namespaces here to mount a small tmpfs in")
class FullTemporaryFolder(unittest.TestCase):
    def setUp(self):
        self.server = NimbraServer()
        self.server.start(prefix=SMALL_TMP)
        # The server's own view of its temporary folder, inside its namespace.
        self.tmp = "/proc/%d/root%s" % (self.server.process.pid, self.server.tmp_path)

    def tearDown(self):
        self.server.cleanup()

    def stored(self):
        return sorted(n for n in os.listdir(self.tmp) if n.endswith(".tmp"))

    @staticmethod
    def send_in_background(connection, body):
        def send():
            try:
                connection.sendall(body)
            except OSError:
                pass  # refused meanwhile; the answer tells
        sender = threading.Thread(target=send)
        sender.start()
        return sender

    def test_a_write_that_finds_the_disk_full_is_answered_413_and_its_file_removed(self):
        # Each body fits alone and so passes its head; together they do not.
        size = 1200 * 1024
        head = b"POST /index.htm HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % size
        connections = [self.server.connect(), self.server.connect()]
        for c in connections:
            c.sendall(head)
        self.assertTrue(wait_until(lambda: len(self.stored()) == 2), "both heads were taken")
        # All but the last byte first: a request that ended would take its
        # file with it and make room for the other.
        senders = [self.send_in_background(c, os.urandom(size - 1)) for c in connections]
        for sender in senders:
            sender.join()
        self.assertTrue(wait_until(lambda: len(self.stored()) == 1), "the disk filled up, and one was refused")
        answers = []
        for c in connections:
            self.send_in_background(c, b"x").join()
            c.settimeout(30)
            answers.append(Response(read_to_end(c)).status_line)
            c.close()
        self.assertEqual(sorted(answers), ["HTTP/1.1 200 OK", "HTTP/1.1 413 Payload Too Large"])
        self.assertTrue(wait_until(lambda: self.stored() == []), "the requests' files went with them")
        self.server.stop()
        self.assertIn("No space left on device", self.server.stderr_text)

    def test_a_chunked_body_that_outgrows_the_room_is_refused_with_413(self):
        with self.server.connect() as c:
            c.sendall(b"POST /index.htm HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
            sender = self.send_in_background(c, b"".join(b"10000\r\n" + os.urandom(0x10000) + b"\r\n" for _ in range(48)))
            c.settimeout(30)
            self.assertEqual(Response(read_to_end(c)).status_line, "HTTP/1.1 413 Payload Too Large")
            sender.join()
        self.assertTrue(wait_until(lambda: self.stored() == []))


if __name__ == "__main__":
    unittest.main()
