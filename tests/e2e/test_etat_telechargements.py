"""The window's place kept across runs, and downloads."""

import json
import os
import time

from harness import Response, page, wait_for

WINDOW_MANAGER = True  # maximising needs one


def open_home(ctx, body=""):
    ctx.service.route("/", Response(body=page(body)))
    app = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    return app, app.window()


def quit_through_the_page(app, window):
    app.key("ctrl+q", window)
    assert app.exit_code(timeout=15) == 0, app.stderr()


def test_deplacee_redimensionnee_retrouve_sa_place(ctx):
    app, window = open_home(ctx)
    app.resize(window, 1000, 700)
    app.move(window, 120, 90)
    time.sleep(0.8)
    before = app.geometry(window)
    quit_through_the_page(app, window)
    state = json.load(open(os.path.join(ctx.config_dir(), ".window-state.json")))
    assert list(state) == ["principale"], state
    again, window2 = open_home(ctx)

    def restored():
        g = again.geometry(window2)
        same_size = (g["WIDTH"], g["HEIGHT"]) == (before["WIDTH"], before["HEIGHT"])
        return g if same_size and abs(g["X"] - before["X"]) <= 2 and abs(g["Y"] - before["Y"]) <= 2 else None

    wait_for(restored, timeout=5, what=f"the window back at {before}")


def test_maximisee_revient_maximisee(ctx):
    app, window = open_home(ctx)
    app.maximize(window)
    wait_for(lambda: app.is_maximized(window), what="the window to be maximised")
    quit_through_the_page(app, window)
    state = json.load(open(os.path.join(ctx.config_dir(), ".window-state.json")))
    assert state["principale"]["maximized"] is True, state
    again, window2 = open_home(ctx)
    wait_for(lambda: again.is_maximized(window2), what="the window to come back maximised")


def test_place_hors_de_tout_ecran_garde_la_position_de_creation(ctx):
    os.makedirs(ctx.config_dir(), exist_ok=True)
    record = {"width": 900, "height": 650, "x": 5000, "y": 4000, "prev_x": 5000, "prev_y": 4000,
              "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    with open(os.path.join(ctx.config_dir(), ".window-state.json"), "w") as f:
        json.dump({"principale": record}, f)
    app, window = open_home(ctx)

    def placed():
        g = app.geometry(window)
        return g if (g["WIDTH"], g["HEIGHT"]) == (900, 650) and 0 <= g["X"] < 1600 and 0 <= g["Y"] < 1000 else None

    wait_for(placed, timeout=5, what="the window at 900x650 on the screen")


def test_telechargement_dans_le_dossier_telechargements_puis_ouvert(ctx):
    body = b"%PDF-1.4 rapport"
    ctx.service.route("/rapport.pdf", Response(body=body, content_type="application/pdf",
                                               headers={"Content-Disposition": 'attachment; filename="rapport.pdf"'}))
    open_home(ctx, '<a id="t" href="/rapport.pdf">rapport</a>'
                   '<script>setTimeout(function(){document.getElementById("t").click();}, 300);</script>')
    target = os.path.join(ctx.home, "Downloads", "rapport.pdf")
    wait_for(lambda: os.path.exists(target) and open(target, "rb").read() == body, what="the downloaded file")
    ctx.wait_opened(lambda line: line.endswith("/Downloads/rapport.pdf"))


def test_telechargement_coupe_par_le_serveur_est_un_echec(ctx):
    # The server announces 100,000 bytes, sends 10 and closes the connection.
    ctx.service.route("/coupe.pdf", Response(body=b"%PDF-1.4 x", content_type="application/pdf",
                                             headers={"Content-Disposition": 'attachment; filename="coupe.pdf"',
                                                      "Content-Length": "100000", "Connection": "close"}))
    complete = b"%PDF-1.4 complet"
    ctx.service.route("/entier.pdf", Response(body=complete, content_type="application/pdf",
                                              headers={"Content-Disposition": 'attachment; filename="entier.pdf"'}))
    open_home(ctx, '<a id="c" href="/coupe.pdf">coupe</a><a id="e" href="/entier.pdf">entier</a><script>'
                   'setTimeout(function(){document.getElementById("c").click();}, 300);'
                   'setTimeout(function(){document.getElementById("e").click();}, 2500);</script>')
    ctx.service.wait_request("/coupe.pdf")
    # The complete download that follows is opened: by then the cut one has ended too.
    ctx.wait_opened(lambda line: line.endswith("/Downloads/entier.pdf"))
    time.sleep(1.0)
    assert not [line for line in ctx.opened() if os.path.basename(line).startswith("coupe")], ctx.opened()
    downloads = os.path.join(ctx.home, "Downloads")
    assert not [name for name in os.listdir(downloads) if name.startswith("coupe")], os.listdir(downloads)
