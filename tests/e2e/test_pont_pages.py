"""The bridge seen from real pages: alert, print, refused commands, a forged key, the drag handle."""

import http.server
import json
import re
import threading
import time

from harness import Response, page, run, wait_for

WINDOW_MANAGER = True  # a window move is the window manager's

PROBES = """<script>
function essai(nom, promesse) {
  return promesse.then(function (v) { rapport({type: 'essai', nom: nom, ok: true, valeur: v}); },
                       function (e) { rapport({type: 'essai', nom: nom, ok: false, erreur: String(e && e.message)}); });
}
window.addEventListener('load', function () {
  var alerte = (function () { try { alert('x'); return 'revenu'; } catch (e) { return 'exception ' + e; } })();
  rapport({type: 'alerte', resultat: alerte});
  essai('print', Promise.resolve().then(function () { return window.print(); }));
  essai('title', window.__SHELL__ ? window.__SHELL__.invoke('plugin:window|title', {})
                                  : Promise.reject(new Error('no bridge')));
  var repondu = false;
  window.addEventListener('webshell:reply', function (e) {
    try { if (JSON.parse(e.detail).id === 424242) repondu = true; } catch (x) {}
  });
  window.dispatchEvent(new CustomEvent('webshell:invoke', {detail: JSON.stringify(
      {id: 424242, key: 'cle-contrefaite', cmd: 'plugin:window|title', payload: {}})}));
  setTimeout(function () { rapport({type: 'contrefacon', repondu: repondu}); }, 2000);
});
</script>"""


def test_pages_du_service_refusees_par_les_tables(ctx):
    ctx.service.route("/", Response(body=page("<p>service</p>", head=PROBES)))
    app = ctx.launch()
    alert = ctx.service.wait_report(lambda r: r.get("type") == "alerte", what="the alert probe")
    assert alert["resultat"] == "revenu", alert
    title = ctx.service.wait_report(lambda r: r.get("type") == "essai" and r["nom"] == "title")
    assert title == {"type": "essai", "nom": "title", "ok": False,
                     "erreur": "Command plugin:window|title not allowed by ACL"}, title
    printed = ctx.service.wait_report(lambda r: r.get("type") == "essai" and r["nom"] == "print")
    assert printed["ok"] is False and printed["erreur"] == "Command plugin:webview|print not allowed by ACL", printed
    forged = ctx.service.wait_report(lambda r: r.get("type") == "contrefacon", what="the forged-key probe")
    assert forged["repondu"] is False
    lines = [line for line in app.stderr().splitlines() if "cle-contrefaite" in line]
    assert len(lines) == 1, app.stderr()
    time.sleep(0.5)
    dialogs = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name", "."],
                  env=ctx.x_env()).stdout.split()
    assert len(dialogs) == 1, "a dialog appeared for alert()"


def test_la_poignee_de_l_ecran_de_demarrage_deplace_la_fenetre(ctx):
    ctx.service.stop()  # the start-up screen stays, waiting
    app = ctx.launch()
    window = app.window()
    time.sleep(2.0)
    before = app.geometry(window)
    env = ctx.x_env()
    # A press on the background (the body itself), then a drag.
    run(["xdotool", "mousemove", "--window", window, "40", str(before["HEIGHT"] - 40)], env=env)
    run(["xdotool", "mousedown", "1"], env=env)
    for step in range(1, 11):
        run(["xdotool", "mousemove_relative", "--", "15", "10"], env=env)
        time.sleep(0.05)
    run(["xdotool", "mouseup", "1"], env=env)
    after = wait_for(lambda: (lambda g: g if (g["X"], g["Y"]) != (before["X"], before["Y"]) else None)(
        app.geometry(window)), what="the window to move")
    assert after["X"] > before["X"] and after["Y"] > before["Y"], (before, after)


# Asks for three commands that only the shell's own pages may call, and reports each answer
# to the stand-in (a page of another origin, or of none, can still post to it).
def sondes(domain):
    return """<script>
var sortie = 'https://%s/__rapport';
function rapporter(o) { fetch(sortie, {method: 'POST', mode: 'no-cors', body: JSON.stringify(o)}); }
['plugin:window|title', 'plugin:app|identifier', 'plugin:window|inner_size'].forEach(function (c) {
  if (!window.__SHELL__) { rapporter({type: 'sonde', page: location.protocol, cmd: c, absent: true}); return; }
  window.__SHELL__.invoke(c, {}).then(
    function (v) { rapporter({type: 'sonde', page: location.protocol, cmd: c, ok: true, valeur: v}); },
    function (e) { rapporter({type: 'sonde', page: location.protocol, cmd: c, ok: false,
                              erreur: String(e && e.message)}); });
});
</script>""" % domain


def refusals(ctx, protocol):
    for command in ("plugin:window|title", "plugin:app|identifier", "plugin:window|inner_size"):
        answer = ctx.service.wait_report(
            lambda r: r.get("type") == "sonde" and r["page"] == protocol and r["cmd"] == command,
            what=f"the answer to {command} on a {protocol} page")
        assert answer == {"type": "sonde", "page": protocol, "cmd": command, "ok": False,
                          "erreur": f"Command {command} not allowed by ACL"}, answer


def test_une_page_en_boucle_locale_sous_le_nom_d_hote_du_shell_reste_distante(ctx):
    body = ("<!doctype html><html><head><meta charset='utf-8'><title>boucle</title>" + sondes(ctx.env.domain) +
            "</head><body>boucle locale</body></html>").encode()

    class Page(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 8080), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        ctx.service.route("/", Response(body=page(
            "<script>location.href = 'http://velnaris.localhost:8080/';</script>")))
        ctx.launch()
        refusals(ctx, "http:")
    finally:
        server.shutdown()
        server.server_close()


def test_une_page_blob_recoit_le_refus(ctx):
    # Of the pages without an origin of their own, WebKit lets only blob: ones into the main
    # frame: it keeps data: pages out of it and about:blank runs no page script.
    contenu = "<!doctype html><meta charset='utf-8'>" + sondes(ctx.env.domain) + "<p>blob</p>"
    ctx.service.route("/", Response(body=page(
        "<script>location.href = URL.createObjectURL(new Blob([%s], {type: 'text/html'}));</script>"
        % json.dumps(contenu).replace("</", "<\\/"))))
    ctx.launch()
    refusals(ctx, "blob:")
