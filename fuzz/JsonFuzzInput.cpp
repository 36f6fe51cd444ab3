#include "fuzz/JsonFuzzInput.h"

#include <cstdlib>
#include <string>

#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

std::string TakeText(MSTR** a_ppmstr)
{
    std::string strText;
    if (*a_ppmstr != nullptr) {
        strText.assign((*a_ppmstr)->strContent, (*a_ppmstr)->unLength);
        HRLN_g_pMCB->pString->Free(a_ppmstr);
    }
    return strText;
}

// Reads the writer's output away, as a connection would send it.
HRESULT32 Discard(void* a_pvJson, HRLN_JSON_WRITER* a_pWriter)
{
    const auto* json = static_cast<const HRLN_JSON_IF*>(a_pvJson);
    char achBuffer[512];
    uint32_t unBytes = sizeof(achBuffer);
    while (unBytes == sizeof(achBuffer) && !HRLN_IS_ERROR(json->Writer_GetData(a_pWriter, achBuffer, &unBytes))) {
    }
    json->Writer_Compact(a_pWriter);
    return 0;
}

}  // namespace

void JsonFuzzOneInput(const HRLN_JSON_IF* a_json, const HRLN_JSONS_IF* a_schemas, const uint8_t* a_pData, size_t a_unSize)
{
    const MSTR mstrText = MSTR_View(reinterpret_cast<const char*>(a_pData), static_cast<uint32_t>(a_unSize));
    HRLN_JSON_PARAM* pRoot = nullptr;
    if (HRLN_IS_ERROR(a_json->Parse(&mstrText, &pRoot))) {
        return;
    }
    if (a_json->GetType(pRoot) == HRLN_JSON_E_Type_None) {
        a_json->DeleteParam(&pRoot);
        return;
    }
    // What the writer makes of a parsed tree is JSON the parser takes, unchanged.
    // Memory the heap refuses on the way proves nothing either way.
    MSTR* pmstrCompact = nullptr;
    if (!HRLN_IS_ERROR(a_json->Param_ToStringDefault(pRoot, &pmstrCompact))) {
        const std::string strCompact = TakeText(&pmstrCompact);
        HRLN_JSON_PARAM* pAgain = nullptr;
        const MSTR mstrCompact = MSTR_View(strCompact.data(), static_cast<uint32_t>(strCompact.size()));
        const HRESULT32 result = a_json->Parse(&mstrCompact, &pAgain);
        if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_NO_MEMORY)) {
            std::abort();
        }
        if (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(a_json->Param_ToStringDefault(pAgain, &pmstrCompact)) &&
            TakeText(&pmstrCompact) != strCompact) {
            std::abort();
        }
        a_json->DeleteParam(&pAgain);
    }
    TakeText(&pmstrCompact);
    const HRLN_JSON_WRITER_OPTIONS indented{static_cast<uint32_t>(a_unSize % 7), "\n", ",", ": "};
    MSTR* pmstrIndented = nullptr;
    a_json->Param_ToString(pRoot, &indented, &pmstrIndented);
    TakeText(&pmstrIndented);

    // Typed access of every child, and a pointer from the first member name.
    HRLN_JSON_CURSOR* pCursor = nullptr;
    if (!HRLN_IS_ERROR(a_json->StartIteration(pRoot, &pCursor))) {
        static const uint32_t s_aunTypes[] = {HRLN_VT_I4, HRLN_VT_UI1, HRLN_VT_R4, HRLN_VT_BOOL, HRLN_VT_SIZET, HRLN_VT_BYTESTRING};
        uint32_t unIndex = 0;
        MSTR mstrName = MSTR_EMPTY_VIEW();
        HRLN_JSON_PARAM* pChild = nullptr;
        while (!HRLN_IS_ERROR(a_json->GetNextParam(pCursor, &mstrName, &pChild))) {
            uint64_t aullValue[4] = {};
            a_json->GetRawParam(pChild, s_aunTypes[unIndex++ % 6], aullValue);
            HRLN_JSON_PARAM* pFound = nullptr;
            a_json->RJP_Get(pRoot, &mstrName, &pFound);
            HRLN_JSON_PARAM* pKey = nullptr;
            if (!HRLN_IS_ERROR(a_json->RJP_HashOperator(pChild, &pKey)) && pKey != nullptr) {
                a_json->DeleteParam(&pKey);
            }
        }
        a_json->EndIteration(&pCursor);
    }

    // A text writer that streams in small pieces.
    HRLN_JSON_WRITER* pWriter = nullptr;
    if (!HRLN_IS_ERROR(a_json->Writer_Create(&pWriter, Discard, const_cast<HRLN_JSON_IF*>(a_json), 0))) {
        a_json->Writer_WriteParam(pWriter, pRoot);
        a_json->Writer_Finalize(pWriter);
        a_json->Writer_Delete(&pWriter);
    }

    // The tree as a schema, and as an instance of itself.
    HRLN_JSONS_SCHEMA* pSchema = nullptr;
    if (!HRLN_IS_ERROR(a_schemas->Create(pRoot, &pSchema))) {
        a_schemas->Validate(pRoot, pSchema);
        a_schemas->Delete(&pSchema);
    }
    a_json->DeleteParam(&pRoot);
}
