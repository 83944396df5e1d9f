"""The end-to-end harness: a scripted HTTPS stand-in for the service, the display, and the
Velnaris process under test. Everything here runs inside the private namespaces that run.py
sets up, so the stand-in answers for the service's real domain on 127.0.0.1:443."""

import hashlib
import http.server
import json
import os
import signal
import socketserver
import ssl
import subprocess
import threading
import time
import urllib.parse

import xclose

DISPLAY = ":99"

# Put at the very start of every stand-in page: reports what the page sees before its own
# scripts run, and gives the page a way to report anything later.
REPORT_HEAD = """<script>
window.rapport = function (o) {
  return fetch('/__rapport', {method: 'POST', body: JSON.stringify(o), keepalive: true});
};
rapport({type: 'vu', page: location.pathname,
         app: window.velnarisApp === undefined ? null : window.velnarisApp,
         site: window.velnarisSite === undefined ? null : window.velnarisSite,
         historique: history.length, cadre: window !== window.top});
</script>"""

HOME_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Service</title>""" + REPORT_HEAD + """
</head><body><h1>Velnaris service</h1>{body}</body></html>"""


def page(body="", head=""):
    return HOME_PAGE.replace("</head>", head + "</head>").replace("{body}", body)


class Response:
    def __init__(self, status=200, body=b"", content_type="text/html; charset=utf-8", headers=None, delay=0.0,
                 cors=False, chunk_pause=0.0, drop=False):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = headers or {}
        self.delay = delay
        self.cors = cors
        self.chunk_pause = chunk_pause  # seconds between 64 KiB pieces of the body
        self.drop = drop  # close the connection without an answer, as a failing network does


class StandIn:
    """The service: routes scripted per test, every request recorded, page reports kept."""

    def __init__(self, cert, key):
        self.cert, self.key = cert, key
        self.routes = {}
        self.handlers = {}
        self.requests = []
        self.reports = []
        self.lock = threading.Condition()
        self.server = None
        self.health(200, cors=True)
        self.route("/", Response(body=page()))
        self.route("/cadre", Response(body=page("<p>cadre</p>")))

    # ---- scripting
    def route(self, path, response):
        with self.lock:
            self.routes[path] = response

    def handle(self, path, fn):
        """fn(request_record) -> Response, for answers that change from one request to the next."""
        with self.lock:
            self.handlers[path] = fn

    def health(self, status=200, cors=True, delay=0.0):
        self.route("/api/sante", Response(status, b'{"ok":true}', "application/json", delay=delay, cors=cors))

    # ---- observing
    def requests_to(self, path):
        with self.lock:
            return [r for r in self.requests if r["path"] == path]

    def wait_report(self, predicate, timeout=20.0, what="a page report"):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for r in self.reports:
                    if predicate(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}; reports: {self.reports}")
                self.lock.wait(left)

    def wait_reports(self, condition, timeout=20.0, what="page reports"):
        """Waits until condition(all reports so far) gives a true value, and returns it."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                value = condition(list(self.reports))
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}; reports: {self.reports}")
                self.lock.wait(left)

    def wait_request(self, path, count=1, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                hits = [r for r in self.requests if r["path"] == path]
                if len(hits) >= count:
                    return hits
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {count} request(s) to {path}; got {len(hits)}")
                self.lock.wait(left)

    # ---- serving
    def start(self):
        standin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, method):
                parsed = urllib.parse.urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                record = {"method": method, "path": parsed.path, "query": parsed.query,
                          "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body,
                          "time": time.monotonic()}
                with standin.lock:
                    standin.requests.append(record)
                    standin.lock.notify_all()
                origin = self.headers.get("Origin")
                if parsed.path == "/__rapport" and method == "POST":
                    try:
                        report = json.loads(body.decode() or "null")
                    except ValueError:
                        report = {"invalid": body.decode(errors="replace")}
                    with standin.lock:
                        standin.reports.append(report)
                        standin.lock.notify_all()
                    self.send(Response(204), origin)
                    return
                with standin.lock:
                    fn = standin.handlers.get(parsed.path)
                    response = None if fn else standin.routes.get(parsed.path)
                if fn:
                    response = fn(record)
                if response is None:
                    response = Response(404, b"not found", "text/plain")
                if response.delay:
                    time.sleep(response.delay)
                if response.drop:
                    self.close_connection = True
                    return
                self.send(response, origin)

            def send(self, response, origin):
                try:
                    self.send_response(response.status)
                    self.send_header("Content-Type", response.content_type)
                    if "Content-Length" not in response.headers:
                        self.send_header("Content-Length", str(len(response.body)))
                    self.send_header("Cache-Control", "no-store")
                    if response.cors:
                        self.send_header("Access-Control-Allow-Origin", origin or "*")
                    for k, v in response.headers.items():
                        if v is not None:
                            self.send_header(k, v)
                    self.end_headers()
                    if self.command != "HEAD":
                        if response.chunk_pause:
                            for i in range(0, len(response.body), 65536):
                                self.wfile.write(response.body[i:i + 65536])
                                self.wfile.flush()
                                time.sleep(response.chunk_pause)
                        else:
                            self.wfile.write(response.body)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass

            def do_GET(self):
                self.answer("GET")

            def do_POST(self):
                self.answer("POST")

            def do_HEAD(self):
                self.answer("HEAD")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        self.server = Server(("127.0.0.1", 443), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        """Stops listening: later connections are refused."""
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


class Velnaris:
    """One process of the binary under test."""

    def __init__(self, case, args=(), cwd=None, env=None, binary=None):
        self.case = case
        self.stderr_path = os.path.join(case.dir, f"stderr-{len(case.processes)}.txt")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([binary or case.env.binary, *args], cwd=cwd or case.home, env=case.process_env(env),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._stderr,
                                     start_new_session=True)
        case.processes.append(self)

    @property
    def pid(self):
        return self.proc.pid

    def exit_code(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.proc.poll() is None

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def window(self, timeout=20.0, visible=True):
        """The X window id of the main window (by its title)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            cmd = ["xdotool", "search", "--all", "--pid", str(self.pid)]
            if visible:
                cmd.append("--onlyvisible")
            cmd += ["--name", "^Velnaris"]
            out = run(cmd, env=self.case.x_env()).stdout.split()
            if out:
                return out[-1]
            if not self.running():
                raise AssertionError(f"Velnaris ended with {self.proc.returncode}: {self.stderr()}")
            time.sleep(0.2)
        raise AssertionError("no Velnaris window appeared")

    def windows(self):
        out = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", "."],
                  env=self.case.x_env()).stdout.split()
        return out

    def is_mapped(self, window):
        out = run(["xwininfo", "-id", window], env=self.case.x_env()).stdout
        return "IsViewable" in out

    def geometry(self, window):
        out = run(["xdotool", "getwindowgeometry", "--shell", window], env=self.case.x_env()).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}

    def title(self, window):
        return run(["xdotool", "getwindowname", window], env=self.case.x_env()).stdout.strip()

    def key(self, combo, window=None):
        window = window or self.window()
        run(["xdotool", "windowfocus", "--sync", window], env=self.case.x_env())
        run(["xdotool", "key", "--clearmodifiers", combo], env=self.case.x_env())

    def click(self, x, y, window=None, button=1):
        window = window or self.window()
        env = self.case.x_env()
        run(["xdotool", "mousemove", "--window", window, str(x), str(y)], env=env)
        run(["xdotool", "click", str(button)], env=env)

    def close_window(self, window):
        """A close request, as the title bar's close button sends it."""
        xclose.close_request(int(window), DISPLAY)

    def maximize(self, window):
        xclose.set_maximized(int(window), DISPLAY)

    def is_maximized(self, window):
        out = run(["xprop", "-id", window, "_NET_WM_STATE"], env=self.case.x_env()).stdout
        return "_NET_WM_STATE_MAXIMIZED_VERT" in out and "_NET_WM_STATE_MAXIMIZED_HORZ" in out

    def move(self, window, x, y):
        run(["xdotool", "windowmove", "--sync", window, str(x), str(y)], env=self.case.x_env())

    def resize(self, window, width, height):
        run(["xdotool", "windowsize", "--sync", window, str(width), str(height)], env=self.case.x_env())

    def kill(self):
        if self.running():
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(5)

    def terminate(self):
        if self.running():
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.kill()
        self._stderr.close()


class Case:
    """One test case: a fresh home directory, a fresh stand-in, the processes it started."""

    def __init__(self, env, name):
        self.env = env
        self.name = name
        self.dir = os.path.join(env.work, name)
        self.home = os.path.join(self.dir, "home")
        self.output = os.path.join(env.output, name)
        for d in (self.home, self.output, os.path.join(self.home, "Downloads"), self.runtime_dir()):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime_dir(), 0o700)
        self.processes = []
        self.service = StandIn(env.cert, env.key)
        self.service.start()
        self.opened_log = os.path.join(self.dir, "opened.txt")
        self._install_opener_recorder()

    def runtime_dir(self):
        return os.path.join(self.dir, "runtime")

    def _install_opener_recorder(self):
        """Points the desktop's default applications at a recorder that logs what it is given."""
        apps = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        recorder = os.path.join(self.dir, "recorder.sh")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened_log}'\n")
        os.chmod(recorder, 0o755)
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                    "x-scheme-handler/tel;application/pdf;text/plain;image/png;image/jpeg;\n")
        config = os.path.join(self.home, ".config")
        os.makedirs(config, exist_ok=True)
        types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "application/pdf",
                 "text/plain", "image/png", "image/jpeg", "text/csv", "application/zip"]
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{t}=recorder.desktop\n" for t in types))

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_opened(self, predicate, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.opened():
                if predicate(line):
                    return line
            time.sleep(0.2)
        raise AssertionError(f"the opener did not receive the expected item; it got {self.opened()}")

    def x_env(self):
        env = dict(os.environ)
        env["DISPLAY"] = DISPLAY
        return env

    def process_env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update({
            "HOME": self.home,
            "DISPLAY": DISPLAY,
            "XDG_RUNTIME_DIR": self.runtime_dir(),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            # No session bus: GLib then starts no bus and no accessibility daemons that outlive us.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        env.update(extra or {})
        return env

    def launch(self, *args, cwd=None, env=None, binary=None):
        return Velnaris(self, args, cwd=cwd, env=env, binary=binary)

    def screenshot(self, name):
        path = os.path.join(self.output, f"{name}.png")
        run(["import", "-window", "root", path], env=self.x_env())
        return path

    def screen_text(self, name="ocr"):
        """What the screen shows, read by OCR (French), with white space folded."""
        shot = self.screenshot(name)
        # A second reading of a thresholded, enlarged copy catches text on coloured
        # backgrounds (a highlighted menu title, a focused button).
        sharp = os.path.join(self.dir, "ocr-sharp.png")
        run(["convert", shot, "-colorspace", "Gray", "-resize", "300%", "-threshold", "70%", sharp])
        out = run(["tesseract", shot, "-", "-l", "fra"]).stdout + " " + run(["tesseract", sharp, "-", "-l", "fra"]).stdout
        return " ".join(out.split())

    def wait_screen_text(self, fragment, timeout=20.0):
        deadline = time.monotonic() + timeout
        seen = ""
        while time.monotonic() < deadline:
            seen = self.screen_text()
            if fragment.lower() in seen.lower():
                return seen
            time.sleep(0.5)
        raise AssertionError(f"the screen never showed {fragment!r}; last read: {seen!r}")

    def config_dir(self):
        return os.path.join(self.home, ".config", "fr.velnaris.mac")

    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "fr.velnaris.mac")

    def dump_diagnostics(self):
        try:
            self.screenshot("failure")
        except Exception:
            pass
        for p in self.processes:
            print(f"--- stderr of pid {p.pid} ---\n{p.stderr()[-4000:]}")
        print(f"--- page reports ---\n{self.service.reports}")
        print(f"--- requests ---\n{[(r['method'], r['path']) for r in self.service.requests]}")

    def close(self):
        for p in self.processes:
            p.terminate()
        self.service.stop()


class Environment:
    def __init__(self, work, binary, build_dir, domain, cert, key, window_manager=False, screen="1600x1000x24"):
        self.work, self.binary, self.build_dir, self.domain = work, binary, build_dir, domain
        self.cert, self.key = cert, key
        self.window_manager = window_manager
        self.screen = screen
        self.output = os.path.join(build_dir, "e2e-output")
        self.xvfb = None
        self.wm = None

    def start_display(self):
        # A private /tmp: the display's socket and the single-instance socket stay ours.
        # Folders of ours that lie under /tmp (a checkout there: the build folder with the work
        # and output folders inside it, the binary's folder) are mounted back in place.
        for d in (self.work, self.output):
            os.makedirs(d, exist_ok=True)
        wanted = {os.path.realpath(d) for d in (self.build_dir, os.path.dirname(self.binary), self.work, self.output)}
        under_tmp = [d for d in wanted if d.startswith("/tmp/")]
        keep = [d for d in under_tmp if not any(d.startswith(o + "/") for o in under_tmp)]
        fds = {d: os.open(d, os.O_RDONLY | os.O_DIRECTORY) for d in keep}
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
        for d, fd in fds.items():
            os.makedirs(d, exist_ok=True)
            subprocess.run(["mount", "--no-canonicalize", "--bind", f"/proc/{os.getpid()}/fd/{fd}", d], check=True)
            os.close(fd)
        os.environ["TMPDIR"] = "/tmp"
        self.xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", self.screen, "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X99"):
                break
            time.sleep(0.05)
        if self.window_manager:
            env = dict(os.environ, DISPLAY=DISPLAY)
            self.wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)

    def new_case(self, name):
        return Case(self, name)

    def stop(self):
        for p in (self.wm, self.xvfb):
            if p:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def wait_for(predicate, timeout=15.0, interval=0.2, what="a condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")
