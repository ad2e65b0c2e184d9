"""A hostile or buggy page through the real program: whatever it sends gets a value or an error,
and the host stays up."""
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


# --- The channel carries names and argument text as the bytes the page sent. -------------------
class NamesAndTextAsSent(unittest.TestCase):
    def test_nul_and_lone_surrogates(self):
        folder = harness.scratch("hostile-wire")
        path = os.path.join(folder, "notes.txt")
        with open(path, "wb") as f:
            f.write(b"twelve bytes")
        # Each row: name, body, and what the page must see. A name the table lacks comes back in
        # the error exactly as sent, lone surrogate included; text that is not the JSON object
        # whole (a NUL and junk after it, a lone surrogate inside a string) is an argument error.
        cases = [
            ("launch_file\u0000x", "{}", {"err": "Command launch_file\u0000x not found"}),
            ("launch_file\ud800", "{}", {"err": "Command launch_file\ud800 not found"}),
            ("\udc00launch_file", "{}", {"err": "Command \udc00launch_file not found"}),
            ("open_fil\u00e9", "{}", {"err": "Command open_fil\u00e9 not found"}),
            ("app.version\u0000", "{}", {"err": "Command app.version\u0000 not allowed by ACL"}),
            ("window.title\ud800", "{}", {"err": "Command window.title\ud800 not allowed by ACL"}),
            ("launch_file", "{}\u0000 junk", {"ok": None}),  # no page arguments: the body is not read
        ]
        arg_errors = [
            ("open_file", '{"path":"%s"}\u0000 junk' % path, "path"),
            ("open_file", '{"path":"%s\ud800"}' % path, "path"),
            ("read_range", '{"path":"%s","offset":0,"length":4\ud800}' % path, "path"),
        ]
        run = harness.run_page(f"""
            await call('choose_file', {{path: {path!r}, limit: 0}});
            for (const [name, body] of {[[n, b] for n, b, _ in cases]!r})
                await log(await post(name, body));
            for (const [name, body] of {[[n, b] for n, b, _ in arg_errors]!r})
                await log(await post(name, body));
            await log(await call('read_range', {{path: {path!r}, offset: 0, length: 6}}));
        """)
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(run.results[:len(cases)], [expected for _, _, expected in cases])
        for (name, _, key), got in zip(arg_errors, run.results[len(cases):]):
            self.assertTrue(got.get("err", "").startswith(f"invalid args `{key}` for command `{name}`: "), got)
        self.assertEqual(run.results[-1]["ok"]["bytes"], 6)


# --- The web process ends ------------------------------------------------------------------------

def web_processes(mark):
    """The web processes of the run whose environment carries `mark`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark.encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def kill_web_processes(mark, times, stop, settle=2.0):
    """Kills the run's web process `times` times, each after it has had `settle` seconds to load
    the page."""
    killed = []
    while len(killed) < times and not stop.is_set():
        stop.wait(settle)
        for pid in web_processes(mark):
            if pid not in killed:
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
                break
    return killed


RELOADED = "Zorv: the page of window main ended (it crashed); it is loaded again."
GIVEN_UP = "Zorv: the page of window main ended again (it crashed); after 3 reloads within 30 s it is not loaded again."


class WebProcessEnds(unittest.TestCase):
    def killing(self, times):
        """Starts killing the web processes of a run; gives the run's environment and a function
        that stops and returns the killed pids."""
        mark = uuid.uuid4().hex
        stop = threading.Event()
        killed = []
        killer = threading.Thread(target=lambda: killed.extend(kill_web_processes("ZORV_TEST_RUN=" + mark, times,
                                                                                  stop)), daemon=True)
        killer.start()

        def finish():
            stop.set()
            killer.join(10)
            return killed
        return {"ZORV_TEST_RUN": mark}, finish

    def test_the_page_is_loaded_again(self):
        # Killed once before the script hook runs: the hook's script runs in the reloaded page.
        env, finish = self.killing(1)
        run = harness.run_page("await log(await call('window.title'));", env=env, wait=6)
        self.assertEqual(len(finish()), 1)
        self.assertEqual(run.results, [{"ok": "Zorv"}], run.stderr[-2000:])
        self.assertIn(RELOADED, run.stderr.splitlines())

    def test_a_page_that_keeps_ending_is_given_up(self):
        # Four ends in quick succession: three reloads, then the host says it gives up and stays up.
        env, finish = self.killing(4)
        still_up = []
        run = harness.run_program(env=env, timeout=45, stop_when=lambda line: line == GIVEN_UP,
                                  on_line=lambda line, proc: still_up.append(proc.poll() is None))
        self.assertEqual(len(finish()), 4, run.stderr[-2000:])
        lines = run.stderr.splitlines()
        self.assertEqual(lines.count(RELOADED), 3, run.stderr[-2000:])
        self.assertEqual(lines[-1], GIVEN_UP)
        self.assertTrue(still_up[-1])
        self.assertFalse(run.timed_out)


# --- Media: many elements, idle strangers on the media socket, what a run leaves behind --------

MEDIA_VARIABLES = ("GST_PLUGIN_PATH_1_0", "GST_REGISTRY", "WEBKIT_GST_ALLOWED_URI_PROTOCOLS", "ZORV_MEDIA_SOCKET",
                   "ZORV_MEDIA_TOKEN")


def make_tone(path, seconds):
    subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", "samplesperbuffer=441", f"num-buffers={seconds * 100}",
                    "!", "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", "wavenc", "!", "filesink",
                    f"location={path}"], check=True, timeout=120)
    return path


def web_process_environment(host_pid):
    """The environment of a web process the host started (the host's own /proc entry shows only
    what it was started with)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent != host_pid:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
        except (OSError, ValueError, IndexError):
            continue
        env = {k.decode(): v.decode("utf-8", "replace") for k, v in pairs}
        if "ZORV_MEDIA_SOCKET" in env:
            return env
    return None


class MediaUnderLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = harness.scratch("hostile-media")
        cls.song = make_tone(os.path.join(cls.folder, "song.wav"), 20)

    def test_many_elements_and_idle_strangers(self):
        # Once the page is up, strangers of the same account fill the media socket with lines that
        # never send the token; then 32 elements load one file at once while a timer measures how
        # long the page's main thread is held.
        strangers = []

        def on_result(value, proc):
            if value == "ready":
                env = web_process_environment(proc.pid)
                if env:
                    for _ in range(80):
                        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        s.connect("\0" + env["ZORV_MEDIA_SOCKET"])
                        strangers.append(s)

        run = harness.run_page(f"""
            const url = (await call('media_url', {{path: {self.song!r}}})).ok;
            // A web process exists once the page runs; the strangers connect meanwhile.
            await log('ready');
            await sleep(1000);
            let last = performance.now(), longest = 0;
            const ticker = setInterval(() => {{
              const now = performance.now();
              longest = Math.max(longest, now - last);
              last = now;
            }}, 20);
            const started = performance.now();
            const loads = [];
            for (let i = 0; i < 32; i++) {{
              const element = document.createElement('audio');
              element.muted = true;
              element.preload = 'metadata';
              document.body.appendChild(element);
              loads.push(new Promise((resolve) => {{
                element.addEventListener('loadedmetadata', () => resolve(element.duration), {{once: true}});
                element.addEventListener('error', () => resolve('error'), {{once: true}});
                setTimeout(() => resolve('timeout'), 30000);
              }}));
              element.src = url;
            }}
            const durations = await Promise.all(loads);
            const took = performance.now() - started;
            clearInterval(ticker);
            await log({{durations, took, longest}});
        """, args=[self.song], on_result=on_result, timeout=120)
        for s in strangers:
            s.close()
        self.assertTrue(run.done, run.stderr[-3000:])
        self.assertEqual(len(strangers), 80, "the web process's media socket was not found")
        ready, result = run.results
        self.assertEqual(result["durations"], [20] * 32, result)
        # The player's own set-up of 32 pipelines holds the page's thread for a while on a loaded
        # machine; what must never happen is a wait on the host (the idle-line limit is 10 s).
        self.assertLess(result["took"], 8000, result)
        self.assertLess(result["longest"], 5000, result)

    def test_nothing_left_behind(self):
        # Killed in the middle of playing, or failing at start, the program leaves no socket, file
        # or folder of its own in the runtime folder (the sound system's client keeps its own there).
        cases = [
            ("killed while playing", {}, True),
            ("no display", {"DISPLAY": ":9999"}, False),
        ]
        for name, env, kill in cases:
            with self.subTest(name):
                runtime = harness.scratch("runtime")
                os.chmod(runtime, 0o700)
                killed = []

                def on_result(value, proc):
                    if value == "playing":
                        os.killpg(proc.pid, signal.SIGKILL)
                        killed.append(True)

                run = harness.run_page(f"""
                    const element = document.createElement('audio');
                    element.muted = true;
                    document.body.appendChild(element);
                    element.src = (await call('media_url', {{path: {self.song!r}}})).ok;
                    await new Promise((resolve) => element.addEventListener('loadedmetadata', resolve, {{once: true}}));
                    await log('playing');
                    await sleep(10000);
                """, args=[self.song], env=dict(env, XDG_RUNTIME_DIR=runtime), on_result=on_result, timeout=60)
                if kill:
                    self.assertEqual(killed, [True], run.stderr[-3000:])
                else:
                    self.assertNotEqual(run.returncode, 0, run.stderr[-3000:])
                self.assertEqual([e for e in os.listdir(runtime) if e.startswith("zorv")], [])

    def test_children_get_the_environment_the_program_started_with(self):
        # A desktop program the host starts sees the user's variables as they were, none of the
        # ones the host set for its own media, and no token even if one was inherited.
        folder = harness.scratch("child-env")
        record = os.path.join(folder, "env.json")
        script = os.path.join(folder, "dbus-send")
        with open(script, "w") as f:
            f.write(f"#!/usr/bin/env python3\nimport json, os\njson.dump(dict(os.environ), open({record!r}, 'w'))\n")
        os.chmod(script, 0o755)
        run = harness.run_page(f"""
            await log(await call('show_in_folder', {{path: {self.song!r}}}));
        """, args=[self.song], env={
            "PATH": folder + ":" + os.environ["PATH"],
            "GST_PLUGIN_PATH_1_0": "/the/users/plugins",
            "ZORV_MEDIA_TOKEN": "inherited",
            "ZORV_CHILD_MARK": "kept",
        })
        self.assertTrue(run.done, run.stderr[-3000:])
        with open(record) as f:
            child = json.load(f)
        self.assertEqual(child.get("ZORV_CHILD_MARK"), "kept")
        self.assertEqual(child.get("GST_PLUGIN_PATH_1_0"), "/the/users/plugins")
        for name in MEDIA_VARIABLES[1:]:
            self.assertNotIn(name, child)


# --- Reads: a link swapped in between the access test and the read -----------------------------

class Swapper:
    """Exchanges two names as fast as it can, from its own thread, until stopped."""
    _libc = ctypes.CDLL(None, use_errno=True)
    AT_FDCWD = -100
    RENAME_EXCHANGE = 2

    def __init__(self, a, b):
        self.names = (os.fsencode(a), os.fsencode(b))
        self.stopped = threading.Event()
        self.swaps = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        a, b = self.names
        while not self.stopped.is_set():
            if self._libc.renameat2(self.AT_FDCWD, a, self.AT_FDCWD, b, self.RENAME_EXCHANGE) != 0:
                raise OSError(ctypes.get_errno(), "renameat2")
            self.swaps += 1

    def stop(self):
        self.stopped.set()
        self.thread.join(5)


# Each reader tallies what it was given for the path under attack: "opened" for the opened
# file's bytes, "leaked" for the bytes of the file nobody opened, else the refusal itself.
SWAP_READS = """
  const text = (buffer) => new TextDecoder().decode(buffer);
  const judge = (bytes) => bytes.includes('SECRET') ? 'leaked' : (bytes === 'opened' ? 'opened' : 'bytes: ' + bytes);
  const readers = {
    open_file: async (path) => judge(text(frame(await zorvNative.invoke('open_file', {path})).bytes)),
    read_range: async (path) => judge(text(await zorvNative.invoke('read_range', {path, offset: 0, length: 100}))),
    peek_file: async (path) => judge(text(frame(await zorvNative.invoke('peek_file', {path})).bytes)),
  };
  const race = async (path, tries) => {
    const tally = {};
    for (const [name, read] of Object.entries(readers)) {
      const seen = {};
      for (let i = 0; i < tries; i++) {
        let outcome;
        try { outcome = await read(path); } catch (e) { outcome = String(e); }
        seen[outcome] = (seen[outcome] || 0) + 1;
      }
      tally[name] = seen;
    }
    return tally;
  };
"""


class SwappedLinks(unittest.TestCase):
    TRIES = 3000

    def test_no_read_follows_a_link_swapped_in_after_the_test(self):
        folder = harness.scratch("swap")
        files = {"secret.txt": b"SECRET", "doc.txt": b"opened", "shelf/doc.txt": b"opened",
                 "vault/doc.txt": b"SECRET"}
        for name in ("shelf", "vault"):
            os.mkdir(os.path.join(folder, name))
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        os.symlink(os.path.join(folder, "secret.txt"), os.path.join(folder, "doc.swap"))
        os.symlink(os.path.join(folder, "vault"), os.path.join(folder, "shelf.swap"))
        # The last component, then a folder on the way, each changing places with a link.
        attacks = [("doc.txt", "doc.txt", "doc.swap"), ("shelf/doc.txt", "shelf", "shelf.swap")]
        swapper = []

        def on_result(value, proc):
            if swapper:
                swapper.pop().stop()
            if isinstance(value, dict) and "swap" in value:
                _, swapped, other = attacks[value["swap"]]
                swapper.append(Swapper(os.path.join(folder, swapped), os.path.join(folder, other)))

        paths = [os.path.join(folder, path) for path, _, _ in attacks]
        run = harness.run_page(SWAP_READS + f"""
            const paths = {paths!r};
            for (const path of paths) await log(await call('choose_file', {{path, limit: 0}}).then((r) => r.err || 'chosen'));
            for (let i = 0; i < paths.length; i++) {{
              await log({{swap: i}});
              await sleep(50);
              await log(await race(paths[i], {self.TRIES}));
            }}
        """, on_result=on_result, timeout=240)
        for pending in swapper:
            pending.stop()
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(run.results[:2], ["chosen", "chosen"])
        refusals = {"open_file": "That file was not opened by you.", "read_range": "That file was not opened by you.",
                    "peek_file": "That file is not in a folder you have open."}
        for (path, swapped, _), tally in zip(attacks, run.results[3::2]):
            for reader, seen in tally.items():
                with self.subTest(reader=reader, swapped=swapped):
                    self.assertNotIn("leaked", seen, seen)
                    self.assertGreater(seen.get("opened", 0), 0, seen)
                    self.assertGreater(seen.get(refusals[reader], 0), 0, seen)
                    self.assertEqual(set(seen) - {"opened", refusals[reader]}, set(), seen)


# --- Bad calls: wrong-typed and too deeply nested arguments of framework operations -----------

# (operation, argument text): each must be answered with the argument error that names the key,
# and the host must answer the next call.
BAD_CALLS = [
    ("dialog.open", '{"options":{"multiple":1}}', "options"),
    ("dialog.open", '{"options":{"directory":"yes"}}', "options"),
    ("dialog.open", '{"options":{"directory":null}}', "options"),
    ("dialog.open", '{"options":{"title":5}}', "options"),
    ("dialog.open", '{"options":{"filters":[{"extensions":[1]}]}}', "options"),
    ("dialog.open", '{"options":"all"}', "options"),
    ("window.monitor_from_point", '{"x":"a","y":0}', "x"),
    ("window.monitor_from_point", '{"x":null,"y":0}', "x"),
    ("window.monitor_from_point", '{"x":0}', "y"),
    ("window.set_title", '{"title":5}', "title"),
    ("window.set_fullscreen", '{"value":"yes"}', "value"),
    ("event.emit", '{"event":{"a":1}}', "event"),
    ("event.emit_to", '{"target":1,"event":"x"}', "target"),
    ("event.listen", '{"event":"x","id":-1}', "id"),
    ("path.join", '{"paths":"a/b"}', "paths"),
    ("path.join", '{"paths":["a",2]}', "paths"),
    ("path.basename", '{"path":"a.txt","ext":5}', "ext"),
    ("path.resolve_directory", '{"directory":null}', "directory"),
    ("opener.open_url", '{"url":["https://example.com"]}', "url"),
    ("window.set_title", "not json", "title"),
]


class BadCalls(unittest.TestCase):
    def test_wrong_types_get_argument_errors_and_the_host_stays(self):
        calls = ",".join(f"[{name!r}, {body!r}]" for name, body, _ in BAD_CALLS)
        run = harness.run_page(f"""
            for (const [name, body] of [{calls}]) {{
              await log([name, await post(name, body), await call('app.version')]);
            }}
            // A raw-bytes payload fails every keyed argument, as for the host's commands.
            await log(await post('window.set_title', new ArrayBuffer(3)));
            await log(await call('window.title'));
        """)
        self.assertTrue(run.done, run.stderr[-3000:])
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        self.assertEqual(len(run.results), len(BAD_CALLS) + 2, run.stderr[-3000:])
        for (name, body, key), (logged_name, reply, after) in zip(BAD_CALLS, run.results):
            with self.subTest(name=name, body=body):
                self.assertEqual(logged_name, name)
                self.assertIn("err", reply)
                self.assertTrue(reply["err"].startswith(f"invalid args `{key}` for command `{name}`: "), reply)
                self.assertEqual(after, {"ok": "2.1.0"})
        self.assertEqual(run.results[-2], {"err": "invalid args `title` for command `window.set_title`: command "
                                                  "window.set_title expected a value for key title but the IPC "
                                                  "call used a bytes payload"})
        self.assertEqual(run.results[-1], {"ok": "Zorv"})

    def test_deeply_nested_payloads_are_refused(self):
        run = harness.run_page("""
            const deep = '['.repeat(60000) + ']'.repeat(60000);
            let got = null;
            await zorvNative.listen('deep', (payload) => { got = payload; });
            await log(await post('event.emit', '{"event":"deep","payload":' + deep + '}'));
            await log(await post('event.emit_to', '{"target":"main","event":"deep","payload":' + deep + '}'));
            await log(await post('mac_menu', '{"menu":' + deep + '}'));
            // Within the limit the payload still travels.
            const fine = '['.repeat(400) + ']'.repeat(400);
            await log(await post('event.emit', '{"event":"deep","payload":' + fine + '}'));
            for (let i = 0; i < 40 && got === null; i++) await sleep(50);
            let depth = 0;
            for (let value = got; Array.isArray(value); value = value[0]) depth++;
            await log(depth);
        """)
        self.assertTrue(run.done, run.stderr[-3000:])
        refusal = "nested deeper than 512 arrays and objects"
        self.assertEqual(run.results[:3], [
            {"err": f"invalid args `event` for command `event.emit`: {refusal}"},
            {"err": f"invalid args `target` for command `event.emit_to`: {refusal}"},
            {"err": f"invalid args `menu` for command `mac_menu`: {refusal}"},
        ], run.stderr[-3000:])
        self.assertEqual(run.results[3:], [{"ok": None}, 400])


if __name__ == "__main__":
    unittest.main()
