"""Start-up and memory of Velnaris beside WebKit's own MiniBrowser on the same pages.

Run: bench/demarrage (it wraps tests/e2e/run.py --bench). Prints one table of medians and ratios.
"""

import os
import statistics
import subprocess
import time

from harness import Response, page

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
RUNS = int(os.environ.get("BENCH_RUNS", "5"))


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], stdout=subprocess.PIPE, text=True).stdout
    children = {}
    for line in out.splitlines():
        p, pp, comm = line.split(None, 2)
        children.setdefault(int(pp), []).append((int(p), comm))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def memory(pid):
    ui = rss_kib(pid)
    web = sum(rss_kib(p) for p, comm in descendants(pid) if "WebProcess" in comm or "WebKitWebProces" in comm)
    net = sum(rss_kib(p) for p, comm in descendants(pid) if "Network" in comm)
    return ui, web, net


def one_run(ctx, argv_binary, args, start_marker):
    ctx.service.reports.clear()
    ctx.service.requests.clear()
    ctx.service.route("/", Response(body=page("<p>service</p>")))
    t0 = time.monotonic()
    proc = subprocess.Popen([argv_binary, *args], env=ctx.process_env(), cwd=ctx.home,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    subprocess.run(["xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid", str(proc.pid), "--name", "."],
                   env=ctx.x_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    shown = time.monotonic() - t0
    start = ctx.service.wait_request(start_marker, 1, timeout=60)[0]["time"] - t0
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", timeout=60)
    service = time.monotonic() - t0
    time.sleep(2.0)
    mem = memory(proc.pid)
    os.killpg(proc.pid, 9)
    proc.wait()
    return start, service, mem, shown


def bench_demarrage_et_memoire(ctx):
    # MiniBrowser loads a copy of the start-up screen from the stand-in, whose health check
    # opens the same service page.
    with open(os.path.join(os.path.dirname(ctx.env.binary), "..", "..", "..", "..", "..", "dist", "index.html"),
              "rb") as f:
        screen = f.read().replace(b"@VELNARIS_DOMAIN@", b"velnaris.fr")
    ctx.service.route("/demarrage.html", Response(body=screen))
    rows = {}
    for name, binary, args in (("Velnaris", ctx.env.binary, []),
                               ("MiniBrowser", MINIBROWSER, ["https://velnaris.fr/demarrage.html"])):
        samples = [one_run(ctx, binary, args, "/api/sante") for _ in range(RUNS)]
        rows[name] = {
            "window shown (s)": statistics.median(s[3] for s in samples),
            "start-up screen (s)": statistics.median(s[0] for s in samples),
            "service page (s)": statistics.median(s[1] for s in samples),
            "UI process (MiB)": statistics.median(s[2][0] for s in samples) / 1024,
            "web process (MiB)": statistics.median(s[2][1] for s in samples) / 1024,
            "network process (MiB)": statistics.median(s[2][2] for s in samples) / 1024,
        }
    print(f"\n{'measure':<24}{'Velnaris':>12}{'MiniBrowser':>14}{'ratio':>8}")
    for key in rows["Velnaris"]:
        v, m = rows["Velnaris"][key], rows["MiniBrowser"][key]
        print(f"{key:<24}{v:>12.3f}{m:>14.3f}{(v / m if m else float('nan')):>8.2f}")
