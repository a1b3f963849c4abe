#pragma once

#include <benchmark/benchmark.h>

namespace qorm::bench
{
// "budget_pct": the share of one block's real-time budget (block / rate seconds)
// that processing it takes, in percent.
inline void setBudgetCounter (benchmark::State& state, int block, double rate)
{
    state.counters["budget_pct"] = benchmark::Counter ((double) state.iterations() * block / rate / 100.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace qorm::bench
