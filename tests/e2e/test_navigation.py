"""Navigation policy: the main web view stays on the service; other links go to the system."""

import time

from harness import Response, page, wait_for


def open_with(ctx, body):
    ctx.service.route("/", Response(body=page(body)))
    app = ctx.launch()
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    return app


def clicking(link_id, href, delay_ms=300):
    return (f'<a id="{link_id}" href="{href}">lien</a>'
            f'<script>setTimeout(function(){{document.getElementById("{link_id}").click();}}, {delay_ms});</script>')


def test_lien_vers_un_autre_site_annule_et_confie_au_systeme(ctx):
    target = "https://exemple.org/chemin?q=1#fragment"
    app = open_with(ctx, clicking("dehors", target))
    ctx.wait_opened(lambda line: line == target)
    time.sleep(0.5)
    # The page stayed: no second load of the home page, nothing else asked of the service.
    assert len([r for r in ctx.service.reports if r.get("page") == "/"]) == 1
    assert app.running()


def test_lien_mailto_confie_au_systeme(ctx):
    open_with(ctx, clicking("courriel", "mailto:contact@exemple.org?subject=Bonjour"))
    ctx.wait_opened(lambda line: line.startswith("mailto:contact@exemple.org"))


def test_lien_tel_n_ouvre_rien(ctx):
    app = open_with(ctx, clicking("tel", "tel:+33123456789") +
                    '<script>setTimeout(function(){rapport({type:"apres-tel", page: location.pathname});}, 1500);'
                    '</script>')
    ctx.service.wait_report(lambda r: r.get("type") == "apres-tel", what="the page after the tel link")
    time.sleep(0.5)
    assert ctx.opened() == []
    assert app.running()


def test_cadre_d_un_autre_site_annule_et_confie_au_systeme(ctx):
    open_with(ctx, '<iframe src="https://autre-site.example/cadre?x=1"></iframe>')
    ctx.wait_opened(lambda line: line == "https://autre-site.example/cadre?x=1")


def test_window_open_d_un_chemin_api_ouvre_une_seconde_fenetre(ctx):
    ctx.service.route("/api/rapport.html", Response(body=page("<p>rapport</p>")))
    body = ('<button id="b" style="position:fixed;inset:0;width:100%;height:100%" '
            'onclick="window.open(\'/api/rapport.html\', \'_blank\', \'width=500,height=400\')">ouvrir</button>')
    app = open_with(ctx, body)
    window = app.window()
    app.click(300, 300, window)
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/api/rapport.html",
                            what="the page of the new window")
    wait_for(lambda: len(app.windows()) >= 2, what="a second window")
    assert ctx.opened() == []


def test_navigation_vers_quitter_termine_avec_zero(ctx):
    app = open_with(ctx, '<script>setTimeout(function(){location.href="/__quitter?x=1#y";}, 300);</script>')
    assert app.exit_code(timeout=15) == 0, app.stderr()
