"""The console on a real X server (Xvfb) with a window manager that has a tray
(jwm): the display check lets the console start there, the tray icon works,
and a display that is named but not there is told apart."""
import os
import shutil
import subprocess
import unittest

from nimbra import NimbraServer, wait_until

BUILD_DIR = os.environ.get("NIMBRA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
# Qt's X platform leaves an allocation of libdbus that LeakSanitizer reports.
NO_LEAK_CHECK = ":detect_leaks=0"


def free_display():
    number = 60
    while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
        number += 1
    return number


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("jwm"), "needs Xvfb and jwm")
class Desktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        number = free_display()
        cls.display = ":%d" % number
        cls.xvfb = subprocess.Popen(["Xvfb", cls.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), timeout=20):
            cls.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        cls.home = NimbraServer()  # only its private folders, for the window manager's own files
        env = dict(cls.home.env, DISPLAY=cls.display)
        cls.wm = subprocess.Popen(["jwm"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        for process in (cls.wm, cls.xvfb):
            process.terminate()
            process.wait(timeout=20)
        cls.home.cleanup()

    def desktop_env(self, server):
        env = dict(server.env, DISPLAY=self.display)
        env.pop("QT_QPA_PLATFORM", None)
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + NO_LEAK_CHECK
        return env

    def test_the_tray_icon_shows_its_tip_its_menu_and_the_window_on_a_left_click(self):
        env = self.desktop_env(self.home)
        env["QT_QPA_PLATFORM"] = "xcb"
        env["NIMBRA_TRAY_REQUIRED"] = "1"
        run = subprocess.run([os.path.join(BUILD_DIR, "tests/console/TrayTest")], env=env, capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("SKIP", run.stdout)
        self.assertIn("PASS   : TrayTest::theIconCarriesTheTipAndTheMenuAndGoesAtTheUnload", run.stdout)

    def test_on_a_real_display_hide_serves_from_the_console_in_the_tray(self):
        with NimbraServer() as server:
            console = subprocess.Popen([server.home + "nimbra", "Hide"], env=self.desktop_env(server),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                self.assertTrue(wait_until(lambda: self.answers(server), timeout=60))
                # The console, not the headless server: the process became it.
                with open("/proc/%d/maps" % console.pid) as f:
                    self.assertIn("libQt6Widgets", f.read())
            finally:
                console.terminate()
                _, err = console.communicate(timeout=30)
            self.assertEqual(console.returncode, 0, err)

    @staticmethod
    def answers(server):
        try:
            return server.get("/").status == 200
        except OSError:
            return False

    def test_a_display_named_but_not_there_is_not_this_one(self):
        with NimbraServer() as server:
            env = self.desktop_env(server)
            env["DISPLAY"] = ":%d" % free_display()
            run = subprocess.run([server.home + "nimbra"], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("cannot open the display", run.stderr)


if __name__ == "__main__":
    unittest.main()
