"""The page-to-native bridge: the service's pages reach the two window commands that the
tables grant them and nothing else; a message with a wrong key gets no answer."""

import time

from harness import Response, page

CALLS = """<script>
function appeler(nom, commande) {
  if (!window.__SHELL__) { rapport({type: nom, absent: true}); return; }
  window.__SHELL__.invoke(commande, {}).then(
    function (v) { rapport({type: nom, ok: true, valeur: v === undefined ? "undefined" : v}); },
    function (e) { rapport({type: nom, ok: false, erreur: String(e && e.message)}); });
}
appeler("glisser", "plugin:window|start_dragging");
appeler("agrandir", "plugin:window|internal_toggle_maximize");
appeler("titre", "plugin:window|title");
appeler("inconnue", "dire_bonjour");
var retour = alert("bonjour");
rapport({type: "alerte", retour: String(retour)});
confirm("Vraiment ?").then(function (v) { rapport({type: "confirmation", ok: true}); },
                           function (e) { rapport({type: "confirmation", ok: false, erreur: e.message}); });
window.dispatchEvent(new CustomEvent("webshell:invoke", {detail: JSON.stringify(
  {id: 999, key: "cle-inventee", cmd: "plugin:window|start_dragging", payload: {}})}));
window.addEventListener("webshell:reply", function (e) {
  if (JSON.parse(e.detail).id === 999) rapport({type: "reponse-a-la-fausse-cle"});
});
</script>"""


def test_la_page_du_service_atteint_ce_que_les_tables_lui_accordent(ctx):
    ctx.service.route("/", Response(body=page(CALLS)))
    app = ctx.launch()
    report = lambda kind: ctx.service.wait_report(lambda r: r.get("type") == kind, what=kind)
    assert report("agrandir") == {"type": "agrandir", "ok": True, "valeur": None}
    # Allowed, and carried out by the window, which has no button press to drag from.
    assert "not allowed" not in report("glisser").get("erreur", "")
    assert report("titre") == {"type": "titre", "ok": False,
                               "erreur": "Command plugin:window|title not allowed by ACL"}
    assert report("inconnue") == {"type": "inconnue", "ok": False,
                                  "erreur": "Command dire_bonjour not allowed by ACL"}
    # The dialog facility's replacements ask for commands that no page may call.
    assert report("alerte") == {"type": "alerte", "retour": "undefined"}
    assert report("confirmation") == {"type": "confirmation", "ok": False,
                                      "erreur": "Command plugin:dialog|confirm not allowed by ACL"}
    time.sleep(1.0)
    assert not [r for r in ctx.service.reports if r.get("type") == "reponse-a-la-fausse-cle"]
    lines = [line for line in app.stderr().splitlines() if "cle-inventee" in line]
    assert len(lines) == 1, app.stderr()
