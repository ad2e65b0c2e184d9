"""A hostile or buggy page through the real program: whatever it sends gets a value or an error,
and the host stays up."""
import ctypes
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


if __name__ == "__main__":
    unittest.main()
