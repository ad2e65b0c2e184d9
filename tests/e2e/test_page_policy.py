"""The embedded page as the web view sees it: the application scheme's answers and the security
policy they carry, through the real program.

The large-policy case packs a second tree (an index and 886 scripts, so the index's policy carries
some 48,000 characters of hash sources) into a second build, kept beside the first so that a later
run only rebuilds what changed. ZORV_E2E_LARGE_POLICY=0 skips it."""
import base64
import hashlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Collects the page's policy violations, so that a refusal is seen to come from the policy and not
# from a missing network or file.
WATCH_VIOLATIONS = """
    const violations = [];
    document.addEventListener('securitypolicyviolation',
        (e) => violations.push({directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI}));
    const refused = (f) => { try { f(); return 'ran'; } catch (e) { return e.name; } };
    const inline = async (text) => {
        window.__inline = undefined;
        const element = document.createElement('script');
        element.textContent = text;
        document.head.appendChild(element);
        await sleep(100);
        return window.__inline === undefined ? 'refused' : 'ran';
    };
"""


class ShippedPage(unittest.TestCase):
    def test_script_rules(self):
        run = harness.run_page(WATCH_VIOLATIONS + """
            await log({eval: refused(() => eval('1 + 1')), func: refused(() => new Function('return 1')())});
            await log(await inline('window.__inline = 1;'));
            const module = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
            await log(module instanceof WebAssembly.Module);
            const fetched = async (url) => { try { await fetch(url); return 'fetched'; } catch (e) { return e.name; } };
            const remote = await fetched('http://example.com/');
            const media = await fetched('zorvmedia://localhost/x.ogg');
            const image = new Image();
            const loaded = new Promise((resolve) => { image.onload = () => resolve('loaded'); image.onerror = () => resolve('refused'); });
            image.src = 'http://example.com/x.png';
            const picture = await loaded;
            await sleep(100);
            await log({remote, media, picture, violations: violations.map((v) => v.directive + ' ' + v.blocked)});
            const style = document.createElement('style');
            style.textContent = 'h1 { text-transform: uppercase; }';
            document.head.appendChild(style);
            const h1 = document.querySelector('h1');
            h1.setAttribute('style', 'letter-spacing: 7px');
            await log({element: getComputedStyle(h1).textTransform, attribute: getComputedStyle(h1).letterSpacing});
        """)
        self.assertTrue(run.done, run.stderr)
        self.assertEqual(run.results[0], {"eval": "EvalError", "func": "EvalError"})
        self.assertEqual(run.results[1], "refused")
        self.assertEqual(run.results[2], True)
        loads = run.results[3]
        self.assertEqual((loads["remote"], loads["media"], loads["picture"]), ("TypeError", "TypeError", "refused"))
        for refusal in ("connect-src http://example.com/", "connect-src zorvmedia://localhost/x.ogg",
                        "img-src http://example.com/x.png"):
            self.assertIn(refusal, loads["violations"])
        self.assertTrue(any(v.startswith("script-src") for v in loads["violations"]), loads)
        # Inline styles stay admitted: no hash source reaches style-src, so 'unsafe-inline' holds.
        self.assertEqual(run.results[4], {"element": "uppercase", "attribute": "7px"})

    def test_answers_and_headers(self):
        run = harness.run_page("""
            const answer = async (path) => {
                const r = await fetch(path);
                const text = await r.text();
                return {status: r.status, type: r.headers.get('content-type'),
                        policy: r.headers.get('content-security-policy'), head: text.slice(0, 15)};
            };
            for (const path of ['/app.css?x=1', '/app.css#top', '/app.css/', '/index.html', '/index.html/',
                                '/', '/readers', '/vendor%2Fmissing.js'])
                await log([path, await answer(path)]);
        """)
        self.assertTrue(run.done, run.stderr)
        answers = dict((path, value) for path, value in run.results)
        with open(os.path.join(harness.SOURCE, "app2", "app.css"), encoding="utf-8") as css:
            css_head = css.read()[:15]
        for path in ("/app.css?x=1", "/app.css#top", "/app.css/"):
            self.assertEqual(answers[path], {"status": 200, "type": "text/css", "policy": None, "head": css_head}, path)
        policy = answers["/index.html"]["policy"]
        self.assertTrue(policy.startswith("default-src 'none'; script-src 'self' 'wasm-unsafe-eval'"), policy)
        self.assertEqual(answers["/index.html"]["type"], "text/html")
        for path in ("/index.html/", "/", "/readers", "/vendor%2Fmissing.js"):
            self.assertEqual(answers[path]["head"], "<!doctype html>", path)
            self.assertEqual(answers[path]["policy"], policy, path)
        # The index answers a missing module, typed by what was asked for, so it fails to load.
        self.assertEqual(answers["/vendor%2Fmissing.js"]["type"], "text/javascript")


SCRIPT_COUNT = 886


def large_policy_enabled():
    return os.environ.get("ZORV_E2E_LARGE_POLICY", "1") != "0"


@unittest.skipUnless(large_policy_enabled(), "ZORV_E2E_LARGE_POLICY=0")
class LargePolicy(unittest.TestCase):
    """WebKit must honour a policy header of the real page's size: the last hash source in it
    still admits its script, and eval stays refused."""

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(harness.BUILD, "e2e-large-policy")
        root = os.path.join(cls.work, "page")
        os.makedirs(os.path.join(root, "readers"), exist_ok=True)
        cls.scripts = []
        for i in range(SCRIPT_COUNT):
            text = f"window.__inline = {i}; // reader chunk {i:04d}\n"
            with open(os.path.join(root, "readers", f"chunk-{i:04d}.js"), "w", encoding="utf-8") as out:
                out.write(text)
            cls.scripts.append(text)
        with open(os.path.join(root, "main.js"), "w", encoding="utf-8") as out:
            out.write("window.__module = 'ran';\n")
        cls.scripts.append("window.__module = 'ran';\n")
        with open(os.path.join(root, "index.html"), "w", encoding="utf-8") as out:
            out.write('<!doctype html>\n<html><head><meta charset="utf-8"><title>Zorv</title>'
                      '<script type="module" src="main.js"></script></head><body></body></html>\n')
        cls.build = os.path.join(cls.work, "build")
        configure = ["cmake", "-S", harness.SOURCE, "-B", cls.build, "-G", "Ninja", f"-DZORV_PAGE_ROOT={root}"]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", cls.build, "--target", "zorvviewer"], check=True, stdout=subprocess.DEVNULL)

    def test_every_hash_source_is_honoured(self):
        last = self.scripts[SCRIPT_COUNT - 1]
        saved = harness.PROGRAM
        harness.PROGRAM = os.path.join(self.build, "zorvviewer")
        try:
            run = harness.run_page(WATCH_VIOLATIONS + f"""
                const policy = (await fetch('/index.html')).headers.get('content-security-policy');
                await log({{length: policy.length, module: window.__module}});
                await log({{listed: await inline({last!r}), first: await inline({self.scripts[0]!r}),
                            unlisted: await inline('window.__inline = -1;')}});
                await log(refused(() => eval('1 + 1')));
            """)
        finally:
            harness.PROGRAM = saved
        self.assertTrue(run.done, run.stderr)
        digest = base64.b64encode(hashlib.sha256(last.encode()).digest()).decode()
        self.assertGreater(run.results[0]["length"], 48000)
        self.assertEqual(run.results[0]["module"], "ran")
        self.assertEqual(run.results[1], {"listed": "ran", "first": "ran", "unlisted": "refused"}, digest)
        self.assertEqual(run.results[2], "EvalError")


if __name__ == "__main__":
    unittest.main()
