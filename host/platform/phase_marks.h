// Where a start's time goes, for the benchmarks (bench/run -p, bench/wine -p). When the environment names a
// file in ZOK_PHASE_LOG at the first mark, each mark appends "NAME NANOSECONDS" to it, on the clock that
// bench/first_frame stamps the exec with (CLOCK_MONOTONIC_RAW; under Wine the performance counter, which
// Wine takes from that clock). Otherwise a mark costs one test of a flag read once.
#pragma once

namespace zok::platform {

// Any thread. `name` is a short word without spaces; the benchmark takes the first mark of each name.
void mark_phase(const char* name);

}  // namespace zok::platform
