"""The start-up screen and the main window: opening the service, waiting for it, hiding on close."""

import time

from harness import Response, page, wait_for

HOME_WITH_FRAME = page('<iframe src="/cadre"></iframe>')


def test_service_qui_repond_ouvre_son_accueil_a_la_place_de_l_ecran(ctx):
    ctx.service.route("/", Response(body=HOME_WITH_FRAME))
    app = ctx.launch()
    home = ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/" and not r["cadre"],
                                   what="the home page's report")
    assert home["app"] == {"version": "1.3.1", "plateforme": "mac"}, home
    assert home["site"] == "https://velnaris.fr/", home
    # The start-up screen replaced itself: it left no entry to go back to.
    assert home["historique"] == 1, home
    frame = ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["cadre"], what="the frame's report")
    assert frame["app"] is None and frame["site"] is None, frame
    health = ctx.service.requests_to("/api/sante")
    assert health and health[0]["headers"].get("origin") == "velnaris://localhost", health[0]["headers"]
    assert app.running()


def test_service_indisponible_affiche_revient_et_reessaie(ctx):
    ctx.service.health(503, cors=True)
    app = ctx.launch()
    first = ctx.service.wait_request("/api/sante", 1)[0]
    ctx.wait_screen_text("revient dans un instant")
    ctx.screenshot("attente-service-indisponible")
    second = ctx.service.wait_request("/api/sante", 2, timeout=15)[1]
    gap = second["time"] - first["time"]
    assert 4.0 <= gap <= 9.0, f"the next check came after {gap:.1f} s"
    assert not ctx.service.requests_to("/"), "the site was opened although the service is down"
    assert app.running()


def test_sans_reseau_affiche_pas_de_connexion(ctx):
    ctx.service.stop()
    ctx.launch()
    ctx.wait_screen_text("Pas de connexion")
    ctx.screenshot("attente-sans-reseau")


def test_reponses_sans_entete_ouvrent_le_site_au_troisieme_essai(ctx):
    ctx.service.health(200, cors=False)
    ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", timeout=40,
                            what="the home page after three answers without the cross-origin header")
    opened_at = ctx.service.requests_to("/")[0]["time"]
    checks = [r for r in ctx.service.requests_to("/api/sante") if r["time"] < opened_at]
    # Each check asks twice (cors, then no-cors); the third answer opens the site.
    assert len(checks) == 6, len(checks)
    assert opened_at - checks[0]["time"] >= 9.0


def test_fermer_la_fenetre_la_cache_et_l_application_continue(ctx):
    app = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    window = app.window()
    app.close_window(window)
    wait_for(lambda: not app.is_mapped(window), what="the window to be hidden")
    time.sleep(1.0)
    assert app.running(), app.stderr()
