"""Printing, the Office font pack and the hand-offs to the desktop, through the real program."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LETTER = {"printers": [], "fallbackPaper": "NorthAmericaLetter", "native": True}
A4 = {"printers": [], "fallbackPaper": "ISOA4", "native": True}
NO_LOCALE = {"LC_PAPER": None, "LC_ALL": None, "LANG": None}


def x_env():
    return dict(os.environ, DISPLAY=harness.display())


def print_dialogs():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Print$"], env=x_env(),
                           capture_output=True, text=True, timeout=20)
    return found.stdout.split()


class Printing(unittest.TestCase):
    def test_fallback_paper_follows_each_run_locale(self):
        for locale, expected in [
            ({"LC_PAPER": "en_US.UTF-8"}, LETTER),
            ({"LC_ALL": "C", "LANG": "fr_CA.utf8"}, LETTER),
            ({"LC_PAPER": "C.UTF-8", "LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}, A4),
        ]:
            run = harness.run_page("""
                await log(await call('printers', {}));
                await log(await call('printers', {anything: [1]}));
            """, env=dict(NO_LOCALE, **locale))
            self.assertEqual(run.results, [{"ok": expected}, {"ok": expected}], run.stderr[-2000:])

    def test_print_run_opens_the_system_dialog_and_bad_options_print_nothing(self):
        harness.start_window_manager()
        seen = {}

        def look(value, proc):
            if value == "refused":
                seen["after refusal"] = print_dialogs()
            elif value == "asked":
                try:
                    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Print$"],
                                           env=x_env(), capture_output=True, text=True, timeout=20)
                    seen["after asking"] = found.stdout.split()
                except subprocess.TimeoutExpired:
                    seen["after asking"] = []
                if seen["after asking"]:
                    subprocess.run(["xdotool", "windowactivate", "--sync", seen["after asking"][0]], env=x_env())
                    subprocess.run(["xdotool", "key", "Escape"], env=x_env())

        run = harness.run_page("""
            await log(await call('print_run', {options: 'x'}));
            await log(await call('print_run', {options: {copies: 1.5}}));
            await sleep(1000);
            await log('refused');
            for (const options of [{}, [], {paper: ['ISOA4', 210000, 297000]}, [1], {deviceName: null}])
              await log(await call('print_preview', {options}));
            await log(await call('printer_preferences', {name: 'x'}));
            await log(await call('print_run', {options: {}}));
            await log('asked');
            await sleep(500);
        """, on_result=look)
        refusal = "invalid args `options` for command `print_run`: "
        preview = "invalid args `options` for command `print_preview`: "
        r = run.results
        self.assertEqual(len(r), 11, run.stderr[-2000:])
        self.assertTrue(r[0]["err"].startswith(refusal) and r[1]["err"].startswith(refusal), r[:2])
        self.assertEqual(r[3:6], [{"ok": None}] * 3)
        self.assertTrue(r[6]["err"].startswith(preview) and r[7]["err"].startswith(preview), r[6:8])
        self.assertEqual(r[8:11], [{"err": "not on this system"}, {"ok": {"ok": True}}, "asked"])
        self.assertEqual(seen["after refusal"], [])
        self.assertEqual(len(seen["after asking"]), 1)


class OfficeFonts(unittest.TestCase):
    def cache(self, family):
        root = harness.scratch("localappdata")
        folder = os.path.join(root, "Microsoft", "FontCache", "4", "CloudFonts", family)
        os.makedirs(folder, mode=0o755)
        return root, folder

    @staticmethod
    def pack(*contents):
        out = b"".join(len(c).to_bytes(4, "little") + c for c in contents)
        return {"bytes": len(out), "sha256": hashlib.sha256(out).hexdigest(), "head": list(out[:64])}

    def test_font_files_packed_in_byte_order(self):
        root, folder = self.cache("Segoe UI")
        for name, content in [("b.TTF", b"bee"), ("A.otf", b"ay"), ("c.woff2", b"woff")]:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        run = harness.run_page("""
            await log(await call('office_font', {family: 'Segoe UI'}));
            await log(await call('office_font', {family: 'Segoe_UI'}));
            await log(await call('office_font', {family: 'Absent'}));
        """, env={"LOCALAPPDATA": root})
        refused = {"err": "That is not a font Office keeps."}
        self.assertEqual(run.results, [{"ok": self.pack(b"ay", b"bee")}, refused, refused], run.stderr[-2000:])

        run = harness.run_page("await log(await call('office_font', {family: 'Segoe UI'}));",
                               env={"LOCALAPPDATA": None})
        self.assertEqual(run.results, [refused])

    def test_what_the_user_may_not_read(self):
        root, folder = self.cache("Fam")
        for name in ("a.ttf", "b.ttf"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode())
        os.chmod(os.path.join(folder, "a.ttf"), 0o600)
        os.chmod(os.path.join(folder, "b.ttf"), 0o644)
        closed = os.path.join(os.path.dirname(folder), "Closed")
        os.makedirs(closed)
        os.chmod(closed, 0o311)
        run = harness.run_page("""
            await log(await call('office_font', {family: 'Fam'}));
            await log(await call('office_font', {family: 'Closed'}));
        """, env={"LOCALAPPDATA": root}, user=True)
        self.assertEqual(run.results, [{"ok": self.pack(b"b.ttf")},
                                       {"err": "Linux will not let this program read that file."}],
                         run.stderr[-2000:])


class ShowInFolder(unittest.TestCase):
    def setUp(self):
        self.files = harness.scratch("shown")
        # Beside the names that the unencoded characters would make of it.
        self.file = os.path.join(self.files, "a b#c%20?.docx")
        for name in ("a b#c%20?.docx", "a", "a b", "a b#c ?.docx"):
            with open(os.path.join(self.files, name), "w") as f:
                f.write("x")
        self.uri = "file://" + urllib.parse.quote(os.path.realpath(self.file), safe="/")
        self.bin = harness.scratch("bin")

    def show_items(self, uri):
        return ["--session", "--print-reply", "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"]

    def show(self, script, path_env, **kwargs):
        return harness.run_page(script, args=(self.file,), env={"PATH": path_env}, **kwargs)

    def test_file_manager_asked_for_the_opened_file(self):
        dbus = harness.fake_program(self.bin, "dbus-send", 0)
        opener = harness.fake_program(self.bin, "xdg-open", 0)
        run = self.show("""
            await log(await call('show_in_folder', {path: FILE}));
            await log(await call('show_in_folder', {path: FILE + '::word/document.xml'}));
            await log(await call('show_in_folder', {path: '::' + FILE}));
            await log(await call('show_in_folder', {path: '/etc/hostname'}));
            await log(await call('file_properties', {path: FILE}));
            await log(await call('network_list', {path: '\\\\\\\\srv'}));
            await log(await call('assoc_read', {exts: []}));
            await log(await call('assoc_write', {want: ['pdf'], all: ['pdf']}));
        """.replace("FILE", json.dumps(self.file)), self.bin + ":" + os.environ["PATH"])
        refused = {"err": "not a file Zorv opened"}
        self.assertEqual(run.results, [
            {"ok": None}, {"ok": None}, refused, refused, {"err": "not on this system"},
            {"ok": {"path": "\\\\srv", "parent": None, "entries": [], "error": "not on this system"}},
            {"ok": []},
            {"err": "On Linux, the program that opens a type is chosen in the file manager: Open With Other "
                    "Application."},
        ], run.stderr[-2000:])
        self.assertEqual(harness.recorded_calls(dbus), [self.show_items(self.uri)] * 2)
        self.assertEqual(harness.recorded_calls(opener, settle=0), [])

    def test_folder_opened_when_the_file_manager_does_not_answer(self):
        harness.fake_program(self.bin, "dbus-send", 1)
        opener = harness.fake_program(self.bin, "xdg-open", 0)
        run = self.show("await log(await call('show_in_folder', {path: FILE}));".replace("FILE", json.dumps(self.file)),
                        self.bin + ":" + os.environ["PATH"])
        self.assertEqual(run.results, [{"ok": None}], run.stderr[-2000:])
        self.assertEqual(harness.recorded_calls(opener), [[os.path.realpath(self.files)]])

    def test_without_either_program(self):
        run = self.show("await log(await call('show_in_folder', {path: FILE}));".replace("FILE", json.dumps(self.file)),
                        self.bin)
        self.assertEqual(run.results, [{"err": "No such file or directory (os error 2)"}], run.stderr[-2000:])

    @unittest.skipUnless(shutil.which("dbus-run-session"), "needs dbus-run-session")
    def test_real_session_bus(self):
        opener = harness.fake_program(self.bin, "xdg-open", 0)
        record = os.path.join(self.bin, "show-items.jsonl")
        ready = os.path.join(self.bin, "ready")
        service = os.path.join(HERE, "file_manager_service.py")
        # Debian's own python3 carries the GObject bindings the service uses.
        start = (f'/usr/bin/python3 {service} {record} {ready} & '
                 f'for i in $(seq 100); do [ -e {ready} ] && break; sleep 0.1; done; exec "$@"')
        # The new bus first starts the accessibility services, so the page takes longer to load.
        run = self.show("await log(await call('show_in_folder', {path: FILE}));".replace("FILE", json.dumps(self.file)),
                        self.bin + ":" + os.environ["PATH"],
                        prefix=["dbus-run-session", "--", "sh", "-c", start, "sh"], wait=6)
        self.assertEqual(run.results, [{"ok": None}], run.stderr[-2000:])
        with open(record) as f:
            calls = [json.loads(line) for line in f]
        self.assertEqual(calls, [{"uris": [self.uri], "startup_id": ""}])
        self.assertEqual(harness.recorded_calls(opener, settle=0), [])


if __name__ == "__main__":
    unittest.main()
