// Pattern matching of header values: time against the value length for
// patterns that would need a search of every split without backtracking limits.
#include <benchmark/benchmark.h>

#include <string>

#include "harlune/Core/HarluneCore/String.h"

namespace {

void ManyStarsNoMatch(benchmark::State& a_state)
{
    const size_t length = static_cast<size_t>(a_state.range(0));
    const std::string value(length, 'a');
    std::string pattern;
    for (size_t i = 0; i < length / 2; ++i) {
        pattern += "*a";
    }
    pattern += "b";
    for (auto _ : a_state) {
        benchmark::DoNotOptimize(HRLN_MSTR_Glob(value.c_str(), pattern.c_str()));
    }
    a_state.SetComplexityN(a_state.range(0));
}
BENCHMARK(ManyStarsNoMatch)->RangeMultiplier(4)->Range(64, 8192)->Complexity();

void LongLiteralAfterStar(benchmark::State& a_state)
{
    const size_t length = static_cast<size_t>(a_state.range(0));
    const std::string value(length, 'a');
    std::string pattern(length / 2 + 2, 'a');  // "*aaa...ab"
    pattern.front() = '*';
    pattern.back() = 'b';
    for (auto _ : a_state) {
        benchmark::DoNotOptimize(HRLN_MSTR_Glob(value.c_str(), pattern.c_str()));
    }
    a_state.SetComplexityN(a_state.range(0));
}
BENCHMARK(LongLiteralAfterStar)->RangeMultiplier(4)->Range(64, 8192)->Complexity();

}  // namespace
