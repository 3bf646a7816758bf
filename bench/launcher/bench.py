#!/usr/bin/env python3
"""Start-up and memory of the launcher against its anchors, sides alternated.

Run through bench/run.sh, which gives it an X display (Xvfb) and, when it can,
a network namespace of its own with only loopback. Figures:

  P0  exec -> the window's first frame (whatever its colour), exec -> the
      start page's own first paint, and whether any white frame was seen
  P1  exec -> the first request at the update endpoint (server clock)
  P2  PSS of the whole process tree, 4 s after exec, with USS and RSS beside

Sides:
  launcher      the launcher (a build with the update endpoint on loopback)
  bare          the main anchor: a bare WebKitGTK 4.1 window on the same start
                page with the launcher's engine settings (compositing off
                without a GPU; the web-process sandbox when the launcher runs
                one), making the same request from the same HTTP client
  bare-default  the same bare window with the engine's default settings
  chromium      `chromium --app` on the same page, whose page API stand-in
                makes the request with fetch()
Every side gets fresh browsing-data folders (Chromium a fresh profile) in
every round.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from e2e_test import Server, make_ca_and_certificate  # noqa: E402

SCREEN = (1920, 1080)
WINDOW = (1280, 800)
ORIGIN = ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2)
# Points of the window the page leaves to its background: four near the
# corners, one at the bottom's middle, and one near the centre of the page's
# radial gradient (70 % across, 20 % down), which only the page itself paints.
POINTS = [(20, 20), (WINDOW[0] - 20, 20), (20, WINDOW[1] - 20), (WINDOW[0] - 20, WINDOW[1] - 20),
          (WINDOW[0] // 2, WINDOW[1] - 20), (int(WINDOW[0] * 0.7), int(WINDOW[1] * 0.2))]
GRADIENT_POINT = len(POINTS) - 1
ROOT_COLOUR = 0xff00ff  # x_watch paints the root magenta: "nothing of the window yet"

CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]

STAND_IN = """<script>
// The launcher's page API as far as the start page uses it; the update check
// is the same GET at the same endpoint.
window.__TRELLIS__ = { core: { invoke: function (cmd) {
  if (cmd === 'phien_ban') return Promise.resolve('0.1.2');
  return fetch('%s', { mode: 'no-cors', cache: 'no-store' }).then(function () { return 'khong'; });
} } };
</script>
"""


def rgb(value):
    return (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff


def is_white(value):
    return min(rgb(value)) >= 0xc0


def is_dark(value):
    return max(rgb(value)) < 0x40


class Watch:
    """x_watch over the window's points for one run."""

    def __init__(self, tool, seconds):
        points = ["%d,%d" % (ORIGIN[0] + x, ORIGIN[1] + y) for x, y in POINTS]
        self.proc = subprocess.Popen([tool, str(seconds), *points], stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.proc.stdout), daemon=True)
        self.reader.start()

    def finish(self, t0):
        self.proc.terminate()
        self.proc.wait()
        self.reader.join(2)
        maps, frames = [], []
        for line in self.lines:
            parts = line.split()
            if parts[0] == "map" and int(parts[2]) >= 800:
                maps.append(float(parts[1]) - t0)
            elif parts[0] == "px":
                frames.append((float(parts[1]) - t0, [int(p, 16) for p in parts[2:]]))
        first_frame = first_nonwhite = page = None
        white = False
        for t, pixels in frames:
            if all(p == ROOT_COLOUR for p in pixels):
                continue
            if first_frame is None:
                first_frame = t
            if any(is_white(p) for p in pixels):
                white = True
            elif first_nonwhite is None and all(p != ROOT_COLOUR for p in pixels):
                first_nonwhite = t
            # The page has painted once its gradient shows: dark, yet not the
            # plain background colour.
            g = pixels[GRADIENT_POINT]
            if page is None and is_dark(g) and rgb(g)[1] > rgb(g)[0] + 4:
                page = t
        return {"map": maps[0] if maps else None, "first_frame": first_frame,
                "first_nonwhite": first_nonwhite, "page_painted": page, "white_frame": white}


def tree_pids(root):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def memory_kib(pid):
    """PSS, USS (private pages) and RSS of one process, in KiB."""
    fields = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    fields[parts[0][:-1]] = int(parts[1])
    except OSError:
        pass
    return {"pss": fields.get("Pss", 0), "uss": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            "rss": fields.get("Rss", 0)}


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def stop_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()
    # Wait until nothing of the group is left, so the next round starts alone.
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)


class Bench:
    def __init__(self, opts, paths):
        self.opts = opts
        self.paths = paths
        self.work = tempfile.mkdtemp(prefix="pelro-bench-")
        self.ca, cert, key = make_ca_and_certificate(self.work)
        self.port = paths["port"]
        self.endpoint = "https://127.0.0.1:%d/tai/latest.json" % self.port
        self.server = Server(self.port, cert, key)
        # The same release as the running one: no update, the page goes on.
        self.server.manifest("0.1.2", "https://127.0.0.1:%d/release.zip" % self.port, "")
        page_dir = os.path.join(self.work, "page")
        os.makedirs(page_dir)
        with open(paths["index_html"], encoding="utf-8") as f:
            html = f.read()
        html = html.replace("<head>\n", "<head>\n" + STAND_IN % self.endpoint, 1)
        with open(os.path.join(page_dir, "index.html"), "w", encoding="utf-8") as f:
            f.write(html)
        shutil.copy(paths["logo_png"], os.path.join(page_dir, "logo.png"))
        self.chromium_page = "file://" + os.path.join(page_dir, "index.html")
        self.sandbox = opts.bare_sandbox == "on"

    def command(self, side, home):
        side = side.split("@")[0]
        if side == "launcher":
            return [self.paths["launcher"]]
        if side in self.opts.other:
            return [self.opts.other[side]]
        if side in ("bare", "bare-default"):
            flags = ["--engine-default"] if side == "bare-default" else []
            if self.sandbox:
                flags.append("--sandbox")
            return [self.paths["bare_window"], *flags, self.paths["index_html"], self.paths["logo_png"],
                    self.endpoint]
        return ["/usr/bin/chromium", *CHROMIUM_FLAGS, "--ignore-certificate-errors",
                "--user-data-dir=" + os.path.join(home, "profile"),
                "--window-size=%d,%d" % WINDOW, "--window-position=%d,%d" % ORIGIN,
                "--app=" + self.chromium_page]

    def run_once(self, side):
        home = tempfile.mkdtemp(prefix="round-", dir=self.work)
        env = dict(os.environ)
        env.update({"XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                    "XDG_CONFIG_HOME": os.path.join(home, "config"), "HOME": home, "NO_AT_BRIDGE": "1",
                    "SSL_CERT_FILE": self.ca})
        # "side@NAME=VALUE@…": the same side with more in its environment
        # (an engine's own switches, say).
        env.update(item.split("=", 1) for item in side.split("@")[1:])
        watch = Watch(self.paths["x_watch"], max(self.opts.settle, self.opts.watch) + 1)
        self.server.log.clear()
        t0 = time.monotonic()
        proc = subprocess.Popen(self.command(side, home), env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(max(0.0, t0 + self.opts.settle - time.monotonic()))
        per_process = {}
        memory = {"pss": 0, "uss": 0, "rss": 0}
        cpu = 0.0
        for pid in tree_pids(proc.pid):
            name = process_name(pid)
            m = memory_kib(pid)
            per_process[name] = per_process.get(name, 0) + m["pss"]
            for key in memory:
                memory[key] += m[key]
            cpu += cpu_seconds(pid)
        # A slow side may paint or ask later than the memory reading: keep
        # watching for a while.
        time.sleep(max(0.0, t0 + self.opts.watch - time.monotonic()))
        stop_group(proc)
        frames = watch.finish(t0)
        requests = [e["time"] for e in list(self.server.log) if e["path"].startswith("/tai/latest.json")]
        shutil.rmtree(home, ignore_errors=True)
        return {"side": side, "p1": requests[0] - t0 if requests else None,
                "p2_mib": memory["pss"] / 1024.0, "uss_mib": memory["uss"] / 1024.0,
                "rss_mib": memory["rss"] / 1024.0, "pss_kib": per_process, "cpu_s": cpu,
                "processes": sorted(per_process), **frames}

    def close(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


def fmt(s, unit):
    if s is None:
        return "—"
    if unit == "s":
        return "%.3f s (%.3f–%.3f)" % (s["median"], s["min"], s["max"])
    return "%.0f MiB (%.0f–%.0f)" % (s["median"], s["min"], s["max"])


def sandboxed(names):
    """Whether a side's process tree shows the engine's web-process sandbox."""
    return any(name in ("bwrap", "xdg-dbus-proxy") for name in names)


def report(results, sides):
    figures = [("P0 exec → first frame", "first_frame", "s"),
               ("P0 exec → start page painted", "page_painted", "s"),
               ("    exec → window mapped", "map", "s"),
               ("P1 exec → update request", "p1", "s"),
               ("P2 PSS of all processes at 4 s", "p2_mib", "MiB"),
               ("    USS of all processes at 4 s", "uss_mib", "MiB"),
               ("    RSS of all processes at 4 s", "rss_mib", "MiB"),
               ("    CPU time of all processes at 4 s", "cpu_s", "s")]
    # Ratios are taken against the main anchor, the bare window with the
    # launcher's engine settings, when it ran; otherwise against the second side.
    anchor = "bare" if "bare" in sides else sides[1] if len(sides) > 1 else sides[0]
    others = [s for s in sides if s != anchor]
    table = {}
    w = max([30] + [len(side) + 2 for side in sides])
    col = lambda text: text.ljust(w)
    print()
    print("%-38s" % "figure" + "".join(col(s) for s in sides) + "median ratio to %s: " % anchor + ", ".join(others))
    for title, key, unit in figures:
        row = {side: summary([r[key] for r in results if r["side"] == side]) for side in sides}
        table[key] = row
        ratios = []
        for other in others:
            if row[other] and row[anchor]:
                ratios.append("%.3f×" % (row[other]["median"] / row[anchor]["median"]))
            else:
                ratios.append("—")
        print("%-38s" % title + "".join(col(fmt(row[s], unit)) for s in sides) + " ".join(ratios))
    white = {side: sum(1 for r in results if r["side"] == side and r["white_frame"]) for side in sides}
    runs = {side: sum(1 for r in results if r["side"] == side) for side in sides}
    print("%-38s" % "runs with a white frame" + "".join(col("%d of %d" % (white[s], runs[s])) for s in sides))
    print()
    print("PSS by process (median, MiB):")
    for side in sides:
        names = sorted({n for r in results if r["side"] == side for n in r["pss_kib"]})
        parts = []
        for name in names:
            parts.append("%s %.0f" % (name, statistics.median(
                [r["pss_kib"].get(name, 0) / 1024.0 for r in results if r["side"] == side])))
        print("  %s: %s" % (side, ", ".join(parts)))
    return table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--paths", required=True, help="paths.json of the bench build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--settle", type=float, default=4.0, help="seconds from exec to the PSS reading")
    parser.add_argument("--watch", type=float, default=10.0,
                        help="seconds from exec during which first frames and the request are looked for")
    parser.add_argument("--sides", default="launcher,bare,bare-default,chromium",
                        help="comma-separated; SIDE@NAME=VALUE adds to that side's environment, "
                             "e.g. launcher@WEBKIT_DISABLE_COMPOSITING_MODE=1")
    parser.add_argument("--other", action="append", default=[], metavar="NAME=BINARY",
                        help="one more side: another build of the bench launcher (an older commit, say); "
                             "list NAME in --sides")
    parser.add_argument("--bare-sandbox", choices=["auto", "on", "off"], default="auto",
                        help="run the bare windows' web process in the engine's sandbox; auto: when the "
                             "launcher's own warm-up start shows one")
    parser.add_argument("--json", help="write every run's numbers here")
    opts = parser.parse_args()
    opts.other = dict(item.split("=", 1) for item in opts.other)
    with open(opts.paths) as f:
        paths = json.load(f)
    for key in ("launcher", "bare_window", "x_watch", "index_html", "logo_png"):
        if not os.path.exists(paths[key]):
            sys.exit("bench: %s (%s) does not exist: build the bench targets first" % (key, paths[key]))
    sides = opts.sides.split(",")
    bench = Bench(opts, paths)
    results = []
    try:
        # One warm-up start of each side, not counted: the first start after a
        # build pays for cold files. The launcher's goes first: whether it runs
        # its web process in the sandbox decides the bare windows' (auto).
        for side in sorted(sides, key=lambda s: s.split("@")[0] != "launcher"):
            warm = bench.run_once(side)
            if side == "launcher" and opts.bare_sandbox == "auto":
                bench.sandbox = sandboxed(warm["processes"])
        print("bare windows' web-process sandbox: %s" % ("on" if bench.sandbox else "off"), flush=True)
        for round_ in range(opts.rounds):
            order = sides[round_ % len(sides):] + sides[:round_ % len(sides)]
            for side in order:
                r = bench.run_once(side)
                r["round"] = round_
                results.append(r)
                print("round %d %-12s P1 %s  frame %s  page %s  P2 %.0f MiB%s" % (
                    round_, side, "%.3f" % r["p1"] if r["p1"] is not None else "—",
                    "%.3f" % r["first_frame"] if r["first_frame"] is not None else "—",
                    "%.3f" % r["page_painted"] if r["page_painted"] is not None else "—",
                    r["p2_mib"], "  (white frame)" if r["white_frame"] else ""), flush=True)
    finally:
        bench.close()
    table = report(results, sides)
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump({"runs": results, "summary": table}, f, indent=1)


if __name__ == "__main__":
    main()
