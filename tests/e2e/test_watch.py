"""Following the shown file: "file:changed" reaches the page for changes under the watched name and
for nothing else.

The page announces each step with log({ready: name}) and then listens for a while; this side
makes the change as soon as it reads the announcement, and the page reports what it heard."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# How long the page listens after each announcement: far longer than a change plus its
# trailing event take, so no event spills into the next step.
LISTEN_MS = 900
# The pages receive events a little later than the host sends them, and not all equally late.
DELIVERY_SLACK_MS = 30

PAGE = r"""
const heard = [];
await zorvNative.listen('file:changed', (payload) => heard.push({at: performance.now(), payload}));
const step = async (name) => {
  const from = heard.length;
  await log({ready: name});
  await sleep(%(listen)d);
  const got = heard.slice(from);
  await log({step: name, count: got.length, payloads: got.map((e) => e.payload),
             gaps: got.slice(1).map((e, i) => e.at - got[i].at)});
};
const watch = async (path) => await log({watch: path, reply: await call('watch_file', {path})});
%(body)s
"""


def page(body):
    return PAGE % {"listen": LISTEN_MS, "body": body}


def write(path, text="more\n"):
    with open(path, "a") as f:
        f.write(text)


class Steps:
    """Runs the change of each announced step; results are gathered by step name."""

    def __init__(self, actions):
        self.actions = actions
        self.failures = []

    def __call__(self, value, proc):
        if isinstance(value, dict) and "ready" in value:
            try:
                self.actions[value["ready"]]()
            except Exception as error:  # reported by the test, never lost in the reader thread
                self.failures.append(f"{value['ready']}: {error!r}")


def results_by_step(run):
    steps, watches = {}, []
    for value in run.results:
        if isinstance(value, dict) and "step" in value:
            steps[value["step"]] = value
        elif isinstance(value, dict) and "watch" in value:
            watches.append(value)
    return steps, watches


class WatchFile(unittest.TestCase):
    def setUp(self):
        self.folder = harness.scratch("watch")
        self.shown = os.path.join(self.folder, "shown.txt")
        with open(self.shown, "w") as f:
            f.write("first\n")
        os.mkdir(os.path.join(self.folder, "sub"))
        self.elsewhere = harness.scratch("watch-links")
        self.link = os.path.join(self.elsewhere, "link.txt")
        os.symlink(self.shown, self.link)

    def run_steps(self, body, actions, **kwargs):
        steps = Steps(actions)
        run = harness.run_page(page(body), args=kwargs.pop("args", [self.shown]), on_result=steps, timeout=90,
                               **kwargs)
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(steps.failures, [])
        self.assertEqual([r for r in run.results if isinstance(r, dict) and "error" in r], [], run.stderr)
        self.run = run
        return results_by_step(run)

    def assert_events(self, steps, name, low, high=None):
        high = low if high is None else high
        self.assertIn(name, steps, "the page never reported this step")
        result = steps[name]
        self.assertTrue(low <= result["count"] <= high, f"{name}: {result}")
        self.assertTrue(all(payload is None for payload in result["payloads"]), result)
        # At most one event per 150 ms from one watch.
        for gap in result["gaps"]:
            self.assertGreaterEqual(gap, 150 - DELIVERY_SLACK_MS, f"{name}: {result}")

    def test_changes_under_the_name(self):
        shown, folder = self.shown, self.folder

        burst_took = []

        def burst():
            # Separate opens, so no two modifications in a row can be merged by the kernel.
            started = time.monotonic()
            for i in range(5):
                write(shown, f"line {i}\n")
            burst_took.append(time.monotonic() - started)

        def atomic_write():
            temporary = shown + ".part"
            with open(temporary, "w") as f:
                f.write("replaced\n")
            os.replace(temporary, shown)

        def recreate():
            with open(shown, "w") as f:
                f.write("again\n")

        actions = {
            "burst": burst,
            "single write": lambda: write(shown),
            "sed -i": lambda: subprocess.run(["sed", "-i", "s/line/LINE/", shown], check=True),
            "atomic write": atomic_write,
            "delete": lambda: os.unlink(shown),
            "recreate": recreate,
            "chmod": lambda: os.chmod(shown, 0o600),
            "touch": lambda: subprocess.run(["touch", shown], check=True),
            "other file": lambda: write(os.path.join(folder, "other.txt")),
            "same name in a subfolder": lambda: write(os.path.join(folder, "sub", "shown.txt")),
        }
        body = f"""
            await watch({json.dumps(shown)});
            for (const name of {json.dumps(list(actions))}) {{
              await step(name);
              if (name === 'delete') await watch({json.dumps(shown)});
            }}
        """
        steps, watches = self.run_steps(body, actions)
        # A deleted file is refused, and the watch already in place still follows its name.
        self.assertEqual([w["reply"] for w in watches], [{"ok": None}, {"err": "That file was not opened by you."}])
        # A burst is reported at once and once more when it is over; a burst slowed down past the
        # interval by a busy machine may earn one more.
        self.assert_events(steps, "burst", 2, 2 + int(burst_took[0] / 0.150))
        self.assert_events(steps, "single write", 1)
        self.assert_events(steps, "sed -i", 1, 2)
        self.assert_events(steps, "atomic write", 1, 2)
        self.assert_events(steps, "delete", 0)
        self.assert_events(steps, "recreate", 1, 2)
        self.assert_events(steps, "chmod", 1)
        self.assert_events(steps, "touch", 1)
        self.assert_events(steps, "other file", 0)
        self.assert_events(steps, "same name in a subfolder", 0)

    def test_a_later_watch_replaces_the_first_and_follows_a_link_under_its_own_name(self):
        shown, link = self.shown, self.link

        def replace_link():
            temporary = link + ".new"
            os.symlink(shown, temporary)
            os.replace(temporary, link)

        actions = {
            "first file": lambda: write(shown),
            "through the link": lambda: write(link),
            "link touched": lambda: subprocess.run(["touch", "-h", link], check=True),
            "link replaced": replace_link,
        }
        body = f"""
            await watch({json.dumps(shown)});
            await watch({json.dumps(link)});
            for (const name of {json.dumps(list(actions))}) await step(name);
        """
        steps, watches = self.run_steps(body, actions)
        self.assertEqual([w["reply"] for w in watches], [{"ok": None}, {"ok": None}])
        # The first watch is gone; the link's target lives in another folder, which nobody watches.
        self.assert_events(steps, "first file", 0)
        self.assert_events(steps, "through the link", 0)
        self.assert_events(steps, "link touched", 1)
        self.assert_events(steps, "link replaced", 1, 2)

    def test_refusals_keep_the_current_watch(self):
        shown = self.shown
        missing = os.path.join(self.folder, "never-opened.txt")
        other = os.path.join(self.folder, "other.txt")
        write(other)
        actions = {"after the refusals": lambda: write(shown)}
        body = f"""
            await watch({json.dumps(shown)});
            for (const path of {json.dumps([missing, other, "/", self.folder + "/sub/.."])}) await watch(path);
            await log({{watch: 'no path', reply: await call('watch_file', {{}})}});
            await log({{watch: 'number', reply: await call('watch_file', {{path: 7}})}});
            await step('after the refusals');
        """
        steps, watches = self.run_steps(body, actions)
        not_opened = {"err": "That file was not opened by you."}
        self.assertEqual([w["reply"] for w in watches[:5]],
                         [{"ok": None}, not_opened, not_opened, not_opened, not_opened])
        self.assertTrue(watches[5]["reply"]["err"].startswith("invalid args `path` for command `watch_file`"),
                        watches[5])
        self.assertTrue(watches[6]["reply"]["err"].startswith("invalid args `path` for command `watch_file`"),
                        watches[6])
        self.assert_events(steps, "after the refusals", 1)

    def test_a_bare_name_is_followed_in_the_working_folder(self):
        actions = {"written": lambda: write(self.shown)}
        body = "await watch('shown.txt'); await step('written');"
        steps, watches = self.run_steps(body, actions, args=["shown.txt"], cwd=self.folder)
        self.assertEqual(watches, [{"watch": "shown.txt", "reply": {"ok": None}}])
        self.assert_events(steps, "written", 1)

    def test_a_folder_that_cannot_be_read_cannot_be_watched(self):
        locked = os.path.join(self.folder, "locked")
        os.mkdir(locked)
        inside = os.path.join(locked, "shown.txt")
        with open(inside, "w") as f:
            f.write("x\n")
        # The unprivileged user may pass through the folder but not list it.
        os.chmod(locked, 0o311)
        body = f"await watch({json.dumps(inside)});"
        steps, watches = self.run_steps(body, {}, args=[inside], user=True)
        self.assertEqual(watches, [{"watch": inside, "reply": {
            "err": "That folder cannot be watched: Permission denied (os error 13)"}}])

    def test_a_second_window_leaves_the_first_windows_watch(self):
        shown = self.shown
        body = f"""
            await watch({json.dumps(shown)});
            const opened = await call('new_window', {{path: {json.dumps(shown)}}});
            await log({{new_window: opened}});
            if (opened.ok === null) await step('write');
        """
        steps, watches = self.run_steps(body, {"write": lambda: write(shown)})
        opened = next(r["new_window"] for r in self.run.results if isinstance(r, dict) and "new_window" in r)
        self.assertEqual(opened, {"ok": None})
        # Only "main" watches, so the change reaches its page once.
        self.assert_events(steps, "write", 1)


if __name__ == "__main__":
    unittest.main()
