"""The French menu and the quit flow in which the page has the last word."""

import time

from harness import Response, page, wait_for


def open_with(ctx, head=""):
    ctx.service.route("/", Response(body=page("<p>service</p>", head=head)))
    app = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    return app, app.window()


def quit_answer(value):
    return ("<script>window.velnarisPeutQuitter = function () { rapport({type: 'question-sortie'}); "
            f"return Promise.resolve({value}); }};</script>")


def test_menu_francais_et_presentation_ouverte(ctx):
    app, window = open_with(ctx)
    app.key("F10", window)
    time.sleep(0.5)
    for _ in range(3):
        app.key("Right", window)
        time.sleep(0.2)
    text = ctx.wait_screen_text("Recharger la page")
    for label in ("Velnaris", "Fichier", "Édition", "Présentation", "Fenêtre", "Recharger la page", "Agrandir"):
        assert label.lower() in text.lower(), (label, text)


def test_ctrl_q_page_d_accord_termine_avec_zero(ctx):
    app, window = open_with(ctx, quit_answer("true"))
    app.key("ctrl+q", window)
    ctx.service.wait_report(lambda r: r.get("type") == "question-sortie", what="the page being asked")
    assert app.exit_code(timeout=15) == 0, app.stderr()


def test_ctrl_q_page_refuse_puis_second_ctrl_q_termine(ctx):
    app, window = open_with(ctx, quit_answer("false"))
    app.key("ctrl+q", window)
    ctx.service.wait_report(lambda r: r.get("type") == "question-sortie", what="the page being asked")
    time.sleep(1.0)
    assert app.running()
    assert app.is_mapped(window)
    app.key("ctrl+q", window)
    assert app.exit_code(timeout=15) == 0, app.stderr()
    assert len([r for r in ctx.service.reports if r.get("type") == "question-sortie"]) == 1


ZOOM_REPORTER = """<script>
window.addEventListener('resize', function () {
  rapport({type: 'zoom', largeur: window.innerWidth, dpr: window.devicePixelRatio});
});
window.addEventListener('load', function () {
  rapport({type: 'zoom-depart', largeur: window.innerWidth});
});
</script>"""


def test_zoom_ctrl_egal_trois_fois_puis_ctrl_zero(ctx):
    app, window = open_with(ctx, ZOOM_REPORTER)
    start = ctx.service.wait_report(lambda r: r.get("type") == "zoom-depart")["largeur"]
    level = 1.0
    for _ in range(3):
        app.key("ctrl+equal", window)
        level += 0.1
        # The next press waits for this one's new layout.
        ctx.service.wait_report(lambda r, w=start / level: r.get("type") == "zoom" and abs(r["largeur"] - w) <= 2,
                                what=f"innerWidth near {start / level:.0f} (zoom {level:.1f})")
    expected = start / level
    ctx.service.wait_report(lambda r: r.get("type") == "zoom" and abs(r["largeur"] - expected) <= 2,
                            what=f"innerWidth near {expected:.0f} (zoom 1.3)")
    app.key("ctrl+0", window)
    ctx.service.wait_report(lambda r: r.get("type") == "zoom" and abs(r["largeur"] - start) <= 1,
                            what="innerWidth back to its start (zoom 1)")


def test_ctrl_r_appelle_recharger_sans_perte(ctx):
    head = "<script>window.rechargerSansPerte = function () { rapport({type: 'sans-perte'}); };</script>"
    app, window = open_with(ctx, head)
    app.key("ctrl+r", window)
    ctx.service.wait_report(lambda r: r.get("type") == "sans-perte", what="rechargerSansPerte being called")
    time.sleep(1.0)
    assert len(ctx.service.requests_to("/")) == 1, "the page was reloaded"


def test_ctrl_w_cache_la_fenetre(ctx):
    app, window = open_with(ctx)
    app.key("ctrl+w", window)
    wait_for(lambda: not app.is_mapped(window), what="the window to be hidden")
    assert app.running()
