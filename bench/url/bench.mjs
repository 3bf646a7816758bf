// Parse throughput of our URL parser versus Node's URL on the same inputs:
// the committed corpus plus the seeded random mutation corpus, keeping the
// inputs Node accepts (a thrown exception would make Node look slow).
//
//   node bench.mjs <url_bench> [--count N] [--rounds N]
//
// Prints ns per URL for both and the ratio; above 1 means we are faster.
// The two sides are timed in alternating rounds and each keeps its best time,
// so a burst of load on the machine does not land on one side only.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { randomCorpus, readCorpus } from '../../tests/url/corpus.mjs';

const args = process.argv.slice(2);
const bench = args[0];
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i > 0 ? Number(args[i + 1]) : fallback;
};
const COUNT = option('--count', 5000);
const ROUNDS = option('--rounds', 6);
if (!bench) {
  console.error('usage: node bench.mjs <url_bench> [--count N] [--rounds N]');
  process.exit(2);
}

const corpus = readCorpus();
const inputs = [...corpus, ...randomCorpus(corpus, 20240613, COUNT)].filter((c) =>
  c.base === undefined ? URL.canParse(c.input) : URL.canParse(c.input, c.base));

// Node: what `new URL(input, base).href` costs, per input.
function nodeRound() {
  let sink = 0;
  const start = process.hrtime.bigint();
  for (const c of inputs) {
    const url = c.base === undefined ? new URL(c.input) : new URL(c.input, c.base);
    sink += url.href.length;
  }
  const ns = Number(process.hrtime.bigint() - start);
  if (sink === 0) throw new Error('unreachable');
  return ns / inputs.length;
}

// Ours: Google Benchmark over the same inputs, read back as JSON.
function oursRound(file) {
  const report = JSON.parse(execFileSync(bench, [file, '--benchmark_format=json', '--benchmark_repetitions=3',
    '--benchmark_min_time=0.1'], { encoding: 'utf8' }));
  const runs = report.benchmarks.filter((b) => b.run_type === 'iteration');
  const toNs = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[runs[0].time_unit];
  return (Math.min(...runs.map((b) => b.real_time)) * toNs) / inputs.length;
}

const dir = mkdtempSync(join(tmpdir(), 'url-bench-'));
let nodeNs = Infinity;
let oursNs = Infinity;
try {
  const file = join(dir, 'inputs.jsonl');
  writeFileSync(file, inputs.map((c) => JSON.stringify(c)).join('\n') + '\n');
  for (let i = 0; i < 20; i++) nodeRound();  // let the JIT settle
  for (let r = 0; r < ROUNDS; r++) {
    for (let i = 0; i < 5; i++) nodeNs = Math.min(nodeNs, nodeRound());
    oursNs = Math.min(oursNs, oursRound(file));
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

console.log(`URL parse + href over ${inputs.length} inputs (corpus + random, Node-accepted), best of ${ROUNDS} rounds:`);
console.log(`  ours: ${oursNs.toFixed(1)} ns/URL`);
console.log(`  node: ${nodeNs.toFixed(1)} ns/URL (Node ${process.version})`);
console.log(`  ratio node/ours: ${(nodeNs / oursNs).toFixed(2)} (target: >= 1)`);
