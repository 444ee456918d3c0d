"""A CGI author's first hour: a program that ends without signalling is
answered at once, and every refusal of a driver request says why, through
the running server, with the driver carried out in process and as a program
(a copy of Gatehand)."""
import os
import time
import unittest

from nimbra import DRIVER_KEY, NimbraServer, serve_shell_cgi

# Reads the one argument and the output file's name, as every program here does.
PREAMBLE = r"""#!/bin/sh
export LC_ALL=C
IFS=, read info close ini marker <<EOF
$1
EOF
answer=$(sed -n 's/^Output File = \(.*\)\r$/\1/p' "$ini")
"""

PROGRAMS = {
    "writes.exe": "printf 'written, not signalled' > \"$answer\"\nexit 0\n",
    "fails.exe": "echo 'Traceback: something went wrong' >&2\nexit 1\n",
    "forgets.exe": "exit 0\n",
    "crashes.exe": "printf 'half' > \"$answer\"\nkill -SEGV $$\n",
    "later.exe": "(sleep 1; printf 'from the child' > \"$answer\"; : > \"$marker\") &\nexit 0\n",
}

# Through the driver the server carries out itself, and through a copy of
# Gatehand, which it starts as a program.
DRIVER_PATHS = (("in process", False), ("Gatehand as a program", True))


def install_programs(server):
    for name, body in PROGRAMS.items():
        os.chmod(server.write("cgi/" + name, PREAMBLE + body), 0o755)


def lines_about(lines, text):
    return [line for line in lines if text in line]


class TheEndOfTheProgramEndsTheWait(unittest.TestCase):
    def test_each_end_is_answered_at_once_and_a_failure_says_how_it_ended(self):
        cases = [
            ("output written and status 0", "writes.exe", 200, b"written, not signalled", None),
            ("status 1 without output", "fails.exe", 500, b"", "exited with status 1 without signalling completion"),
            ("status 0 without output", "forgets.exe", 500, b"",
             "exited with status 0 without signalling completion or writing its output"),
            ("killed by a signal", "crashes.exe", 500, b"",
             "was ended by signal 11 (Segmentation fault) without signalling completion"),
            ("a child that signals a second later", "later.exe", 200, b"from the child", None),
        ]
        for path_name, gatehand_copy in DRIVER_PATHS:
            with NimbraServer() as server:
                serve_shell_cgi(server, gatehand_copy)
                install_programs(server)
                server.set("MaxTime", "20")
                server.start()
                for name, program, status, body, said in cases:
                    with self.subTest(path_name + ": " + name):
                        before = len(server.diagnostics())
                        started = time.monotonic()
                        r = server.get("/cgi/" + program)
                        elapsed = time.monotonic() - started
                        self.assertEqual(r.status, status)
                        self.assertEqual(r.body, body)
                        self.assertLess(elapsed, 2.0 if program != "later.exe" else 3.0, "not the 20 s of MaxTime")
                        if said is None:
                            continue
                        about = 'the CGI program "%s/cgi/%s" ' % (server.site, program)
                        lines = server.wait_for_diagnostics(lambda ls: lines_about(ls[before:], about))[before:]
                        self.assertEqual(len(lines_about(lines, about)), 1, lines)
                        self.assertIn(said, lines_about(lines, about)[0])


class RefusalsSayWhy(unittest.TestCase):
    def test_each_refusal_has_its_status_and_one_line_that_says_why(self):
        with NimbraServer() as server:
            serve_shell_cgi(server)
            install_programs(server)
            os.chmod(server.write("other/writes.exe", PREAMBLE + PROGRAMS["writes.exe"]), 0o755)
            server.write("cgi/plain.exe", PREAMBLE + PROGRAMS["writes.exe"])  # no execute bit
            run_list = server.home + "DurevivozAVE/Run/EXE.run"
            site = server.site
            server.start()
            cases = [
                ("the driver is off", "0", '"%s/cgi/"' % site, "/cgi/writes.exe", 403,
                 'the driver of type .EXE is off: its State is "0", not 1 (store key '
                 r'HKLM\Software\Corvanta\Trevox\Services\Nimbra\DurevivozAVE\.EXE)'),
                ("the folder is not in the run list", "1", '"%s/cgi/"' % site, "/other/writes.exe", 403,
                 'the folder "%s/other/" is not in the run list "%s" of type .EXE' % (site, run_list)),
                ("a line without its final slash", "1", '"%s/cgi"' % site, "/cgi/writes.exe", 403,
                 'the folder "%s/cgi/" is not in the run list "%s" of type .EXE; its line "%s/cgi" lacks the '
                 'final "/"' % (site, run_list, site)),
                ("a line in other letter case", "1", '"%s/CGI/"' % site, "/cgi/writes.exe", 403,
                 'its line "%s/CGI/" differs in letter case, and names are compared exactly' % site),
                ("no such program", "1", '"%s/cgi/"' % site, "/cgi/none.exe", 404,
                 'the CGI program "%s/cgi/none.exe" cannot be found (No such file or directory)' % site),
                ("a program without the execute bit", "1", '"%s/cgi/"' % site, "/cgi/plain.exe", 404,
                 'the CGI program "%s/cgi/plain.exe" cannot be started (Permission denied)' % site),
            ]
            for name, state, line, url, status, said in cases:
                with self.subTest(name):
                    server.set("State", state, key=DRIVER_KEY + r"\.EXE")
                    server.write("DurevivozAVE/Run/EXE.run", line + "\r\n", folder=server.home)
                    before = len(server.diagnostics())
                    r = server.get(url)
                    self.assertEqual(r.status, status)
                    server.wait_for_diagnostics(lambda ls: len(ls) > before)
                    time.sleep(0.2)  # a second line would have come by now
                    lines = server.diagnostics()[before:]
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(said, lines[0])
            self.assertEqual(server.get("/cgi/writes.exe").status, 200, "once it is right, it runs")


if __name__ == "__main__":
    unittest.main()
