// The check point that ends every step, with nothing pending: two flag loads and a compare.
#include <benchmark/benchmark.h>

#include "reporter/step_runner.h"

namespace {

class NoDialogs : public zok::platform::Dialogs {
 public:
  bool ask_yes_no(const std::string&, const std::string&) override { return true; }
  void tell(const std::string&, const std::string&) override {}
};

void BM_FinishStepNothingPending(benchmark::State& state) {
  zok::RequestFlags flags;
  NoDialogs dialogs;
  zok::StepRunner runner(flags, dialogs, [](const std::string&, const std::string&) {});
  std::int32_t n = 0;
  for (auto _ : state) {
    runner.finish_step(n++);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FinishStepNothingPending);

}  // namespace

BENCHMARK_MAIN();
