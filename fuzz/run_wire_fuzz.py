#!/usr/bin/env python3
"""Runs wire_fuzz.py against the sanitized test build's server, started in an
isolated environment as the integration tests start it, and fails when the
fuzzer fails or the sanitizers reported anything.

The site holds what the seeds ask for: pages small enough to be kept in
memory and pictures large enough to be answered from kept descriptors, and a
shared folder (folder sharing is on), so every way of answering a file is
exercised.

    fuzz/run_wire_fuzz.py --seconds 120 [--keep-alive]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
os.environ.setdefault("NIMBRA_APP_DIR", os.path.join(ROOT, "build-test", "app") + "/")
os.environ.setdefault("NIMBRA_BUILD_DIR", os.path.join(ROOT, "build-test"))

from nimbra import NimbraServer  # noqa: E402

# Larger than what the server keeps in memory (16 KiB).
LARGE = bytes(range(256)) * 200
SITE = {
    "index.htm": b"<html><body>Nimbra</body></html>",
    "form.htm": b"<form method=post><input name=a></form>",
    "services.jpg": LARGE,
    "docs/index.htm": LARGE,
    "docs/notes.txt": b"notes",
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--keep-alive", action="store_true")
    arguments = parser.parse_args()

    work = tempfile.mkdtemp(prefix="wire-fuzz-")
    reports = os.path.join(work, "reports")
    os.makedirs(reports)
    server = NimbraServer()
    server.env["ASAN_OPTIONS"] = "log_path=%s/asan:detect_leaks=1" % reports
    server.env["UBSAN_OPTIONS"] = "print_stacktrace=1:log_path=%s/ubsan" % reports
    server.use_site()
    for name, content in SITE.items():
        server.write(name, content)
    server.set("ListFolders", "1")
    if arguments.keep_alive:
        server.set("KeepAlive", "1")
        server.set("KeepAliveTime", "5")
        server.set("KeepAliveMax", "100")
    server.start()
    try:
        command = [os.path.join(HERE, "wire_fuzz.py"), "--port", str(server.port), "--seconds", str(arguments.seconds)]
        if arguments.keep_alive:
            command.append("--keep-alive")
        fuzzed = subprocess.run(command, cwd=work)
    finally:
        server.cleanup()
    found = sorted(os.listdir(reports))
    for name in found:
        with open(os.path.join(reports, name), errors="replace") as f:
            sys.stdout.write(f.read())
    if fuzzed.returncode != 0 or found:
        print("wire fuzzing failed; its findings are in %s" % work)
        return 1
    shutil.rmtree(work)
    print("wire fuzzing found nothing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
