"""A page that misbehaves, or whose web process fails: the host answers, stays up and keeps the
window usable."""
import os
import signal
import sys
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
