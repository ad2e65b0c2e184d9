"""Sound and film of opened files play in the page's audio and video elements from media URLs."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Loads a media URL into a muted element (there is no sound device under Xvfb; muting keeps the
# player's clock running without one) and reports how far it got. Every wait has a deadline.
PLAY = r"""
const until = (element, name, ms) => new Promise((resolve) => {
  const timer = setTimeout(() => resolve(`no ${name}`), ms);
  element.addEventListener(name, () => { clearTimeout(timer); resolve(name); }, {once: true});
  element.addEventListener('error', () => { clearTimeout(timer); resolve(`error ${element.error && element.error.code}`); }, {once: true});
});
async function play(kind, url) {
  const element = document.createElement(kind);
  element.muted = true;
  document.body.appendChild(element);
  element.src = url;
  const loaded = await until(element, 'loadedmetadata', 15000);
  if (loaded !== 'loadedmetadata') return {loaded};
  const duration = element.duration;
  element.play().catch(() => {});
  for (let i = 0; i < 100 && element.currentTime <= 0.5; i++) await sleep(100);
  const played = element.currentTime;
  element.pause();
  element.currentTime = duration / 2;
  const seeked = await until(element, 'seeked', 10000);
  const at = element.currentTime;
  element.removeAttribute('src');
  element.load();
  element.remove();
  return {loaded, duration, played, seeked, at};
}
"""


def make(path, pipeline):
    subprocess.run(["gst-launch-1.0", "-q"] + pipeline.split() + ["!", "filesink", f"location={path}"], check=True,
                   timeout=120)
    return path


class MediaPlayback(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = harness.scratch("media")
        # 441 samples a buffer at 44.1 kHz: each buffer is 10 ms, so the durations are exact.
        tone = "audiotestsrc samplesperbuffer=441 num-buffers={} ! audio/x-raw,rate=44100,channels={} ! audioconvert"
        cls.wav = make(os.path.join(folder, "tone.wav"), tone.format(300, 1) + " ! wavenc")
        cls.ogg = make(os.path.join(folder, "tone.ogg"), tone.format(300, 1) + " ! vorbisenc ! oggmux")
        cls.webm = make(os.path.join(folder, "bars.webm"),
                        "videotestsrc num-buffers=90 ! video/x-raw,width=160,height=120,framerate=30/1 "
                        "! vp8enc ! webmmux")
        # 36 s of 16-bit stereo is about 6.3 MB, past one answer's 4 MiB.
        cls.big = make(os.path.join(folder, "long take.wav"), tone.format(3600, 2) + " ! wavenc")
        cls.closed = make(os.path.join(folder, "closed.wav"), tone.format(100, 1) + " ! wavenc")

    def play(self, path, kind, user=None):
        run = harness.run_page(PLAY + f"""
            const url = await call('media_url', {{path: {path!r}}});
            await log(url);
            await log(await play({kind!r}, url.ok));
        """, args=[path], user=user, timeout=90)
        self.assertTrue(run.done, run.stderr[-3000:])
        self.assertEqual(len(run.results), 2, run.results)
        return run.results

    def check_played(self, result, duration):
        self.assertEqual(result["loaded"], "loadedmetadata", result)
        self.assertAlmostEqual(result["duration"], duration, delta=0.2)
        self.assertGreater(result["played"], 0.5, result)
        self.assertEqual(result["seeked"], "seeked", result)
        self.assertAlmostEqual(result["at"], duration / 2, delta=0.2)

    def test_audio_and_video_play_and_seek(self):
        for path, kind, duration in [(self.wav, "audio", 3.0), (self.ogg, "audio", 3.0), (self.webm, "video", 3.0)]:
            with self.subTest(path=os.path.basename(path)):
                url, result = self.play(path, kind)
                self.assertTrue(url["ok"].startswith("zorvmedia://localhost/%2F"), url)
                self.check_played(result, duration)

    def test_file_over_one_answer_plays_as_another_user(self):
        # Run unprivileged: the service admits peers of its own account only, here not root.
        url, result = self.play(self.big, "audio", user=harness.TEST_USER)
        self.assertIn("long%20take.wav", url["ok"])
        self.check_played(result, 36.0)

    def test_seek_after_the_host_closed_an_idle_line(self):
        # The host closes a line after 10 s without a request; the element must open a new one.
        run = harness.run_page(PLAY + f"""
            const element = document.createElement('audio');
            element.muted = true;
            document.body.appendChild(element);
            element.src = (await call('media_url', {{path: {self.big!r}}})).ok;
            await log(await until(element, 'loadedmetadata', 15000));
            await sleep(11000);
            element.currentTime = 30;
            await log(await until(element, 'seeked', 10000));
            await log(element.currentTime);
        """, args=[self.big], timeout=90)
        self.assertTrue(run.done, run.stderr[-3000:])
        self.assertEqual(run.results[:2], ["loadedmetadata", "seeked"])
        self.assertAlmostEqual(run.results[2], 30, delta=0.2)

    def test_buffered_covers_the_whole_file(self):
        # The file is local and whole, so the elements report it all buffered from the first moment,
        # as a blob address of the same bytes would, even when asked to fetch no more than metadata.
        for kind, path in [("audio", self.wav), ("video", self.webm), ("audio", self.big)]:
            with self.subTest(path=os.path.basename(path)):
                run = harness.run_page(PLAY + f"""
                    const element = document.createElement({kind!r});
                    element.muted = true;
                    element.preload = 'metadata';
                    document.body.appendChild(element);
                    element.src = (await call('media_url', {{path: {path!r}}})).ok;
                    const loaded = await until(element, 'loadedmetadata', 15000);
                    await sleep(300);
                    const b = element.buffered;
                    const ranges = Array.from({{length: b.length}}, (_, i) => [b.start(i), b.end(i)]);
                    await log({{loaded, duration: element.duration, ranges}});
                """, args=[path], timeout=60)
                self.assertTrue(run.done, run.stderr[-3000:])
                [result] = run.results
                self.assertEqual(result["loaded"], "loadedmetadata", result)
                self.assertEqual(len(result["ranges"]), 1, result)
                start, end = result["ranges"][0]
                self.assertEqual(start, 0, result)
                self.assertAlmostEqual(end, result["duration"], delta=0.05)

    def test_unopened_file_and_page_fetch_are_refused(self):
        run = harness.run_page(PLAY + f"""
            await log(await call('media_url', {{path: {self.closed!r}}}));
            const forged = 'zorvmedia://localhost/' + encodeURIComponent({self.closed!r});
            await log(await play('audio', forged));
            const opened = (await call('media_url', {{path: {self.wav!r}}})).ok;
            let violated = null;
            document.addEventListener('securitypolicyviolation', (e) => {{ violated = e.effectiveDirective; }});
            let fetched = 'fetched';
            try {{ await fetch(opened); }} catch (e) {{ fetched = 'refused'; }}
            await sleep(200);
            await log([fetched, violated]);
            await log(await play('audio', opened));
        """, args=[self.wav], timeout=90)
        self.assertTrue(run.done, run.stderr[-3000:])
        self.assertEqual(run.results[0], {"err": "That file was not opened by you."})
        self.assertEqual(run.results[1], {"loaded": "error 4"})
        self.assertEqual(run.results[2], ["refused", "connect-src"])
        self.check_played(run.results[3], 3.0)


if __name__ == "__main__":
    unittest.main()
