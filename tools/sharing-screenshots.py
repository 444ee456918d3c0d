#!/usr/bin/env python3
"""Screenshots of a shared folder's listing as headless Chromium shows it,
served by the real server of a build with ListFolders on: one at a desktop
window's size, one at a phone's.
Usage: tools/sharing-screenshots.py BUILD-FOLDER OUTPUT-FOLDER"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/integration"))
build, output = sys.argv[1], os.path.abspath(sys.argv[2])
os.environ["NIMBRA_APP_DIR"] = os.path.join(os.path.abspath(build), "app/")

from nimbra import NimbraServer  # noqa: E402  (the fixture reads NIMBRA_APP_DIR when imported)
from test_cgi import chromium  # noqa: E402

# A family's shared folder: name -> size in bytes, and a day of 2026 it was last changed.
FILES = {"春节合影 2026.jpg": (4_718_592, 45), "年夜饭菜单.docx": (31_744, 44), "旅行计划（草稿）.xlsx": (18_432, 120),
         "Kids' drawings #3.pdf": (2_202_009, 150), "家庭账本 2025.xlsx": (96_256, 20), "README.txt": (1_204, 3)}
FOLDERS = {"照片": 60, "视频": 200, "Music & Podcasts": 100}
SHOTS = [("sharing-listing-desktop.png", ["--window-size=1000,620"]),
         ("sharing-listing-phone.png", ["--window-size=390,760", "--force-device-scale-factor=2"])]
DAY = 86400
START_2026 = 1767225600

with NimbraServer() as server:
    server.use_site()
    server.set("ListFolders", "1")
    shared = os.path.join(server.site, "家庭共享")
    for name, day in FOLDERS.items():
        os.makedirs(os.path.join(shared, name))
        os.utime(os.path.join(shared, name), (START_2026 + day * DAY, START_2026 + day * DAY + 3600 * 9))
    for name, (size, day) in FILES.items():
        path = os.path.join(shared, name)
        with open(path, "wb") as f:
            f.truncate(size)
        os.utime(path, (START_2026 + day * DAY, START_2026 + day * DAY + 3600 * 15 + 60 * 27))
    server.start()
    for name, options in SHOTS:
        result = chromium(["--hide-scrollbars", *options, "--screenshot=" + os.path.join(output, name),
                           "http://127.0.0.1:%d/%%E5%%AE%%B6%%E5%%BA%%AD%%E5%%85%%B1%%E4%%BA%%AB/" % server.port])
        if result.returncode != 0:
            sys.exit("chromium failed for %s: %s" % (name, result.stderr[-1000:]))
        print(os.path.join(output, name))
