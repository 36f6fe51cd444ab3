// Building documents whose lists are long: processing instructions before the
// root, attributes of one start tag, attributes added one by one. Each should
// grow linearly (n log n for the attributes of one tag, whose names are
// sorted to find one given twice).
#include <benchmark/benchmark.h>

#include <string>

#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

namespace {

XmlToolCore& Core()
{
    static XmlToolCore s_core(HRLN_LVL_FATAL);
    return s_core;
}

void Parse(benchmark::State& a_state, const std::string& a_strText)
{
    const HRLN_XML_IF* xml = Core().Xml();
    const MSTR mstrText = MSTR_View(a_strText.data(), static_cast<uint32_t>(a_strText.size()));
    for (auto _ : a_state) {
        HRLN_XML_SHEET sht = nullptr;
        if (HRLN_IS_ERROR(xml->CreateSheet(&mstrText, 0, 0, &sht, nullptr))) {
            a_state.SkipWithError("parse failed");
            break;
        }
        xml->DeleteSheet(sht);
    }
    a_state.SetComplexityN(a_state.range(0));
}

void ProcessingInstructionsBeforeTheRoot(benchmark::State& a_state)
{
    std::string strText;
    for (int64_t i = 0; i < a_state.range(0); ++i) {
        strText += "<?pi " + std::to_string(i) + "?>\n";
    }
    Parse(a_state, strText + "<doc/>");
}
BENCHMARK(ProcessingInstructionsBeforeTheRoot)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

void AttributesOfOneTag(benchmark::State& a_state)
{
    std::string strText = "<doc";
    for (int64_t i = 0; i < a_state.range(0); ++i) {
        strText += " a" + std::to_string(i) + "=\"v\"";
    }
    Parse(a_state, strText + "/>");
}
BENCHMARK(AttributesOfOneTag)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

void AttributesAddedOneByOne(benchmark::State& a_state)
{
    const HRLN_XML_IF* xml = Core().Xml();
    for (auto _ : a_state) {
        HRLN_XML_SHEET sht = nullptr;
        xml->CreateSheet(nullptr, 0, 0, &sht, nullptr);
        HRLN_XML_NODE ndeRoot = xml->GetRootNode(sht);
        for (int64_t i = 0; i < a_state.range(0); ++i) {
            xml->AddAttribute(ndeRoot, HRLN_XML_MEM_REFERENCE, "a", "v");
        }
        xml->DeleteSheet(sht);
    }
    a_state.SetComplexityN(a_state.range(0));
}
BENCHMARK(AttributesAddedOneByOne)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

}  // namespace
