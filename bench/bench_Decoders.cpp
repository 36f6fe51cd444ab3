// Decoders that see request bytes, on inputs built to cost the most: time
// against the input length must grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "harlune/Core/Services/XML/tool/XmlToolCore.h"
#include "harlune/Packages/Escaper/Escaper.h"

namespace {

XmlToolCore& Core()
{
    static XmlToolCore s_core(HRLN_LVL_FATAL);
    return s_core;
}

void Decode(benchmark::State& a_state, const std::string& a_strUnit, const char* a_strTable, const char* a_strContext)
{
    if (!Core().Up()) {
        a_state.SkipWithError("core did not start");
        return;
    }
    std::string strText;
    while (strText.size() < static_cast<size_t>(a_state.range(0))) {
        strText += a_strUnit;
    }
    const MSTR mstrText = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
    for (auto _ : a_state) {
        MSTR mstrResult = MSTR_EMPTY_VIEW();
        uint32_t bChanged = 0;
        benchmark::DoNotOptimize(HRLN_ESC_Decode(&mstrText, a_strTable, a_strContext, 0, &mstrResult, &bChanged));
        if (bChanged) {
            HRLN_ESC_FreeBuffer(&mstrResult.strContent);
        }
    }
    a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(strText.size()));
    a_state.SetComplexityN(a_state.range(0));
}

// Every '&' starts an escape that never ends.
void XmlUnterminatedReferences(benchmark::State& a_state)
{
    Decode(a_state, "&#x1", "XML", "Text");
}
BENCHMARK(XmlUnterminatedReferences)->RangeMultiplier(4)->Range(3200, 204800)->Complexity();

void UrlPercentEscapes(benchmark::State& a_state)
{
    Decode(a_state, "%4", "WWW-URLENCODED", nullptr);
}
BENCHMARK(UrlPercentEscapes)->RangeMultiplier(4)->Range(3200, 204800)->Complexity();

}  // namespace
