#!/usr/bin/env python3
"""Screenshots of a shared folder's listing as headless Chromium shows it,
served by the real server of a build with ListFolders on: one at a desktop
window's size, one at a phone's, and one of a folder that takes uploads
while files go up (two stored, one on its way: the server is stopped half
way through it, so its progress stands still for the picture).
Usage: tools/sharing-screenshots.py BUILD-FOLDER OUTPUT-FOLDER"""
import os
import signal
import subprocess
import sys
import time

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

UPLOAD_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%%}iframe{border:0;width:100%%;height:100%%;display:block}</style></head><body><script>
const frame = document.createElement("iframe");
frame.onload = () => {
  const d = frame.contentDocument, input = d.getElementById("pick-files"), dt = new DataTransfer();
  dt.items.add(new File(["x".repeat(48213)], "春节合影 2026.jpg"));
  dt.items.add(new File(["x".repeat(1204)], "除夕 全家福.png"));
  dt.items.add(new File([new Uint8Array(%d)], "家庭旅行 2026.mp4"));
  input.files = dt.files;
  input.dispatchEvent(new Event("change"));
};
frame.src = "/%%E7%%85%%A7%%E7%%89%%87/";
document.body.appendChild(frame);
</script></body></html>
"""
BIG = 300 * 1024 * 1024

with NimbraServer() as server:
    server.use_site()
    server.set("ListFolders", "1")
    server.set("NeedAuth", "1")
    photos = os.path.join(server.site, "照片")
    os.makedirs(photos)
    for name, (size, day) in list(FILES.items())[:3]:
        with open(os.path.join(photos, name), "wb") as f:
            f.truncate(size)
    server.write("照片/../upload-shot.htm", UPLOAD_PAGE % BIG)
    server.write("Sharing/Upload.run", '"%s/"\r\n' % photos, folder=server.home)
    server.start()
    shot = os.path.join(output, "sharing-upload.png")
    browser = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                "--window-size=1000,700", "--timeout=10000", "--screenshot=" + shot,
                                "http://Corvanta:Vessimard@127.0.0.1:%d/upload-shot.htm" % server.port],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Stopped once the big file is about a third of the way: its bar stands still there.
    fds = "/proc/%d/fd" % server.process.pid
    def big_file_size():
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)).startswith(photos + "/"):
                    return os.stat(os.path.join(fds, fd)).st_size
            except OSError:
                pass
        return 0
    deadline = time.monotonic() + 60
    while big_file_size() < BIG // 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    os.kill(server.process.pid, signal.SIGSTOP)
    try:
        browser.wait(timeout=120)
    finally:
        os.kill(server.process.pid, signal.SIGCONT)
    print(shot)
