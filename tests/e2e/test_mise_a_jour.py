"""The update flow against the stand-in's update endpoint, with a package signed by minisign
with a key made at build time; the binary under test carries that key."""

import base64
import hashlib
import io
import json
import os
import shutil
import subprocess
import tarfile
import time

from harness import Response, page, run, wait_for

MANIFEST = "/telechargements/windows/latest.json"
NEW_VERSION = "9.0.0"
MARKER_SCRIPT = """#!/bin/sh
exec /usr/bin/python3 -c "import urllib.request; urllib.request.urlopen('https://velnaris.fr/__marqueur?pid=$$').read()"
"""


def keys(ctx):
    root = os.path.join(ctx.env.build_dir, "e2e-keys")
    return os.path.join(root, "test.key"), os.path.join(root, "test.pub")


def installed_copy(ctx):
    """A copy of the bundle built with the test key, so the installation replaces the copy."""
    source = os.path.join(ctx.env.build_dir, "update-e2e", "Velnaris.app")
    target = os.path.join(ctx.dir, "apps", "Velnaris.app")
    shutil.copytree(source, target, symlinks=True)
    return os.path.join(target, "Contents", "MacOS", "Velnaris")


def tree(root):
    """Every file, folder and link below root, with its mode and its bytes or target."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if os.path.islink(path):
                content = os.readlink(path)
            elif os.path.isdir(path):
                content = None
            else:
                with open(path, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()
            found[os.path.relpath(path, root)] = (info.st_mode, content)
    return found


def installed_copy_on_a_small_disk(ctx, room):
    """The installed copy on a file system of its own with `room` bytes left beside it."""
    source = os.path.join(ctx.env.build_dir, "update-e2e", "Velnaris.app")
    used = 0
    for folder, _, files in os.walk(source):
        for name in files:
            used += -(-os.lstat(os.path.join(folder, name)).st_size // 4096) * 4096
    apps = os.path.join(ctx.dir, "apps")
    os.makedirs(apps)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={used + room}", "tmpfs", apps], check=True)
    return installed_copy(ctx), apps


def package(ctx, tamper=False):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz") as tar:
        def add(name, content, mode):
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(content), mode
            tar.addfile(info, io.BytesIO(content))
        for d in ("Velnaris-9.0.0.app", "Velnaris-9.0.0.app/Contents", "Velnaris-9.0.0.app/Contents/MacOS"):
            info = tarfile.TarInfo(d)
            info.type, info.mode = tarfile.DIRTYPE, 0o755
            tar.addfile(info)
        add("Velnaris-9.0.0.app/Contents/MacOS/Velnaris", MARKER_SCRIPT.encode(), 0o755)
        add("Velnaris-9.0.0.app/Contents/Resources/padding.bin", os.urandom(3 * 1024 * 1024), 0o644)
    blob = data.getvalue()
    path = os.path.join(ctx.dir, "paquet.tar.gz")
    with open(path, "wb") as f:
        f.write(blob)
    secret, _ = keys(ctx)
    subprocess.run(["minisign", "-S", "-s", secret, "-m", path, "-t", f"version:{NEW_VERSION}\tfile:paquet.tar.gz"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    if tamper:
        blob = bytearray(blob)
        blob[len(blob) // 2] ^= 0x01
        blob = bytes(blob)
    return blob, signature


def serve_update(ctx, tamper=False, home_head=""):
    blob, signature = package(ctx, tamper)
    ctx.service.route("/", Response(body=page("<p>service</p>", head=home_head)))
    manifest = {"version": "v" + NEW_VERSION, "notes": "Nouveautés", "pub_date": "2026-12-01T10:00:00Z",
                "platforms": {"darwin-x86_64-app": {"url": "https://velnaris.fr/paquet.tar.gz",
                                                    "signature": signature}}}
    ctx.service.route(MANIFEST, Response(body=json.dumps(manifest), content_type="application/json"))
    ctx.service.route("/paquet.tar.gz", Response(body=blob, content_type="application/octet-stream",
                                                 chunk_pause=0.05))
    ctx.service.route("/__marqueur", Response(body=b"ok", content_type="text/plain"))


def dialog(ctx, timeout=30):
    def find():
        out = run(["xdotool", "search", "--onlyvisible", "--name", "Mise à jour de Velnaris"],
                  env=ctx.x_env()).stdout.split()
        return out[-1] if out else None
    return wait_for(find, timeout=timeout, what="the update dialog")


def failure_dialog_text(ctx, shot):
    """The screen's text once the installation's failure dialog shows (OCR, saved as `shot`)."""
    def shown():
        text = ctx.screen_text(shot)
        return text if "n'a pas pu être installée" in text.replace("’", "'") else None
    return wait_for(shown, timeout=60, interval=1.0, what="the failure dialog")


def press(ctx, window, key):
    run(["xdotool", "windowfocus", "--sync", window], env=ctx.x_env())
    run(["xdotool", "key", key], env=ctx.x_env())


def test_offre_puis_plus_tard_ecrit_le_report_et_n_offre_plus(ctx):
    serve_update(ctx)
    binary = installed_copy(ctx)
    app = ctx.launch(binary=binary)
    window = dialog(ctx)
    text = ctx.screen_text("offre-mise-a-jour")
    assert "nouvelle version de Velnaris (9.0.0)" in text, text
    press(ctx, window, "Escape")
    record_path = os.path.join(ctx.data_dir(), "mise-a-jour-reportee.json")
    wait_for(lambda: os.path.exists(record_path), what="the postponement record")
    content = open(record_path, "rb").read()
    record = json.loads(content)
    assert content == b'{"jusqua":%d,"version":"9.0.0"}' % record["jusqua"], content
    assert abs(record["jusqua"] - (time.time() + 86400)) < 120
    app.terminate()
    again = ctx.launch(binary=binary)
    ctx.service.wait_request(MANIFEST, 2)
    time.sleep(4)
    assert not run(["xdotool", "search", "--onlyvisible", "--name", "Mise à jour de Velnaris"],
                   env=ctx.x_env()).stdout.split()
    assert again.running()


def test_installer_avec_accord_de_la_page_remplace_et_relance(ctx):
    serve_update(ctx)
    binary = installed_copy(ctx)
    app = ctx.launch(binary=binary)
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    window = dialog(ctx)
    press(ctx, window, "Return")
    main = app.window(visible=True)
    titles = set()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not ctx.service.requests_to("/__marqueur"):
        if app.running():
            titles.add(app.title(main))
        time.sleep(0.05)
    assert ctx.service.requests_to("/__marqueur"), f"the new bundle never ran; titles seen: {titles}"
    assert app.exit_code(timeout=10) is not None
    progress = [t for t in titles if t.startswith("Velnaris — mise à jour ") and t.endswith(" %")]
    assert progress or "Velnaris — installation de la mise à jour…" in titles, titles
    installed = open(binary, "rb").read()
    assert installed == MARKER_SCRIPT.encode()


def test_paquet_altere_affiche_l_echec_et_rend_la_page(ctx):
    serve_update(ctx, tamper=True)
    binary = installed_copy(ctx)
    app = ctx.launch(binary=binary)
    ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
    press(ctx, dialog(ctx), "Return")
    failure = failure_dialog_text(ctx, "echec-mise-a-jour")
    assert "The signature verification failed" in failure, failure
    main = app.window()
    wait_for(lambda: app.title(main) == "Velnaris", what="the title back to Velnaris")
    assert app.running()
    original = os.path.join(ctx.env.build_dir, "update-e2e", "Velnaris.app", "Contents", "MacOS", "Velnaris")
    assert open(binary, "rb").read() == open(original, "rb").read(), "the installed bundle changed"


def test_disque_plein_affiche_l_echec_et_garde_le_bundle(ctx):
    serve_update(ctx)
    # Room for the package's program but not for its 3 MiB of resources.
    binary, apps = installed_copy_on_a_small_disk(ctx, room=1024 * 1024)
    bundle = os.path.dirname(os.path.dirname(os.path.dirname(binary)))
    try:
        before = tree(bundle)
        app = ctx.launch(binary=binary)
        ctx.service.wait_report(lambda r: r.get("type") == "vu" and r["page"] == "/", what="the home page")
        press(ctx, dialog(ctx), "Return")
        failure = failure_dialog_text(ctx, "disque-plein")
        assert "No space left on device" in failure, failure
        main = app.window()
        wait_for(lambda: app.title(main) == "Velnaris", what="the title back to Velnaris")
        assert app.running()
        assert tree(bundle) == before, "the installed bundle changed"
        assert os.listdir(apps) == ["Velnaris.app"], os.listdir(apps)
    finally:
        subprocess.run(["umount", "-l", apps], check=False)
