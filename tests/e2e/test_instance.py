"""One instance per user: what a launch finds at the socket's path, many senders at once, and
an end by signal that still takes the exit path."""

import json
import os
import signal
import socket
import subprocess
import time

from harness import sha256, wait_for
from test_remise import SOCKET, received, serve_receiver, write

NOBODY = 65534

# Listens on the socket's path as "nobody" and logs, per connection, how many bytes came.
LISTENER = """
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
print('ready', flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(3)
    got = 0
    try:
        while True:
            b = c.recv(65536)
            if not b:
                break
            got += len(b)
    except OSError:
        pass
    c.close()
    with open(sys.argv[2], 'a') as f:
        f.write(f'{got}\\n')
"""


class ForeignListener:
    def __init__(self):
        self.log = "/tmp/ecouteur-etranger.log"
        self.proc = subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                      "python3", "-c", LISTENER, SOCKET, self.log], stdout=subprocess.PIPE)
        assert self.proc.stdout.readline().strip() == b"ready"

    def connections(self):
        try:
            with open(self.log) as f:
                return [int(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        self.proc.kill()
        self.proc.wait(5)


def inode(path):
    return os.lstat(path).st_ino


def runs_alone_with_its_file(ctx, said):
    """A launch that must not hand over: it shows its own page with its file and says why."""
    pdf = write(os.path.join(ctx.dir, "releve.pdf"), b"%PDF-1.4 " + os.urandom(3000))
    app = ctx.launch(pdf)
    report = received(ctx, "releve.pdf", timeout=30)
    assert report["l"][0]["sha"] == sha256(pdf)
    assert app.running()
    lines = [line for line in app.stderr().splitlines() if SOCKET in line]
    assert len(lines) == 1 and said in lines[0], app.stderr()
    return app


def test_ecouteur_d_un_autre_utilisateur_ne_recoit_rien(ctx):
    serve_receiver(ctx)
    # The file's owner is looked at before connecting, the listener's credentials after.
    for file_made_ours, said in ((False, "belongs to another user"), (True, "is served by another user")):
        listener = ForeignListener()
        try:
            if file_made_ours:
                os.chown(SOCKET, 0, 0)
            before = inode(SOCKET)
            ctx.service.reports.clear()
            app = runs_alone_with_its_file(ctx, said)
            assert listener.connections() in ([], [0]), listener.connections()
            assert (listener.connections() == [0]) == file_made_ours, listener.connections()
            app.terminate()
            assert inode(SOCKET) == before, "another user's socket was removed or replaced"
        finally:
            listener.stop()
            os.unlink(SOCKET)


def test_fichier_d_un_autre_utilisateur_laisse_en_place(ctx):
    serve_receiver(ctx)
    write(SOCKET, b"pas a nous")
    os.chown(SOCKET, NOBODY, NOBODY)
    try:
        app = runs_alone_with_its_file(ctx, "belongs to another user")
        os.kill(app.pid, signal.SIGTERM)
        assert app.exit_code(timeout=15) == 0, app.stderr()
        with open(SOCKET, "rb") as f:
            assert f.read() == b"pas a nous"
        assert os.stat(SOCKET).st_uid == NOBODY
    finally:
        os.unlink(SOCKET)


def test_deux_cents_connexions_inactives_ne_retardent_pas_un_fichier(ctx):
    serve_receiver(ctx)
    first = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    idle = []
    for _ in range(200):
        s = socket.socket(socket.AF_UNIX)
        s.connect(SOCKET)
        s.sendall(b"/tmp\0\0")
        idle.append(s)
    doc = write(os.path.join(ctx.dir, "apres.pdf"), os.urandom(4000))
    started = time.monotonic()
    second = ctx.launch(doc)
    assert second.exit_code(timeout=15) == 0, second.stderr()
    sent = time.monotonic()
    report = received(ctx, "apres.pdf", timeout=10)
    arrived = time.monotonic()
    # The hand-over waits 700 ms by design before it reads the queue.
    print(f"launch → exit {sent - started:.3f} s, exit → page {arrived - sent:.3f} s")
    assert report["l"][0]["sha"] == sha256(doc)
    assert arrived - sent <= 1.0, arrived - sent
    for s in idle:
        s.close()
    assert first.running()


def test_instance_dont_le_socket_a_ete_remplace_le_laisse_en_place(ctx):
    serve_receiver(ctx)
    first = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the first page")
    os.unlink(SOCKET)  # as a cleaner of /tmp would
    ctx.service.reports.clear()
    newer = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the newer instance's page")
    wait_for(lambda: os.path.exists(SOCKET), what="the newer instance's socket")
    replaced = inode(SOCKET)
    os.kill(first.pid, signal.SIGTERM)
    assert first.exit_code(timeout=15) == 0, first.stderr()
    assert os.path.exists(SOCKET) and inode(SOCKET) == replaced, "the first instance removed the newer one's socket"
    doc = write(os.path.join(ctx.dir, "pour-la-nouvelle.pdf"), os.urandom(2000))
    third = ctx.launch(doc)
    assert third.exit_code(timeout=15) == 0, third.stderr()
    assert received(ctx, "pour-la-nouvelle.pdf")["l"][0]["sha"] == sha256(doc)
    assert newer.running()


def test_signal_de_fin_ecrit_l_etat_et_retire_le_socket(ctx):
    serve_receiver(ctx)
    state = os.path.join(ctx.config_dir(), ".window-state.json")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        if os.path.exists(state):
            os.unlink(state)
        ctx.service.reports.clear()
        app = ctx.launch()
        ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
        app.window()
        assert os.path.exists(SOCKET)
        os.kill(app.pid, sig)
        assert app.exit_code(timeout=15) == 0, (sig, app.stderr())
        with open(state) as f:
            assert "principale" in json.load(f), sig
        assert not os.path.exists(SOCKET), sig


def test_seconde_instance_remet_son_fichier_sans_ouvrir_l_affichage(ctx):
    serve_receiver(ctx)
    first = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    doc = write(os.path.join(ctx.dir, "sans-ecran.pdf"), os.urandom(2000))
    # With no display to open, a launch that reached the toolkit would fail with status 1.
    second = ctx.launch(doc, env={"DISPLAY": "", "GDK_BACKEND": ""})
    assert second.exit_code(timeout=15) == 0, second.stderr()
    assert received(ctx, "sans-ecran.pdf")["l"][0]["sha"] == sha256(doc)
    assert first.running()
