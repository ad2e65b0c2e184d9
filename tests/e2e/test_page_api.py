"""The page API and the rules it runs under: the capability, the opener's click rule and address
patterns, the replaced alert and confirm, the start-up script, window operations and events."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def with_fake_opener():
    folder = harness.scratch("bin")
    record = harness.fake_program(folder, "xdg-open")
    return {"PATH": folder + ":" + os.environ.get("PATH", "/usr/bin:/bin")}, record


class Capability(unittest.TestCase):
    def test_granted_refused_and_patterns(self):
        env, record = with_fake_opener()
        run = harness.run_page("""
            await log(await call('app.version'));
            await log(await call('app.name'));
            await log(await call('app.identifier'));
            await log(await call('dialog.message', {message: 'hi'}));
            await log(await call('dialog.ask', {message: 'hi'}));
            await log(await call('opener.open_path', {path: '/tmp'}));
            await log(await call('opener.reveal_item_in_dir', {path: '/tmp'}));
            await log(await call('window.set_size', {}));
            await log(await call('tray.new', {}));
            for (const url of ['https://example.com/a', 'http://example.com/b', 'mailto:ann@example.com', 'tel:+1555', 'file:///etc/hostname'])
              await log(await call('opener.open_url', {url}));
        """, env=env)
        self.assertEqual(run.results, [
            {"ok": "2.1.0"}, {"ok": "zorvviewer"}, {"ok": "example.zorv.viewer"},
            {"err": "Command dialog.message not allowed by ACL"},
            {"err": "Command dialog.ask not allowed by ACL"},
            {"err": "Command opener.open_path not allowed by ACL"},
            {"err": "Command opener.reveal_item_in_dir not allowed by ACL"},
            {"err": "Command window.set_size not allowed by ACL"},
            {"err": "not on this system"},
            {"ok": None}, {"ok": None}, {"ok": None},
            {"err": "Not allowed to open url tel:+1555"},
            {"err": "Not allowed to open url file:///etc/hostname"},
        ], run.stderr)
        calls = harness.recorded_calls(record)
        self.assertCountEqual(calls, [["https://example.com/a"], ["http://example.com/b"], ["mailto:ann@example.com"]])

    def test_alert_and_confirm_are_replaced(self):
        run = harness.run_page("""
            await log(String(window.alert).includes('[native code]'));
            await log(window.alert('x') === undefined);
            const answer = window.confirm('sure?');
            await log(answer instanceof Promise);
            try { await answer; await log('resolved'); } catch (e) { await log(String(e)); }
        """)
        self.assertEqual(run.results, [False, True, True, "Command dialog.ask not allowed by ACL"])


class ClickRule(unittest.TestCase):
    def test_which_clicks_reach_the_desktop(self):
        env, record = with_fake_opener()
        run = harness.run_page("""
            const click = (href, target, init, prevent) => {
              const a = document.createElement('a');
              a.href = href;
              if (target) a.target = target;
              const span = document.createElement('span');
              a.appendChild(span);
              document.body.appendChild(a);
              if (prevent) a.addEventListener('click', (e) => e.preventDefault());
              span.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, composed: true, button: 0}, init)));
              a.remove();
            };
            click('https://example.com/blank', '_blank', {});
            click('https://example.com/ctrl', null, {ctrlKey: true});
            click('https://example.com/shift', null, {shiftKey: true});
            click('https://example.com/alt', '_blank', {altKey: true});
            click('https://example.com/meta', '_blank', {metaKey: true});
            click('https://example.com/middle', '_blank', {button: 1});
            click('https://example.com/prevented', '_blank', {}, true);
            click('file:///etc/hostname', '_blank', {});
            click('mailto:ann@example.com', '_blank', {});
            await sleep(500);
            await log(location.href);
        """, env=env)
        self.assertEqual(run.results, ["zorv://localhost/index.html"], run.stderr)
        calls = harness.recorded_calls(record)
        self.assertCountEqual(calls, [["https://example.com/blank"], ["https://example.com/ctrl"],
                                      ["https://example.com/shift"], ["mailto:ann@example.com"]])

    def test_navigation_stays_on_the_application_origin(self):
        env, record = with_fake_opener()
        run = harness.run_page("""
            location.href = 'https://example.com/away';
            await sleep(700);
            await log(location.href);
            location.href = 'file:///etc/hostname';
            await sleep(700);
            await log(location.href);
            window.open('https://example.com/popup');
            await sleep(500);
            await log(await zorvNative.window.all());
        """, env=env)
        self.assertEqual(run.results, ["zorv://localhost/index.html", "zorv://localhost/index.html", ["main"]],
                         run.stderr)
        self.assertEqual(harness.recorded_calls(record), [["https://example.com/away"]])


class FileChooser(unittest.TestCase):
    def choose(self, keys):
        harness.start_window_manager()
        env = dict(os.environ, DISPLAY=harness.display())

        def answer_dialog(value, proc):
            if value != "opening":
                return
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Pick one"], env=env,
                                   capture_output=True, text=True, timeout=20)
            subprocess.run(["xdotool", "windowactivate", "--sync", found.stdout.split()[0]], env=env)
            time.sleep(0.3)
            for key in keys:
                if key.startswith("/"):
                    subprocess.run(["xdotool", "type", "--delay", "10", key], env=env)
                else:
                    subprocess.run(["xdotool", "key", key], env=env)
                time.sleep(0.3)

        return harness.run_page("""
            const pending = zorvNative.dialog.open({title: 'Pick one'});
            await log('opening');
            await log(await pending);
        """, on_result=answer_dialog, timeout=60)

    def test_chosen_path_or_null(self):
        target = os.path.join(harness.scratch("pick"), "picked file.txt")
        with open(target, "w") as f:
            f.write("x")
        run = self.choose(["ctrl+l", target, "Return"])
        self.assertEqual(run.results, ["opening", target], run.stderr[-2000:])
        run = self.choose(["Escape"])
        self.assertEqual(run.results, ["opening", None], run.stderr[-2000:])


class Drops(unittest.TestCase):
    def test_dropped_files_reach_the_page_and_the_view_stays(self):
        harness.start_window_manager()
        folder = harness.scratch("drop")
        files = [os.path.join(folder, "one file.txt"), os.path.join(folder, "two.txt")]
        for path in files:
            with open(path, "w") as f:
                f.write("x")
        env = dict(os.environ, DISPLAY=harness.display())
        source = subprocess.Popen([os.path.join(harness.BUILD, "drag_source")] + files, env=env,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(source.terminate)

        def xdotool(*args):
            return subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=20).stdout

        def centre(name):
            shell = dict(line.split("=") for line in xdotool("search", "--sync", "--onlyvisible", "--name", name,
                                                             "getwindowgeometry", "--shell").split() if "=" in line)
            return int(shell["X"]) + int(shell["WIDTH"]) // 2, int(shell["Y"]) + int(shell["HEIGHT"]) // 2

        def drag(value, proc):
            if value != "listening":
                return
            # Out from under the program's window, so the press lands on the source.
            xdotool("windowmove", "--sync", xdotool("search", "--sync", "--onlyvisible", "--name", "drag source").split()[0],
                    "1300", "950")
            time.sleep(0.3)
            (x0, y0), (x1, y1) = centre("drag source"), centre("^Zorv$")
            xdotool("mousemove", str(x0), str(y0))
            xdotool("mousedown", "1")
            for step in range(1, 21):
                xdotool("mousemove", str(x0 + (x1 - x0) * step // 20), str(y0 + (y1 - y0) * step // 20))
                time.sleep(0.03)
            time.sleep(0.3)
            xdotool("mouseup", "1")

        run = harness.run_page("""
            let dropped = null;
            await zorvNative.listen('window:drop', (payload) => { dropped = payload; });
            await log('listening');
            for (let i = 0; i < 100 && !dropped; i++) await sleep(100);
            await log(dropped && dropped.paths);
            await log([typeof dropped.x, typeof dropped.y]);
            await log(location.href);
        """, on_result=drag, timeout=60)
        self.assertEqual(run.results, ["listening", files, ["number", "number"], "zorv://localhost/index.html"],
                         run.stderr[-2000:])


class StartScript(unittest.TestCase):
    def test_attributes_are_set_back(self):
        run = harness.run_page("""
            const root = document.documentElement;
            root.dataset.platform = 'mac';
            root.dataset.backdrop = 'glass';
            document.dispatchEvent(new Event('readystatechange'));
            await log([root.dataset.platform, root.dataset.backdrop]);
        """)
        self.assertEqual(run.results, [["linux", "solid"]])


class Events(unittest.TestCase):
    def test_emit_to_all_and_to_one(self):
        run = harness.run_page("""
            const got = [];
            const unlisten = await zorvNative.listen('ping', (payload, event) => got.push([event, payload]));
            await zorvNative.once('once', (payload) => got.push(['once', payload]));
            await zorvNative.emit('ping', {n: 1});
            await zorvNative.emitTo('main', 'ping', 'two');
            await zorvNative.emitTo('zorv-99', 'ping', 'nobody');
            await zorvNative.emit('once', 1);
            await zorvNative.emit('once', 2);
            await sleep(300);
            unlisten();
            await zorvNative.emit('ping', 'after');
            await sleep(300);
            await log(got);
        """)
        self.assertEqual(run.results, [[["ping", {"n": 1}], ["ping", "two"], ["once", 1]]])


def is_point(value):
    return isinstance(value, dict) and sorted(value) == ["x", "y"] and all(type(v) is int for v in value.values())


def is_screen(monitor):
    """The one output of Xvfb or of the headless Weston, whatever its name."""
    return isinstance(monitor, dict) and {k: v for k, v in monitor.items() if k != "name"} == {
        "size": {"width": 1600, "height": 1200}, "position": {"x": 0, "y": 0}, "scaleFactor": 1}


def answers(check):
    return lambda reply: "ok" in reply and check(reply["ok"])


NO_WINDOW_POSITION = {"err": "Wayland does not tell programs where their windows are on the screen."}

# Every window operation, in the order they are called: its arguments, then what it answers on X
# under a window manager and on a Wayland compositor with no input seat (a callable checks a reply
# whose numbers depend on the machine). Actions come last, so the queries see the window as made.
WINDOW_OPERATIONS = [
    ("title", {}, {"ok": "Zorv"}, {"ok": "Zorv"}),
    ("theme", {}, {"ok": "light"}, {"ok": "light"}),
    ("inner_position", {}, answers(is_point), NO_WINDOW_POSITION),
    ("outer_position", {}, answers(is_point), NO_WINDOW_POSITION),
    ("inner_size", {}, {"ok": {"width": 1180, "height": 860}}, {"ok": {"width": 1180, "height": 860}}),
    ("outer_size", {}, answers(lambda v: v["width"] >= 1180 and v["height"] >= 860),
     answers(lambda v: v["width"] >= 1180 and v["height"] >= 860)),
    ("scale_factor", {}, {"ok": 1}, {"ok": 1}),
    ("current_monitor", {}, answers(is_screen), answers(is_screen)),
    ("primary_monitor", {}, answers(is_screen), {"ok": None}),
    ("available_monitors", {}, answers(lambda v: len(v) == 1 and is_screen(v[0])),
     answers(lambda v: len(v) == 1 and is_screen(v[0]))),
    ("monitor_from_point", {"x": 100, "y": 100}, answers(is_screen), answers(is_screen)),
    ("cursor_position", {}, answers(is_point),
     {"err": "Wayland does not tell programs where the pointer is on the screen."}),
    ("all", {}, {"ok": ["main"]}, {"ok": ["main"]}),
    ("is_always_on_top", {}, {"ok": False}, {"ok": False}),
    ("is_closable", {}, {"ok": True}, {"ok": True}),
    ("is_decorated", {}, {"ok": True}, {"ok": True}),
    ("is_enabled", {}, {"ok": True}, {"ok": True}),
    # Without a seat nothing has the keyboard.
    ("is_focused", {}, {"ok": True}, {"ok": False}),
    ("is_fullscreen", {}, {"ok": False}, {"ok": False}),
    ("is_maximizable", {}, {"ok": True}, {"ok": True}),
    ("is_maximized", {}, {"ok": False}, {"ok": False}),
    ("is_minimizable", {}, {"ok": True}, {"ok": True}),
    ("is_minimized", {}, {"ok": False}, {"ok": False}),
    ("is_resizable", {}, {"ok": True}, {"ok": True}),
    ("is_visible", {}, {"ok": True}, {"ok": True}),
    ("activity_name", {}, {"ok": None}, {"ok": None}),
    ("scene_identifier", {}, {"ok": None}, {"ok": None}),
    ("set_title", {"title": "Other"}, {"ok": None}, {"ok": None}),
    ("set_focus", {}, {"ok": None}, {"ok": None}),
    ("start_dragging", {}, {"ok": None}, {"err": "This display has no pointer to move the window with."}),
    ("toggle_maximize_from_drag", {}, {"ok": None}, {"ok": None}),
    ("toggle_maximize_from_drag", {}, {"ok": None}, {"ok": None}),
    ("set_fullscreen", {"value": False}, {"ok": None}, {"ok": None}),
    ("minimize", {}, {"ok": None}, {"ok": None}),
    ("title", {}, {"ok": "Other"}, {"ok": "Other"}),
]


class WindowOperations(unittest.TestCase):
    """The window operations on X and on Wayland: each answers with a value or a plain error, and
    none ends the program."""

    def run_table(self, backend):
        if backend == "x11":
            harness.start_window_manager()
        calls = [[operation, args] for operation, args, _, _ in WINDOW_OPERATIONS]
        run = harness.run_page(f"""
            for (const [operation, args] of {json.dumps(calls)})
              await log(await call('window.' + operation, args));
        """, backend=backend)
        self.assertTrue(run.done, run.stderr[-3000:])
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        self.assertEqual(len(run.results), len(WINDOW_OPERATIONS), run.stderr[-3000:])
        column = 2 if backend == "x11" else 3
        for row, reply in zip(WINDOW_OPERATIONS, run.results):
            with self.subTest(operation=row[0], backend=backend):
                expected = row[column]
                if callable(expected):
                    self.assertTrue(expected(reply), reply)
                else:
                    self.assertEqual(reply, expected)

    def test_every_operation_on_x(self):
        self.run_table("x11")

    def test_every_operation_on_wayland_without_a_seat(self):
        self.run_table("wayland")

    def title_sizes_maximise_and_full_screen(self, backend):
        if backend == "x11":
            harness.start_window_manager()
        run = harness.run_page("""
            const w = zorvNative.window;
            await w.setTitle('Other');
            await log(await w.title());
            await log(await w.innerSize());
            await log([await w.isDecorated(), await w.isResizable(), await w.scaleFactor()]);
            // A compositor may drop a second state change that arrives before the window has
            // drawn itself in the first (Weston does), so each change is given time to settle.
            const until = async (query, want) => {
              for (let i = 0; i < 40 && (await query()) !== want; i++) await sleep(50);
              await sleep(300);
              return query();
            };
            await w.toggleMaximize();
            await log(await until(w.isMaximized, true));
            await w.toggleMaximize();
            await log(await until(w.isMaximized, false));
            await w.setFullscreen(true);
            await log(await until(w.isFullscreen, true));
            await w.setFullscreen(false);
            await log(await until(w.isFullscreen, false));
            await log(await w.activityName());
        """, backend=backend)
        self.assertEqual(run.results[0], "Other")
        self.assertEqual(run.results[1], {"width": 1180, "height": 860})
        self.assertEqual(run.results[2], [True, True, 1])
        self.assertEqual(run.results[3:], [True, False, True, False, None], run.stderr)

    def test_title_sizes_maximise_and_full_screen(self):
        self.title_sizes_maximise_and_full_screen("x11")

    def test_title_sizes_maximise_and_full_screen_on_wayland(self):
        self.title_sizes_maximise_and_full_screen("wayland")


if __name__ == "__main__":
    unittest.main()
