#!/usr/bin/env python3
"""Runs one end-to-end test file against the real Velnaris binary.

Outside: makes a test CA and a server certificate for the service's domain, a hosts file
and a CA bundle, then re-runs itself inside private network and mount namespaces
(unshare -nm, or -rnm without root). Inside: brings up loopback, mounts the hosts file and
the CA bundle over the system's, mounts a private /tmp (the display's and the single-instance
sockets stay the test's own; the build folder and the binary's folder are mounted back when
they lie under /tmp, anything else of the outside /tmp is out of sight), starts Xvfb (and
openbox when a test asks for it), and runs every test_* function of the file, each with a
fresh home directory.
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def make_certificates(work, domain):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key, ca_crt = os.path.join(work, "ca.key"), os.path.join(work, "ca.crt")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt, "-days", "2",
            "-subj", "/CN=Velnaris test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    key, csr, crt = (os.path.join(work, n) for n in ("server.key", "server.csr", "server.crt"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={domain}")
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{domain},DNS:*.{domain}\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
            "-days", "2", "-extfile", ext)
    bundle = os.path.join(work, "ca-bundle.crt")
    with open(bundle, "wb") as out:
        if os.path.exists(SYSTEM_BUNDLE):
            with open(SYSTEM_BUNDLE, "rb") as f:
                out.write(f.read())
        with open(ca_crt, "rb") as f:
            out.write(b"\n" + f.read())
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost {domain} www.{domain} app.{domain}\n::1 localhost\n")
    return {"cert": crt, "key": key, "bundle": bundle, "hosts": hosts, "ca": ca_crt}


def outside(args):
    root = os.path.join(os.path.abspath(args.build_dir), "e2e-work")
    os.makedirs(root, exist_ok=True)
    work = tempfile.mkdtemp(prefix=os.path.basename(args.test_file)[:-3] + "-", dir=root)
    certs = make_certificates(work, args.domain)
    flags = "-nm" if os.geteuid() == 0 else "-rnm"
    cmd = ["unshare", flags, "--", sys.executable, os.path.abspath(__file__), "--inside", "--work", work,
           args.test_file, "--binary", args.binary, "--build-dir", args.build_dir, "--domain", args.domain]
    if args.case:
        cmd += ["--case", args.case]
    if args.only:
        cmd += ["--only", args.only]
    if args.bench:
        cmd.append("--bench")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    code = subprocess.call(cmd, env=env)
    if code == 0 and not os.environ.get("VELNARIS_E2E_KEEP"):
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"work folder kept: {work}")
    return code


def load_cases(args):
    """The test file's module and the cases this run asks for, in the file's order."""
    spec = importlib.util.spec_from_file_location("e2e_test_module", args.test_file)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    prefix = "bench_" if args.bench else "test_"
    tests = [(n, f) for n, f in vars(module).items() if n.startswith(prefix) and callable(f)]
    if args.case:
        tests = [(n, f) for n, f in tests if n == args.case]
    if args.only:
        tests = [(n, f) for n, f in tests if args.only in n]
    return module, tests


def inside(args):
    work = args.work
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # glibc's getaddrinfo with AI_ADDRCONFIG needs an address besides the loopback one.
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=False)
    subprocess.run(["mount", "--bind", os.path.join(work, "hosts"), "/etc/hosts"], check=True)
    if os.path.exists(SYSTEM_BUNDLE):
        subprocess.run(["mount", "--bind", os.path.join(work, "ca-bundle.crt"), SYSTEM_BUNDLE], check=True)

    module, tests = load_cases(args)

    env = harness.Environment(work=work, binary=args.binary, build_dir=args.build_dir, domain=args.domain,
                              cert=os.path.join(work, "server.crt"), key=os.path.join(work, "server.key"),
                              window_manager=getattr(module, "WINDOW_MANAGER", False),
                              screen=getattr(module, "SCREEN", "1600x1000x24"))
    passed = failed = 0
    try:
        env.start_display()
        for name, fn in tests:
            started = time.monotonic()
            ctx = env.new_case(name)
            try:
                fn(ctx)
                passed += 1
                print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
            except Exception:  # a failing case must not stop the others
                failed += 1
                print(f"FAIL {name} ({time.monotonic() - started:.1f} s)", flush=True)
                traceback.print_exc()
                ctx.dump_diagnostics()
            finally:
                ctx.close()
    finally:
        env.stop()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("test_file")
    p.add_argument("--list", action="store_true", help="print the file's case names, one a line, and stop")
    p.add_argument("--binary")
    p.add_argument("--build-dir")
    p.add_argument("--domain", default=os.environ.get("VELNARIS_E2E_DOMAIN", "velnaris.fr"))
    p.add_argument("--case", help="run only the case of this exact name")
    p.add_argument("--only", default=os.environ.get("VELNARIS_E2E_ONLY"), help="run only cases whose name holds this")
    p.add_argument("--bench", action="store_true", help="run the bench_* functions instead of test_*")
    p.add_argument("--inside", action="store_true")
    p.add_argument("--work")
    args = p.parse_args()
    if args.list:
        print("\n".join(name for name, _ in load_cases(args)[1]))
        return
    if not args.binary or not args.build_dir:
        p.error("--binary and --build-dir are required to run cases")
    args.binary = os.path.abspath(args.binary)
    args.build_dir = os.path.abspath(args.build_dir)
    sys.exit(inside(args) if args.inside else outside(args))


if __name__ == "__main__":
    main()
