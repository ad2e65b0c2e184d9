"""A hostile or buggy page through the real program: whatever it sends gets a value or an error,
and the host stays up."""
import os
import sys
import unittest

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


if __name__ == "__main__":
    unittest.main()
