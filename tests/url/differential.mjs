// Differential test: our URL parser (through url_probe) against Node.js's
// built-in URL, field by field, over the committed corpus and a seeded random
// mutation corpus. Also checks that re-parsing every href we produce gives the
// same href back.
//
//   node differential.mjs <url_probe> [--seed N] [--count N]
//
// Where Node 20 and the current URL Standard differ (changes to the standard
// since, IDNA checks Node skips, a few bugs of Node's parser), we follow the
// standard: KNOWN_DIFFERENCES holds such inputs with the standard's answer, and
// a random input that differs from Node only through one of those rules is
// counted under that rule by `explainedBy` instead of failing the test.
import { spawnSync } from 'node:child_process';
import { domainToUnicode } from 'node:url';

import { randomCorpus, readCorpus } from './corpus.mjs';

const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];

const args = process.argv.slice(2);
const probe = args[0];
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i > 0 ? Number(args[i + 1]) : fallback;
};
const SEED = option('--seed', 20240613);
const COUNT = option('--count', 6000);
if (!probe) {
  console.error('usage: node differential.mjs <url_probe> [--seed N] [--count N]');
  process.exit(2);
}

// ---- Known differences: the current standard's answer, where Node 20 differs.
// Each group is one rule; RULES below recognises the same rules on random inputs.
const KNOWN_DIFFERENCES = [
  // "^" is in the path percent-encode set.
  { input: 'http://h/a^b', expect: { href: 'http://h/a%5Eb', pathname: '/a%5Eb' } },
  { input: 'https://pelro.vn/^/x?^#^', expect: { href: 'https://pelro.vn/%5E/x?^#^', pathname: '/%5E/x' } },
  { input: 'sc:/a^b', expect: { href: 'sc:/a%5Eb', pathname: '/a%5Eb' } },
  // A space right before "?" or "#" in an opaque path is encoded.
  { input: 'data:,a b ?c', expect: { href: 'data:,a b%20?c', pathname: ',a b%20', search: '?c' } },
  { input: 'sc:a  #f', expect: { href: 'sc:a %20#f', pathname: 'a %20', hash: '#f' } },
  { input: 'mailto:x ?subject=hi', expect: { href: 'mailto:x%20?subject=hi', pathname: 'x%20' } },
  // IDNA: the Bidi rule (CheckBidi, also inside Punycode labels) and no label
  // that still starts with "xn--" once decoded. Node 20 accepts all of these.
  { input: 'https://\u0661\u0662\u0663.com/', expect: { failure: true } },
  { input: 'https://a\u0627.com/', expect: { failure: true } },
  { input: 'https://1\u0628/', expect: { failure: true } },
  { input: 'https://xn--xn---yna/', expect: { failure: true } },
  { input: 'http://xn--1-1mc.com/', expect: { failure: true } },
  // IDNA: an ASCII label that is not a valid ACE label is kept as written
  // (UTS #46 IgnoreInvalidPunycode). Node 20 refuses these.
  { input: 'http://a.b.c.xn--pokxncvks', expect: { href: 'http://a.b.c.xn--pokxncvks/', hostname: 'a.b.c.xn--pokxncvks' } },
  { input: 'http://10.0.0.xn--pokxncvks', expect: { href: 'http://10.0.0.xn--pokxncvks/', hostname: '10.0.0.xn--pokxncvks' } },
  { input: 'http://a.b.c.XN--pokxncvks', expect: { href: 'http://a.b.c.xn--pokxncvks/', hostname: 'a.b.c.xn--pokxncvks' } },
  { input: 'http://10.0.0.Xn--pokxncvks', expect: { href: 'http://10.0.0.xn--pokxncvks/', hostname: '10.0.0.xn--pokxncvks' } },
  { input: 'https://xn--/', expect: { href: 'https://xn--/', hostname: 'xn--' } },
  { input: 'file://xn--/p', expect: { href: 'file://xn--/p', hostname: 'xn--' } },
  { input: 'https://xn--/', expect: { href: 'https://xn--/', hostname: 'xn--' } },
  { input: 'https://xn--a/', expect: { href: 'https://xn--a/', hostname: 'xn--a' } },
  { input: 'https://xn--a.com/', expect: { href: 'https://xn--a.com/', hostname: 'xn--a.com' } },
  { input: 'https://a.xn--.b/', expect: { href: 'https://a.xn--.b/', hostname: 'a.xn--.b' } },
  { input: 'https://xn--abc/', expect: { href: 'https://xn--abc/', hostname: 'xn--abc' } },
  { input: 'https://xn---/', expect: { href: 'https://xn---/', hostname: 'xn---' } },
  { input: 'http://XN--A-XBB/', expect: { href: 'http://xn--a-xbb/', hostname: 'xn--a-xbb' } },
  { input: 'file://xn--/x', expect: { href: 'file://xn--/x', hostname: 'xn--' } },
  // Current IDNA tables map U+1E9E (capital sharp s) to U+00DF, not to "ss".
  { input: 'https://\u1e9e/', expect: { href: 'https://xn--zca/', hostname: 'xn--zca' } },
  { input: 'https://fa\u1e9e.de/', expect: { href: 'https://xn--fa-hia.de/', hostname: 'xn--fa-hia.de' } },
  // Against a base with an opaque path only a fragment can be resolved.
  { input: 'x?#', base: 'sc:opaque', expect: { failure: true } },
  { input: 'x#y', base: 'about:blank', expect: { failure: true } },
  // ".." that empties the path of a non-special URL leaves it "/".
  { input: 'foo://h/..', expect: { href: 'foo://h/', pathname: '/' } },
  { input: 'foo:/a/../..', expect: { href: 'foo:/', pathname: '/' } },
  // "." and ".." are resolved after a segment that starts with a dot, too.
  { input: 'http://h/a/.a/.', expect: { href: 'http://h/a/.a/', pathname: '/a/.a/' } },
  { input: 'http://h/a/.a/..', expect: { href: 'http://h/a/', pathname: '/a/' } },
  // Only a letter and ":" is a drive letter that ".." cannot remove.
  { input: 'file:///C:x/..', expect: { href: 'file:///', pathname: '/' } },
  { input: 'file:c:x\\..\\.', expect: { href: 'file:///', pathname: '/' } },
];

// ---- The two parsers -------------------------------------------------------
function nodeParse({ input, base }) {
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    return Object.fromEntries(FIELDS.map((f) => [f, url[f]]));
  } catch {
    return { failure: true };
  }
}

function probeParse(cases) {
  const stdin = cases.map((c) => JSON.stringify({ input: c.input, base: c.base ?? null })).join('\n') + '\n';
  const run = spawnSync(probe, [], { input: stdin, maxBuffer: 1 << 30, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`url_probe failed (${run.status}): ${run.stderr}`);
  const lines = run.stdout.split('\n').filter((l) => l !== '');
  if (lines.length !== cases.length) throw new Error(`url_probe answered ${lines.length} of ${cases.length} lines`);
  return lines.map((l) => JSON.parse(l));
}

const same = (a, b) =>
  a.failure || b.failure ? a.failure === b.failure : FIELDS.every((f) => a[f] === b[f]);

// ---- Rules that explain a difference on a random input -------------------
// Each rule recognises one of the known differences above; a random input that
// differs from Node only through such a rule is counted, not failed.
const isFailure = (r) => r.failure === true;
const others = (a, b, skip) => FIELDS.filter((f) => !skip.includes(f)).every((f) => a[f] === b[f]);
const replaceIn = (result, from, to) =>
  isFailure(result) ? result : Object.fromEntries(FIELDS.map((f) => [f, result[f].replaceAll(from, to)]));
const parses = (input) => URL.canParse(input);
const isSpecial = (protocol) => ['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'].includes(protocol);
const hasOpaquePath = (href) => {
  const url = new URL(href);
  return !isSpecial(url.protocol) && !url.pathname.startsWith('/') && !href.startsWith(url.protocol + '//');
};
const RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

const RULES = [
  ['"^" encoded in paths', (c, ours, theirs) => c.input.includes('^') && same(replaceIn(ours, '%5E', '^'), replaceIn(theirs, '%5E', '^'))],
  ['space before ?/# in an opaque path', (c, ours, theirs) =>
    !isFailure(ours) && !isSpecial(ours.protocol) && !ours.pathname.startsWith('/') &&
    same(replaceIn(ours, '%20', ' '), replaceIn(theirs, '%20', ' '))],
  ['IDNA rules Node 20 skips', (c, ours, theirs) =>
    isFailure(ours) && !isFailure(theirs) && theirs.hostname.split('.').some((label) => {
      if (!label.startsWith('xn--')) return false;
      const decoded = domainToUnicode(label);
      return RTL.test(decoded) || decoded.startsWith('xn--');
    })],
  ['ASCII labels that are not valid ACE labels kept', (c, ours, theirs) =>
    !isFailure(ours) && isFailure(theirs) &&
    ours.hostname.split('.').some((label) => label.startsWith('xn--') && !parses('http://' + label + '/'))],
  ['relative reference against an opaque path', (c, ours, theirs) =>
    isFailure(ours) && !isFailure(theirs) && c.base !== undefined && parses(c.base) && hasOpaquePath(c.base) &&
    !parses(c.input) && !c.input.replace(/^[\x00-\x20]+/, '').replace(/[\t\n\r]/g, '').startsWith('#')],
  ['".." emptying the path of a non-special URL', (c, ours, theirs) => {
    if (isFailure(ours) || isFailure(theirs) || isSpecial(ours.protocol) || ours.pathname !== '/' || theirs.pathname !== '') return false;
    const withHost = ours.href.startsWith(ours.protocol + '//');
    const at = withHost ? ours.href.indexOf('/', ours.protocol.length + 2) : ours.protocol.length;
    return ours.href.slice(0, at) + ours.href.slice(at + 1) === theirs.href && others(ours, theirs, ['href', 'pathname']);
  }],
  ['dot segments left in the path', (c, ours, theirs) =>
    !isFailure(ours) && !isFailure(theirs) && theirs.pathname.startsWith('/') &&
    theirs.pathname.split('/').some((s) => /^(\.|%2e){1,2}$/i.test(s)) && others(ours, theirs, ['href', 'pathname'])],
  ['drive-letter look-alikes in file paths', (c, ours, theirs) =>
    !isFailure(ours) && !isFailure(theirs) && ours.protocol === 'file:' && /^\/[A-Za-z][:|][^/]/.test(theirs.pathname) &&
    others(ours, theirs, ['href', 'pathname'])],
];
function explainedBy(c, ours, theirs) {
  return RULES.find(([, explains]) => explains(c, ours, theirs))?.[0];
}

// ---- Run -------------------------------------------------------------------
const corpus = readCorpus();
const random = randomCorpus(corpus, SEED, COUNT);
const known = KNOWN_DIFFERENCES.map((k) => ({ input: k.input, base: k.base }));
const all = [...corpus, ...random, ...known];
const ours = probeParse(all);

const failures = [];
const explained = new Map();
const nodeAgrees = [];  // known differences this Node no longer has
all.forEach((c, i) => {
  const where = i < corpus.length ? 'corpus' : i < corpus.length + random.length ? 'random' : 'known';
  if (where === 'known') {
    const k = KNOWN_DIFFERENCES[i - corpus.length - random.length];
    const wrong = Object.entries(k.expect).filter(([f, v]) => ours[i][f] !== v);
    if (wrong.length > 0) failures.push({ where, case: c, ours: ours[i], expected: k.expect });
    const theirs = nodeParse(c);
    if (Object.entries(k.expect).every(([f, v]) => theirs[f] === v)) nodeAgrees.push(c);
    return;
  }
  const theirs = nodeParse(c);
  if (same(ours[i], theirs)) return;
  const rule = where === 'random' ? explainedBy(c, ours[i], theirs) : undefined;
  if (rule) {
    explained.set(rule, (explained.get(rule) ?? 0) + 1);
    if (process.env.URL_DIFF_VERBOSE) console.log('explained', rule, JSON.stringify({ case: c, ours: ours[i], node: theirs }));
  }
  else failures.push({ where, case: c, ours: ours[i], node: theirs });
});

// Serialising and parsing again must be a fixed point.
const parsed = ours.filter((r) => !r.failure);
const again = probeParse(parsed.map((r) => ({ input: r.href })));
parsed.forEach((r, i) => {
  if (again[i].failure || again[i].href !== r.href) failures.push({ where: 'reparse', case: { input: r.href }, ours: again[i] });
});

console.log(`url differential: ${corpus.length} corpus + ${random.length} random (seed ${SEED}) + ${known.length} known inputs, ` +
  `${parsed.length} re-parsed`);
for (const [rule, n] of explained) console.log(`  random inputs differing from Node only by "${rule}": ${n}`);
for (const c of nodeAgrees) console.log(`  note: this Node agrees with the standard on ${JSON.stringify(c)}; the entry can go`);
for (const f of failures.slice(0, 30)) console.log('MISMATCH', JSON.stringify(f));
if (failures.length > 0) {
  console.log(`${failures.length} mismatches`);
  process.exit(1);
}
console.log('all equal');
