// The start page in real Chromium, driven by Playwright. The launcher's page
// API is a fake put in by an init script, every network request is routed
// (the page itself, its logo, the server probe and the portal), and timers are
// Playwright's fake clock, paused, so the 15 s and 10 s limits are stepped
// through exactly.
//
// Environment (set by CMakeLists.txt):
//   PELRO_PAGE         the start page as the build configured it
//   PELRO_LOGO         ui/logo.png
//   PELRO_STUDIO_HOST  the studio host that page was configured with
//   PELRO_PAGE_OUT     folder for the screenshot (default: the OS's temp folder)

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.error(`playwright-core is not installed (${e.code ?? e.message}).\n` +
                `Run \`npm ci\` in ${fileURLToPath(new URL('.', import.meta.url))} first.`);
  process.exit(1);
}

const CHROMIUM = '/usr/bin/chromium';
if (!existsSync(CHROMIUM)) {
  console.error(`${CHROMIUM} is missing: install Debian's chromium package.`);
  process.exit(1);
}

function setting(name) {
  const value = process.env[name];
  if (!value) {
    console.error(`${name} is not set; run this test through ctest (tests/page/CMakeLists.txt).`);
    process.exit(1);
  }
  return value;
}

const PAGE_HTML = readFileSync(setting('PELRO_PAGE'));
const LOGO_PNG = readFileSync(setting('PELRO_LOGO'));
const HOST = setting('PELRO_STUDIO_HOST');
const OUT = process.env.PELRO_PAGE_OUT || tmpdir();

const START = 'https://launcher.test/index.html';
const LOGO = 'https://launcher.test/logo.png';
const PROBE = `https://${HOST}/api/version`;
const PORTAL = `https://${HOST}/choi`;

const TEXT = {
  loading: 'Đang khởi động…',
  checking: 'Đang kiểm tra bản cập nhật…',
  connecting: 'Đang kết nối máy chủ PΞLRØ…',
  unreachable: 'Không kết nối được máy chủ PΞLRØ. Kiểm tra mạng rồi thử lại.',
  retry: 'Thử lại',
};

const T0 = Date.UTC(2030, 0, 1);

// The launcher's page API as the page sees it: core.invoke returns a promise
// that the test settles. The page's fetch is watched (and passed on) so the
// test can read the probe's request mode and cache mode, which routing hides.
function fakePageApi() {
  const calls = [];
  const fetches = [];
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const request = new Request(input, init);
    fetches.push({ url: request.url, mode: request.mode, cache: request.cache });
    return realFetch.apply(this, arguments);
  };
  window.__fake = {
    calls,
    fetches,
    settle(i, ok, value) {
      const call = calls[i];
      if (ok) call.resolve(value);
      else call.reject(new Error(value));
    },
  };
  window.__TRELLIS__ = {
    core: {
      invoke(cmd) {
        const argc = arguments.length;
        return new Promise((resolve, reject) => calls.push({ cmd, argc, resolve, reject }));
      },
    },
  };
}

async function until(what, check, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

let browser;
before(async () => {
  // launch() gives every browser a fresh temporary profile of its own.
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
});

// Opens the start page in a fresh context with the clock paused. Probe
// requests are kept in `probes` for the test to answer, fail or leave silent.
async function open({ pageApi = true, javaScript = true } = {}) {
  const context = await browser.newContext({ javaScriptEnabled: javaScript });
  const page = await context.newPage();
  const s = { context, page, probes: [], warnings: [], errors: [], unexpected: [] };

  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  if (pageApi) await context.addInitScript(fakePageApi);

  page.on('console', (m) => {
    if (m.type() === 'warning') s.warnings.push(Promise.all(m.args().map((a) => a.jsonValue())));
  });
  page.on('pageerror', (e) => s.errors.push(e.message));
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === START) {
      return route.fulfill({ contentType: 'text/html; charset=utf-8', body: PAGE_HTML });
    }
    if (url === LOGO) return route.fulfill({ contentType: 'image/png', body: LOGO_PNG });
    if (url === PROBE) return void s.probes.push(route);
    if (url === PORTAL) {
      return route.fulfill({ contentType: 'text/html', body: '<title>portal</title>portal' });
    }
    s.unexpected.push(url);
    return route.abort();
  });

  await page.goto(START);
  s.historyLength = javaScript ? await page.evaluate(() => history.length) : 0;
  return s;
}

// Everything any run must hold at its end: no script errors, no requests
// beyond page, logo, probe and portal.
async function finish(s) {
  assert.deepEqual(s.errors, [], 'page errors');
  assert.deepEqual(s.unexpected, [], 'unexpected requests');
  await s.context.close();
}

const calls = (s) => s.page.evaluate(() => window.__fake.calls.map((c) => c.cmd));
const settle = (s, i, ok, value) =>
  s.page.evaluate(([i, ok, value]) => window.__fake.settle(i, ok, value), [i, ok, value]);
const answer = (s, i, value) => settle(s, i, true, value);
const reject = (s, i, message) => settle(s, i, false, message);
const fetches = (s) => s.page.evaluate(() => window.__fake.fetches.length);
const text = (s, id) => s.page.locator(`#${id}`).textContent();
const visible = (s, id) => s.page.locator(`#${id}`).isVisible();
// Console warnings so far; with `atLeast`, first waits until that many came.
async function warnings(s, atLeast = 0) {
  await until(`${atLeast} console warnings`, () => s.warnings.length >= atLeast);
  return Promise.all(s.warnings);
}
const waitProbes = (s, n) => until(`probe request ${n}`, () => s.probes.length >= n);
const waitText = (s, id, want) =>
  until(`#${id} to read "${want}"`, async () => (await text(s, id)) === want);

async function expectUnreachable(s) {
  await waitText(s, 'msg', TEXT.unreachable);
  assert.equal(await visible(s, 'spin'), false, 'spinner hidden');
  assert.equal(await visible(s, 'retry'), true, 'retry shown');
  assert.equal(await text(s, 'retry'), TEXT.retry);
}

// The hand-over replaces the start page: the history does not grow, and
// going back does not bring the start page back.
async function expectPortal(s) {
  await s.page.waitForURL(PORTAL, { timeout: 5000 });
  assert.equal(await s.page.evaluate(() => history.length), s.historyLength);
  await s.page.goBack({ timeout: 2000 }).catch(() => null);
  assert.notEqual(s.page.url(), START);
}

describe('start page document', () => {
  test('before its script runs: texts, logo, spinner shown, retry hidden', async () => {
    const s = await open({ pageApi: false, javaScript: false });
    const { page } = s;
    assert.equal(await page.title(), 'PΞLRØ');
    assert.equal(await page.locator('html').getAttribute('lang'), 'vi');
    assert.equal(await page.locator('h1').textContent(), 'PΞLRØ');
    assert.equal(await text(s, 'msg'), TEXT.loading);
    assert.equal(await text(s, 'ver'), '');
    assert.equal(await visible(s, 'spin'), true);
    assert.equal(await visible(s, 'retry'), false);
    const logo = page.locator('img');
    assert.equal(await logo.getAttribute('alt'), '');
    await until('logo to load', () => logo.evaluate((img) => img.complete && img.naturalWidth > 0));
    assert.deepEqual(await logo.evaluate((img) => [img.naturalWidth, img.width, img.height]),
                     [512, 96, 96]);
    await finish(s);
  });
});

describe('start page style', () => {
  test('hidden elements vanish, the spinner turns, the font stack and colours hold', async () => {
    const s = await open();
    const style = (id, ...props) =>
      s.page.locator(`#${id}`).evaluate((el, props) => {
        const cs = getComputedStyle(el);
        return props.map((p) => cs.getPropertyValue(p));
      }, props);
    // The retry button is hidden at first, though the sheet gives buttons a display of their own.
    assert.deepEqual(await style('retry', 'display'), ['none']);
    assert.deepEqual(await style('spin', 'animation-duration', 'animation-iteration-count', 'animation-timing-function'),
                     ['0.9s', 'infinite', 'linear']);
    assert.notEqual((await style('spin', 'animation-name'))[0], 'none');
    const body = await s.page.evaluate(() => {
      const cs = getComputedStyle(document.body);
      return [cs.fontFamily, cs.fontSize, cs.color, cs.backgroundColor, cs.userSelect];
    });
    assert.match(body[0], /^"Segoe UI",/);
    assert.deepEqual(body.slice(1), ['15px', 'rgb(232, 232, 238)', 'rgb(11, 11, 13)', 'none']);

    // After a failed probe the spinner is hidden the same way, and the button shows.
    await answer(s, 1, 'khong');
    await waitProbes(s, 1);
    await s.probes[0].abort();
    await expectUnreachable(s);
    assert.deepEqual(await style('spin', 'display'), ['none']);
    assert.notEqual((await style('retry', 'display'))[0], 'none');
    assert.deepEqual(await style('retry', 'background-color', 'border-radius', 'font-weight'),
                     ['rgb(63, 191, 152)', '999px', '700']);
    await finish(s);
  });
});

describe('start page run', () => {
  test('asks for the version, then the update; neither waits for the other', async () => {
    const s = await open();
    assert.equal(await text(s, 'msg'), TEXT.checking);
    assert.deepEqual(await calls(s), ['phien_ban', 'cap_nhat']);
    assert.deepEqual(await s.page.evaluate(() => window.__fake.calls.map((c) => c.argc)), [1, 1]);

    // The update answer comes first: the probe starts with the version unanswered.
    await answer(s, 1, 'khong');
    await waitProbes(s, 1);
    assert.equal(await text(s, 'msg'), TEXT.connecting);
    assert.equal(await text(s, 'ver'), '');
    const probe = await s.page.evaluate(() => window.__fake.fetches);
    assert.deepEqual(probe, [{ url: PROBE, mode: 'no-cors', cache: 'no-store' }]);

    await answer(s, 0, '0.1.2');
    await waitText(s, 'ver', 'Phiên bản 0.1.2');
    assert.deepEqual(await warnings(s), [], '"khong" is not logged');
    await finish(s);
  });

  test('a failed version call leaves the version line empty and nothing else changes', async () => {
    const s = await open();
    await reject(s, 0, 'boom');
    await answer(s, 1, 'khong');
    await waitProbes(s, 1);
    assert.equal(await text(s, 'ver'), '');
    assert.equal(await text(s, 'msg'), TEXT.connecting);
    assert.deepEqual(await warnings(s), []);
    await finish(s);
  });

  test('update outcomes other than "khong" are logged, then the probe goes on', async (t) => {
    const failure = 'loi: Could not fetch a valid release JSON from the remote';
    const cases = [
      { name: 'failure reply', settle: (s) => answer(s, 1, failure), logged: failure },
      { name: 'rejected call', settle: (s) => reject(s, 1, 'Command cap_nhat not found'), logged: 'loi' },
      { name: 'near miss of "khong"', settle: (s) => answer(s, 1, 'khong '), logged: 'khong ' },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const s = await open();
        await c.settle(s);
        await waitProbes(s, 1);
        assert.equal(await text(s, 'msg'), TEXT.connecting);
        assert.deepEqual(await warnings(s, 1), [['cap nhat:', c.logged]]);
        await finish(s);
      });
    }
  });

  test('an update check slower than 15 s is logged as "cham" and its late answer ignored', async () => {
    const s = await open();
    await s.page.clock.runFor(14999);
    assert.equal(await text(s, 'msg'), TEXT.checking);
    assert.equal(s.probes.length, 0);

    await s.page.clock.runFor(1);
    await waitProbes(s, 1);
    assert.equal(await text(s, 'msg'), TEXT.connecting);
    assert.deepEqual(await warnings(s, 1), [['cap nhat:', 'cham']]);

    await answer(s, 1, 'loi: late');
    assert.equal(await fetches(s), 1);
    assert.equal(await text(s, 'msg'), TEXT.connecting);
    assert.deepEqual(await warnings(s, 1), [['cap nhat:', 'cham']]);
    await finish(s);
  });

  test('outside the launcher: no version, "loi" logged, the probe goes on', async () => {
    const s = await open({ pageApi: false });
    await waitProbes(s, 1);
    assert.equal(await text(s, 'msg'), TEXT.connecting);
    assert.equal(await text(s, 'ver'), '');
    assert.deepEqual(await warnings(s, 1), [['cap nhat:', 'loi']]);
    await s.probes[0].fulfill({ status: 200, body: '{}' });
    await expectPortal(s);
    await finish(s);
  });
});

describe('server probe', () => {
  const reached = [
    { name: 'status 200', status: 200 },
    { name: 'status 500', status: 500 },
  ];
  for (const c of reached) {
    test(`${c.name} within 10 s hands over to the portal`, async () => {
      const s = await open();
      await answer(s, 1, 'khong');
      await waitProbes(s, 1);
      await s.page.clock.runFor(9999);
      await s.probes[0].fulfill({ status: c.status, body: 'x' });
      await expectPortal(s);
      await finish(s);
    });
  }

  test('a network failure shows the failure message and the retry button', async () => {
    const s = await open();
    await answer(s, 0, '0.1.2');
    await answer(s, 1, 'khong');
    await waitProbes(s, 1);
    await s.probes[0].abort('internetdisconnected');
    await expectUnreachable(s);
    assert.equal(await text(s, 'ver'), 'Phiên bản 0.1.2');
    await s.page.screenshot({ path: join(OUT, 'start-page-unreachable.png') });
    await finish(s);
  });

  test('10 s of silence shows the failure message', async () => {
    const s = await open();
    await answer(s, 1, 'khong');
    await waitProbes(s, 1);
    await s.page.clock.runFor(9999);
    assert.equal(await text(s, 'msg'), TEXT.connecting);
    assert.equal(await visible(s, 'retry'), false);
    await s.page.clock.runFor(1);
    await expectUnreachable(s);
    await finish(s);
  });
});

describe('retry', () => {
  test('runs the whole sequence again with a new update call of its own', async () => {
    const s = await open();
    // First run: the update check hangs past 15 s, then the server is silent.
    await s.page.clock.runFor(15000);
    await waitProbes(s, 1);
    await s.page.clock.runFor(10000);
    await expectUnreachable(s);

    await s.page.locator('#retry').click();
    assert.equal(await text(s, 'msg'), TEXT.checking);
    assert.equal(await visible(s, 'retry'), false);
    assert.equal(await visible(s, 'spin'), true);
    assert.deepEqual(await calls(s), ['phien_ban', 'cap_nhat', 'cap_nhat']);

    // The first run's call answering now does not move the second run on.
    await answer(s, 1, 'khong');
    assert.equal(await fetches(s), 1);
    assert.equal(await text(s, 'msg'), TEXT.checking);

    await answer(s, 2, 'khong');
    await waitProbes(s, 2);
    assert.deepEqual(await warnings(s, 1), [['cap nhat:', 'cham']]);
    await s.probes[1].fulfill({ status: 204 });
    await expectPortal(s);
    await finish(s);
  });
});
