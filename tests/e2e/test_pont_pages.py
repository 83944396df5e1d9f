"""The bridge seen from real pages: alert, print, refused commands, a forged key, the drag handle."""

import re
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
