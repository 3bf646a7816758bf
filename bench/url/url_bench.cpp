// Parse throughput of the URL parser over a file of JSON lines
// {"input": …, "base": …}, the same inputs bench.mjs times with Node's URL.
// Each item is what `new URL(input, base).href` does: parse the base, parse
// the input against it, serialise.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}

void BM_ParseCorpus(benchmark::State& state) {
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const Case& c : cases()) {
      std::optional<pelro::Url> base;
      if (c.base) base = pelro::parse_url(*c.base);
      const auto url = pelro::parse_url(c.input, base ? &*base : nullptr);
      if (url) {
        std::string href = url->href();
        benchmark::DoNotOptimize(href);
        ++parsed;
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases().size()));
  state.counters["parsed_share"] =
      static_cast<double>(parsed) / static_cast<double>(state.iterations() * cases().size());
}
BENCHMARK(BM_ParseCorpus);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: url_bench <inputs.jsonl> [--benchmark_* flags]\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto entry = nlohmann::json::parse(line);
    Case c{entry.at("input").get<std::string>(), std::nullopt};
    if (entry.contains("base") && entry["base"].is_string()) c.base = entry["base"].get<std::string>();
    cases().push_back(std::move(c));
  }
  if (cases().empty()) {
    std::cerr << "url_bench: no inputs in " << argv[1] << "\n";
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
