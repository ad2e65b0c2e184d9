"""Runs the real zorvviewer under Xvfb with a script in its window "main" and collects what the
script reports through the page log.

Every run has a deadline: a missed report fails the test instead of hanging it.
"""
import atexit
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import threading
import time

BUILD = os.environ.get("ZORV_BUILD") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")
SOURCE = os.environ.get("ZORV_SOURCE") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PROGRAM = os.path.join(BUILD, "zorvviewer")
TEST_USER = "zorvtest"

_display = None
_xvfb = None
_wayland = None
_weston = None
_scratch = tempfile.mkdtemp(prefix="zorv-e2e-")
os.chmod(_scratch, 0o755)
atexit.register(shutil.rmtree, _scratch, True)

# The body runs inside an async function with these helpers in scope.
PRELUDE = r"""
(async () => {
  const __send = (level, value) => zorvNative.invoke('page_log', {level, text: JSON.stringify(value === undefined ? null : value)});
  await __send('start', null);
  const log = (value) => __send('test', value);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const summarize = async (value) => {
    if (value instanceof ArrayBuffer) {
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', value));
      return {bytes: value.byteLength, sha256: hex(digest), head: Array.from(new Uint8Array(value.slice(0, 64)))};
    }
    return value;
  };
  const call = async (name, args) => {
    try { return {ok: await summarize(await zorvNative.invoke(name, args))}; } catch (e) { return {err: String(e)}; }
  };
  const post = async (name, body) => {
    try {
      return {ok: await summarize(await zorvNative.__post(name, body))};
    } catch (e) { return {err: String(e)}; }
  };
  const frame = (buffer) => {
    const n = new DataView(buffer).getUint32(0, true);
    return {header: JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, n))), bytes: buffer.slice(4 + n)};
  };
  try {
"""
POSTLUDE = r"""
  } catch (e) {
    await __send('error', {error: String((e && e.stack) || e)});
  }
  await __send('done', null);
})();
"""


def display():
    """The X display of this test process, started on first use."""
    global _display, _xvfb
    if _display:
        return _display
    read_fd, write_fd = os.pipe()
    _xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-ac", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    _display = ":" + number.decode().strip()
    atexit.register(_stop_xvfb)
    return _display


def wayland():
    """A headless Weston of this test process, started on first use: its socket name and runtime
    folder. It has no input seat, so the program meets a compositor without pointer or keyboard."""
    global _wayland, _weston
    if _wayland:
        return _wayland
    runtime = tempfile.mkdtemp(prefix="weston-", dir=_scratch)
    os.chmod(runtime, 0o700)
    name = "zorv-wayland-%d" % os.getpid()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
    env["XDG_RUNTIME_DIR"] = runtime
    _weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--socket=" + name, "--idle-time=0", "--width=1600",
         "--height=1200"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    atexit.register(_stop, _weston)
    socket_path = os.path.join(runtime, name)
    deadline = time.time() + 20
    while not os.path.exists(socket_path):
        if _weston.poll() is not None or time.time() > deadline:
            raise RuntimeError("weston did not start")
        time.sleep(0.05)
    _wayland = (name, runtime)
    return _wayland


_window_manager = None


def start_window_manager():
    """Maximising and full screen are the window manager's to carry out; tests of them need one."""
    global _window_manager
    if _window_manager is None:
        _window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display()),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        atexit.register(_stop, _window_manager)
        time.sleep(0.5)


def fake_program(folder, name, exit_code=0):
    """A stand-in for a desktop program that records each call's arguments, one JSON list a line,
    in folder/name.calls."""
    record = os.path.join(folder, name + ".calls")
    script = os.path.join(folder, name)
    with open(script, "w") as f:
        f.write("#!/usr/bin/env python3\nimport json, sys\n"
                f"with open({record!r}, 'a') as out:\n    out.write(json.dumps(sys.argv[1:]) + '\\n')\n"
                f"sys.exit({exit_code})\n")
    os.chmod(script, 0o755)
    return record


def recorded_calls(record, settle=0.5):
    time.sleep(settle)
    if not os.path.exists(record):
        return []
    with open(record) as f:
        return [json.loads(line) for line in f if line.strip()]


def _stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _stop_xvfb():
    _stop(_xvfb)


def ensure_user():
    """An unprivileged user for the cases root would bypass; its home is a fresh folder."""
    try:
        pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--no-create-home", "--shell", "/bin/sh", TEST_USER], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return pwd.getpwnam(TEST_USER)


def scratch(name):
    """A fresh folder for one test's files, readable by the test user."""
    path = tempfile.mkdtemp(prefix=name + "-", dir=_scratch)
    os.chmod(path, 0o755)
    return path


class PageRun:
    def __init__(self):
        self.results = []
        self.lines = []
        self.stderr = ""
        self.returncode = None
        self.timed_out = False
        self.done = False

    def __repr__(self):
        return f"PageRun(results={self.results!r}, returncode={self.returncode}, timed_out={self.timed_out})"


def base_env(home=None, backend="x11"):
    """The program's environment on the X server (the default) or, with backend "wayland", on the
    headless Weston with no X display at all."""
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "ZORV_EVAL", "ZORV_EVAL_WAIT")}
    home = home or scratch("home")
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "NO_AT_BRIDGE": "1",
        "GDK_BACKEND": backend,
    })
    if backend == "wayland":
        # GDK finds the socket only by name in the runtime folder (an absolute path is refused).
        name, runtime = wayland()
        env.pop("DISPLAY", None)
        env.update({"WAYLAND_DISPLAY": name, "XDG_RUNTIME_DIR": runtime})
    else:
        env["DISPLAY"] = display()
    return env


def run_program(args=(), env=None, timeout=60, user=None, cwd=None, prefix=None, on_line=None, stop_when=None,
                started_by=None, start_when=None, backend="x11"):
    """Starts the program and reads its standard error line by line until it exits, `stop_when`
    (given each line) says so, or the deadline passes; the program is then ended. With
    `started_by` (seconds), a run in which no line satisfied `start_when` by then ends early and is
    marked not started."""
    run = PageRun()
    run.started = started_by is None
    full_env = base_env(backend=backend)
    if user:
        account = ensure_user()
        home = scratch("user-home")
        os.chown(home, account.pw_uid, account.pw_gid)
        full_env = base_env(home, backend)
        runtime = scratch("user-runtime")
        os.chmod(runtime, 0o700)
        os.chown(runtime, account.pw_uid, account.pw_gid)
        full_env["XDG_RUNTIME_DIR"] = runtime
        full_env["USER"] = TEST_USER
    if env:
        for key, value in env.items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
    command = list(prefix or []) + [PROGRAM] + list(args)
    if user:
        command = ["setpriv", f"--reuid={TEST_USER}", f"--regid={TEST_USER}", "--init-groups", "--"] + command
    proc = subprocess.Popen(command, env=full_env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    collected = []
    finished = threading.Event()

    started = threading.Event()

    def reader():
        for raw in proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            collected.append(line)
            if start_when and start_when(line):
                started.set()
            if on_line:
                on_line(line, proc)
            if stop_when and stop_when(line):
                finished.set()
        finished.set()

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    if started_by is not None:
        if started.wait(started_by):
            run.started = True
        elif not finished.is_set():
            finished.set()
    if not finished.wait(timeout):
        run.timed_out = True
    _end(proc)
    thread.join(5)
    proc.stderr.close()
    run.returncode = proc.returncode
    run.stderr = "\n".join(collected)
    for line in collected:
        if line.startswith("page "):
            level, _, text = line[5:].partition(": ")
            run.lines.append((level, text))
    return run


def _end(proc, grace=3.0):
    deadline = time.time() + grace
    while proc.poll() is None and time.time() < deadline:
        time.sleep(0.05)
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(3)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def run_page(script, args=(), env=None, wait=2, timeout=60, user=None, cwd=None, prefix=None, on_result=None,
             close=True, backend="x11"):
    """Runs `script` as the body of an async function in the window "main" and returns what it
    logged. The hook evaluates after `wait` whole seconds, so the page must have loaded by then. `on_result(value, proc)` sees each logged value as it arrives."""
    source = PRELUDE + script + POSTLUDE
    if close:
        source = source.replace("await __send('done', null);", "await __send('done', null);\n  zorvNative.window.close();")
    page_env = {"ZORV_PAGE_LOG": "1", "ZORV_EVAL": source, "ZORV_EVAL_WAIT": str(wait)}
    page_env.update(env or {})

    def on_line(line, proc):
        if on_result and line.startswith("page test: "):
            on_result(json.loads(line[len("page test: "):]), proc)

    # A script evaluated before the page has loaded is lost with the blank document it ran in; on
    # a loaded machine that can happen, so such a run is made again with a longer wait.
    for attempt in range(3):
        page_env["ZORV_EVAL_WAIT"] = str(wait + 3 * attempt)
        run = run_program(args=args, env=page_env, timeout=timeout, user=user, cwd=cwd, prefix=prefix,
                          on_line=on_line, stop_when=lambda line: line.startswith("page done: "), backend=backend,
                          started_by=wait + 3 * attempt + 15, start_when=lambda line: line.startswith("page start: "))
        if run.started:
            break
    for level, text in run.lines:
        if level == "test":
            run.results.append(json.loads(text))
        elif level == "error":
            run.results.append(json.loads(text))
        elif level == "done":
            run.done = True
    return run
