"""A hostile or buggy page, or another program of the same account, can neither crash, freeze nor
out-read the host. Each section drives one kind of fault through the real program."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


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
