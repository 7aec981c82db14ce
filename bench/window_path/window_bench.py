"""What the benchmarks in a real X window share (key_to_glyph, throughput).

- The packages and the program: `scripts/setup` and `scripts/setup --bench` are run first (both
  print nothing when everything is there), then `build/src/app/vantor` is brought up to date
  with `cmake --build build --target vantor` (the default preset is configured when `build/`
  has no build files yet).
- Session: a private temporary folder and every process the benchmark starts, each in its own
  process group; all of them are ended (by their ids) and the folder removed when the session
  ends, also on Ctrl-C or SIGTERM. The script is the reaper of its processes' orphans (a
  terminal's helper process left when the terminal is ended), so none is left behind, not even
  as a zombie.
- A virtual display of its own: Xvfb on a free display number (-displayfd), with a fresh
  MIT-MAGIC-COOKIE-1 in a private authority file, never a system service or the user's
  display.
- A private XDG_CONFIG_HOME with a Vantor.ini, so the user's settings are neither read nor
  changed.
- Top-level windows found by process id (_NET_WM_PID) or by class (WM_CLASS), and the median.

Run as a program it is the far end of the key benchmark:
  window_bench.py echo-pty PATHFILE   makes a pty pair, writes the device's path to PATHFILE
                                      and sends back each byte the device side writes
  window_bench.py echo-tty            the same on its own terminal (standard input, raw)
"""

import importlib.util
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VANTOR = os.path.join(ROOT, "build", "src", "app", "vantor")
HERE = os.path.dirname(os.path.abspath(__file__))


def fail(text):
    print(f"{os.path.basename(sys.argv[0])}: {text}", file=sys.stderr)
    sys.exit(1)


def ensure_packages():
    """The plain build's packages and the window benchmarks' own, or a clear message."""
    for args in (["scripts/setup"], ["scripts/setup", "--bench"]):
        if subprocess.run(args, cwd=ROOT).returncode != 0:
            fail(f"missing packages: run `{' '.join(args)}` as root (or with sudo) and try again")
    if importlib.util.find_spec("Xlib") is None:
        fail("python3-xlib is missing: run `scripts/setup --bench` as root and try again")


def ensure_vantor():
    """Brings build/src/app/vantor up to date (configuring build/ first when it is empty)."""
    log = os.path.join(tempfile.gettempdir(), "vantor-window-bench-build.log")
    with open(log, "w") as out:
        if not os.path.exists(os.path.join(ROOT, "build", "build.ninja")):
            if subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, stdout=out,
                              stderr=subprocess.STDOUT).returncode != 0:
                fail(f"`cmake --preset default` failed; see {log}")
        if subprocess.run(["cmake", "--build", "build", "--target", "vantor"], cwd=ROOT,
                          stdout=out, stderr=subprocess.STDOUT).returncode != 0:
            fail(f"`cmake --build build --target vantor` failed; see {log}")
    if not os.access(VANTOR, os.X_OK):
        fail(f"{VANTOR} was not built")


def count_argument(default):
    """The one optional argument, a whole number; the usage text when it is anything else."""
    if len(sys.argv) == 1:
        return default
    if len(sys.argv) == 2 and sys.argv[1].isdigit():
        return int(sys.argv[1])
    fail(f"usage: {os.path.basename(sys.argv[0])} [COUNT] (a whole number, {default} by default)")


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        return float("nan")
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def percentile(values, share):
    """The nearest-rank percentile (share 0.99 for p99)."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = max(1, int(-(-share * len(ordered) // 1)))
    return ordered[min(rank, len(ordered)) - 1]


class Session:
    """A temporary folder, a virtual display and the processes started for one benchmark."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vantor-window-bench-")
        self.processes = []
        self.display = None
        self.env = None
        self.x = None
        signal.signal(signal.SIGTERM, self._signalled)
        signal.signal(signal.SIGINT, self._signalled)
        signal.signal(signal.SIGHUP, self._signalled)
        _become_subreaper()

    @staticmethod
    def _signalled(number, _frame):
        raise SystemExit(128 + number)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.x is not None:
            try:
                self.x.close()
            except Exception:  # the server may be gone already
                pass
            self.x = None
        for process in reversed(self.processes):
            try:
                self.stop(process)
            except Exception as error:  # the others are still ended
                print(f"could not end process {process.pid}: {error}", file=sys.stderr)
        self.processes = []
        _end_orphans()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, args, env=None, **kwargs):
        """Starts a process in a process group of its own; Stop or Close ends it."""
        process = subprocess.Popen(args, env=env if env is not None else self.env,
                                   start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def stop(self, process):
        """Ends a process started here and everything in its group, and reaps it."""
        if process.poll() is None:
            for sig, wait in ((signal.SIGTERM, 3), (signal.SIGKILL, 5)):
                try:
                    os.killpg(process.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    process.wait(wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
        else:
            # The leader is gone; what it left in its group goes too.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        if process in self.processes:
            self.processes.remove(process)

    def start_display(self, size="1280x1024x24"):
        """Xvfb on a free display number with a private cookie; connects to it."""
        from Xlib import display as xdisplay

        auth = os.path.join(self.dir, "Xauthority")
        cookie = os.urandom(16).hex()
        with open(auth, "wb"):
            pass
        # The server takes every cookie of its file whatever display the entry names; the
        # clients look for their display's entry, which is added once the number is known.
        subprocess.run(["xauth", "-q", "-f", auth, "add", ":0", ".", cookie], check=True)
        reader, writer = os.pipe()
        xvfb = self.start(["Xvfb", "-displayfd", str(writer), "-auth", auth, "-screen", "0",
                           size, "-nolisten", "tcp", "-noreset"],
                          env=dict(os.environ), pass_fds=(writer,), stdout=subprocess.DEVNULL,
                          stderr=open(os.path.join(self.dir, "xvfb.log"), "w"))
        os.close(writer)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([reader], [], [], 1)
            if ready:
                chunk = os.read(reader, 16)
                if not chunk:
                    break
                number += chunk
            if xvfb.poll() is not None:
                break
        os.close(reader)
        if not number.strip():
            fail("Xvfb did not start; see its log (kept while running) or run `scripts/setup "
                 "--bench`")
        self.display = ":" + number.decode().strip()
        subprocess.run(["xauth", "-q", "-f", auth, "add", self.display, ".", cookie],
                       check=True)
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER",
                     "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        config = os.path.join(self.dir, "config")
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(config, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({"DISPLAY": self.display, "XAUTHORITY": auth, "XDG_CONFIG_HOME": config,
                    "XDG_RUNTIME_DIR": runtime, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
                    "LC_ALL": "C.UTF-8", "HOME": self.dir})
        self.env = env
        os.environ["XAUTHORITY"] = auth
        self.x = xdisplay.Display(self.display)
        return self.x

    def write_settings(self, text):
        """Writes the private Vantor.ini (the user's own is never read)."""
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Vantor.ini"), "w") as f:
            f.write(text)


def _become_subreaper():
    """Orphans of the processes started here are handed to this script instead of init."""
    try:
        import ctypes

        pr_set_child_subreaper = 36
        ctypes.CDLL(None, use_errno=True).prctl(pr_set_child_subreaper, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def _children():
    """The ids of this script's living child processes (from /proc)."""
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1 and int(fields[1]) == me and fields[0] != "Z":
            found.append(int(entry))
    return found


def _end_orphans():
    """Reaps the orphans handed to this script; those still running after a few seconds (the
    session's processes are ended by then) are ended by their ids."""
    deadline = time.monotonic() + 3
    killed = False
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid != 0:
            continue
        if time.monotonic() > deadline:
            if killed:
                return
            for pid in _children():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            killed = True
            deadline = time.monotonic() + 3
        time.sleep(0.02)


def window_pid(x, window):
    atom = x.intern_atom("_NET_WM_PID")
    try:
        prop = window.get_full_property(atom, 0)
    except Exception:
        return None
    return prop.value[0] if prop and len(prop.value) else None


def window_class(window):
    try:
        return window.get_wm_class() or ()
    except Exception:
        return ()


def find_window(x, pid=None, wm_class=None, timeout=60, alive=None):
    """The first mapped top-level window of process pid or of class wm_class, waiting for it
    to appear; None when it does not (or when alive() turns false)."""
    from Xlib import X

    root = x.screen().root
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in root.query_tree().children:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
            except Exception:
                continue
            if pid is not None and window_pid(x, window) == pid:
                return window
            if wm_class is not None and wm_class in window_class(window):
                return window
        if alive is not None and not alive():
            return None
        time.sleep(0.05)
    return None


def window_box(x, window):
    """(x, y, width, height) of a window on the root."""
    geometry = window.get_geometry()
    at = window.translate_coords(x.screen().root, 0, 0)
    return -at.x, -at.y, geometry.width, geometry.height


def grab(x, box):
    """The root window's pixels in box (x, y, width, height), as bytes."""
    from Xlib import X

    left, top, width, height = box
    return x.screen().root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data


def wait_still(x, box, still=0.3, timeout=10):
    """Waits until the pixels in box have not changed for `still` seconds."""
    last = grab(x, box)
    since = time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline:
        time.sleep(0.02)
        now = grab(x, box)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= still:
            return last
    return last


# ---------------------------------------------------------------------------------------------
# The far end of the key benchmark: sends back each byte it reads, at once.

def _echo_loop(fd_in, fd_out):
    while True:
        try:
            data = os.read(fd_in, 4096)
        except OSError:
            return
        if not data:
            return
        while data:
            data = data[os.write(fd_out, data):]


def _echo_pty(path_file):
    import tty

    master, slave = os.openpty()
    # The device side stays open here too, so that reading the other side never sees a
    # hang-up while the terminal has not opened it yet.
    tty.setraw(slave)
    name = os.ttyname(slave)
    with open(path_file + ".new", "w") as f:
        f.write(name + "\n")
    os.rename(path_file + ".new", path_file)
    _echo_loop(master, master)


def _echo_tty():
    import tty

    tty.setraw(0)
    _echo_loop(0, 1)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "echo-pty":
        _echo_pty(sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "echo-tty":
        _echo_tty()
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
