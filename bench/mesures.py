"""What the user waits for, measured on the real binary and the real WebKit path.

Run through bench/run, which builds what is needed and runs this file inside the end-to-end
namespaces (tests/e2e/run.py --bench): the service's domain answers from the local stand-in,
the display is Xvfb and nothing switches WebKit's compositing off.

Hand-over: a running instance on the stand-in's page, whose velnarisOuvrirFichiers reports the
moment of its call; a second launch of the binary hands it the files. The peaks of the UI and
web processes are reset just before each launch, which bench-lancer runs and measures as a
whole process. The floor (read + table Base64 of the same file, bench-plancher) runs in the
same rounds. Start-up: Velnaris and MiniBrowser on the same start-up screen and service page,
run by run, the window's mapping taken from the X server.

BENCH_RUNS (rounds, default 5) and BENCH_CALME (seconds before the last memory reading after
five hand-overs, default 5) come from bench/run's --runs and --calm.
"""

import json
import os
import statistics
import subprocess
import threading
import time

from harness import Response, page

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
RUNS = max(1, int(os.environ.get("BENCH_RUNS", "5")))
CALM = float(os.environ.get("BENCH_CALME", "5"))
MIB = 1024 * 1024
FILE = 40 * MIB
SECOND_FILE = 20 * MIB
DELIVERY_DELAY = 0.700  # the program's wait before a delivery thread takes the queue
IDLE_SETTLE = 3.0  # seconds a freshly loaded page is left alone before it counts as idle
FLOOR_ROUNDS = 3
AFTER_CALL = 0.5  # seconds after the page's call before the peaks are read, so that both sides are done

RECEIVER = """<script>
window.velnarisOuvrirFichiers = function (l, t) {
  var quand = Date.now();
  rapport({type: 'appel', quand: quand, noms: l.map(function (f) { return f.nom; }),
           longueurs: l.map(function (f) { return f.base64.length; }), refus: t});
};
window.addEventListener('load', function () { rapport({type: 'charge', page: location.pathname, quand: Date.now()}); });
</script>"""


# ---- processes ------------------------------------------------------------------------------

def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    except (FileNotFoundError, ProcessLookupError):
        pass


def descendants(pid):
    """(pid, comm) of every process below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), comm))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def web_processes(pid):
    return [p for p, comm in descendants(pid) if comm.startswith("WebKitWebProc")]


def network_processes(pid):
    return [p for p, comm in descendants(pid) if comm.startswith("WebKitNetwork")]


def default_rendering_env(ctx):
    """The harness's environment, with WebKit's default rendering path."""
    env = ctx.process_env()
    env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    env.pop("LIBGL_ALWAYS_SOFTWARE", None)
    return env


def spawn(ctx, argv, log, new_session=False):
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.path.join(ctx.dir, log), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)]
    return os.posix_spawn(argv[0], argv, default_rendering_env(ctx), file_actions=actions, setsid=new_session)


def stop(pid):
    # The web and network processes share the launch's process group and die with it; the next
    # run starts only once they are gone, on a quiet machine.
    helpers = [p for p, _ in descendants(pid)]
    try:
        os.killpg(pid, 9)
    except ProcessLookupError:
        pass
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    deadline = time.monotonic() + 5
    while any(os.path.exists(f"/proc/{p}") for p in helpers) and time.monotonic() < deadline:
        time.sleep(0.05)


# ---- the page's reports ---------------------------------------------------------------------

def clear_reports(ctx):
    with ctx.service.lock:
        ctx.service.reports.clear()
        ctx.service.requests.clear()


def wait_reports(ctx, kind, count, timeout=60.0):
    deadline = time.monotonic() + timeout
    with ctx.service.lock:
        while True:
            got = [r for r in ctx.service.reports if r.get("type") == kind]
            if len(got) >= count:
                return got
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {count} '{kind}' report(s); got {ctx.service.reports}")
            ctx.service.lock.wait(left)


# ---- hand-over ------------------------------------------------------------------------------

def start_instance(ctx):
    clear_reports(ctx)
    pid = spawn(ctx, [ctx.env.binary], "instance.txt", new_session=True)
    try:
        charge = wait_reports(ctx, "charge", 1)[0]
        assert charge["page"] == "/", charge
        time.sleep(IDLE_SETTLE)
    except BaseException:
        stop(pid)
        raise
    return pid


def launch(ctx, argv):
    """One process run to its end through bench-lancer: its start, wall and CPU time, peak."""
    with open(os.path.join(ctx.dir, "lancements.txt"), "ab") as log:
        out = subprocess.run([os.path.join(ctx.env.build_dir, "bench-lancer"), *argv], env=default_rendering_env(ctx),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, check=True, text=True)
    return json.loads(out.stdout.splitlines()[-1])


def hand_over(ctx, ui, files):
    """One second launch handing `files` to the instance `ui`; figures of both sides."""
    webs = web_processes(ui)
    for p in [ui, *webs]:
        reset_peak(p)
    idle = {p: status_kib(p, "VmRSS:") for p in [ui, *webs]}
    clear_reports(ctx)
    second = launch(ctx, [ctx.env.binary, *files])
    assert second["statut"] == 0, f"the second launch ended with {second['statut']}"
    calls = wait_reports(ctx, "appel", len(files))
    time.sleep(AFTER_CALL)
    expected = [(os.path.basename(f), (os.path.getsize(f) + 2) // 3 * 4) for f in files]
    got = [(n, length) for c in calls for n, length in zip(c["noms"], c["longueurs"])]
    assert got == expected and not any(c["refus"] for c in calls), (got, expected, calls)
    web_peaks = [status_kib(p, "VmHWM:") - idle[p] for p in webs]
    return {
        "call": calls[0]["quand"] / 1000 - second["debut"],
        "last call": calls[-1]["quand"] / 1000 - second["debut"],
        "exited": second["s"],
        "cpu": second["cpu_s"],
        "rss": second["pic_kib"] * 1024,
        "ui peak": (status_kib(ui, "VmHWM:") - idle[ui]) * 1024,
        "web peak": max(web_peaks, default=0) * 1024,
    }


def floor(ctx, path):
    out = subprocess.run([os.path.join(ctx.env.build_dir, "bench-plancher"), path, str(FLOOR_ROUNDS)],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    rounds = [json.loads(line) for line in out.splitlines()]
    return {"time": statistics.median(r["ms"] for r in rounds) / 1000,
            "peak": max(r["pic_kib"] for r in rounds) * 1024}


def five_hand_overs(ctx, path):
    ui = start_instance(ctx)
    try:
        before = {p: status_kib(p, "VmRSS:") for p in web_processes(ui)}
        for _ in range(5):
            hand_over(ctx, ui, [path])
        after = {p: status_kib(p, "VmRSS:") for p in before}
        time.sleep(CALM)
        later = {p: status_kib(p, "VmRSS:") for p in before}
    finally:
        stop(ui)
    page_process = max(before, key=lambda p: after[p] - before[p])
    return [before[page_process] * 1024, after[page_process] * 1024, later[page_process] * 1024]


def measure_hand_over(ctx):
    ctx.service.route("/", Response(body=page("<p>service</p>", head=RECEIVER)))
    first, second = os.path.join(ctx.dir, "rapport.pdf"), os.path.join(ctx.dir, "annexe.pdf")
    for path, size in ((first, FILE), (second, SECOND_FILE)):
        with open(path, "wb") as f:
            f.write(os.urandom(size))
    rounds = []
    for i in range(RUNS):
        row = {"floor": floor(ctx, first), "true": launch(ctx, ["/bin/true"])}
        ui = start_instance(ctx)
        try:
            row["single"] = hand_over(ctx, ui, [first])
        finally:
            stop(ui)
        ui = start_instance(ctx)
        try:
            row["batch"] = hand_over(ctx, ui, [first, second])
        finally:
            stop(ui)
        rounds.append(row)
        print(f"  hand-over round {i + 1}/{RUNS}: call {ms(row['single']['call'])}, UI peak "
              f"{mib(row['single']['ui peak'])}, web peak {mib(row['single']['web peak'])}", flush=True)
    return rounds, five_hand_overs(ctx, first)


# ---- start-up -------------------------------------------------------------------------------

class MapWatch:
    """The X server's MapNotify notices, read from bench-fenetres-x as they come."""

    def __init__(self, ctx):
        self.proc = subprocess.Popen([os.path.join(ctx.env.build_dir, "bench-fenetres-x")], env=ctx.x_env(),
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "pret", "the X watch did not start"
        self.events = []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            when, _, pid = line.split()
            with self.lock:
                self.events.append((float(when), int(pid)))
                self.lock.notify_all()

    def first_map(self, pid, since, timeout=60.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for when, owner in self.events:
                    if owner == pid and when >= since:
                        return when
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no window of {pid} was mapped")
                self.lock.wait(left)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def start_once(ctx, watch, argv):
    clear_reports(ctx)
    wall0, mono0 = time.time(), time.monotonic()
    pid = spawn(ctx, argv, "demarrage.txt", new_session=True)
    try:
        mapped = watch.first_map(pid, mono0) - mono0
        screen = ctx.service.wait_request("/api/sante", 1, timeout=60)[0]["time"] - mono0
        service = wait_reports(ctx, "charge", 1)[0]["quand"] / 1000 - wall0
        time.sleep(2.0)
        webs = [status_kib(p, "VmRSS:") * 1024 for p in web_processes(pid)]
        return {
            "window mapped": mapped,
            "start-up screen (health check)": screen,
            "service page loaded": service,
            "UI process": status_kib(pid, "VmRSS:") * 1024,
            "largest web process": max(webs, default=0),
            "all web processes": sum(webs),
            "network process": sum(status_kib(p, "VmRSS:") for p in network_processes(pid)) * 1024,
            "web process count": len(webs),
        }
    finally:
        stop(pid)


def measure_start_up(ctx):
    ctx.service.route("/", Response(body=page("<p>service</p>", head=RECEIVER)))
    # MiniBrowser opens a copy of the start-up screen from disk, as Velnaris serves its own from
    # memory; the copy's health check then opens the same service page.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dist", "index.html"), "rb") as f:
        screen = f.read().replace(b"@VELNARIS_DOMAIN@", ctx.env.domain.encode())
    copy = os.path.join(ctx.dir, "demarrage.html")
    with open(copy, "wb") as f:
        f.write(screen)
    programs = {"Velnaris": [ctx.env.binary], "MiniBrowser": [MINIBROWSER, "file://" + copy]}
    watch = MapWatch(ctx)
    try:
        for argv in programs.values():  # first runs fill the caches and the profile folders
            start_once(ctx, watch, argv)
        rounds = []
        for i in range(RUNS):
            order = list(programs) if i % 2 == 0 else list(reversed(programs))
            rounds.append({name: start_once(ctx, watch, programs[name]) for name in order})
            print(f"  start-up round {i + 1}/{RUNS}: " + ", ".join(
                f"{name} {ms(r['window mapped'])} / {ms(r['service page loaded'])}"
                for name, r in rounds[-1].items()), flush=True)
    finally:
        watch.close()
    return rounds


# ---- the table ------------------------------------------------------------------------------

def spread(values, fmt):
    values = sorted(values)
    return f"{fmt(values[0])} / {fmt(statistics.median(values))} / {fmt(values[-1])}"


def ms(v):
    return f"{v * 1000:.0f} ms"


def mib(v):
    return f"{v / MIB:.1f} MiB" if v < 10 * MIB else f"{v / MIB:.0f} MiB"


def times(v):
    return f"{v:.2f} ×"


def verdict(values, goal, digits=None):
    # A ratio is judged as it is printed: two peaks read in kB on separate instances differ by a
    # few pages even when they are level.
    median = statistics.median(values)
    if digits is not None:
        median = round(median, digits)
    return "met" if median <= goal else "NOT met"


def print_table(hand, five, start):
    rows = []

    def row(measure, values, fmt, ratio="", goal=""):
        rows.append((measure, spread(values, fmt) if values else "", ratio, goal))

    single = [r["single"] for r in hand]
    batch = [r["batch"] for r in hand]
    floors = [r["floor"] for r in hand]
    ui = [s["ui peak"] for s in single]
    row("floor: read + table Base64 of 40 MiB", [f["time"] for f in floors], ms,
        "peak " + spread([f["peak"] / FILE for f in floors], times) + " file")
    row("40 MiB file, UI-process peak above idle", ui, mib, spread([v / FILE for v in ui], times) + " file",
        f"≤ 2.75 × ({verdict([v / FILE for v in ui], 2.75, 2)})")
    web = [s["web peak"] for s in single]
    row("40 MiB file, web-process peak above idle", web, mib, spread([v / FILE for v in web], times) + " file",
        f"≤ 4 × ({verdict([v / FILE for v in web], 4, 2)})")
    batch_ratio = [b["ui peak"] / s["ui peak"] for b, s in zip(batch, single)]
    row("40 + 20 MiB batch, UI peak", [b["ui peak"] for b in batch], mib,
        spread(batch_ratio, times) + " single", f"≤ 1 × ({verdict(batch_ratio, 1.0, 2)})")
    row("40 MiB, launch → page call, as the user waits", [s["call"] for s in single], ms)
    call = [s["call"] - DELIVERY_DELAY for s in single]
    call_ratio = [c / f["time"] for c, f in zip(call, floors)]
    row("40 MiB, launch → page call, 700 ms wait off", call, ms, spread(call_ratio, times) + " floor",
        f"≤ 1.3 × ({verdict(call_ratio, 1.3, 2)})")
    after_exit = [s["call"] - s["exited"] - DELIVERY_DELAY for s in single]
    row("  of which after the second launch exited", after_exit, ms,
        spread([a / f["time"] for a, f in zip(after_exit, floors)], times) + " floor")
    row("40 + 20 MiB batch, launch → last call, wait off", [b["last call"] - DELIVERY_DELAY for b in batch], ms)
    idle, after, later = five
    rows.append(("web process after five 40 MiB hand-overs",
                 f"{mib(idle)} → {mib(after)}, {mib(later)} {CALM:.0f} s later",
                 f"{(later - idle) / FILE:.2f} × file above idle", "back near idle"))
    row("second launch handing one file: wall", [s["exited"] for s in single], ms, "", "≤ 30 ms "
        f"({verdict([s['exited'] for s in single], 0.030)})")
    row("second launch: CPU", [s["cpu"] for s in single], ms)
    row("second launch: peak (whole process)", [s["rss"] for s in single], mib, "",
        f"≤ 15 MiB ({verdict([s['rss'] for s in single], 15 * MIB)})")
    true = [r["true"] for r in hand]
    row("floor: /bin/true through the same launcher", [t["s"] for t in true], ms,
        "peak " + spread([t["pic_kib"] * 1024 for t in true], mib))

    width = [max(len(r[i]) for r in rows + [("measure (real GTK path)", "min / median / max", "ratio", "goal")])
             for i in range(4)]

    def out(r):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, width)) + " |")

    print(f"\nHand-over, {RUNS} interleaved rounds (each on a freshly started instance); ratios min / median / max")
    out(("measure (real GTK path)", "min / median / max", "ratio", "goal"))
    print("|" + "|".join("-" * (w + 2) for w in width) + "|")
    for r in rows:
        out(r)

    print(f"\nStart-up beside MiniBrowser, {RUNS} interleaved runs, default rendering path; "
          "min / median / max, ratio Velnaris / MiniBrowser per run")
    keys = [k for k in start[0]["Velnaris"] if k != "web process count"]
    table = [("measure", "Velnaris", "MiniBrowser", "ratio")]
    for k in keys:
        fmt = mib if "process" in k else ms
        v = [r["Velnaris"][k] for r in start]
        m = [r["MiniBrowser"][k] for r in start]
        table.append((k, spread(v, fmt), spread(m, fmt), spread([a / b for a, b in zip(v, m) if b], times)))
    counts = lambda name: sorted({r[name]["web process count"] for r in start})  # noqa: E731
    table.append(("web process count", str(counts("Velnaris")), str(counts("MiniBrowser")), ""))
    width = [max(len(r[i]) for r in table) for i in range(4)]
    for n, r in enumerate(table):
        out(r)
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in width) + "|")


def bench_velnaris(ctx):
    hand, five = measure_hand_over(ctx)
    start = measure_start_up(ctx)
    print_table(hand, five, start)
