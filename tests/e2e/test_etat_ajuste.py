"""A saved window state that no longer fits the screen, and a window-state file that cannot
be read: the window is fitted and centred before the user sees it, and the start goes on."""

import json
import os
import time

from harness import run
from test_etat_telechargements import open_home, quit_through_the_page

SCREEN = "1280x800x24"
WIDTH, HEIGHT = 1280, 800
MARGIN = 40


def state_file(ctx):
    return os.path.join(ctx.config_dir(), ".window-state.json")


def save_state(ctx, width, height, x=100, y=100):
    os.makedirs(ctx.config_dir(), exist_ok=True)
    record = {"width": width, "height": height, "x": x, "y": y, "prev_x": x, "prev_y": y,
              "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    with open(state_file(ctx), "w") as f:
        json.dump({"principale": record}, f)


def frame_extents(ctx, window):
    """(left, right, top, bottom) that the window manager draws around the window."""
    out = run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=ctx.x_env()).stdout
    if "=" not in out:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in out.split("=", 1)[1].split(","))


def geometry(ctx, window):
    """The window's content area on the root window (xdotool adds the frame to its place)."""
    out = run(["xwininfo", "-id", window], env=ctx.x_env()).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return {"X": int(values["Absolute upper-left X"]), "Y": int(values["Absolute upper-left Y"]),
            "WIDTH": int(values["Width"]), "HEIGHT": int(values["Height"])}


def settled_geometry(ctx, window):
    """The geometry once it has stopped changing."""
    last = None
    for _ in range(40):
        g = geometry(ctx, window)
        if g == last:
            return g
        last = g
        time.sleep(0.25)
    return last


def assert_fitted_and_centred(ctx, app, window):
    g = settled_geometry(ctx, window)
    assert (g["WIDTH"], g["HEIGHT"]) == (WIDTH - MARGIN, HEIGHT - MARGIN), g
    left, right, top, bottom = frame_extents(ctx, window)
    frame_x, frame_y = g["X"] - left, g["Y"] - top
    frame_w, frame_h = g["WIDTH"] + left + right, g["HEIGHT"] + top + bottom
    # Centred with its frame, which a window manager draws only after the fit.
    assert (frame_x, frame_y) == ((WIDTH - frame_w) // 2, (HEIGHT - frame_h) // 2), (g, (left, right, top, bottom))
    if not ctx.env.window_manager:
        assert (frame_x, frame_y) == (MARGIN // 2, MARGIN // 2), g
    return g


def test_un_etat_trop_grand_pour_l_ecran_est_ajuste_et_centre(ctx):
    save_state(ctx, 2400, 1500)
    app, window = open_home(ctx)
    assert_fitted_and_centred(ctx, app, window)
    quit_through_the_page(app, window)
    saved = json.load(open(state_file(ctx)))["principale"]
    assert (saved["width"], saved["height"]) == (WIDTH - MARGIN, HEIGHT - MARGIN), saved


def test_un_etat_demesure_est_ajuste_et_n_est_pas_reecrit(ctx):
    save_state(ctx, 40000, 30000)
    app, window = open_home(ctx)
    assert_fitted_and_centred(ctx, app, window)
    quit_through_the_page(app, window)
    saved = json.load(open(state_file(ctx)))["principale"]
    assert (saved["width"], saved["height"]) == (WIDTH - MARGIN, HEIGHT - MARGIN), saved


def test_un_etat_qui_tient_garde_sa_taille_et_sa_place(ctx):
    save_state(ctx, 900, 600, x=60, y=50)
    app, window = open_home(ctx)
    g = settled_geometry(ctx, window)
    assert (g["WIDTH"], g["HEIGHT"]) == (900, 600), g
    left, _, top, _ = frame_extents(ctx, window)
    assert (g["X"] - left, g["Y"] - top) == (60, 50), g


def start_despite(ctx, make):
    os.makedirs(ctx.config_dir(), exist_ok=True)
    make(state_file(ctx))
    app, window = open_home(ctx)
    assert "n'a pas pu démarrer" not in app.stderr(), app.stderr()
    g = settled_geometry(ctx, window)
    assert g["WIDTH"] <= WIDTH and g["HEIGHT"] <= HEIGHT, g
    quit_through_the_page(app, window)


def test_un_dossier_a_la_place_du_fichier_d_etat_n_empeche_pas_le_demarrage(ctx):
    start_despite(ctx, lambda path: os.makedirs(os.path.join(path, "dedans")))


def test_un_tube_a_la_place_du_fichier_d_etat_n_empeche_pas_le_demarrage(ctx):
    start_despite(ctx, os.mkfifo)
    # The fifo was not waited on; the exit replaced it with a record.
    assert "principale" in json.load(open(state_file(ctx)))


def test_un_fichier_d_etat_de_plusieurs_mio_compte_comme_absent(ctx):
    def oversized(path):
        record = {"width": 40000, "height": 30000, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
                  "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
        with open(path, "w") as f:
            f.write(" " * (4 << 20) + json.dumps({"principale": record}))
    start_despite(ctx, oversized)
    saved = json.load(open(state_file(ctx)))["principale"]
    assert saved["width"] < 40000, saved
