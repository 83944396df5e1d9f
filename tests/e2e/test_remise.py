"""Files opened with the application reach the page; one instance only."""

import os
import signal
import subprocess
import threading
import time

from harness import Response, page, sha256, wait_for

RECEIVER = """<script>
window.velnarisOuvrirFichiers = async function (l, t) {
  var out = [];
  for (const f of l) {
    const bytes = Uint8Array.from(atob(f.base64), function (c) { return c.charCodeAt(0); });
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    out.push({nom: f.nom, sha: Array.from(digest, function (b) { return b.toString(16).padStart(2, '0'); }).join('')});
  }
  rapport({type: 'fichiers', l: out, t: t});
};
</script>"""

SOCKET = "/tmp/fr_velnaris_mac_si.sock"


def serve_receiver(ctx):
    ctx.service.route("/", Response(body=page("<p>service</p>", head=RECEIVER)))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def received(ctx, name, timeout=20):
    return ctx.service.wait_report(
        lambda r: r.get("type") == "fichiers" and any(f["nom"] == name for f in r["l"]), timeout=timeout,
        what=f"the page receiving {name}")


def test_fichiers_des_arguments_remis_a_la_page(ctx):
    serve_receiver(ctx)
    pdf = write(os.path.join(ctx.dir, "Rapport annuel.pdf"), b"%PDF-1.4\n" + os.urandom(200_000))
    txt = write(os.path.join(ctx.dir, "notes.TXT"), "été à Paris\n".encode())
    ignored = write(os.path.join(ctx.dir, "programme.exe"), b"MZ")
    ctx.launch(pdf, "--option", txt, ignored)

    def handed(reports):
        got = {f["nom"]: f["sha"] for r in reports if r.get("type") == "fichiers" for f in r["l"]}
        return got if len(got) >= 2 else None

    got = ctx.service.wait_reports(handed, timeout=30, what="both files")
    assert got == {"Rapport annuel.pdf": sha256(pdf), "notes.TXT": sha256(txt)}, got


def test_seconde_instance_remet_son_fichier_relatif_et_sort(ctx):
    serve_receiver(ctx)
    first = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    elsewhere = os.path.join(ctx.dir, "ailleurs")
    os.makedirs(elsewhere)
    doc = write(os.path.join(elsewhere, "devis.docx"), os.urandom(5000))
    second = ctx.launch("devis.docx", cwd=elsewhere)
    assert second.exit_code(timeout=15) == 0, second.stderr()
    report = received(ctx, "devis.docx")
    assert report["l"][0]["sha"] == sha256(doc)
    assert first.running()
    assert second.windows() == []


def test_seconde_instance_sans_fichier_ramene_la_fenetre(ctx):
    serve_receiver(ctx)
    first = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    window = first.window()
    first.close_window(window)
    wait_for(lambda: not first.is_mapped(window), what="the window to be hidden")
    second = ctx.launch()
    assert second.exit_code(timeout=15) == 0, second.stderr()
    wait_for(lambda: first.is_mapped(window), what="the window to come back")


def test_socket_abandonne_par_une_instance_tuee_ne_bloque_pas(ctx):
    serve_receiver(ctx)
    first = ctx.launch()
    first.window()
    os.killpg(first.pid, signal.SIGKILL)
    first.proc.wait(5)
    assert os.path.exists(SOCKET), "the killed instance left no socket file behind"
    ctx.service.reports.clear()
    second = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the new instance's page")
    assert second.running()


def test_connexion_d_un_autre_utilisateur_refusee(ctx):
    serve_receiver(ctx)
    first = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    secret = write(os.path.join(ctx.dir, "secret.pdf"), b"%PDF confidential")
    os.chmod(ctx.dir, 0o755)
    os.chmod(secret, 0o644)
    message = b"/\0\0Velnaris\0" + secret.encode()
    sender = ("import socket,sys\n"
              "s=socket.socket(socket.AF_UNIX)\n"
              "try:\n s.connect(sys.argv[1]); s.sendall(sys.stdin.buffer.read()); s.close(); print('sent')\n"
              "except OSError as e:\n print('refused', e.errno)\n")
    out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "python3", "-c", sender,
                          SOCKET], input=message, stdout=subprocess.PIPE).stdout.decode()
    time.sleep(3)
    assert not [r for r in ctx.service.reports if r.get("type") == "fichiers"], (out, ctx.service.reports)
    assert first.running()


def test_page_du_service_en_echec_garde_le_fichier_jusqu_au_rechargement(ctx):
    dropping = threading.Event()
    dropping.set()
    served = Response(body=page("<p>service</p>", head=RECEIVER))
    ctx.service.handle("/", lambda r: Response(drop=True) if dropping.is_set() else served)
    doc = write(os.path.join(ctx.dir, "contrat.pdf"), os.urandom(300_000))
    app = ctx.launch(doc)
    window = app.window()
    ctx.service.wait_request("/", timeout=30)
    time.sleep(3)
    assert not [r for r in ctx.service.reports if r.get("type") in ("vu", "fichiers")], ctx.service.reports
    dropping.clear()
    checks = len(ctx.service.requests_to("/api/sante"))
    # What stays in the window is the start-up screen: its reload checks the service again.
    app.key("ctrl+r", window)
    report = received(ctx, "contrat.pdf")
    assert report["l"][0]["sha"] == sha256(doc)
    assert len(ctx.service.requests_to("/api/sante")) > checks
    assert app.running()


ILLISIBLE = " (illisible : fermez-le dans Word ou vérifiez vos droits)"


def test_fichiers_echanges_avant_la_lecture_refuses_sans_blocage(ctx):
    serve_receiver(ctx)
    ctx.service.health(200, cors=True, delay=3)  # the page loads after the swap below
    carte = os.path.join(ctx.dir, "carte.pdf")
    os.symlink("/proc/self/pagemap", carte)  # "regular", 0 bytes, and no end
    tube = write(os.path.join(ctx.dir, "tube.pdf"), b"%PDF-1.4")
    suite = write(os.path.join(ctx.dir, "suite.txt"), b"suite")
    app = ctx.launch(carte, tube, suite)
    app.window()  # the arguments have been checked by now
    os.unlink(tube)
    os.mkfifo(tube)
    writer = os.open(tube, os.O_RDWR)  # a writer that never writes: a read would wait for good
    try:
        assert received(ctx, "suite.txt", timeout=40)["l"][0]["sha"] == sha256(suite)
        final = ctx.service.wait_report(lambda r: r.get("type") == "fichiers" and not r["l"], timeout=20,
                                        what="the refused names")
    finally:
        os.close(writer)
    assert final["t"][0] in ("carte.pdf", "carte.pdf" + ILLISIBLE), final
    assert final["t"][1:] == ["tube.pdf" + ILLISIBLE], final
    assert app.running()
    with open(f"/proc/{app.pid}/status") as f:
        peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    assert peak < 600 * 1024, f"peak resident size {peak} KiB"


# Takes the lengths only, as a page that is done with the files: what the web process keeps
# afterwards is the engine's, not the page's.
MEASURER = """<script>
window.velnarisOuvrirFichiers = function (l, t) {
  rapport({type: 'longueurs', l: l.map(function (f) { return f.base64.length; }), t: t});
};
</script>"""


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def web_processes(pid):
    """The WebKit web processes below pid."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except FileNotFoundError:
            continue
        for child in children:
            with open(f"/proc/{child}/comm") as f:
                if f.read().startswith("WebKitWebProc"):
                    found.append(child)
            todo.append(child)
    return found


def test_page_inactive_rend_la_memoire_des_fichiers_remis(ctx):
    ctx.service.route("/", Response(body=page("<p>service</p>", head=MEASURER)))
    size = 40 * 1024 * 1024
    doc = write(os.path.join(ctx.dir, "archive.pdf"), os.urandom(size))
    app = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    time.sleep(3)  # the freshly loaded page settles
    webs = web_processes(app.pid)
    assert webs, "no web process"
    idle = {p: resident_kib(p) for p in webs}
    for i in range(5):
        second = ctx.launch(doc)
        assert second.exit_code(timeout=20) == 0, second.stderr()
        wait_for(lambda: len([r for r in ctx.service.reports if r.get("type") == "longueurs"]) > i, timeout=30,
                 what=f"hand-over {i + 1}")
    lengths = [r["l"] for r in ctx.service.reports if r.get("type") == "longueurs"]
    assert lengths == [[(size + 2) // 3 * 4]] * 5, lengths
    time.sleep(3)
    grown = max(resident_kib(p) - idle[p] for p in webs)
    # Kept, five files would be more than 250 MiB of Base64; one file's worth is the engine's own.
    assert grown < 150 * 1024, f"the web process kept {grown // 1024} MiB above its idle size"
