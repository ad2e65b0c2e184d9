"""A hostile or buggy page through the real program: whatever it sends gets a value or an error,
and the host stays up."""
import os
import signal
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
