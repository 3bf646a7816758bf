#include "platform/command_line.h"

namespace pelro::platform {

std::vector<std::string> split_windows_command_line(std::string_view parameters) {
  std::vector<std::string> args;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  while (i < parameters.size() && blank(parameters[i])) ++i;
  if (i == parameters.size()) return args;

  std::string current;
  std::size_t backslashes = 0;  // backslashes just copied into `current`
  int quotes = 0;               // state of the quote run; 0 means outside quotes
  while (i < parameters.size()) {
    const char c = parameters[i];
    if (blank(c) && quotes == 0) {
      args.push_back(std::move(current));
      current.clear();
      backslashes = 0;
      while (i < parameters.size() && blank(parameters[i])) ++i;
      if (i == parameters.size()) return args;
    } else if (c == '\\') {
      current += c;
      ++backslashes;
      ++i;
    } else if (c == '"') {
      if (backslashes % 2 == 0) {
        // Half the backslashes stay; the quote opens or closes a quoted part.
        current.resize(current.size() - backslashes / 2);
        ++quotes;
      } else {
        // Half the backslashes stay, and the last one escapes the quote.
        current.resize(current.size() - backslashes / 2 - 1);
        current += '"';
      }
      backslashes = 0;
      ++i;
      // A run of further quotes: every third quote of the run is a literal one.
      while (i < parameters.size() && parameters[i] == '"') {
        if (++quotes == 3) {
          current += '"';
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    } else {
      current += c;
      backslashes = 0;
      ++i;
    }
  }
  args.push_back(std::move(current));
  return args;
}

}  // namespace pelro::platform
