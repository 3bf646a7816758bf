#!/usr/bin/env python3
"""Window tests of the launcher: run under xvfb-run (1920x1080 screen).

Each case starts the real executable, looks at its X window with xwininfo and
xprop, and talks to it the way a window manager or a user would.
"""
import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TITLE = "PΞLRØ"


def wait_for(condition, timeout, what):
    """Polls `condition` until it holds; fails after `timeout` seconds."""
    deadline = time.time() + timeout
    while not condition():
        if time.time() > deadline:
            fail("%s: not within %d s" % (what, timeout))
        time.sleep(0.05)


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


HANDLER = """#!/bin/sh
printf '%s\\n' "$1" >> "$(dirname "$0")/opened.txt"
"""


# Schemes the fake default handler takes: those the launcher may hand over and
# a few it must never hand over, so that a wrong hand-over would be seen.
HANDLED_SCHEMES = ["http", "https", "mailto", "tel", "foo", "ssh", "view-source"]


def install_fake_url_handler(home):
    """Makes a desktop entry the system's default handler for the addresses of
    HANDLED_SCHEMES; it appends each address it gets to opened.txt."""
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    script = os.path.join(home, "record.sh")
    with open(script, "w") as f:
        f.write(HANDLER)
    os.chmod(script, 0o755)
    schemes = HANDLED_SCHEMES
    with open(os.path.join(apps, "pelro-test-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=%s\n"
                % (script, "".join("x-scheme-handler/%s;" % s for s in schemes)))
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(
            "x-scheme-handler/%s=pelro-test-handler.desktop\n" % s for s in schemes))
    return os.path.join(home, "opened.txt")


class Launcher:
    """One run of an executable with its own browsing-data folders and a fake
    default handler for addresses."""

    def __init__(self, path, x_tool, args=(), env=None, home=None):
        self.x_tool = x_tool
        self.home = home or tempfile.mkdtemp(prefix="pelro-window-")
        self.opened_file = install_fake_url_handler(self.home)
        environment = dict(os.environ)
        environment.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "NO_AT_BRIDGE": "1",
        })
        environment.update(env or {})
        self.proc = subprocess.Popen([path, *args], env=environment, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.stdout_lines = []
        self.stderr_lines = []
        self._readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, self.stdout_lines), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr_lines), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def window(self, timeout=30, poll=0.2):
        """The id of the process's mapped top-level window."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                fail("the process ended before showing a window: %s" % self.stderr_lines)
            found = subprocess.run([self.x_tool, "find", str(self.proc.pid)], capture_output=True, text=True)
            if found.returncode == 0:
                return found.stdout.strip()
            time.sleep(poll)
        fail("no window within %d s" % timeout)

    def opened(self):
        """Addresses handed to the system's default handler so far."""
        try:
            with open(self.opened_file) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def wait(self, timeout=20):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("the process did not end within %d s" % timeout)
        for reader in self._readers:
            reader.join(5)
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def geometry(window):
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=True).stdout
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return {k: value(n) for k, n in [("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                                     ("width", "Width"), ("height", "Height")]}


def screen_size():
    info = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"Width:\s+(\d+)", info).group(1)), int(re.search(r"Height:\s+(\d+)", info).group(1))


def windows_of(x_tool, pid):
    """Every mapped window of the process, as "id WxH" lines."""
    return subprocess.run([x_tool, "list", str(pid)], capture_output=True, text=True).stdout.splitlines()


def shows_the_launcher_window(launcher, x_tool):
    """One window, titled PΞLRØ, 1280x800 content, centred, minimum 900x600."""
    window = launcher.window()
    wait_for(lambda: windows_of(x_tool, launcher.proc.pid) == ["%s 1280x800" % window] or
             launcher.proc.poll() is not None, 10, "one window of 1280x800")
    shown = windows_of(x_tool, launcher.proc.pid)
    check(shown == ["%s 1280x800" % window], "the process shows %r, expected only %s (exit %r, stderr %r)"
          % (shown, window, launcher.proc.poll(), launcher.stderr_lines[-5:]))
    title = subprocess.run(["xprop", "-id", window, "_NET_WM_NAME"], capture_output=True, text=True).stdout
    check('"%s"' % TITLE in title, "title is not %s: %s" % (TITLE, title))
    sw, sh = screen_size()
    centred = lambda g: abs(g["x"] - (sw - 1280) // 2) <= 1 and abs(g["y"] - (sh - 800) // 2) <= 1
    wait_for(lambda: centred(geometry(window)), 10, "the window centred")
    g = geometry(window)
    check((g["width"], g["height"]) == (1280, 800), "content is %dx%d, not 1280x800" % (g["width"], g["height"]))
    check(centred(g),
          "window at %d,%d is not centred on %dx%d" % (g["x"], g["y"], sw, sh))
    hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    check("program specified minimum size: 900 by 600" in hints, "minimum size hint missing: %s" % hints)
    return window


def case_launcher_window(opts):
    launcher = Launcher(opts.launcher, opts.x_tool)
    try:
        window = shows_the_launcher_window(launcher, opts.x_tool)
        shot = os.path.join(opts.out, "launcher-window.png")
        # The start page has painted once its light text and logo show on the dark page.
        def painted():
            subprocess.run("xwd -silent -id %s | /usr/bin/convert xwd:- png:%s" % (window, shot), shell=True,
                           check=True)
            return light_share(shot) > 0  # the dark page has no light pixel of its own
        wait_for(painted, 30, "the start page painted")
        subprocess.run("xwd -root -silent | /usr/bin/convert xwd:- png:%s" % shot, shell=True, check=True)
        print("screenshot: " + shot)
        # Browsing data goes under the user's data and cache folders, named after the identifier.
        data = os.path.join(launcher.home, "data", "dev.pelro.app")
        check(os.path.isdir(data), "no browsing-data folder at %s" % data)
    finally:
        launcher.stop()


def light_share(png):
    """The share of an image's pixels that are light."""
    out = subprocess.run(["/usr/bin/convert", png, "-colorspace", "Gray", "-threshold", "75%",
                          "-format", "%[fx:mean]", "info:"], capture_output=True, text=True, check=True).stdout
    return float(out)


def case_no_light_frame(opts):
    """From its first frame on, the window shows the start page's dark
    background, never the theme's light one nor the engine's white page base:
    grabbed over and over from the moment it is mapped, which as a rule is long
    before the page has painted, until some time after."""
    launcher = Launcher(opts.launcher, opts.x_tool)
    try:
        window = launcher.window(poll=0.01)
        shot = os.path.join(opts.out, "early-frame.png")
        end = time.time() + 6
        grabs = 0
        while time.time() < end:
            subprocess.run("xwd -silent -id %s | /usr/bin/convert xwd:- png:%s" % (window, shot), shell=True,
                           check=True)
            grabs += 1
            light = light_share(shot)
            check(light < 0.01, "%.0f %% of grab %d is light: %s" % (light * 100, grabs, shot))
    finally:
        launcher.stop()


def case_close_ends_process(opts):
    launcher = Launcher(opts.launcher, opts.x_tool)
    window = launcher.window()
    # A close request sent before the window handles them is lost: ask again until the process ends.
    for _ in range(20):
        subprocess.run([opts.x_tool, "close", window])
        try:
            launcher.proc.wait(1)
            break
        except subprocess.TimeoutExpired:
            continue
    code = launcher.wait()
    check(code == 0, "exit code %d after closing the window, stderr: %s" % (code, launcher.stderr_lines))


def case_arguments_change_nothing(opts):
    args = ["--help", "--version", "https://example.com/", "-x", "Đ"]
    launcher = Launcher(opts.launcher, opts.x_tool, args=args)
    window = shows_the_launcher_window(launcher, opts.x_tool)
    subprocess.run([opts.x_tool, "close", window], check=True)
    check(launcher.wait() == 0, "exit code after close is not 0")
    check(launcher.stdout_lines == [], "arguments produced output: %s" % launcher.stdout_lines)


class RemotePage(http.server.BaseHTTPRequestHandler):
    """Pages of another origin (the studio's host in the probe's build), which
    report what they saw by requests back here."""
    reports = []
    refused = ""  # an address the allow-list refuses, set by the test
    page = """<!doctype html><html><head><meta charset="utf-8"><script>
var seen = window.__PELRO_APP;
fetch('/report?app=' + encodeURIComponent(String(seen)) + '&api=' + typeof window.__TRELLIS__);
['phien_ban', 'cap_nhat', 'plugin:app|version', 'plugin:__TRELLIS_CHANNEL|fetch'].forEach(function (cmd, i) {
  window.__TRELLIS__.core.invoke(cmd).then(
    function (v) { fetch('/report?answered' + i + '=' + encodeURIComponent(v)); },
    function (e) { fetch('/report?refused' + i + '=' + encodeURIComponent(String(e))); });
});
setTimeout(function () { location.href = '%(refused)s'; }, 500);
setTimeout(function () { location.href = 'mailto:hotro@pelro.vn'; }, 1200);
setTimeout(function () {  // a link to a new window opens nothing, anywhere
  var a = document.createElement('a');
  a.href = '%(refused)s?blank';
  a.target = '_blank';
  document.body.appendChild(a);
  a.click();
}, 1800);
setTimeout(function () { fetch('/report?still_here=1'); }, 2500);
</script></head><body>remote
<iframe src="%(refused)s?frame"></iframe></body></html>"""
    frame = """<!doctype html><script>fetch('/report?frame_loaded=1', {mode: 'no-cors'});</script>"""

    def do_GET(self):
        parsed = urllib.parse.urlparse(self.path)
        if parsed.path == "/frame.html":
            body = RemotePage.frame.encode()
            kind = "text/html; charset=utf-8"
        elif parsed.path == "/report":
            RemotePage.reports.append(dict(urllib.parse.parse_qsl(parsed.query)))
            body = b"ok"
            kind = "text/plain"
        else:
            body = (RemotePage.page % {"refused": RemotePage.refused}).encode()
            kind = "text/html; charset=utf-8"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


MARKER = b"__PELRO_BUNDLE_TYPE_TAG_"


def packaged_as(executable, code, folder):
    """A copy of the executable marked as packaging marks it: the three letters
    after the bundle-type marker's prefix name the package format."""
    with open(executable, "rb") as f:
        data = f.read()
    check(data.count(MARKER) == 1, "the marker occurs %d times in %s" % (data.count(MARKER), executable))
    at = data.index(MARKER) + len(MARKER)
    copy = os.path.join(folder, os.path.basename(executable) + "-" + code.decode().lower())
    with open(copy, "wb") as f:
        f.write(data[:at] + code + data[at + 3:])
    os.chmod(copy, 0o755)
    return copy


def case_page_globals_and_bridge(opts):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RemotePage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    remote = "http://127.0.0.1:%d/remote.html" % port
    # "localhost" is not on the allow-list (the probe's studio host is 127.0.0.1).
    RemotePage.refused = "http://localhost:%d/frame.html" % port
    # Packaged as a Debian package: the app module answers what the marker says.
    deb_probe = packaged_as(opts.probe, b"DEB", tempfile.mkdtemp(prefix="pelro-packaged-"))
    probe = Launcher(deb_probe, opts.x_tool, env={"PROBE_REMOTE_URL": remote})
    try:
        window = probe.window()
        deadline = time.time() + 30
        while time.time() < deadline and not any("still_here" in r for r in RemotePage.reports):
            time.sleep(0.2)
        # The remote page, which sets no background, lies on the engine's white
        # base: the window's dark colour is the base of the local pages alone.
        shot = os.path.join(opts.out, "remote-page.png")
        subprocess.run("xwd -silent -id %s | /usr/bin/convert xwd:- png:%s" % (window, shot), shell=True, check=True)
        check(light_share(shot) > 0.9, "the remote page is not on a white base: %s" % shot)
        reports = {}
        for line in probe.stdout_lines:
            if line.startswith("REPORT "):
                entry = json.loads(line[len("REPORT "):])
                reports[entry["what"]] = entry["value"]
        # The local page: the version global is set before its first script.
        check(reports.get("local_app") == opts.version, "local page saw __PELRO_APP=%r" % reports.get("local_app"))
        check(reports.get("phien_ban") == opts.version, "phien_ban answered %r" % reports.get("phien_ban"))
        check(reports.get("app_version") == opts.version, "plugin:app|version answered %r" % reports.get("app_version"))
        check(reports.get("bundle_type") == "deb", "plugin:app|bundle_type answered %r" % reports.get("bundle_type"))
        check(reports.get("set_title") == "Command plugin:window|set_title not allowed by ACL",
              "set_title: %r" % reports.get("set_title"))
        check(reports.get("unknown_command") == "Command phien_ban  not found",
              "unknown command: %r" % reports.get("unknown_command"))
        check(reports.get("opener_refused") == "Command plugin:opener|open_url not allowed by ACL",
              "opener call: %r" % reports.get("opener_refused"))
        check(reports.get("updater_refused") == "Command plugin:updater|check not allowed by ACL",
              "updater call: %r" % reports.get("updater_refused"))
        # Two update calls in a row: two tasks, each answering (nothing serves the endpoint).
        for n in ("cap_nhat_1", "cap_nhat_2"):
            check(str(reports.get(n, "")).startswith("loi: "), "%s answered %r" % (n, reports.get(n)))
        check(reports.get("internals_expose_key") == "invoke,os", "bridge internals: %r"
              % reports.get("internals_expose_key"))
        # A call without this process's key: never answered, one line on standard error.
        check(reports.get("forged_answered") is False, "the forged call was answered")
        dropped = [l for l in probe.stderr_lines if "bridge key" in l]
        check(len(dropped) == 1, "expected one line about the dropped call, got %s" % probe.stderr_lines)
        # The remote page in the same window: the global is there too; commands are refused.
        merged = {k: v for r in RemotePage.reports for k, v in r.items()}
        check(merged.get("app") == opts.version, "remote page saw __PELRO_APP=%r" % merged.get("app"))
        for i, cmd in enumerate(["phien_ban", "cap_nhat", "plugin:app|version"]):
            check(merged.get("refused%d" % i) == "Command %s not allowed by ACL" % cmd,
                  "remote page's %s: %r" % (cmd, merged))
        # The channel-fetch command passes the gate on every page (no channel holds data for it).
        check(merged.get("refused3") == "no data is held under that channel id", "channel fetch: %r" % merged)
        # A refused top-level navigation goes to the default handler and the page stays;
        # the same address in a frame is not put to the allow-list.
        check(merged.get("still_here") == "1", "the refused navigation left the page: %r" % RemotePage.reports)
        check(merged.get("frame_loaded") == "1", "the frame was not loaded: %r" % RemotePage.reports)
        want = [RemotePage.refused, "mailto:hotro@pelro.vn"]
        check(probe.opened() == want, "handed to the default handler: %r, expected %r" % (probe.opened(), want))
    finally:
        probe.stop()
        server.shutdown()
        shutil.rmtree(os.path.dirname(deb_probe), ignore_errors=True)


def descendants(pid):
    """The pids of every process below `pid`."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (ValueError, OSError, IndexError):
            continue
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        children = [child for child, parent in parents.items() if parent == current]
        found += children
        todo += children
    return found


def case_web_process_is_sandboxed(opts):
    """The web process that runs the pages lives in namespaces of its own: it
    sees none of the launcher's processes and has no network of its own."""
    launcher = Launcher(opts.launcher, opts.x_tool)
    try:
        launcher.window()
        namespaces = lambda pid: {ns: os.readlink("/proc/%d/ns/%s" % (pid, ns)) for ns in ("pid", "net")}
        web = []
        deadline = time.time() + 20
        while not web and time.time() < deadline:
            for pid in descendants(launcher.proc.pid):
                try:
                    with open("/proc/%d/comm" % pid) as f:
                        if f.read().strip().startswith("WebKitWebProces"):
                            web.append(pid)
                except OSError:
                    pass
            time.sleep(0.1)
        check(web, "no web process below the launcher")
        mine = namespaces(launcher.proc.pid)
        for pid in web:
            theirs = namespaces(pid)
            for ns in ("pid", "net"):
                check(theirs[ns] != mine[ns], "web process %d shares the launcher's %s namespace" % (pid, ns))
    finally:
        launcher.stop()


def case_boundary_or_sandbox_missing_ends_process(opts):
    """When the window's navigation rules cannot be compiled (the cache folder
    the engine keeps them in is a file) or the sandbox's program cannot be run,
    the launcher does not start: exit 101, the reason on standard error."""
    home = tempfile.mkdtemp(prefix="pelro-window-")
    blocked = os.path.join(home, "not-a-folder")
    open(blocked, "w").close()
    hide_bwrap = ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null /usr/bin/bwrap && exec "$0"', opts.launcher]
    for command, env, reason in [
        ([opts.launcher], {"XDG_CACHE_HOME": blocked}, "the window's navigation rules cannot be put in place"),
        (hide_bwrap, {}, "the web-process sandbox needs the program bwrap"),
    ]:
        launcher = Launcher(command[0], opts.x_tool, args=command[1:], env=env)
        code = launcher.wait(30)
        check(code == 101, "exit code %d, expected 101 (stderr %r)" % (code, launcher.stderr_lines))
        check(any(reason in line for line in launcher.stderr_lines), "no %r in %r" % (reason, launcher.stderr_lines))


def case_setup_failure_ends_process(opts):
    probe = Launcher(opts.probe, opts.x_tool, env={"PROBE_DUPLICATE_MAIN": "1"})
    code = probe.wait()
    check(code == 101, "exit code %d, expected 101" % code)
    check("trellis: setup failed: a window with label `main` already exists" in probe.stderr_lines,
          "setup failure report missing: %s" % probe.stderr_lines)


def case_close_on_outside_page_goes_to_portal(opts):
    """On an allowed outside page (about:blank here) a close request keeps the
    window and sends it to the portal; on the portal a close request quits."""
    probe = Launcher(opts.probe, opts.x_tool, env={"PROBE_REMOTE_URL": "about:blank"})
    try:
        window = probe.window()
        # The probe page reports, then moves on to about:blank.
        deadline = time.time() + 30
        while time.time() < deadline and not any("forged_answered" in l for l in probe.stdout_lines):
            time.sleep(0.2)
        time.sleep(1.5)  # about:blank sends no sign of its own: time for the probe to move there
        subprocess.run([opts.x_tool, "close", window], check=True)
        time.sleep(2)  # what must not happen (the process ending) is watched for a while
        check(probe.proc.poll() is None, "the first close request ended the process")
        # The portal (https on the studio host, unreachable here) becomes the address
        # shown once its load has failed; a close request there quits.
        for _ in range(10):
            subprocess.run([opts.x_tool, "close", window], check=True)
            try:
                code = probe.proc.wait(3)
                break
            except subprocess.TimeoutExpired:
                continue
        else:
            fail("close requests on the portal did not end the process")
        check(code == 0, "exit code %d after closing on the portal" % code)
    finally:
        probe.stop()


class Site(http.server.ThreadingHTTPServer):
    """A loopback web server that records every connection and request, and
    serves the few kinds of page the navigation tests need."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SiteHandler)
        self.port = self.server_address[1]
        self.connections = 0
        self.requests = []  # dicts: method, host, path, body, cookie
        self.reports = []
        self.pages = {}  # path -> html
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def get_request(self):
        self.connections += 1
        return super().get_request()

    def report_values(self, key):
        return [r[key] for r in self.reports if key in r]


class SiteHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self):
        site = self.server
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode(errors="replace") if length else ""
        url = urllib.parse.urlsplit(self.path)  # absolute when asked as a proxy
        host = url.netloc or self.headers.get("Host", "")
        query = dict(urllib.parse.parse_qsl(url.query))
        site.requests.append({"method": self.command, "host": host, "path": url.path, "body": body,
                              "cookie": self.headers.get("Cookie", "")})
        html = [("Content-Type", "text/html; charset=utf-8")]
        to = query.get("to", "")
        if url.path == "/report":
            site.reports.append(query)
            self.send(200, b"ok", [("Content-Type", "text/plain"), ("Access-Control-Allow-Origin", "*")])
        elif url.path.startswith("/row"):  # no content: a main-frame navigation to it keeps the page
            self.send(204)
        elif url.path in site.pages:
            self.send(200, site.pages[url.path].encode(), html)
        elif url.path == "/redirect":
            self.send(302, headers=[("Location", to)])
        elif url.path == "/redirect307":  # a POST stays a POST, body and all
            self.send(307, headers=[("Location", to)])
        elif url.path == "/meta":
            self.send(200, ('<meta http-equiv="refresh" content="0;url=%s">' % to).encode(), html)
        elif url.path == "/script":
            self.send(200, ("<script>location.replace(%s)</script>" % json.dumps(to)).encode(), html)
        elif url.path == "/cookie":
            self.send(200, b"<p>cookie</p>", html + [("Set-Cookie", "leak=1; Path=/; Domain=%s" % query["domain"])])
        elif url.path.startswith("/attachment/"):
            name = url.path.rsplit("/", 1)[1]
            self.send(200, b"written by the test server\n", [("Content-Type", "application/octet-stream"),
                      ("Content-Disposition", 'attachment; filename="%s"' % name)])
        else:
            self.send(200, b"<!doctype html><p>page</p>", html)

    def log_message(self, *args):
        pass


DRIVER = """<!doctype html><html><head><meta charset="utf-8"></head><body>driver
<form id="f" method="post"><input name="secret" value="mat-khau"></form>%(frames)s<script>
var steps = %(steps)s, i = 0;
function go(step) {
  if (step.fetch) {  // the page's own request for its own address, which the server redirects
    history.replaceState(null, '', step.fetch);
    var back = function () { history.replaceState(null, '', '/driver'); };
    fetch(location.href).then(back, back);
  } else if (step.form) { var f = document.getElementById('f'); f.action = step.form; f.submit(); }
  else location.href = step.href;
  if (step.churn) {  // same-document history changes while the navigation is in flight
    var n = 0, churn = setInterval(function () { history.replaceState(null, '', '/driver?churn=' + n++); }, 0);
    setTimeout(function () { clearInterval(churn); history.replaceState(null, '', '/driver'); }, step.churn);
  }
  setTimeout(next, %(gap)d);
}
function report(what, then) {  // a report the engine drops with a failing load is sent again
  fetch('/report?' + what).then(then, function () { setTimeout(function () { report(what, then); }, 200); });
}
function next() {  // reports the step before (the page is still here), then takes the next one
  report(i > 0 ? 'still_here=' + (i - 1) : 'start=1', function () {
    if (i === steps.length) report('done=1', function () {});
    else go(steps[i++]);
  });
}
setTimeout(next, 500);
</script></body></html>"""

SHOWN = """<!doctype html><script>fetch('/report?shown=' + encodeURIComponent(location.href));</script>"""


def drive(opts, site, steps, frames="", env=None, gap=1200, until="done", home=None):
    """Runs the probe into the driver page on `site` (the probe's studio host),
    which takes the steps one after the other in the main frame. Returns the
    probe, stopped, once the page has reported the last step (or failed to)."""
    site.pages["/driver"] = DRIVER % {"steps": json.dumps(steps), "frames": frames, "gap": gap}
    site.pages["/end"] = SHOWN
    env = dict(env or {})
    env["PROBE_REMOTE_URL"] = "http://127.0.0.1:%d/driver" % site.port
    probe = Launcher(opts.probe, opts.x_tool, env=env, home=home)
    try:
        probe.window()
        deadline = time.time() + 30 + len(steps) * gap / 1000
        while time.time() < deadline and not site.report_values(until):
            time.sleep(0.2)
    finally:
        probe.stop()
    return probe


def handed_over(probe, count):
    """The addresses handed to the default handler, once there are `count`:
    the handler runs as a process of its own, after the launcher has asked."""
    wait_for(lambda: len(probe.opened()) >= count, 10, "%d hand-overs (have %r)" % (count, probe.opened()))
    return probe.opened()


def check_driver_stayed(site, steps, probe):
    check(site.report_values("shown") == [], "the window showed %r" % site.report_values("shown"))
    stayed = list(dict.fromkeys(site.report_values("still_here")))  # a report may arrive twice
    check(stayed == [str(n) for n in range(len(steps))],
          "the driver page did not stay through every step: %r (requests %r, stderr %r)"
          % (site.reports, site.requests, probe.stderr_lines))
    check(not any(r["path"] == "/end" for r in site.requests), "the end of a chain was requested: %r"
          % site.requests)


def run_table(opts, rows, frames=lambda a, r: ""):
    """Takes each row's step in the main frame of the driver page, on a probe
    whose studio host is the allowed site; a row gives its step (a function of
    the allowed site's origin and the refused host, localhost:<port>) and the
    address handed to the default handler, or None. Checks what every row
    shares: the page stays, the end of a chain is never requested, and the
    refused host gets no connection but the ones of `frames`, which are not put
    to the allow-list."""
    allowed, refused = Site(), Site()
    a, r = "http://127.0.0.1:%d" % allowed.port, "localhost:%d" % refused.port
    steps = [step(a, r) for step, _ in rows]
    probe = drive(opts, allowed, steps, frames=frames(a, r))
    check_driver_stayed(allowed, steps, probe)
    frame_paths = re.findall(r'src="http://[^/]+(/[^"]*)"', frames(a, r))
    check([q["path"] for q in refused.requests] == frame_paths,
          "the refused host got %r, expected only the frames' %r" % (refused.requests, frame_paths))
    check(refused.connections == len(frame_paths), "the refused host got %d connections, expected %d"
          % (refused.connections, len(frame_paths)))
    want = [handed(a, r) for _, handed in rows if handed]
    opened = handed_over(probe, len(want))
    check(opened == want, "handed over %r, expected %r" % (opened, want))
    return allowed, refused


def case_unreadable_and_local_names_are_refused(opts):
    """An address the engine takes but our parser rejects is refused and not
    handed over (there is no written-out form of it); the local origin's host
    under http(s) is a loopback name any local server can answer: refused."""
    run_table(opts, [
        (lambda a, r: {"href": "http://xn--xn---yna.%s/idna" % r}, None),
        (lambda a, r: {"href": "http://XN--XN---YNA.%s/caps" % r}, None),
        (lambda a, r: {"href": "http://trellis.%s/local" % r}, lambda a, r: "http://trellis.%s/local" % r),
        (lambda a, r: {"href": "https://trellis.%s/local" % r}, lambda a, r: "https://trellis.%s/local" % r),
    ])


def case_every_hop_is_decided(opts):
    """A chain is decided hop by hop: the allowed end of a chain through a
    refused hop is never requested or shown. A refused first address is handed
    over; a refused server redirect is not (the engine does not tell the
    launcher which hop it stopped)."""
    run_table(opts, [
        # allowed, then a refused server redirect
        (lambda a, r: {"href": "%s/redirect?to=http://%s/hop" % (a, r)}, None),
        # refused first hop: a 302, a meta refresh and a script, each to an allowed end
        (lambda a, r: {"href": "http://%s/redirect?to=%s/end" % (r, a)},
         lambda a, r: "http://%s/redirect?to=%s/end" % (r, a)),
        (lambda a, r: {"href": "http://%s/meta?to=%s/end" % (r, a)}, lambda a, r: "http://%s/meta?to=%s/end" % (r, a)),
        (lambda a, r: {"href": "http://%s/script?to=%s/end" % (r, a)},
         lambda a, r: "http://%s/script?to=%s/end" % (r, a)),
    ])


def case_refused_addresses_are_not_contacted(opts):
    """A refused address gets no connection at all, for a plain navigation and
    for a form's POST (whose fields would go with it); a frame of the same host
    is not put to the allow-list and loads."""
    run_table(opts, [
        (lambda a, r: {"href": "http://%s/get" % r}, lambda a, r: "http://%s/get" % r),
        (lambda a, r: {"form": "http://%s/post" % r}, lambda a, r: "http://%s/post" % r),
    ], frames=lambda a, r: '<iframe src="http://%s/frame"></iframe>' % r)


def case_history_changes_do_not_open_the_boundary(opts):
    """A navigation to an allowed address that redirects to a refused host,
    while the page changes its own address in a loop: the refused host still
    gets no connection (no form fields either)."""
    run_table(opts, [
        (lambda a, r: {"href": "%s/redirect?to=http://%s/hop" % (a, r), "churn": 1500}, None),
        (lambda a, r: {"form": "%s/redirect307?to=http://%s/post" % (a, r), "churn": 1500}, None),
    ])


def case_page_fetch_is_not_a_navigation(opts):
    """The page's own request for its own address, redirected to a refused
    host, is a subresource: not held, and nothing is handed over."""
    allowed, refused = Site(), Site()
    r = "localhost:%d" % refused.port
    steps = [{"fetch": "/redirect?to=http://%s/fetched" % r}]
    probe = drive(opts, allowed, steps)
    check_driver_stayed(allowed, steps, probe)
    check(probe.opened() == [], "handed over %r for a subresource" % probe.opened())
    check([q["path"] for q in refused.requests] == ["/fetched"], "the fetch's hop: %r" % refused.requests)


def case_engine_and_allow_list_agree(opts):
    """The engine's rules and the launcher's allow-list decide each address
    alike, on the forms where a parser could differ: an admitted address
    reaches the server (which answers "no content", so the page stays) and is
    not handed over; a refused one reaches nothing and is handed over. The
    test server is the proxy for every name; the probe's studio host is
    127.0.0.1."""
    site = Site()
    p = site.port
    admitted = ["127.0.0.1:%d" % p, "user:pw@127.0.0.1:%d" % p, "0x7f.0.0.1:%d" % p, "2130706433:%d" % p,
                "127.1:%d" % p, "WWW.GOOGLE.COM:%d" % p, "a.b.discord.com:%d" % p, "b\u00fccher.discord.com:%d" % p,
                "accounts.google.com:%d" % p, "x.accounts.google.com:%d" % p, "fonts.gstatic.com:%d" % p,
                "discord.com:%d" % p]
    refused = ["google.com:%d" % p, "gstatic.com:%d" % p, "www.google.com.:%d" % p, "127.0.0.1.evil.test:%d" % p,
               "discord.com.evil.test:%d" % p, "evildiscord.com:%d" % p, "www.google.com@evil.test:%d" % p,
               "a.discord.com:1@evil.test:%d" % p, "www.g\u043e\u043egle.com:%d" % p, "trellis.localhost:%d" % p,
               "[::1]:%d" % p, "127.0.0.2:%d" % p, "0x7f.0.0.2:%d" % p]
    rows = [(n, authority, True) for n, authority in enumerate(admitted)]
    rows += [(len(admitted) + n, authority, False) for n, authority in enumerate(refused)]
    steps = [{"href": json.loads('"http://%s/row%d"' % (authority, n))} for n, authority, _ in rows]
    probe = drive(opts, site, steps, env={"http_proxy": "http://127.0.0.1:%d" % p}, gap=700)
    check_driver_stayed(site, steps, probe)
    reached = {q["path"] for q in site.requests if q["path"].startswith("/row")}
    handed = [u for u in handed_over(probe, len(refused)) if "/row" in u]
    for n, authority, allowed in rows:
        path = "/row%d" % n
        by_engine = path in reached
        by_list = not any(u.endswith(path) for u in handed)
        check(by_engine == allowed and by_list == allowed,
              "%s: engine %s, allow-list %s, expected %s" % (authority, by_engine, by_list, allowed))
    check(len(handed) == len(refused), "handed over %r" % handed)


def case_only_safe_schemes_are_handed_over(opts):
    """Refused addresses go to the system only under http, https, mailto and
    tel; any other scheme is dropped although a handler for it is installed."""
    allowed, _ = run_table(opts, [
        (lambda a, r: {"href": "https://%s/secure" % r}, lambda a, r: "https://%s/secure" % r),
        (lambda a, r: {"href": "mailto:hotro@pelro.vn"}, lambda a, r: "mailto:hotro@pelro.vn"),
        (lambda a, r: {"href": "tel:+84123456"}, lambda a, r: "tel:+84123456"),
        (lambda a, r: {"href": "foo:bar"}, None),
        (lambda a, r: {"href": "ssh://%s/" % r}, None),
        (lambda a, r: {"href": "view-source:http://%s/source" % r}, None),
    ], frames=lambda a, r: LINK_CLICKS)
    # The link-click script takes its schemes from the same list: it cancels a
    # click on a link to a new window for those schemes only.
    check(allowed.report_values("prevented") == ["https:,mailto:,tel:"],
          "links to a new window cancelled: %r" % allowed.report_values("prevented"))


LINK_CLICKS = """<script>
var prevented = [];
['https://x.invalid/', 'mailto:a@b', 'tel:1', 'foo:bar', 'ssh://x/'].forEach(function (href) {
  var a = document.createElement('a');
  a.href = href;
  a.target = '_blank';
  document.body.appendChild(a);
  var seen = function (e) { if (e.target === a && e.defaultPrevented) prevented.push(new URL(href).protocol); };
  window.addEventListener('click', seen);
  a.click();
  window.removeEventListener('click', seen);
});
fetch('/report?prevented=' + prevented.join(','));
</script>"""


def case_downloads_are_cancelled(opts):
    """An attachment, from the main frame or from a frame of another (refused)
    host, writes nothing and removes nothing; each leaves one line on
    standard error."""
    home = tempfile.mkdtemp(prefix="pelro-window-")
    downloads = os.path.join(home, "Downloads")
    os.makedirs(downloads)
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    existing = os.path.join(downloads, "pelro-existing.txt")
    with open(existing, "w") as f:
        f.write("the user's own file\n")
    allowed, refused = Site(), Site()
    steps = [{"href": "http://127.0.0.1:%d/attachment/pelro-new.bin" % allowed.port}]
    frames = '<iframe src="http://localhost:%d/attachment/pelro-existing.txt"></iframe>' % refused.port
    probe = drive(opts, allowed, steps, frames=frames, home=home)
    check_driver_stayed(allowed, steps, probe)
    check(any(q["path"] == "/attachment/pelro-existing.txt" for q in refused.requests), "the frame did not load")
    check(os.path.exists(existing), "the existing file of the same name was removed")
    with open(existing) as f:
        check(f.read() == "the user's own file\n", "the existing file changed")
    written = [os.path.join(d, n) for d, _, names in os.walk(home) for n in names if n.startswith(("pelro-new", "pelro-existing"))]
    check(written == [existing], "files named after the attachments: %r" % written)
    lines = [l for l in probe.stderr_lines if "download" in l]
    check(len(lines) == 2 and all(l.startswith("trellis: download from http://") for l in lines),
          "standard error about downloads: %r" % probe.stderr_lines)


def case_refused_response_leaves_no_cookie(opts):
    """A refused address is never requested, so it cannot set a cookie that a
    later, allowed request of the same site would carry. The test server is the
    HTTP proxy too, so any name reaches it: google.com is refused, its
    subdomain www.google.com allowed."""
    site = Site()
    p = site.port
    refused = "http://google.com:%d/cookie?domain=google.com" % p
    # First through an allowed redirect while the page churns its history, then directly.
    steps = [{"href": "http://www.google.com:%d/redirect?to=%s" % (p, urllib.parse.quote(refused)), "churn": 1500},
             {"href": refused}, {"href": "http://www.google.com:%d/end" % p}]
    probe = drive(opts, site, steps, env={"http_proxy": "http://127.0.0.1:%d" % p}, until="shown")
    check(not any(q["path"] == "/cookie" for q in site.requests), "the refused host was asked: %r" % site.requests)
    opened = handed_over(probe, 1)
    check(opened == [refused], "handed over %r, expected %r" % (opened, [refused]))
    check(list(dict.fromkeys(site.report_values("still_here")))[:2] == ["0", "1"], "a refused step left the page: %r" % site.reports)
    shown = [q for q in site.requests if q["path"] == "/end"]
    check(len(shown) == 1 and shown[0]["host"].startswith("www.google.com"), "the allowed page: %r" % site.requests)
    check("leak" not in shown[0]["cookie"], "the allowed request carried %r" % shown[0]["cookie"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--x-tool", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True, help="the launcher's version, as the build sets it")
    opts = parser.parse_args()
    globals()["case_" + opts.case](opts)
    print("ok: " + opts.case)


if __name__ == "__main__":
    main()
