#!/usr/bin/env python3
"""Screenshots of the help pages as headless Chromium shows them, served by
the real server of a build: the start page and one topic page.
Usage: tools/help-screenshots.py BUILD-FOLDER OUTPUT-FOLDER"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/integration"))
build, output = sys.argv[1], os.path.abspath(sys.argv[2])
os.environ["NIMBRA_APP_DIR"] = os.path.join(os.path.abspath(build), "app/")

from nimbra import NimbraServer  # noqa: E402  (the fixture reads NIMBRA_APP_DIR when imported)
from test_cgi import chromium  # noqa: E402

SHOTS = [("help-index.png", "/nimbrahelp/help.exe/index", "1000,1380"),
         ("help-topic.png", "/nimbrahelp/help.exe/setup?id=auth", "1000,1000")]

with NimbraServer() as server:
    server.start()
    for name, path, size in SHOTS:
        result = chromium(["--hide-scrollbars", "--window-size=" + size, "--screenshot=" + os.path.join(output, name),
                           "http://127.0.0.1:%d%s" % (server.port, path)])
        if result.returncode != 0:
            sys.exit("chromium failed for %s: %s" % (path, result.stderr[-1000:]))
        print(os.path.join(output, name))
