// Stands in for the release's installer in the update benchmark: writes the
// wall-clock time of its start, in nanoseconds, to the file named by
// PELRO_BENCH_MARK, and ignores its arguments.
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const char* path = std::getenv("PELRO_BENCH_MARK");
  if (!path) return 2;
  std::FILE* f = std::fopen(path, "w");
  if (!f) return 1;
  std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  return std::fclose(f) == 0 ? 0 : 1;
}
