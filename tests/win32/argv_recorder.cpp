// A stand-in installer for the Windows tests: writes the arguments it was
// started with, as the system's parser (CommandLineToArgvW) and as the C
// run-time's (wmain) make them, to the files named by PELRO_ARGV_OUT (+ ".crt").
// Each argument is UTF-8 followed by a NUL byte.
#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}

void write_atomically(const std::wstring& path, const std::string& data) {
  const std::wstring tmp = path + L".tmp";
  {
    std::ofstream out(tmp.c_str(), std::ios::binary);
    out << data;
  }
  MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t out[4096];
  const DWORD n = GetEnvironmentVariableW(L"PELRO_ARGV_OUT", out, 4096);
  if (n == 0 || n >= 4096) return 2;
  std::string crt;
  for (int i = 1; i < argc; ++i) crt += utf8(argv[i]) + '\0';
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string system;
  for (int i = 1; parsed && i < count; ++i) system += utf8(parsed[i]) + '\0';
  LocalFree(parsed);
  write_atomically(std::wstring(out) + L".crt", crt);
  write_atomically(out, system);
  return 0;
}
