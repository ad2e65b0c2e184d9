"""File reads, the launch file and new windows through the real program."""
import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def pattern(size):
    return bytes((i * 7 + 3) % 251 for i in range(size))


def digest(data):
    return {"bytes": len(data), "sha256": hashlib.sha256(data).hexdigest(), "head": list(data[:64])}


# Splits a frame reply and summarizes its bytes, so the results stay short.
FRAMED = """
  const framed = async (name, args) => {
    try {
      const f = frame(await zorvNative.invoke(name, args));
      return {header: f.header, body: await summarize(f.bytes)};
    } catch (e) { return {err: String(e)}; }
  };
"""


class LaunchAndReads(unittest.TestCase):
    def test_relative_launch_file_then_whole_head_tail_and_range(self):
        folder = harness.scratch("reads")
        data = pattern(5000)
        with open(os.path.join(folder, "notes.txt"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "other.txt"), "wb") as f:
            f.write(b"never opened")
        run = harness.run_page(FRAMED + """
            const first = await call('launch_file', {});
            await log(first);
            await log(await call('launch_file', {}));
            const path = first.ok;
            await log(await framed('open_file', {path}));
            await log(await framed('open_file', {path, limit: 100}));
            await log(await framed('open_file', {path, limit: 100, fromEnd: true}));
            await log(await call('read_range', {path, offset: 10, length: 100}));
            await log(await call('read_range', {path, offset: 5000, length: 100}));
            await log(await call('open_file', {path: 'other.txt'}));
            await log(await post('open_file', '{"path":"notes.txt","limit":5.0}'));
        """, args=["-v", "notes.txt"], cwd=folder)
        self.assertTrue(run.done, run.stderr)
        header = {"path": "notes.txt", "name": "notes.txt", "dir": "", "size": 5000}
        self.assertEqual(run.results[:2], [{"ok": "notes.txt"}, {"ok": None}])
        self.assertEqual(run.results[2:5], [
            {"header": header, "body": digest(data)},
            {"header": header, "body": digest(data[:100])},
            {"header": header, "body": digest(data[-100:])},
        ])
        self.assertEqual(run.results[5], {"ok": digest(data[10:110])})
        self.assertEqual(run.results[6], {"ok": digest(b"")})
        self.assertEqual(run.results[7], {"err": "That file was not opened by you."})
        self.assertTrue(run.results[8]["err"].startswith("invalid args `limit` for command `open_file`: "), run.results[8])

    def test_caps_through_the_channel(self):
        folder = harness.scratch("caps")
        path = os.path.join(folder, "huge.bin")
        size = 600 << 20
        with open(path, "wb") as f:
            f.truncate(size)
            f.seek(size - 8)
            f.write(b"the end.")
        run = harness.run_page(FRAMED + f"""
            const path = {json.dumps(path)};
            await log(await call('choose_file', {{path: '/dev/null'}}));
            await log(await call('choose_file', {{path}}));
            const tail = await framed('open_file', {{path, limit: 100000000, fromEnd: true}});
            await log({{size: tail.header.size, bytes: tail.body.bytes, sha256: tail.body.sha256}});
            const range = await zorvNative.invoke('read_range', {{path, offset: {size - 8}, length: 100}});
            await log(new TextDecoder().decode(range));
        """)
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(run.results[0], {"err": "That is not a file."})
        self.assertEqual(run.results[1], {"err": "That file is 600 MB. Zorv reads a document into memory to show it,"
                                                 "              and will not read one larger than 512 MB."})
        tail = bytes((64 << 20) - 8) + b"the end."
        self.assertEqual(run.results[2], {"size": size, "bytes": len(tail), "sha256": hashlib.sha256(tail).hexdigest()})
        self.assertEqual(run.results[3], "the end.")

    def test_peek_of_a_listed_folder_arrives_whole(self):
        # A peek the folder test admits travels as memory; its bytes must still be the file's.
        folder = harness.scratch("peek")
        data = pattern(300000)
        with open(os.path.join(folder, "photo.jpg"), "wb") as f:
            f.write(data)
        path = os.path.join(folder, "photo.jpg")
        run = harness.run_page(FRAMED + f"""
            await log(await framed('peek_file', {{path: {json.dumps(path)}, limit: 1000}}));
            const listed = await call('list_dir', {{path: {json.dumps(folder)}}});
            await log(listed.err || 'listed');
            await log(await framed('peek_file', {{path: {json.dumps(path)}, limit: 1000}}));
        """)
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(run.results[0], {"err": "That file is not in a folder you have open."})
        self.assertEqual(run.results[1], "listed")
        self.assertEqual(run.results[2]["body"], digest(data[:1000]))
        self.assertEqual(run.results[2]["header"]["size"], 300000)


class NewWindows(unittest.TestCase):
    def test_two_at_once_get_their_own_labels_and_files(self):
        folder = harness.scratch("windows")
        paths = []
        for name in ("one.txt", "two.txt"):
            paths.append(os.path.join(folder, name))
            with open(paths[-1], "wb") as f:
                f.write(name.encode())
        run = harness.run_page(f"""
            const paths = {json.dumps(paths)};
            await log(await call('open_file', {{path: paths[0]}}));
            await log(await Promise.all(paths.map((path) => call('new_window', {{path}}))));
            await log(await zorvNative.window.all());
            // A path handed to a new window is readable from every window from then on.
            for (const path of paths) await log(await call('read_range', {{path, offset: 0, length: 3}}));
            await log(await call('launch_file', {{}}));
        """, timeout=90)
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(run.results[0], {"err": "That file was not opened by you."})
        self.assertEqual(run.results[1], [{"ok": None}, {"ok": None}])
        self.assertEqual(run.results[2][0], "main")
        self.assertEqual(sorted(run.results[2][1:]), ["zorv-2", "zorv-3"])
        self.assertEqual(run.results[3:5], [{"ok": digest(b"one")}, {"ok": digest(b"two")}])
        self.assertEqual(run.results[5], {"ok": None}, "main never receives another window's file")


class Permissions(unittest.TestCase):
    def test_unreadable_file(self):
        folder = harness.scratch("locked")
        path = os.path.join(folder, "locked.txt")
        with open(path, "wb") as f:
            f.write(b"secret")
        os.chmod(path, 0)
        run = harness.run_page("""
            const path = (await call('launch_file', {})).ok;
            await log(path);
            await log(await call('open_file', {path}));
            await log(await call('read_range', {path, offset: 0, length: 1}));
            await log(await call('read_range', {path, offset: 6, length: 1}));
        """, args=[path], user=harness.TEST_USER)
        self.assertTrue(run.done, run.stderr)
        refused = {"err": "Linux will not let this program read that file."}
        # The status still comes first: past the end there is nothing to refuse.
        self.assertEqual(run.results, [path, refused, refused, {"ok": digest(b"")}])

    def test_folder_on_the_way_no_longer_searchable(self):
        folder = harness.scratch("closing")
        inner = os.path.join(folder, "inner")
        os.mkdir(inner)
        os.chmod(inner, 0o755)
        path = os.path.join(inner, "doc.txt")
        with open(path, "wb") as f:
            f.write(b"doc")
        os.chmod(path, 0o644)

        def close_folder(value, proc):
            if value == "opened":
                os.chmod(inner, 0o700)

        run = harness.run_page("""
            const path = (await call('launch_file', {})).ok;
            await log(await call('open_file', {path, limit: 0}));
            await log('opened');
            await sleep(1500);
            await log(await call('open_file', {path}));
        """, args=[path], user=harness.TEST_USER, on_result=close_folder)
        self.assertTrue(run.done, run.stderr)
        self.assertIn("ok", run.results[0])
        self.assertEqual(run.results[2], {"err": "That file was not opened by you."})


if __name__ == "__main__":
    unittest.main()
