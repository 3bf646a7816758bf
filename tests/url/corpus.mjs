// The inputs shared by the differential test and the benchmark: the committed
// corpus (corpus.jsonl) and a seeded random mutation corpus built from it.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// corpus.jsonl: one {"input": …, "base": …} per line; "#" lines name the groups.
export function readCorpus() {
  const lines = readFileSync(join(here, 'corpus.jsonl'), 'utf8').split('\n');
  return lines.filter((l) => l.trim() !== '' && !l.startsWith('#')).map((l) => JSON.parse(l));
}

// Small deterministic PRNG (mulberry32), so a failure can be replayed by seed.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Pieces that steer inputs towards the parser's branches.
const PIECES = [
  '/', '\\', ':', '@', '?', '#', '[', ']', '%', '.', '..', '%2e', '%2E', '%41', '%00', '%zz', '0x', '0', '1', '9', '255',
  '256', ' ', '\t', '\n', '\u0000', '\u001f', '\u007f', '|', '^', '<', '`', '{', '"', "'", '-', '_', '+', 'a', 'Z', 'xn--',
  'xn--zca', '://', '//', 'C:', 'c|', 'localhost', 'file:', 'http:', 'https:', 'sc:', 'data:', 'ß', 'é', 'Ａ', '１', '。',
  '．', '\u200d', '\u00ad', '\ufeff', '\u0661', '\u05d0', '💩', '%C3%9F', '%EF%BC%8E', '::', '::1', '1.2.3.4', '[::]',
];
const BASES = [undefined, 'https://pelro.vn/a/b?q#f', 'file:///C:/x/y', 'sc://h/p/q', 'sc:opaque', 'about:blank', 'http://[::1]:8/a'];

function mutate(random, input, corpus) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const pos = () => Math.floor(random() * (input.length + 1));
  let s = input;
  const rounds = 1 + Math.floor(random() * 4);
  for (let r = 0; r < rounds; r++) {
    const at = Math.min(pos(), s.length);
    switch (Math.floor(random() * 6)) {
      case 0: s = s.slice(0, at) + pick(PIECES) + s.slice(at); break;  // insert a piece
      case 1: s = s.slice(0, at) + s.slice(at + 1 + Math.floor(random() * 3)); break;  // delete
      case 2: s = s.slice(0, at) + pick(PIECES) + s.slice(at + 1); break;  // replace one
      case 3: {  // duplicate a stretch
        const j = Math.min(pos(), s.length);
        s = s.slice(0, at) + s.slice(Math.min(at, j), Math.max(at, j)) + s.slice(at);
        break;
      }
      case 4: { const other = pick(corpus).input; s = s.slice(0, at) + other.slice(Math.floor(random() * other.length)); break; }
      default: s = [...s].map((ch) => (random() < 0.3 ? (random() < 0.5 ? ch.toUpperCase() : ch.toLowerCase()) : ch)).join('');
    }
  }
  // Slicing can split a surrogate pair; JSON readers refuse lone surrogates.
  return wellFormed(s);
}

// Every lone surrogate replaced by U+FFFD, as String.prototype.toWellFormed
// does (Node 20); Debian 12's Node 18 lacks it.
function wellFormed(s) {
  return s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

export function randomCorpus(corpus, seed, count) {
  const random = rng(seed);
  const out = [];
  for (let i = 0; i < count; i++) {
    const from = corpus[Math.floor(random() * corpus.length)];
    const base = random() < 0.6 ? from.base : BASES[Math.floor(random() * BASES.length)];
    const input = mutate(random, from.input, corpus);
    out.push(base === undefined ? { input } : { input, base });
  }
  return out;
}
