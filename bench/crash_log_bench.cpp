// One error record (open, line, close) appended to an empty log and to a sparse 5 GiB one. Appending must
// not depend on the size of the log: O_APPEND goes to the end without reading anything, so the two figures
// should be the same within noise; the ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "host/platform/clock.h"
#include "host/platform/linux/files.h"
#include "reporter/crash_log.h"

namespace zok {
namespace {

constexpr off_t kFiveGiB = off_t{5} << 30;

void BM_AppendErrorRecord(benchmark::State& state, off_t initial_size) {
  char path[] = "/tmp/zok_bench_log_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || ftruncate(fd, initial_size) != 0) {
    state.SkipWithError("cannot make the log file");
    return;
  }
  platform::LinuxFileSystem files;
  platform::SystemClock clock;
  CrashLog log(files, clock);
  std::int64_t since_trim = 0;
  for (auto _ : state) {
    if (log.open_slot(path) != 0 || log.write_error_line(53, 106, 1.0f, "File not found") != 0) {
      state.SkipWithError("append failed");
      break;
    }
    log.close_slot();
    // Keep the log at its starting size; rare enough to cost both cases the same little.
    if (++since_trim == 4096) {
      since_trim = 0;
      if (ftruncate(fd, initial_size) != 0) state.SkipWithError("trim failed");
    }
  }
  close(fd);
  unlink(path);
}

BENCHMARK_CAPTURE(BM_AppendErrorRecord, empty_log, off_t{0})->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_AppendErrorRecord, sparse_5GiB_log, kFiveGiB)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);

// Prints as usual and keeps the medians for the ratio.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace
}  // namespace zok

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zok::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto empty = reporter.medians.find("BM_AppendErrorRecord/empty_log");
  const auto big = reporter.medians.find("BM_AppendErrorRecord/sparse_5GiB_log");
  if (empty != reporter.medians.end() && big != reporter.medians.end() && empty->second > 0) {
    std::printf("median: empty log %.3f us, 5 GiB log %.3f us, ratio %.3f\n", empty->second, big->second,
                big->second / empty->second);
  }
  return 0;
}
