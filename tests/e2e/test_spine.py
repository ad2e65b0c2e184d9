"""The program as a whole: start-up, the window "main", the script hook and the page log."""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class ScriptHook(unittest.TestCase):
    def test_page_log_and_window(self):
        run = harness.run_page("""
            await log({href: location.href, label: zorvNative.window.label,
                       platform: document.documentElement.dataset.platform,
                       backdrop: document.documentElement.dataset.backdrop,
                       title: await zorvNative.window.title(), all: await zorvNative.window.all()});
        """)
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(run.results, [{"href": "zorv://localhost/index.html", "label": "main", "platform": "linux",
                                        "backdrop": "solid", "title": "Zorv", "all": ["main"]}])
        self.assertEqual(run.returncode, 0, "the last window closing ends the process with status 0")

    def test_page_log_line_form_and_cut(self):
        run = harness.run_page("""
            await zorvNative.invoke('page_log', {level: 'x y', text: 'é'.repeat(2500)});
            await zorvNative.invoke('page_log', {level: 'lines', text: 'a\\nb'});
        """)
        lines = run.stderr.split("\n")
        cut = [line for line in lines if line.startswith("page x y: ")]
        self.assertEqual(cut, ["page x y: " + "é" * 2000])
        self.assertIn("page lines: a", lines)
        self.assertIn("b", lines)

    def test_hook_needs_page_log(self):
        run = harness.run_program(env={"ZORV_EVAL": "zorvNative.invoke('page_log', {level: 'test', text: '1'})",
                                       "ZORV_EVAL_WAIT": "0"}, timeout=4)
        self.assertNotIn("page test", run.stderr)

    def test_empty_page_log_value_turns_it_on(self):
        run = harness.run_page("await log('on');", env={"ZORV_PAGE_LOG": ""})
        self.assertEqual(run.results, ["on"])

    def test_wait_is_honoured(self):
        started = time.monotonic()
        run = harness.run_page("await log('late');", wait=4)
        self.assertEqual(run.results, ["late"])
        self.assertGreaterEqual(time.monotonic() - started, 4)


class WebsiteData(unittest.TestCase):
    def test_local_storage_lasts_between_runs(self):
        home = harness.scratch("home")
        env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")}
        first = harness.run_page("localStorage.setItem('zorv.prefs', '{\"zoom\":2}'); await log('set');", env=env)
        self.assertEqual(first.results, ["set"], first.stderr)
        second = harness.run_page("await log(localStorage.getItem('zorv.prefs'));", env=env)
        self.assertEqual(second.results, ['{"zoom":2}'], second.stderr)

    def test_no_usable_home_writes_nothing_in_the_working_folder(self):
        # Root has a home in the password database, where the data goes; the test account has
        # none on disk, so its data stays in memory. Without a runtime folder GLib would fall back
        # on the cache folder and make it at once.
        in_memory = "Zorv has no home folder to keep its settings in; they last until it ends."
        for user, home in [(None, ""), (None, "relative"), (harness.TEST_USER, ""), (harness.TEST_USER, None)]:
            with self.subTest(user=user, home=home):
                cwd = harness.scratch("cwd")
                os.chmod(cwd, 0o777)
                env = {"HOME": home, "XDG_DATA_HOME": None, "XDG_CACHE_HOME": None, "XDG_CONFIG_HOME": None,
                       "XDG_RUNTIME_DIR": None}
                run = harness.run_page("localStorage.setItem('k', 'v'); await log(localStorage.getItem('k'));",
                                       env=env, user=user, cwd=cwd)
                self.assertEqual(run.results, ["v"], run.stderr[-2000:])
                self.assertEqual(os.listdir(cwd), [])
                self.assertEqual(in_memory in run.stderr.splitlines(), user is not None, run.stderr[-2000:])


class StartUp(unittest.TestCase):
    def test_no_display(self):
        # A display that cannot be opened is GTK's failure, reported by the framework with GTK's
        # reason and the display's name, and the process aborts; it is not "could not start".
        cases = [
            ({"DISPLAY": ":9999", "WAYLAND_DISPLAY": None}, "Cannot open display: :9999"),
            ({"DISPLAY": None, "WAYLAND_DISPLAY": None},
             "Cannot open display: no display is named in DISPLAY or WAYLAND_DISPLAY"),
            ({"DISPLAY": None, "WAYLAND_DISPLAY": "zorv-no-such-compositor", "GDK_BACKEND": "wayland"},
             "Cannot open display: zorv-no-such-compositor"),
        ]
        for env, reason in cases:
            with self.subTest(env=env):
                run = harness.run_program(env=env, timeout=20)
                self.assertFalse(run.timed_out)
                self.assertEqual(run.returncode, -signal.SIGABRT, run.stderr)
                self.assertIn("GTK could not be initialised: " + reason, run.stderr.splitlines())
                self.assertNotIn("Zorv could not start", run.stderr)


if __name__ == "__main__":
    unittest.main()
