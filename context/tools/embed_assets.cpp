// Build-time generator of the embedded asset table.
//
//   pelro_embed_assets --out FILE.cpp --namespace NS --function NAME
//                      REQUEST_PATH=FILE ...
//
// Compresses every FILE with brotli (quality 11, default window: the encoder
// is deterministic, so the same inputs always give the same bytes), finds a
// seed under which asset_path_hash puts every request path in a slot of its
// own, and writes a C++ source defining `pelro::AssetTable NS::NAME()` over
// constant data. Entries are laid out in slot order.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_table.h"

namespace {

struct Input {
  std::string path;  // request path, e.g. "/index.html"
  std::string file;
  std::vector<std::uint8_t> stored;
  std::size_t decoded_size = 0;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "pelro_embed_assets: " << message << '\n';
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) die("cannot read " + file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, const std::string& file) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // the bound is undefined for tiny inputs
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), data.data(), &size, out.data())) {
    die("brotli could not compress " + file);
  }
  out.resize(size);
  return out;
}

// Slots for each path under `seed`, or nothing when two paths share a slot.
std::optional<std::vector<std::int16_t>> place(const std::vector<Input>& inputs, std::uint32_t seed,
                                               std::size_t slot_count) {
  std::vector<std::int16_t> slots(slot_count, -1);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto& slot = slots[pelro::asset_path_hash(inputs[i].path, seed) & (slot_count - 1)];
    if (slot >= 0) return std::nullopt;
    slot = static_cast<std::int16_t>(i);
  }
  return slots;
}

// A C++ string literal for any bytes: printable ASCII stays, the rest is
// written as fixed three-digit octal escapes.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_file, ns, function;
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--out") {
      out_file = value();
    } else if (arg == "--namespace") {
      ns = value();
    } else if (arg == "--function") {
      function = value();
    } else {
      const auto eq = arg.find('=');
      if (eq == std::string::npos) die("expected REQUEST_PATH=FILE, got " + arg);
      inputs.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}, 0});
    }
  }
  if (out_file.empty() || ns.empty() || function.empty()) {
    die("usage: --out FILE --namespace NS --function NAME REQUEST_PATH=FILE...");
  }
  if (inputs.empty()) die("no assets given");
  if (inputs.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
    die("too many assets");
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (inputs[i].path == inputs[j].path) die("request path given twice: " + inputs[i].path);
    }
  }

  for (auto& in : inputs) {
    const auto data = read_file(in.file);
    in.decoded_size = data.size();
    in.stored = compress(data, in.file);
  }

  // The smallest power-of-two slot count that holds every path, and the first
  // seed that separates them. A single seed rarely separates many paths in so
  // few slots, so after a bounded search the slot count doubles; once it is
  // near the square of the path count a seed is found within a few tries.
  std::size_t slot_count = 1;
  while (slot_count < inputs.size()) slot_count *= 2;
  std::uint32_t seed = 0;
  std::optional<std::vector<std::int16_t>> slots;
  constexpr std::uint32_t kSeedsPerSize = 1u << 20;
  for (;;) {
    for (seed = 0; seed < kSeedsPerSize && !(slots = place(inputs, seed, slot_count)); ++seed) {
    }
    if (slots) break;
    slot_count *= 2;
    if (slot_count > (1u << 15)) die("no perfect hash found");
  }

  // Lay the entries out in slot order and point the slots at their new index.
  std::vector<Input> ordered;
  for (auto& index : *slots) {
    if (index < 0) continue;
    ordered.push_back(std::move(inputs[static_cast<std::size_t>(index)]));
    index = static_cast<std::int16_t>(ordered.size() - 1);
  }

  std::ostringstream src;
  src << "// Generated by pelro_embed_assets; do not edit.\n"
         "#include <cstdint>\n\n#include \"context/asset_table.h\"\n\n"
      << "namespace " << ns << " {\n\n"
      << "pelro::AssetTable " << function << "();\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const auto& in = ordered[i];
    src << "// " << in.path << ": " << in.decoded_size << " bytes, " << in.stored.size()
        << " stored\n"
        << "constexpr std::uint8_t kStored" << i << "[] = {";
    for (std::size_t k = 0; k < in.stored.size(); ++k) {
      src << (k % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(in.stored[k]) << ',';
    }
    src << "\n};\n\n";
  }
  src << "constexpr pelro::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    src << "    {" << literal(ordered[i].path) << ", {kStored" << i << ", " << ordered[i].stored.size()
        << "}},\n";
  }
  src << "};\n\nconstexpr std::int16_t kSlots[] = {";
  for (std::size_t k = 0; k < slots->size(); ++k) {
    src << (k % 16 == 0 ? "\n    " : " ") << (*slots)[k] << ',';
  }
  src << "\n};\n\n}  // namespace\n\n"
      << "pelro::AssetTable " << function << "() {\n"
      << "  return pelro::AssetTable(pelro::AssetFiles{kEntries, kSlots, " << seed << "u});\n"
      << "}\n\n}  // namespace " << ns << "\n";

  // Replace the output only when it changes, so an unchanged table does not
  // recompile anything.
  const std::string text = src.str();
  {
    std::ifstream old(out_file, std::ios::binary);
    if (old) {
      const std::string previous{std::istreambuf_iterator<char>(old),
                                 std::istreambuf_iterator<char>()};
      if (previous == text) return 0;
    }
  }
  std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) die("cannot write " + out_file);
  return 0;
}
