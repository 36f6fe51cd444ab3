// Relative JSON pointers over node trees: an optional count of parent steps,
// then '/'-separated member names or array indexes with the escapes "~0" and
// "~1"; and the "#" operation, the key or index of a node in its parent.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

// A field that is entirely a decimal number (an index beyond 32 bits stays out of bounds).
bool RJP_IsIndex(const MSTR& a_mstrField, uint32_t* a_punIndex)
{
    // Without this test an empty field would pass the loop with no digit seen and count as index
    // 0.
    if (a_mstrField.unLength == 0) {
        return false;
    }
    // The 64-bit accumulator leaves room for one more digit on top of any 32-bit value. Leading
    // zeros are accepted, so "007" gives 7.
    uint64_t unValue = 0;
    for (uint32_t i = 0; i < a_mstrField.unLength; ++i) {
        const char ch = a_mstrField.strContent[i];
        if (!HRLN_IsDigit(ch)) {
            return false;
        }
        unValue = unValue * 10 + static_cast<uint32_t>(ch - '0');
        // Clamping after each digit keeps the next multiplication from overflowing, however long
        // the text is: "4294967296" and anything larger end as UINT32_MAX.
        unValue = unValue > UINT32_MAX ? UINT32_MAX : unValue;
    }
    *a_punIndex = static_cast<uint32_t>(unValue);
    return true;
}

// Decodes "~1" to '/' and "~0" to '~' in place; any other '~' is refused.
HRESULT32 HRLN_RJP_DecodeFields(MSTR* a_amstrFields, uint32_t a_unFields)
{
    for (uint32_t f = 0; f < a_unFields; ++f) {
        char* str = a_amstrFields[f].strContent;
        uint32_t w = 0;
        // r reads and w writes in the same buffer. An escape takes two characters and yields one,
        // so w never overtakes r: "a~1b" becomes "a/b" and its length drops from 4 to 3.
        for (uint32_t r = 0; r < a_amstrFields[f].unLength; ++r, ++w) {
            if (str[r] == '~') {
                // The look-ahead stops at the end of the field, since the view has no terminator
                // of its own. A '~' in last place therefore sees '\0' and is refused.
                const char chNext = r + 1 < a_amstrFields[f].unLength ? str[r + 1] : '\0';
                if (chNext != '0' && chNext != '1') {
                    HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "invalid encoding\n");
                }
                str[w] = chNext == '1' ? '/' : '~';
                // Skipping the second character means decoded output is not scanned again, so
                // "~01" gives "~1" and not '/'.
                ++r;
            } else {
                str[w] = str[r];
            }
        }
        a_amstrFields[f].unLength = w;
    }
    return JSON_OK;
}

// A first field made of digits is a count of parent steps, and the remaining fields lead
// downwards: "2/a" climbs two parents and takes member "a". Without fields the start node itself
// is the result.
HRESULT32 HRLN_RJP_internal_Get(HRLN_JSON_PARAM* a_pStart, const MSTR* a_amstrFields, uint32_t a_unFields,
                                HRLN_JSON_PARAM** a_ppNode)
{
    HRLN_JSON_PARAM* pNode = a_pStart;
    uint32_t unFirst = 0;
    uint32_t unSteps = 0;
    if (a_unFields > 0 && RJP_IsIndex(a_amstrFields[0], &unSteps)) {
        unFirst = 1;
        // Climbing stops above the root, so even a count clamped to UINT32_MAX ends quickly. The
        // null node then gives JSON_NOT_FOUND, or JSON_BAD_PARAM if fields remain.
        for (uint32_t i = 0; i < unSteps && pNode != nullptr; ++i) {
            pNode = pNode->pParent;
        }
    }
    for (uint32_t f = unFirst; f < a_unFields; ++f) {
        if (pNode == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, " Null Parameter: a_pCtxt->pStart\n");
        }
        HRLN_JSON_PARAM* pNext = nullptr;
        uint32_t unIndex = 0;
        HRESULT32 result = JSON_OK;
        // The text of the field decides the kind of lookup, not the type of pNode: digits go to
        // the array lookup and all other text is a member name.
        if (RJP_IsIndex(a_amstrFields[f], &unIndex)) {
            result = HRLN_JSON_GetArrayElement(pNode, unIndex, &pNext);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: fetching array element failed\n");
            }
        } else {
            result = HRLN_JSON_GetParam(pNode, &a_amstrFields[f], &pNext);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: fetching parameter failed\n");
            }
        }
        pNode = pNext;
    }
    *a_ppNode = pNode;
    return pNode != nullptr ? JSON_OK : JSON_NOT_FOUND;
}

}  // namespace

HRESULT32 HRLN_RJP_Get(HRLN_JSON_PARAM* a_pStart, HRLN_STRARG a_strPointer, HRLN_JSON_PARAM** a_pResultNode)
{
    // The result pointer is checked before everything else so that it can be cleared first; a
    // caller then finds null after any later guard returns.
    JSON_GUARD_PTR(a_pResultNode);
    *a_pResultNode = nullptr;
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pStart);
    JSON_GUARD_PTR(a_strPointer);
    const uint32_t unLength = MSTR_Len(a_strPointer);
    // The fields are decoded in a copy: the caller's text stays as it is.
    char* strCopy = static_cast<char*>(HRLN_JSON_g_pMem->New(unLength + 1));
    // No field is empty and neighbours are parted by a '/', so this many entries suffice: "a/b/c"
    // has length 5 and needs 5 / 2 + 1 = 3.
    MSTR* amstrFields = static_cast<MSTR*>(HRLN_JSON_g_pMem->New((unLength / 2 + 1) * sizeof(MSTR)));
    // One block may have been obtained while the other was not, so both are handed back.
    if (strCopy == nullptr || amstrFields == nullptr) {
        HRLN_JSON_g_pMem->Free(strCopy);
        HRLN_JSON_g_pMem->Free(amstrFields);
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:tCtxt.amstrFields\n");
    }
    if (unLength != 0) {
        std::memcpy(strCopy, MSTR_Raw(a_strPointer), unLength);
    }
    uint32_t unFields = 0;
    for (uint32_t i = 0; i < unLength;) {
        // Leading, repeated and trailing slashes make no field: "//a/" yields just "a". The size
        // of amstrFields depends on this.
        if (strCopy[i] == '/') {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < unLength && strCopy[j] != '/') {
            ++j;
        }
        // The fields are views into strCopy, so decoding changes that copy, and it must stay
        // allocated until the walk is over.
        amstrFields[unFields++] = MSTR_View(strCopy + i, j - i);
        i = j;
    }
    HRESULT32 result = HRLN_RJP_DecodeFields(amstrFields, unFields);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RJP_internal_Get(a_pStart, amstrFields, unFields, a_pResultNode);
    }
    HRLN_JSON_g_pMem->Free(amstrFields);
    HRLN_JSON_g_pMem->Free(strCopy);
    if (HRLN_IS_ERROR(result)) {
        *a_pResultNode = nullptr;
    }
    return result;
}

HRESULT32 HRLN_RJP_HashOperator(HRLN_JSON_PARAM* a_pNode, HRLN_JSON_PARAM** a_ppResult)
{
    JSON_GUARD_PTR(a_ppResult);
    *a_ppResult = nullptr;
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pNode);
    HRLN_JSON_PARAM* pParent = a_pNode->pParent;
    if (pParent == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_FOUND, "pParent was HRLN_NULL parent not found\n");
    }
    size_t unIndex = 0;
    const HRLN_JSON_PARAM* pChild = pParent->value.object.pFirstChild;
    // The index is the number of siblings passed before the node, so the third child gets 2.
    while (pChild != nullptr && pChild != a_pNode) {
        pChild = pChild->pNext;
        ++unIndex;
    }
    // A node that its parent does not list gives JSON_OK with a null result, so callers must test
    // the pointer as well as the code.
    if (pChild == nullptr) {
        return JSON_OK;
    }
    MSTR* pmstrText = nullptr;
    const MSTR mstrName = HRLN_JSON_NameOf(a_pNode);
    // The answer is written as JSON text and then parsed, which makes it a new node outside the
    // tree of a_pNode. For the third element of an array the text is 2; under an object it is the
    // member name.
    HRESULT32 result = pParent->eType == HRLN_JSON_E_Type_Array ? HRLN_JSON_SPrintf(&pmstrText, "%S", unIndex)
                                                                : HRLN_JSON_SPrintf(&pmstrText, "%M", HRLN_JSON_Str(&mstrName));
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSON_Parse(pmstrText, a_ppResult);
    }
    if (pmstrText != nullptr) {
        HRLN_JSON_g_pString->Free(&pmstrText);
    }
    return result;
}
