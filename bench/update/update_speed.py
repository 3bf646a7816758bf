#!/usr/bin/env python3
"""Speed and memory of the self-update on a large signed release.

Builds a ZIP release (one setup program of random bytes, deflated as a
packager would), signs it with the real minisign and the test key, serves it
with its manifest from the tests' HTTPS server on 127.0.0.1 (certificate from
a test CA made here with openssl), then alternates three sides for a number of
rounds:

  launcher  update_bench, the update library's driver: the updater library's
            check, download into memory, signature check and install step as
            the `cap_nhat` command calls them, from the manifest request to the
            start of a stand-in installer. Not the launcher's window: only the
            update path it runs.
  anchor    `curl -o` of the same release from the same server, then
            `minisign -Vm` of the written file.
  before    (with --before BUILD_DIR) the same driver built from another
            commit, in the same rounds.
  floor     a buffer of the release's size, set aside as the download sets
            its own aside and filled once: what holding the release in the
            process's own memory costs before any byte has arrived (the
            anchor writes into the kernel's page cache and never pays it).

Every side is prepared alike, in two conditions, each with its own rounds:

  cold    a pause before each side, long enough for memory that the previous
          side freed to go back to the host (on a virtual machine that reports
          free pages, the first touch of such memory then costs a fault to the
          host for every page)
  primed  a buffer of the release's size is filled and freed just before
          each side, so the memory the side takes is at hand

Prints medians, minima and maxima per condition, and the two figures with
their targets:
  P3  launcher time / anchor time                       target <= 0.70
  P4  launcher peak RSS above idle / release size       target <= 1.10

usage: update_speed.py [--build-dir build/dev] [--rounds 7] [--size-mib 256]
                       [--conditions cold,primed] [--pause 3] [--before BUILD_DIR] [--legacy]
                       [--json FILE] [--wrap "perf record -o FILE"]
Needs the update_bench and update_bench_installer targets built
(`cmake --build --preset dev --target update_bench update_bench_installer`).
"""
import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.path.join(REPO, "tests", "updater", "https_server.py")
KEYS = os.path.join(REPO, "tests", "updater", "keys")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_certificates(d):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    p = lambda name: os.path.join(d, name)
    run(["openssl", "req", "-x509", "-days", "2", "-subj", "/CN=PELRO bench CA", "-keyout", p("ca.key"),
         "-out", p("ca.crt"), "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"] + ec)
    run(["openssl", "req", "-subj", "/CN=server", "-keyout", p("server.key"), "-out", p("server.csr")] + ec)
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-days", "2", "-in", p("server.csr"), "-CA", p("ca.crt"),
         "-CAkey", p("ca.key"), "-CAcreateserial", "-out", p("server.crt"), "-extfile", p("server.ext")])


def make_release(path, size_mib):
    """A ZIP of about size_mib MiB: one setup program of random bytes."""
    size = size_mib << 20
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("PELRO_0.2.0_x64-setup.exe", "w", force_zip64=True) as entry:
            entry.write(b"MZ")
            written = 2
            while written < size - 4096:
                piece = os.urandom(min(1 << 20, size - 4096 - written))
                entry.write(piece)
                written += len(piece)


def wait4(process):
    """Waits for the process; returns its exit code and peak RSS in KiB."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss


def launcher_round(args, env, work, endpoint, pubkey, build_dir=None):
    build_dir = build_dir or args.build_dir
    mark = os.path.join(work, "installer-started")
    tmp = env["TMPDIR"]
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    if os.path.exists(mark):
        os.remove(mark)
    bench = os.path.join(build_dir, "bench", "update", "update_bench")
    installer = os.path.join(build_dir, "bench", "update", "update_bench_installer")
    p = subprocess.Popen(args.wrap.split() + [bench, endpoint, pubkey, installer], stdout=subprocess.PIPE,
                         env=dict(env, PELRO_BENCH_MARK=mark))
    out = p.stdout.read().decode()
    p.stdout.close()
    code, peak_kib = wait4(p)
    values = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    if code != 0 or "error" in values:
        sys.exit("update_bench failed (exit %d): %s" % (code, values.get("error", out)))
    deadline = time.monotonic() + 10
    while not os.path.exists(mark) and time.monotonic() < deadline:
        time.sleep(0.005)
    with open(mark) as f:
        started_ns = int(f.read())
    total = (started_ns - int(values["start_ns"])) / 1e9
    check, download, verify = (float(values[k]) for k in ("check_s", "download_s", "verify_s"))
    shutil.rmtree(tmp, ignore_errors=True)
    return {
        "total_s": total,
        "check_s": check,
        "download_s": download,
        "verify_s": verify,
        "install_s": total - check - download - verify,
        "peak_above_idle_mib": (peak_kib - int(values["idle_rss_kib"])) / 1024,
    }


def anchor_round(args, env, work, url, pub, sig):
    out = os.path.join(work, "anchor", "release.zip")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    if os.path.exists(out):
        os.remove(out)
    start = time.monotonic()
    curl = subprocess.Popen(["curl", "-sS", "--fail", "--cacert", env["SSL_CERT_FILE"], "-o", out, url], env=env)
    code, curl_kib = wait4(curl)
    if code != 0:
        sys.exit("curl failed (exit %d)" % code)
    after_curl = time.monotonic()
    verify = subprocess.Popen(["minisign", "-Vm", out, "-q", "-p", pub, "-x", sig], env=env)
    code, minisign_kib = wait4(verify)
    if code != 0:
        sys.exit("minisign -V failed (exit %d)" % code)
    end = time.monotonic()
    os.remove(out)
    return {"total_s": end - start, "curl_s": after_curl - start, "minisign_s": end - after_curl,
            "peak_mib": max(curl_kib, minisign_kib) / 1024}


def touch_round(args, size):
    bench = os.path.join(args.build_dir, "bench", "update", "update_bench")
    out = subprocess.run([bench, "--touch", str(size)], check=True, stdout=subprocess.PIPE).stdout.decode()
    return {"touch_s": float(out.split()[1])}


def prepare(args, condition, size):
    """Brings the machine into the condition before a side starts."""
    if condition == "cold":
        time.sleep(args.pause)
    else:
        touch_round(args, size)


def summary(rounds, key):
    values = [r[key] for r in rounds]
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--conditions", default="cold,primed",
                        help="comma-separated: cold (a pause before each side), primed (memory touched before each)")
    parser.add_argument("--pause", type=float, default=3.0,
                        help="seconds of pause before each side in the cold condition")
    parser.add_argument("--before", help="build folder of another commit whose driver runs as the side 'before'")
    parser.add_argument("--legacy", action="store_true", help="sign the bytes themselves (minisign -l)")
    parser.add_argument("--json", help="also write the results to this file")
    parser.add_argument("--wrap", default="", help="run the launcher side under this command, e.g. a profiler")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.before = os.path.abspath(args.before) if args.before else None
    args.conditions = [c for c in args.conditions.split(",") if c]
    if not args.conditions or any(c not in ("cold", "primed") for c in args.conditions):
        sys.exit("--conditions takes cold, primed or both")
    for target in ("update_bench", "update_bench_installer"):
        if not os.path.exists(os.path.join(args.build_dir, "bench", "update", target)):
            sys.exit("%s is not built in %s" % (target, args.build_dir))

    work = tempfile.mkdtemp(prefix="pelro-update-bench-")
    server = None
    try:
        make_certificates(work)
        release = os.path.join(work, "release.zip")
        make_release(release, args.size_mib)
        release_mib = os.path.getsize(release) / (1 << 20)
        sig = release + ".minisig"
        run(["minisign", "-S", "-s", os.path.join(KEYS, "release.key"), "-m", release, "-x", sig,
             "-t", "timestamp:1700000000\tfile:release.zip\tversion:0.2.0"] + (["-l"] if args.legacy else []),
            stdin=subprocess.DEVNULL)
        with open(sig, "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(os.path.join(KEYS, "release.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()

        server = subprocess.Popen([PYTHON, SERVER, work, os.path.join(work, "ports"),
                                   os.path.join(work, "server.crt"), os.path.join(work, "server.key")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ports = os.path.join(work, "ports")
        deadline = time.monotonic() + 10
        while not os.path.exists(ports) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(ports) as f:
            port = int(f.read().split()[0])
        base = "https://127.0.0.1:%d" % port
        manifest = {"version": "0.2.0", "url": base + "/release.zip", "signature": signature}
        with open(os.path.join(work, "routes.json"), "w") as f:
            json.dump({"/latest.json": {"body": json.dumps(manifest)},
                       "/release.zip": {"body_file": "release.zip"}}, f)

        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update(SSL_CERT_FILE=os.path.join(work, "ca.crt"), TMPDIR=os.path.join(work, "tmp"))
        env.pop("SSL_CERT_DIR", None)

        results = {c: {"launcher": [], "anchor": [], "touch": [], "before": []} for c in args.conditions}
        size = os.path.getsize(release)
        for condition in args.conditions:
            got = results[condition]
            for i in range(args.rounds):
                sides = ["launcher", "anchor", "touch"] + (["before"] if args.before else [])
                order = sides[i % len(sides):] + sides[:i % len(sides)]
                for name in order:
                    prepare(args, condition, size)
                    if name == "launcher":
                        got[name].append(launcher_round(args, env, work, base + "/latest.json", pubkey))
                    elif name == "before":
                        got[name].append(launcher_round(args, env, work, base + "/latest.json", pubkey, args.before))
                    elif name == "touch":
                        got[name].append(touch_round(args, size))
                    else:
                        got[name].append(anchor_round(args, env, work, base + "/release.zip",
                                                      os.path.join(KEYS, "release.pub"), sig))
                print("%s round %d: launcher %.3f s, %.0f MiB above idle; anchor %.3f s; floor %.3f s"
                      % (condition, i + 1, got["launcher"][-1]["total_s"], got["launcher"][-1]["peak_above_idle_mib"],
                         got["anchor"][-1]["total_s"], got["touch"][-1]["touch_s"]), file=sys.stderr, flush=True)
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)

    form = "prehashed" if not args.legacy else "legacy"
    print("Update of a %.0f MiB signed ZIP (%s signature), %d rounds per condition, sides alternated"
          % (release_mib, form, args.rounds))
    print("launcher side: update_bench, the update library's driver (check, download, signature, install step)")
    figures = {}
    for condition in args.conditions:
        launcher, anchor, touch, before = (results[condition][k] for k in ("launcher", "anchor", "touch", "before"))
        print()
        print("%-44s %9s %9s %9s" % (condition, "median", "min", "max"))
        rows = [("launcher: manifest request -> installer start", launcher, "total_s", "s"),
                ("  check", launcher, "check_s", "s"),
                ("  download (hashed as it arrives)", launcher, "download_s", "s"),
                ("  signature check", launcher, "verify_s", "s"),
                ("  extraction and installer start", launcher, "install_s", "s"),
                ("anchor: curl -o + minisign -Vm", anchor, "total_s", "s"),
                ("  curl -o", anchor, "curl_s", "s"),
                ("  minisign -Vm", anchor, "minisign_s", "s"),
                ("floor: first touch of release-size memory", touch, "touch_s", "s"),
                ("launcher: peak RSS above idle", launcher, "peak_above_idle_mib", "MiB"),
                ("before: manifest request -> installer start", before, "total_s", "s"),
                ("  download", before, "download_s", "s"),
                ("  signature check", before, "verify_s", "s"),
                ("  extraction and installer start", before, "install_s", "s"),
                ("before: peak RSS above idle", before, "peak_above_idle_mib", "MiB"),
                ("anchor: peak RSS of curl or minisign", anchor, "peak_mib", "MiB")]
        for label, rounds, key, unit in rows:
            if not rounds:
                continue
            med, lo, hi = summary(rounds, key)
            digits = 3 if unit == "s" else 0
            print("%-44s %9.*f %9.*f %9.*f %s" % (label, digits, med, digits, lo, digits, hi, unit))
        p3 = summary(launcher, "total_s")[0] / summary(anchor, "total_s")[0]
        p4 = summary(launcher, "peak_above_idle_mib")[0] / release_mib
        figures[condition] = {"p3": p3, "p4": p4}
        if before:
            figures[condition]["p3_before"] = summary(before, "total_s")[0] / summary(anchor, "total_s")[0]
            figures[condition]["p4_before"] = summary(before, "peak_above_idle_mib")[0] / release_mib
            print("   before: P3 %.2fx, P4 %.2fx" % (figures[condition]["p3_before"], figures[condition]["p4_before"]))
        # The targets are set for a 256 MiB release; a smaller one is dominated by fixed costs.
        verdict = lambda ok: ("met" if ok else "NOT MET") if args.size_mib == 256 else "(not judged below 256 MiB)"
        print("P3 %-7s launcher / anchor time:         %.2fx  (target <= 0.70x) %s"
              % (condition, p3, verdict(p3 <= 0.70)))
        print("P4 %-7s peak above idle / release size: %.2fx  (target <= 1.10x) %s"
              % (condition, p4, verdict(p4 <= 1.10)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"release_mib": release_mib, "signature": form, "rounds": args.rounds,
                       "results": results, "figures": figures}, f, indent=1)

if __name__ == "__main__":
    main()
