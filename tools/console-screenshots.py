#!/usr/bin/env python3
"""Screenshots of the console on a virtual X display with the CJK fonts the
set-up installs: the main window stopped, running (after one request, with the
site root moved so that every line is in use), the about box, every tab of the
settings dialog (the port tab after a scan, the HTTPS tab with HTTPS on), the
account dialog, the login, the registration wizard's first and summary pages, a
driver's information and directory dialogs, and the dialog that says how to
trust the local certificate authority, and the main window again with HTTPS
listening. The windows run against a real server in a private
environment of their own.
Usage: tools/console-screenshots.py BUILD-FOLDER OUTPUT-FOLDER"""
import os
import subprocess
import sys

build, output = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(output, exist_ok=True)
env = dict(os.environ)
env.pop("QT_QPA_PLATFORM", None)
env.pop("WAYLAND_DISPLAY", None)
# In a sanitized build, the X platform's D-Bus library leaves an allocation
# at exit that is not ours to mend; the pictures are what this run is for.
env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
result = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -dpi 96",
                         os.path.join(build, "tests/console/console_screenshots"), output], env=env)
sys.exit(result.returncode)
