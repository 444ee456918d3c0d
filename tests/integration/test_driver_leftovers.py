"""Nothing a driver starts outlives its request: a CGI program whose child
leaves its session and process group and ignores SIGTERM, through the
running server, after the answer, after the server stops and after the
server is killed outright."""
import os
import signal
import unittest

from nimbra import NimbraServer, process_gone, serve_shell_cgi, wait_until

# Starts a child that escapes (setsid) and shrugs off SIGTERM, publishes its
# own number and the child's, then answers, or with the query "hang" waits
# for ever.
ESCAPING_PROGRAM = r"""#!/bin/sh
export LC_ALL=C
IFS=, read info close ini marker <<EOF
$1
EOF
value() { sed -n "s/^$1 = \(.*\)\r\$/\1/p" "$ini"; }
setsid sh -c 'trap "" TERM; echo $$ > "$1.new"; mv "$1.new" "$1"; exec sleep 1000' sh "@OUT@/escaped.$$" &
while [ ! -e "@OUT@/escaped.$$" ]; do sleep 0.01; done
echo $$ > "@OUT@/driver.new" && mv "@OUT@/driver.new" "@OUT@/driver"
mv "@OUT@/escaped.$$" "@OUT@/escaped"
[ "$(value "Query String")" = hang ] && exec sleep 1000
printf answered > "$(value "Output File")"
: > "$marker"
"""


def in_process_table(pid):
    """Even as a zombie nobody reaped."""
    return os.path.exists("/proc/%d" % pid)


class EscapedChildren(unittest.TestCase):
    def setUp(self):
        self.server = NimbraServer()
        self.addCleanup(self.server.cleanup)
        self.out = serve_shell_cgi(self.server)
        os.chmod(self.server.write("cgi/escape.exe", ESCAPING_PROGRAM.replace("@OUT@", self.out)), 0o755)
        self.addCleanup(self.kill_leftovers)

    def published(self, name):
        try:
            with open(os.path.join(self.out, name)) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def pid(self, name):
        self.assertTrue(wait_until(lambda: self.published(name) is not None, timeout=15), name + " never started")
        return self.published(name)

    def kill_leftovers(self):
        """A failing run leaves nothing to the tests after it."""
        for name in ("driver", "escaped"):
            pid = self.published(name)
            if pid is not None and not process_gone(pid):
                os.kill(pid, signal.SIGKILL)

    def hanging_request(self):
        client = self.server.connect()
        self.addCleanup(client.close)
        client.sendall(b"GET /cgi/escape.exe?hang HTTP/1.1\r\n\r\n")
        return self.pid("driver"), self.pid("escaped")

    def test_the_escaped_child_is_ended_and_reaped_by_the_answer(self):
        self.server.start()
        response = self.server.get("/cgi/escape.exe")
        self.assertEqual((response.status, response.body), (200, b"answered"))
        escaped = self.pid("escaped")
        self.assertTrue(wait_until(lambda: not in_process_table(escaped), timeout=5),
                        "the escaped child outlived the answer")

    def test_nothing_is_left_once_the_server_stops(self):
        self.server.start()
        driver, escaped = self.hanging_request()
        self.assertEqual(self.server.stop(), 0)
        self.assertTrue(wait_until(lambda: process_gone(driver), timeout=5), "the driver outlived the server")
        self.assertTrue(wait_until(lambda: process_gone(escaped), timeout=5),
                        "the escaped child outlived the server")

    def test_the_driver_dies_with_a_server_killed_outright(self):
        self.server.start()
        driver, _ = self.hanging_request()
        self.server.process.kill()
        self.server.process.wait(timeout=10)
        self.assertTrue(wait_until(lambda: process_gone(driver), timeout=5), "the driver outlived the server")


if __name__ == "__main__":
    unittest.main()
