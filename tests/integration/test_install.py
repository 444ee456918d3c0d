"""The installed program: `cmake --install` into a private DESTDIR, then the
installed `nimbra Hide`, run from there with a private XDG_DATA_HOME, serves
the default site and the help pages from the user's data folder, names only
installed or per-user paths in what it writes, and changes nothing under its
prefix. Also the installed menu entry, icons, manual pages and user unit."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from nimbra import APP_DIR, DRIVER_KEY, SETTINGS_KEY, NimbraServer, wait_until

BUILD = os.path.realpath(os.environ.get("NIMBRA_BUILD_DIR", os.path.join(APP_DIR, "..")))
SOURCES = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
PREFIX = "/usr/local"
ICON_SIDES = (16, 22, 24, 32, 48, 64, 128, 256)
dest = None  # the DESTDIR of this module's install


def setUpModule():
    global dest
    dest = tempfile.mkdtemp(prefix="nimbra-install-")
    install_into(dest)


def tearDownModule():
    shutil.rmtree(dest, ignore_errors=True)


def install_into(destdir):
    env = dict(os.environ, DESTDIR=destdir)
    result = subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], env=env,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("cmake --install failed: " + result.stdout + result.stderr)


def listing(folder):
    """Every name below folder with its type, size and modification time."""
    entries = {".": os.lstat(folder).st_mtime_ns}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            entries[os.path.relpath(path, folder)] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return entries


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class InstalledRun(NimbraServer):
    """The installed commands of one DESTDIR, in an isolated environment with
    a data folder of its own and no NIMBRA_HOME."""

    def __init__(self, destdir, settings=()):
        super().__init__(installed_bin=destdir + PREFIX + "/bin/")
        self.tree = os.path.dirname(os.path.realpath(self.home + "nimbra")) + "/"
        self.data = self.root + "data/nimbra/"
        for name, value in settings:
            self.set(name, value)

    def value(self, name, key=SETTINGS_KEY):
        """The data of a REG_SZ value, as nimbra-reg query shows it."""
        for line in self.reg("query", key, "/v", name).stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) == 3 and parts[0].lower() == name.lower():
                return parts[2]
        return None


class InstalledFiles(unittest.TestCase):
    """What `cmake --install` lays down around the program tree."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = dest + PREFIX
        cls.tree = os.path.dirname(os.path.realpath(cls.prefix + "/bin/nimbra")) + "/"

    def test_the_commands_are_relative_links_into_the_marked_tree(self):
        self.assertTrue(os.path.isfile(self.tree + "nimbra.installed"))
        self.assertEqual(self.tree, self.prefix + "/lib/nimbra/")
        for program in ("nimbra", "nimbra-reg"):
            link = self.prefix + "/bin/" + program
            self.assertEqual(os.readlink(link), "../lib/nimbra/" + program)
            self.assertTrue(os.access(link, os.X_OK))

    def test_the_tree_holds_what_the_build_laid_out_and_nothing_a_run_wrote(self):
        for relative in ("nimbra", "nimbra-reg", "DurevivozAVE/Extrol", "DurevivozAVE/CGI/Gatehand.exe",
                         "WEBServer/system/nimbrahelp/help.exe"):
            self.assertTrue(os.access(self.tree + relative, os.X_OK), relative)
        for relative in ("WEBServer/system/index.htm", "WEBServer/system/nimbrahelp/head.nmh",
                         "Pestwatch/Pestwatch.ini"):
            with open(self.tree + relative, "rb") as installed, open(APP_DIR + relative, "rb") as built:
                self.assertEqual(installed.read(), built.read(), relative)
        for relative in ("Dao", "Diary", "DurevivozAVE/Run"):
            self.assertFalse(os.path.exists(self.tree + relative), relative)

    def test_the_menu_entry_is_valid_and_names_the_installed_command_and_icon(self):
        entry = self.prefix + "/share/applications/nimbra.desktop"
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn('Exec="%s/bin/nimbra"' % PREFIX, lines)
        self.assertIn("Icon=nimbra", lines)
        self.assertIn("Name=Nimbra Services", lines)
        self.assertTrue(any(line.startswith("Name[zh_CN]=") for line in lines))

    def test_the_icon_is_drawn_at_every_size_of_the_theme(self):
        for side in ICON_SIDES:
            path = "%s/share/icons/hicolor/%dx%d/apps/nimbra.png" % (self.prefix, side, side)
            self.assertEqual(png_size(path), (side, side), path)

    def test_both_manual_pages_render_without_warnings(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
        for page in ("nimbra", "nimbra-reg"):
            path = "%s/share/man/man1/%s.1.gz" % (self.prefix, page)
            result = subprocess.run(["man", "--warnings", "-l", path], env=env, capture_output=True, text=True)
            self.assertEqual((result.returncode, result.stderr), (0, ""), page)
            self.assertIn("NAME", result.stdout)
            self.assertIn("%s - " % page, result.stdout)

    def test_the_user_unit_serves_headless_through_the_installed_command(self):
        with open(self.prefix + "/lib/systemd/user/nimbra.service") as f:
            lines = f.read().splitlines()
        self.assertIn('ExecStart="%s/bin/nimbra" Hide' % PREFIX, lines)
        self.assertIn("UnsetEnvironment=DISPLAY WAYLAND_DISPLAY", lines)


class InstalledServer(unittest.TestCase):
    """The installed program's first start, serving from the user's folder."""

    @classmethod
    def setUpClass(cls):
        cls.server = InstalledRun(dest, settings=(("AutoStart", "1"), ("UseDiary", "1")))
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_the_default_site_is_served_from_the_users_folder(self):
        self.assertIn(self.server.data + "WEBServer/system", self.server.first_line)
        r = self.server.get("/")
        self.assertEqual(r.status, 200)
        with open(self.server.data + "WEBServer/system/index.htm", "rb") as f:
            self.assertEqual(r.body, f.read())
        self.assertTrue(wait_until(lambda: os.path.exists(self.server.data + "Diary/Diary.log")))

    def test_the_help_pages_run_through_the_installed_cgi_driver(self):
        r = self.server.get("/nimbrahelp/help.exe/index")
        self.assertEqual(r.status, 200, r.raw[:300])
        self.assertIn("欢迎使用 Nimbra Services 帮助", r.body.decode("utf-8", "replace"))
        picture = self.server.get("/nimbrahelp/LOGO.gif")
        with open(self.server.tree + "WEBServer/system/nimbrahelp/LOGO.gif", "rb") as f:
            self.assertEqual(picture.body, f.read())

    def test_the_users_folder_holds_copies_of_the_data_and_links_to_the_programs(self):
        self.assertEqual(os.stat(self.server.data).st_mode & 0o777, 0o700)
        for relative in ("WEBServer/system/index.htm", "WEBServer/system/nimbrahelp/head.nmh",
                         "Pestwatch/Pestwatch.ini"):
            self.assertFalse(os.path.islink(self.server.data + relative), relative)
            self.assertTrue(os.path.isfile(self.server.data + relative), relative)
        for relative in ("nimbra", "DurevivozAVE/Extrol", "DurevivozAVE/CGI/Gatehand.exe",
                         "WEBServer/system/nimbrahelp/help.exe"):
            self.assertEqual(os.readlink(self.server.data + relative), self.server.tree + relative)
        self.assertTrue(os.path.isfile(self.server.data + "Dao/Nimbra.mdb"))
        self.assertTrue(os.path.isfile(self.server.data + "DurevivozAVE/Run/EXE.run"))
        self.assertFalse(os.path.exists(self.server.data + "nimbra.installed"))

    def test_the_store_and_the_autostart_entry_name_installed_or_per_user_paths(self):
        command = self.server.value("Command", DRIVER_KEY + r"\.EXE")
        self.assertEqual(command, self.server.data + "DurevivozAVE/CGI/Gatehand.exe")
        self.assertEqual(os.path.realpath(command), self.server.tree + "DurevivozAVE/CGI/Gatehand.exe")
        self.assertEqual(self.server.value("AppPath"), self.server.data)
        run_value = self.server.value("WEBServer", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run")
        self.assertEqual(run_value, self.server.tree + "nimbra Hide")
        with open(self.server.root + "config/autostart/nimbra.desktop") as f:
            entry = f.read()
        self.assertIn('Exec="%snimbra" Hide\n' % self.server.tree, entry)
        for text in (command, run_value, entry, self.server.value("RootPath")):
            self.assertNotIn(BUILD, text)
            self.assertNotIn(SOURCES + "/", text)



class InstalledPrefix(unittest.TestCase):
    def test_nothing_under_the_prefix_changes_from_the_first_start_to_the_exit(self):
        before = listing(dest + PREFIX)
        run = InstalledRun(dest, settings=(("AutoStart", "1"), ("UseDiary", "1")))
        try:
            run.start()
            self.assertEqual(run.get("/").status, 200)
            self.assertEqual(run.get("/nimbrahelp/help.exe/index").status, 200)
            self.assertEqual(run.stop(), 0)
        finally:
            run.cleanup()
        self.assertEqual(listing(dest + PREFIX), before)


class LaterStart(unittest.TestCase):
    """A start after an upgrade of the installed tree (in a copy of its own)."""

    def setUp(self):
        self.dest = tempfile.mkdtemp(prefix="nimbra-upgrade-")
        shutil.copytree(dest, self.dest, symlinks=True, dirs_exist_ok=True)
        self.server = InstalledRun(self.dest)

    def tearDown(self):
        self.server.cleanup()
        shutil.rmtree(self.dest, ignore_errors=True)

    def test_the_users_edits_stay_and_what_the_tree_gained_comes_in(self):
        self.server.start()
        self.assertEqual(self.server.stop(), 0)
        with open(self.server.data + "WEBServer/system/index.htm", "wb") as f:
            f.write(b"<html>mine</html>")
        os.unlink(self.server.data + "DurevivozAVE/Extrol")
        with open(self.server.tree + "WEBServer/system/nimbrahelp/new.gif", "wb") as f:
            f.write(b"GIF89a new")
        self.server.start()
        self.assertEqual(self.server.get("/").body, b"<html>mine</html>")
        self.assertEqual(self.server.get("/nimbrahelp/new.gif").body, b"GIF89a new")
        self.assertEqual(os.readlink(self.server.data + "DurevivozAVE/Extrol"), self.server.tree + "DurevivozAVE/Extrol")


if __name__ == "__main__":
    unittest.main()
