// JSON texts whose arrays are long: parsing and the uniqueItems check should
// grow linearly (n log n for uniqueItems, which sorts), so that the time per
// element (s/element) stays flat from a few kilobytes to a megabyte.
//
// The controller's pools hold some 16,000 nodes and no block over 512 KB, so
// here the JSON packages allocate from the C heap and the text is parsed where
// it lies (the service would copy it into one block first): what is measured
// is the parser and the tree it builds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "harlune/Packages/JSON/Schema/JsonSchemaInternal.h"
#include "harlune/Packages/JSON/Service/JsonInternal.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"

namespace {

JsonToolCore& Core()
{
    static JsonToolCore s_core(HRLN_LVL_FATAL);
    return s_core;
}

// While it lives, the JSON packages allocate from the C heap.
class CHeap {
public:
    CHeap() : m_pJson(HRLN_JSON_g_pMem), m_pSchema(HRLN_JSONS_g_pMem), m_table(*HRLN_JSON_g_pMem)
    {
        m_table.New = [](uint32_t a_unSize) { return std::malloc(a_unSize); };
        m_table.NewZeroed = [](uint32_t a_unSize) { return std::calloc(1, a_unSize); };
        m_table.Free = [](void* a_pv) {
            std::free(a_pv);
            return HRLN_RESULT(ST_OK, MODULE_NONE);
        };
        HRLN_JSON_g_pMem = &m_table;
        HRLN_JSONS_g_pMem = &m_table;
    }
    ~CHeap()
    {
        HRLN_JSON_g_pMem = m_pJson;
        HRLN_JSONS_g_pMem = m_pSchema;
    }
    CHeap(const CHeap&) = delete;
    CHeap& operator=(const CHeap&) = delete;

private:
    const HRLN_MEM_IF* m_pJson;
    const HRLN_MEM_IF* m_pSchema;
    HRLN_MEM_IF m_table;
};

// An array of n different numbers of up to eight digits: 131072 of them are
// about 1.1 MB.
std::string NumberArray(int64_t a_nCount)
{
    std::string strText = "[";
    for (int64_t i = 0; i < a_nCount; ++i) {
        if (i != 0) {
            strText += ',';
        }
        strText += std::to_string(i * 7919 % 100000000);
    }
    return strText + "]";
}

void PerElement(benchmark::State& a_state)
{
    a_state.SetComplexityN(a_state.range(0));
    a_state.counters["s/element"] = benchmark::Counter(static_cast<double>(a_state.range(0)),
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ParseArray(benchmark::State& a_state)
{
    Core();
    const CHeap heap;
    const std::string strText = NumberArray(a_state.range(0));
    const MSTR mstrText = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
    for (auto _ : a_state) {
        HRLN_JSON_PARAM* pRoot = nullptr;
        if (HRLN_IS_ERROR(HRLN_JSON_ParseText(mstrText, &pRoot))) {
            a_state.SkipWithError("parse failed");
            break;
        }
        HRLN_JSON_FreeTree(pRoot);
    }
    a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(strText.size()));
    PerElement(a_state);
}
BENCHMARK(ParseArray)->RangeMultiplier(4)->Range(512, 131072)->Complexity(benchmark::oN);

void UniqueItems(benchmark::State& a_state)
{
    const HRLN_JSONS_IF* schemas = Core().Schema();
    const CHeap heap;
    const std::string strText = NumberArray(a_state.range(0));
    HRLN_JSON_PARAM* pInstance = nullptr;
    HRLN_JSONS_SCHEMA* pSchema = nullptr;
    if (HRLN_IS_ERROR(HRLN_JSON_ParseText(MSTR_View(strText.data(), static_cast<uint32_t>(strText.size())), &pInstance)) ||
        HRLN_IS_ERROR(schemas->Parse("{\"uniqueItems\":true}", &pSchema))) {
        a_state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : a_state) {
        if (HRLN_IS_ERROR(schemas->Validate(pInstance, pSchema))) {
            a_state.SkipWithError("not unique");
            break;
        }
    }
    schemas->Delete(&pSchema);
    HRLN_JSON_FreeTree(pInstance);
    PerElement(a_state);
}
BENCHMARK(UniqueItems)->RangeMultiplier(4)->Range(512, 131072)->Complexity(benchmark::oNLogN);

}  // namespace
