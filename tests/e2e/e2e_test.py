#!/usr/bin/env python3
"""The built launcher against an update server on 127.0.0.1 (run under xvfb-run).

The server speaks HTTPS with a certificate from a test CA made here with
openssl; the launcher trusts it through SSL_CERT_FILE. Releases are ZIP
archives signed by the real minisign tool. On Linux the "setup program"
inside is a shell script named installer.exe, so the launcher can really
start it: it writes the arguments it got next to itself.
"""
import argparse
import base64
import glob
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "window"))
from window_test import Launcher, check, fail  # noqa: E402

INSTALLER = """#!/bin/sh
# Stands in for the release's setup program: records its arguments, in a
# file that appears whole once it has run.
for a in "$@"; do printf '%s\\n' "$a"; done > "$(dirname "$0")/ran.tmp"
mv "$(dirname "$0")/ran.tmp" "$(dirname "$0")/ran.txt"
"""


def make_ca_and_certificate(folder):
    run = lambda *a: subprocess.run(a, check=True, capture_output=True, cwd=folder)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=pelro test CA",
        "-keyout", "ca.key", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:true",
        "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
        "-out", "server.csr")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


def newer_version(version):
    """A release newer than the launcher's own version: the next minor one."""
    major, minor = version.split("+")[0].split("-")[0].split(".")[:2]
    return "%s.%d.0" % (major, int(minor) + 1)


def make_release(folder, keys, version):
    """A ZIP release with an executable installer.exe, and its minisign signature as base64."""
    path = os.path.join(folder, "release.zip")
    with zipfile.ZipFile(path, "w") as z:
        info = zipfile.ZipInfo("installer.exe")
        info.external_attr = 0o100755 << 16
        z.writestr(info, INSTALLER)
    subprocess.run(["minisign", "-S", "-s", os.path.join(keys, "release.key"), "-m", path,
                    "-t", "version:" + version], check=True, capture_output=True, input=b"")
    with open(path + ".minisig", "rb") as f:
        return path, base64.b64encode(f.read()).decode()


class Server:
    """HTTPS on 127.0.0.1 at `port` (0: a free one, then in `self.port`);
    answers from `routes`, logs requests."""

    def __init__(self, port, cert, key, log=None):
        self.routes = {}
        self.log = [] if log is None else log
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.log.append({"path": self.path, "port": server.port, "headers": dict(self.headers.items()),
                                   "time": time.monotonic()})
                status, kind, body = server.routes.get(self.path, (404, "text/plain", b"no route"))
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.httpd.server_address[1]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def manifest(self, version, url, signature):
        body = json.dumps({"version": version, "platforms": {
            "windows-x86_64": {"url": url, "signature": signature}}}).encode()
        self.routes["/tai/latest.json"] = (200, "application/json", body)

    def paths(self):
        return [entry["path"] for entry in self.log]

    def stop(self):
        self.httpd.shutdown()


def setting_up(opts, version=None, tamper=False, linked_tmp=False):
    """Serves a release on a free port, newer than the launcher's version unless
    `version` says otherwise, and makes the launcher's environment: the
    endpoint's port (read by the test build only), its CA, and TMPDIR (through a
    symbolic link to the folder with linked_tmp)."""
    version = version or newer_version(opts.version)
    work = tempfile.mkdtemp(prefix="pelro-e2e-")
    ca, cert, key = make_ca_and_certificate(work)
    release, signature = make_release(work, opts.keys, version)
    with open(release, "rb") as f:
        data = f.read()
    if tamper:
        data = data[:-1] + bytes([data[-1] ^ 1])
    server = Server(0, cert, key)
    server.routes["/release.zip"] = (200, "application/zip", data)
    server.manifest(version, "https://127.0.0.1:%d/release.zip" % server.port, signature)
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    env = {"PELRO_E2E_PORT": str(server.port), "SSL_CERT_FILE": ca, "TMPDIR": tmp}
    if linked_tmp:
        os.symlink(tmp, os.path.join(work, "linked-tmp"))
        env["TMPDIR"] = os.path.join(work, "linked-tmp")
    return server, tmp, env


def wait_for(condition, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def wait_for_the_update_answer(launcher):
    """Waits until the start page has had the update command's answer: it then
    probes the studio, which nothing serves here, and shows the retry button.
    Within 14 s of the window, so that it is the answer and not the page's own
    15 s limit that let the page go on."""
    shot = os.path.join(launcher.home, "answered.png")
    check(wait_for(lambda: colour_pixels(screenshot(shot), RETRY_TEAL) > 3000, 14),
          "the start page got no answer to the update command: stderr %s" % launcher.stderr_lines)


def case_update_installs_and_exits(opts, linked_tmp=False):
    server, tmp, env = setting_up(opts, linked_tmp=linked_tmp)
    try:
        launcher = Launcher(opts.launcher, opts.x_tool, args=["--x", "a b", "/c"], env=env)
        code = launcher.wait(timeout=60)
        check(code == 0, "exit code %d, stderr %s" % (code, launcher.stderr_lines))
        check(server.paths()[:2] == ["/tai/latest.json", "/release.zip"], "requests: %s" % server.paths())
        check(server.log[0]["headers"].get("Accept") == "application/json", "manifest request headers")
        check(server.log[1]["headers"].get("Accept") == "application/octet-stream", "download request headers")
        prefix = "PELRO-%s-updater-" % newer_version(opts.version)
        folders = glob.glob(os.path.join(tmp, prefix + "*"))
        check(len(folders) == 1 and len(os.path.basename(folders[0])) == len(prefix) + 6,
              "update folder: %s" % folders)
        ran = os.path.join(folders[0], "ran.txt")
        check(wait_for(lambda: os.path.exists(ran), 10), "the installer did not run")
        with open(ran) as f:
            got = f.read().split("\n")[:-1]
        # Passive mode, update, relaunch with the launcher's own arguments.
        check(got == ["/P", "/UPDATE", "/R", "/ARGS", "--x", "a b", "/c"], "installer arguments: %r" % got)
    finally:
        server.stop()


def case_update_installs_through_linked_tmpdir(opts):
    """The user's temporary folder is reached through a symbolic link (a linked
    /tmp or home folder): the release is extracted and installed all the same."""
    case_update_installs_and_exits(opts, linked_tmp=True)


def case_no_newer_release_keeps_running(opts):
    server, tmp, env = setting_up(opts, version="v" + opts.version)
    launcher = Launcher(opts.launcher, opts.x_tool, env=env)
    try:
        window = launcher.window()
        check(wait_for(lambda: "/tai/latest.json" in server.paths(), 20), "the manifest was not requested")
        wait_for_the_update_answer(launcher)
        check(launcher.proc.poll() is None, "the launcher ended")
        check("/release.zip" not in server.paths(), "a release that is not newer was downloaded")
        check(os.listdir(tmp) == [], "something was written: %s" % os.listdir(tmp))
        subprocess.run([opts.x_tool, "close", window], check=True)
        check(launcher.wait() == 0, "closing did not end the launcher with 0")
    finally:
        launcher.stop()
        server.stop()


def case_tampered_release_installs_nothing(opts):
    server, tmp, env = setting_up(opts, tamper=True)
    launcher = Launcher(opts.launcher, opts.x_tool, env=env)
    try:
        launcher.window()
        check(wait_for(lambda: "/release.zip" in server.paths(), 20), "the release was not downloaded")
        wait_for_the_update_answer(launcher)
        check(launcher.proc.poll() is None, "the launcher ended")
        check(os.listdir(tmp) == [], "a release that fails its signature reached the disk: %s" % os.listdir(tmp))
    finally:
        launcher.stop()
        server.stop()


RETRY_TEAL = "#3fbf98"  # the start page's accent colour, the retry button's
PORTAL_BLUE = "#2050c0"  # the test portal's background


def colour_pixels(png, colour):
    """How many pixels of about this colour a screenshot holds."""
    out = subprocess.run(["/usr/bin/convert", png, "-fuzz", "6%", "-fill", "white", "-opaque", colour,
                          "-fill", "black", "+opaque", "white", "-format", "%[fx:mean*w*h]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return int(float(out))


def screenshot(path):
    subprocess.run("xwd -root -silent | /usr/bin/convert xwd:- png:%s" % path, shell=True, check=True)
    return path


def mean_brightness(png):
    out = subprocess.run(["/usr/bin/convert", png, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


PORTAL = """<!doctype html><html lang="vi"><head><meta charset="utf-8"><title>Cổng PΞLRØ</title></head>
<body style="margin:0;background:%s;color:#fff"><h1>Cổng thử nghiệm</h1><script>
fetch('/report?shown=' + encodeURIComponent(location.href) + '&api=' + typeof window.__TRELLIS__);
</script></body></html>""" % PORTAL_BLUE


def trust_test_ca_in_this_namespace(ca):
    """Makes the system's CA bundle, as the web view reads it, include the test
    CA: a bind mount seen only in this test's own mount namespace (the test
    runs under `unshare --mount --net`; the machine's bundle is not touched)."""
    outer = os.environ.get("PELRO_OUTER_MOUNT_NS")
    own = outer is not None and os.readlink("/proc/self/ns/mnt") != outer
    check(own, "not in a mount namespace of its own: run this case through ctest (unshare --mount --net)")
    interfaces = [name for _, name in socket.if_nameindex()]
    check(interfaces == ["lo"], "not in a network namespace of its own: interfaces %s" % interfaces)
    system_bundle = "/etc/ssl/certs/ca-certificates.crt"
    bundle = os.path.join(os.path.dirname(ca), "bundle.pem")
    with open(system_bundle, "rb") as f, open(ca, "rb") as extra, open(bundle, "wb") as out:
        out.write(f.read() + b"\n" + extra.read())
    subprocess.run(["mount", "--bind", bundle, system_bundle], check=True)


def case_start_page_reaches_the_portal(opts):
    """The real start page against the loopback studio: the update check answers
    "khong", the version probe is answered, the window shows the portal, and a
    close request there ends the process with 0. Runs in its own network
    namespace (loopback only, port 443 free) and mount namespace."""
    server, tmp, env = setting_up(opts, version=opts.version)
    work = os.path.dirname(tmp)
    trust_test_ca_in_this_namespace(os.path.join(work, "ca.pem"))
    studio = Server(443, os.path.join(work, "server.pem"), os.path.join(work, "server.key"), log=server.log)
    studio.routes["/api/version"] = (200, "application/json", json.dumps({"version": opts.version}).encode())
    studio.routes["/choi"] = (200, "text/html; charset=utf-8", PORTAL.encode())
    launcher = Launcher(opts.launcher, opts.x_tool, env=env)
    shot = os.path.join(opts.out, "start-page-portal.png")
    try:
        window = launcher.window()
        reported = lambda: [e for e in server.log if e["path"].startswith("/report?")]
        check(wait_for(reported, 40), "the portal did not load: requests %s" % [e["path"] for e in server.log])
        seen = [(e["port"], e["path"].split("?")[0]) for e in server.log]
        want = [(server.port, "/tai/latest.json"), (443, "/api/version"), (443, "/choi"), (443, "/report")]
        check(seen == want, "requests: %s" % seen)
        report = reported()[0]["path"]
        check("shown=https%3A%2F%2F127.0.0.1%2Fchoi" in report and "api=object" in report, "portal report: %s" % report)
        check(os.listdir(tmp) == [], "something was written: %s" % os.listdir(tmp))
        # The portal painted: its blue fills most of the 1280x800 window.
        check(wait_for(lambda: colour_pixels(screenshot(shot), PORTAL_BLUE) > 1280 * 800 // 2, 10),
              "the portal was not painted")
        print("screenshot: %s" % shot)
        subprocess.run([opts.x_tool, "close", window], check=True)
        code = launcher.wait()
        check(code == 0, "exit code %d after a close request on the portal" % code)
    finally:
        launcher.stop()
        studio.stop()
        server.stop()


def case_start_page_without_server(opts):
    """The real start page in the real window with no server to reach ends on
    the failure text and the retry button. Keeps a screenshot of the first
    painted state and one of the failure state next to the test's build output."""
    launcher = Launcher(opts.launcher, opts.x_tool, env={"SSL_CERT_FILE": "/nonexistent"})
    early = os.path.join(opts.out, "start-page-checking.png")
    late = os.path.join(opts.out, "start-page-unreachable.png")
    try:
        launcher.window()
        # Painted: the dark page has replaced the web view's empty white.
        check(wait_for(lambda: mean_brightness(screenshot(early)) < 0.1, 30), "the start page was not painted")
        # Refused connections: the update call and the probe fail at once, and the
        # retry button appears: a teal pill of some 3,500 pixels, where the
        # checking state shows only the logo's ring and the spinner's quarter
        # (under 2,000).
        appeared = wait_for(lambda: colour_pixels(screenshot(late), RETRY_TEAL) > 3000, 30)
        print("screenshots: %s %s" % (early, late))
        check(appeared, "no retry button appeared: %d teal pixels" % colour_pixels(late, RETRY_TEAL))
        check(launcher.proc.poll() is None, "the launcher ended")
    finally:
        launcher.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--x-tool", required=True)
    parser.add_argument("--keys", required=True)
    parser.add_argument("--version", required=True, help="the launcher's version, as the build sets it")
    parser.add_argument("--out", default=tempfile.gettempdir())
    opts = parser.parse_args()
    globals()["case_" + opts.case](opts)
    print("ok: " + opts.case)


if __name__ == "__main__":
    main()
