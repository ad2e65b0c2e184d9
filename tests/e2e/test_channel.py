"""The channel between page and host through the real program: large replies arrive whole and
exact, by the byte route for bytes and for long JSON alike."""
import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MiB = 1 << 20


class LargeReplies(unittest.TestCase):
    def test_parallel_fill_is_the_plain_read(self):
        # A file shrinking during the fill is the unit test of the fill's plan (wire_test): on a
        # live file system a rewrite shows zeros to any reader, so it makes no exact test here.
        folder = harness.scratch("channel-fill")
        path = os.path.join(folder, "big.bin")
        size = 48 * MiB + 4321
        # Every 4 KiB block differs, so a slice landing at the wrong place changes the digest.
        content = b"".join(hashlib.sha256(i.to_bytes(4, "little")).digest() * 128 for i in range(size // 4096 + 1))[:size]
        with open(path, "wb") as f:
            f.write(content)
        run = harness.run_page(f"""
            const path = {json.dumps(path)};
            await call('choose_file', {{path, limit: 0}});
            await log(await call('open_file', {{path}}));
            await log(await call('read_range', {{path, offset: 1000, length: {size}}}));
            await log(await call('open_file', {{path, limit: {5 * MiB}, fromEnd: true}}));
        """, timeout=120)
        self.assertTrue(run.done, run.stderr[-3000:])
        header = json.dumps({"path": path, "name": "big.bin", "dir": folder, "size": size},
                            separators=(",", ":")).encode()
        framed = len(header).to_bytes(4, "little") + header
        self.assertEqual(run.results[0]["ok"]["sha256"], hashlib.sha256(framed + content).hexdigest())
        self.assertEqual(run.results[1]["ok"]["sha256"], hashlib.sha256(content[1000:]).hexdigest())
        self.assertEqual(run.results[2]["ok"]["sha256"], hashlib.sha256(framed + content[-5 * MiB:]).hexdigest())

    def test_long_json_reply_arrives_as_the_value(self):
        folder = harness.scratch("channel-json")
        listed = os.path.join(folder, "many")
        os.mkdir(listed)
        # Enough entries for a text far past the inline limit, with names JSON must escape.
        names = sorted(f"n\u00e9 \"{i:05d}\" \\ \u6587" for i in range(3000))
        for name in names:
            open(os.path.join(listed, name), "w").close()
        run = harness.run_page(f"""
            const listing = await zorvNative.invoke('list_dir', {{path: {json.dumps(listed)}}});
            await log({{count: listing.entries.length, first: listing.entries[0].name, last: listing.entries.at(-1).name,
                       text: JSON.stringify(listing).length, error: listing.error}});
        """)
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(run.results[0]["count"], 3000)
        self.assertEqual((run.results[0]["first"], run.results[0]["last"]), (names[0], names[-1]))
        self.assertGreater(run.results[0]["text"], 256 * 1024)
        self.assertIsNone(run.results[0]["error"])


if __name__ == "__main__":
    unittest.main()
