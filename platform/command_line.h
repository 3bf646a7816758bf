// The Windows rules for splitting a parameter text into arguments. The posix
// launch splits by them so that an installer started on either system sees the
// same argument list; the Windows build is tested against the system's parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelro::platform {

// Splits `parameters` (the part of a command line after the program) as the
// system's CommandLineToArgvW splits the arguments after the first: blanks and
// TABs outside quotes separate arguments; 2n backslashes before a double quote
// give n backslashes and the quote opens or closes a quoted part, 2n+1 give n
// backslashes and a literal quote; other backslashes are literal; within a run
// of quotes, every third one is a literal quote. Works on UTF-8 bytes: every
// character the rules look at is ASCII.
std::vector<std::string> split_windows_command_line(std::string_view parameters);

}  // namespace pelro::platform
