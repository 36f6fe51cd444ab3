/*
 * Starts a test core with the JSON, schema and object-model services and turns what they return
 * into strings the tests can compare. The constructor looks the services up and the destructor
 * frees them in reverse, with a temporary directory kept for the same time. Parse, Text and Finish
 * go through the json table and report errors as test failures or as an error text. The Python
 * helpers put texts into files and let python3 judge them, so those checks do not rest on the
 * parser under test.
 */
#include "JsonTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/runtime/src/WebHeap.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"

// The length is counted, so zero bytes inside the content survive, which the binary writer test
// needs. A null pointer or null content gives an empty string.
std::string ToString(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->strContent != nullptr ? std::string(a_pmstr->strContent, a_pmstr->unLength) : std::string();
}

std::string ToString(const MSTR& a_mstr)
{
    return ToString(&a_mstr);
}

std::string TestDataPath(const std::string& a_strRelative)
{
    return std::string(WEBSRV2_TEST_DATA_DIR) + "/json/" + a_strRelative;
}

std::string Hex(HRESULT32 a_result)
{
    char ach[16];
    std::snprintf(ach, sizeof(ach), "%08X", a_result);
    return ach;
}

namespace {

// Runs a Python snippet over texts in files; answers its output (empty on success).
std::string RunPython(const std::string& a_strCode, std::initializer_list<std::string> a_texts)
{
    char achDir[] = "/tmp/jsonpy.XXXXXX";
    const std::string strDir = mkdtemp(achDir) ? achDir : "/tmp";
    std::string strArgs;
    int n = 0;
    for (const std::string& strText : a_texts) {
        const std::string strPath = strDir + "/in" + std::to_string(n++) + ".json";
        WriteFile(strPath, strText);
        strArgs += " '" + strPath + "'";
    }
    const std::string strOut = strDir + "/out";
    // The shell takes the snippet between single quotes, so the snippet itself may use only double
    // quotes. 2>&1 follows the redirection, so Python's complaints land in the same file.
    const std::string strCommand = "/usr/bin/python3 -c '" + a_strCode + "'" + strArgs + " > '" + strOut + "' 2>&1";
    const int nStatus = std::system(strCommand.c_str());
    std::string strResult = ReadFile(strOut);
    std::filesystem::remove_all(strDir);
    // A failure without output still answers a non-empty text, so an empty answer means exit
    // status 0.
    return nStatus == 0 ? std::string() : (strResult.empty() ? "python3 failed" : strResult);
}

}  // namespace

std::string PythonJsonError(const std::string& a_strText)
{
    return RunPython("import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))", {a_strText});
}

bool PythonJsonEqual(const std::string& a_strOne, const std::string& a_strTwo)
{
    // Unequal values exit with 1 and print nothing; RunPython then answers "python3 failed", which
    // is not empty and so gives false. An unreadable text gives false the same way.
    return RunPython("import json,sys; a,b=[json.load(open(p, encoding=\"utf-8\")) for p in sys.argv[1:]]; sys.exit(0 if a==b else 1)",
                     {a_strOne, a_strTwo})
        .empty();
}

size_t WebHeapBlocksInUse()
{
    return WebHeap::get()->blocksInUse();
}

JsonTest::JsonTest(uint32_t a_unTraceLevel) : m_core(a_unTraceLevel)
{
    char achDir[] = "/tmp/jsontest.XXXXXX";
    m_strDir = mkdtemp(achDir) ? achDir : "/tmp";
    MCB* pMCB = m_core.Mcb();
    // Registration comes first because the lookups below find the services by name. EXPECT is used
    // because ASSERT returns from its function, which a constructor does not allow.
    EXPECT_FALSE(HRLN_IS_ERROR(JsonTool_RegisterServices(pMCB, true)));
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "HRLN_JSON", &json))) << m_core.TraceText();
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "HRLN_JsonSchema", &schemas))) << m_core.TraceText();
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "OMUtils", &om))) << m_core.TraceText();
}

JsonTest::~JsonTest()
{
    MCB* pMCB = m_core.Mcb();
    if (pMCB != nullptr) {
        HRLN_Free(pMCB, "OMUtils", &om);
        HRLN_Free(pMCB, "HRLN_JsonSchema", &schemas);
        HRLN_Free(pMCB, "HRLN_JSON", &json);
    }
    std::filesystem::remove_all(m_strDir);
}

void JsonTest::ReleaseServices()
{
    MCB* pMCB = m_core.Mcb();
    pMCB->unEarlyShutdown = 1;
    // The schema service goes first and gives its share of the JSON service back.
    const void* pSchemas = schemas;
    // FreeService gets the address of a local copy, so the member keeps its pointer.
    pMCB->FreeService("HRLN_JsonSchema", &pSchemas);
    const void* pJson = json;
    pMCB->FreeService("HRLN_JSON", &pJson);
    pMCB->unEarlyShutdown = 0;
}

HRLN_JSON_PARAM* JsonTest::Parse(const std::string& a_strText)
{
    const MSTR mstr = MSTR_View(a_strText.data(), static_cast<uint32_t>(a_strText.size()));
    HRLN_JSON_PARAM* pRoot = nullptr;
    const HRESULT32 r = json->Parse(&mstr, &pRoot);
    // This does not stop the test, so after a refusal the caller still gets pRoot, which starts as
    // null. The caller frees the tree with DeleteParam.
    EXPECT_EQ(r, 0x0000012Cu) << a_strText << "\n" << m_core.TraceText();
    return pRoot;
}

std::string JsonTest::Text(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions)
{
    MSTR* pmstr = nullptr;
    const HRESULT32 r = json->Param_ToString(a_pParam, a_pOptions, &pmstr);
    if (HRLN_IS_ERROR(r)) {
        return "<error " + Hex(r) + ">";
    }
    const std::string strText = ToString(pmstr);
    m_core.Mcb()->pString->Free(&pmstr);
    return strText;
}

std::string JsonTest::Finish(HRLN_JSON_WRITER** a_ppWriter)
{
    MSTR* pmstr = nullptr;
    const HRESULT32 r = json->Writer_DetachAndDelete(a_ppWriter, &pmstr);
    if (HRLN_IS_ERROR(r)) {
        return "<error " + Hex(r) + ">";
    }
    const std::string strText = ToString(pmstr);
    if (pmstr != nullptr) {
        m_core.Mcb()->pString->Free(&pmstr);
    }
    return strText;
}
