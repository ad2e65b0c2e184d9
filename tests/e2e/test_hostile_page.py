"""A hostile or buggy page, or another program of the same account, can neither crash, freeze nor
out-read the host. Each section drives one kind of fault through the real program."""
import ctypes
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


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
