// Typed access to parsed trees: member paths, conversion of value texts into
// native values of object-model types, native arrays, iteration and child access.
#include <cfloat>
#include <cstring>

#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

struct JSON_TYPE_SIZE {
    uint32_t unType;
    uint32_t unSize;
};

// The native value written for each target type. Sizes and pointer
// differences are the host's, with values in the 32-bit range of the controller.
constexpr JSON_TYPE_SIZE s_aTypeSizes[] = {
    {HRLN_VT_I2, sizeof(int16_t)},
    {HRLN_VT_I4, sizeof(int32_t)},
    {HRLN_VT_R4, sizeof(float)},
    {HRLN_VT_R8, sizeof(double)},
    {HRLN_VT_BOOL, sizeof(uint32_t)},
    {HRLN_VT_I1, sizeof(int8_t)},
    {HRLN_VT_UI1, sizeof(uint8_t)},
    {HRLN_VT_UI2, sizeof(uint16_t)},
    {HRLN_VT_UI4, sizeof(uint32_t)},
    {HRLN_VT_DATETIME, sizeof(HRLN_TIME_PACKED)},
    {HRLN_VT_BINARY_STRING, sizeof(MSTR*)},
    {HRLN_VT_GUID, sizeof(HRLN_GUID)},
    {HRLN_VT_VALUE, sizeof(HRLN_OMU_VALUE)},
    {HRLN_VT_BYTESTRING, sizeof(MSTR)},
    {HRLN_VT_SIZET, sizeof(size_t)},
    {HRLN_VT_PTRDIFF, sizeof(ptrdiff_t)},
};

HRESULT32 JSON_UnknownType(uint32_t a_unType)
{
    HRLN_FAIL(HRLN_LVL_PARAM, JSON_UNKNOWN_TYPE, "Unknown type: %zu\n", static_cast<size_t>(a_unType));
}

HRESULT32 JSON_RangeFailure(const char* a_strTypeName)
{
    HRLN_FAIL(HRLN_LVL_PARAM, JSON_OUT_OF_RANGE, "%s value out of range\n", a_strTypeName);
}

// A number conversion of the String service that must take the whole text.
template <class T>
HRESULT32 JSON_ConvertWhole(HRESULT32 (*a_pfnConvert)(HRLN_STRARG, T*, uint32_t*), const MSTR& a_mstrText, T* a_pValue)
{
    uint32_t unConsumed = 0;
    const HRESULT32 result = a_pfnConvert(&a_mstrText, a_pValue, &unConsumed);
    if (HRLN_IS_ERROR(result)) {
        return JSON_Retag(result);
    }
    return unConsumed == a_mstrText.unLength ? JSON_OK : JSON_OUT_OF_RANGE;
}

HRESULT32 JSON_ToLong(const MSTR& a_mstrText, int64_t a_llMin, int64_t a_llMax, const char* a_strTypeName, int32_t* a_plValue)
{
    const HRESULT32 result = JSON_ConvertWhole(HRLN_JSON_g_pString->ToLong, a_mstrText, a_plValue);
    if (HRLN_IS_ERROR(result)) {
        if (HRLN_HAS_STATUS(result, ST_OUT_OF_RANGE)) {
            return JSON_RangeFailure(a_strTypeName);
        }
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: ToLong reports an error\n");
    }
    if (*a_plValue < a_llMin || *a_plValue > a_llMax) {
        return JSON_RangeFailure(a_strTypeName);
    }
    return JSON_OK;
}

HRESULT32 JSON_ToULong(const MSTR& a_mstrText, uint64_t a_ullMax, const char* a_strTypeName, uint32_t* a_punValue)
{
    if (a_mstrText.unLength != 0 && a_mstrText.strContent[0] == '-') {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_FAILED, " Failed: Given string holds a negative value, cannot parse into an unsigned number\n");
    }
    const HRESULT32 result = JSON_ConvertWhole(HRLN_JSON_g_pString->ToULong, a_mstrText, a_punValue);
    if (HRLN_IS_ERROR(result)) {
        if (HRLN_HAS_STATUS(result, ST_OUT_OF_RANGE)) {
            return JSON_RangeFailure(a_strTypeName);
        }
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: ToULong reports an error\n");
    }
    if (*a_punValue > a_ullMax) {
        return JSON_RangeFailure(a_strTypeName);
    }
    return JSON_OK;
}

HRESULT32 JSON_ToDouble(const MSTR& a_mstrText, double* a_pdValue)
{
    const HRESULT32 result = JSON_ConvertWhole(HRLN_JSON_g_pString->ToDouble, a_mstrText, a_pdValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: ToDouble reports an error\n");
    }
    return JSON_OK;
}

template <class T>
void JSON_Store(void* a_pvOut, T a_value)
{
    std::memcpy(a_pvOut, &a_value, sizeof(T));
}

HRESULT32 JSON_Convert(const MSTR& a_mstrText, uint32_t a_unAsType, void* a_pvOut)
{
    int32_t lValue = 0;
    uint32_t unValue = 0;
    double dValue = 0.0;
    HRESULT32 result = JSON_OK;
    switch (a_unAsType) {
        case HRLN_VT_I1:
            result = JSON_ToLong(a_mstrText, INT8_MIN, INT8_MAX, "HRLN_VT_I1", &lValue);
            JSON_Store(a_pvOut, static_cast<int8_t>(lValue));
            break;
        case HRLN_VT_I2:
            result = JSON_ToLong(a_mstrText, INT16_MIN, INT16_MAX, "HRLN_VT_I2", &lValue);
            JSON_Store(a_pvOut, static_cast<int16_t>(lValue));
            break;
        case HRLN_VT_I4: {
            result = JSON_ToLong(a_mstrText, INT32_MIN, INT32_MAX, "HRLN_VT_I4", &lValue);
            // The sign of the text and of the value agree ("-0" is 0).
            const bool bMinus = a_mstrText.unLength != 0 && a_mstrText.strContent[0] == '-';
            if (!HRLN_IS_ERROR(result) && lValue != 0 && bMinus != (lValue < 0)) {
                result = JSON_RangeFailure("HRLN_VT_I4");
            }
            JSON_Store(a_pvOut, HRLN_IS_ERROR(result) ? 0 : lValue);
            break;
        }
        case HRLN_VT_UI1:
            result = JSON_ToULong(a_mstrText, UINT8_MAX, "HRLN_VT_UI1", &unValue);
            JSON_Store(a_pvOut, static_cast<uint8_t>(unValue));
            break;
        case HRLN_VT_UI2:
            result = JSON_ToULong(a_mstrText, UINT16_MAX, "HRLN_VT_UI2", &unValue);
            JSON_Store(a_pvOut, static_cast<uint16_t>(unValue));
            break;
        case HRLN_VT_UI4:
            result = JSON_ToULong(a_mstrText, UINT32_MAX, "HRLN_VT_UI4", &unValue);
            JSON_Store(a_pvOut, unValue);
            break;
        case HRLN_VT_R4:
            result = JSON_ToDouble(a_mstrText, &dValue);
            if (!HRLN_IS_ERROR(result) && (dValue - FLT_EPSILON > FLT_MAX || dValue + FLT_EPSILON < -FLT_MAX)) {
                result = JSON_RangeFailure("HRLN_VT_R4");
            }
            JSON_Store(a_pvOut, HRLN_IS_ERROR(result) ? 0.0f : static_cast<float>(dValue));
            break;
        case HRLN_VT_R8:
            result = JSON_ToDouble(a_mstrText, &dValue);
            JSON_Store(a_pvOut, HRLN_IS_ERROR(result) ? 0.0 : dValue);
            break;
        case HRLN_VT_BOOL: {
            const bool bFalse = a_mstrText.unLength == 5 && HRLN_strnicmp(a_mstrText.strContent, "false", 5) == 0;
            JSON_Store(a_pvOut, bFalse ? 0u : 1u);
            break;
        }
        case HRLN_VT_SIZET: {
            size_t unSize = 0;
            result = JSON_ConvertWhole(HRLN_JSON_g_pString->ToSizet, a_mstrText, &unSize);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: ToSizet reports an error\n");
            }
            JSON_Store(a_pvOut, unSize);
            break;
        }
        case HRLN_VT_PTRDIFF: {
            ptrdiff_t nDiff = 0;
            result = JSON_ConvertWhole(HRLN_JSON_g_pString->ToPtrDiff, a_mstrText, &nDiff);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: ToSizet reports an error\n");
            }
            JSON_Store(a_pvOut, nDiff);
            break;
        }
        case HRLN_VT_DATETIME:
            result = JSON_Retag(HRLN_JSON_g_pConv->GetTimeFromString(a_mstrText.strContent, a_mstrText.unLength, 1,
                                                                     static_cast<HRLN_TIME_PACKED*>(a_pvOut), nullptr, nullptr));
            if (HRLN_IS_ERROR(result)) {
                std::memset(a_pvOut, 0, sizeof(HRLN_TIME_PACKED));
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Error converting string to UTC time.\n");
            }
            break;
        case HRLN_VT_BINARY_STRING:
            result = JSON_Retag(HRLN_JSON_g_pConv->HexToBinBuffer(&a_mstrText, static_cast<MSTR**>(a_pvOut)));
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Error converting hex string to binary buffer.\n ");
            }
            break;
        case HRLN_VT_GUID:
            result = JSON_Retag(HRLN_JSON_g_pConv->Str2GUID(&a_mstrText, static_cast<HRLN_GUID*>(a_pvOut)));
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Error converting string to GUID.\n");
            }
            break;
        case HRLN_VT_VALUE:
            result = JSON_Retag(HRLN_JSON_g_pOMUtils->InitValue(static_cast<HRLN_OMU_VALUE*>(a_pvOut), a_mstrText.strContent,
                                                                a_mstrText.unLength, HRLN_VT_LPSTR, 1, 0));
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: InitValue reports an error\n");
            }
            break;
        case HRLN_VT_BYTESTRING:
            JSON_Store(a_pvOut, a_mstrText);
            break;
        default:
            return JSON_UnknownType(a_unAsType);
    }
    return result;
}

HRESULT32 JSON_Step(HRLN_JSON_CURSOR* a_pCursor, bool a_bForward, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppParam)
{
    if (a_pmstrName != nullptr) {
        *a_pmstrName = MSTR_EMPTY_VIEW();
    }
    HRLN_JSON_PARAM* pNext = nullptr;
    if (a_bForward) {
        pNext = a_pCursor->pCurrent == nullptr ? a_pCursor->pContainer->value.object.pFirstChild : a_pCursor->pCurrent->pNext;
    } else if (a_pCursor->pCurrent != nullptr) {
        pNext = a_pCursor->pCurrent->pPrev;
    }
    if (pNext == nullptr) {
        return JSON_NOT_FOUND;
    }
    a_pCursor->pCurrent = pNext;
    *a_ppParam = pNext;
    if (a_pmstrName != nullptr && pNext->pmstrName != nullptr && pNext->pmstrName->unLength != 0) {
        *a_pmstrName = HRLN_JSON_NameOf(pNext);
    }
    return JSON_OK;
}

HRESULT32 JSON_StepAs(HRLN_JSON_CURSOR* a_pCursor, bool a_bForward, uint32_t a_unAsType, MSTR* a_pmstrName, void* a_pvValue)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pCursor);
    JSON_GUARD_PTR(a_pvValue);
    HRLN_JSON_PARAM* pParam = nullptr;
    const HRESULT32 result = JSON_Step(a_pCursor, a_bForward, a_pmstrName, &pParam);
    return HRLN_IS_ERROR(result) ? result : HRLN_JSON_GetRawParam(pParam, a_unAsType, a_pvValue);
}

HRESULT32 JSON_NoChildren(const char* a_strFunction)
{
    HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strFunction, JSON_BAD_PARAM,
                 "( a_pParameter->eType != HRLN_JSON_E_Type_Array ) && ( a_pParameter->eType != HRLN_JSON_E_Type_Object ) was TRUE:\n"
                 "    Only objects and arrays have children!\n");
}

HRESULT32 JSON_NotAnArray()
{
    HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "( pArray->eType != HRLN_JSON_E_Type_Array ) was TRUE:\n    Path doesn't evaluate to a array.\n");
}

}  // namespace

HRESULT32 HRLN_JSON_GetTypeSize(uint32_t a_unAsType, uint32_t* a_punSize)
{
    for (const JSON_TYPE_SIZE& entry : s_aTypeSizes) {
        if (entry.unType == a_unAsType) {
            *a_punSize = entry.unSize;
            return JSON_OK;
        }
    }
    *a_punSize = 0;
    return JSON_UnknownType(a_unAsType);
}

void HRLN_JSON_FreeNative(uint32_t a_unAsType, void* a_pvValue)
{
    if (a_unAsType == HRLN_VT_BINARY_STRING) {
        MSTR** ppmstr = static_cast<MSTR**>(a_pvValue);
        if (*ppmstr != nullptr) {
            HRLN_JSON_g_pString->Free(ppmstr);
        }
    } else if (a_unAsType == HRLN_VT_VALUE) {
        HRLN_JSON_g_pOMUtils->CleanupValue(static_cast<HRLN_OMU_VALUE*>(a_pvValue));
    }
}

HRLN_JSON_PARAM* HRLN_JSON_FindMember(const HRLN_JSON_PARAM* a_pObject, const char* a_strName, uint32_t a_unLength)
{
    if (a_pObject == nullptr || a_pObject->eType != HRLN_JSON_E_Type_Object) {
        return nullptr;
    }
    for (HRLN_JSON_PARAM* p = a_pObject->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        if (p->pmstrName != nullptr && HRLN_JSON_Equal(*p->pmstrName, a_strName, a_unLength)) {
            return p;
        }
    }
    return nullptr;
}

HRESULT32 HRLN_JSON_GetRawParam(const HRLN_JSON_PARAM* a_pParameter, uint32_t a_unAsType, void* a_pvRawValue)
{
    JSON_GUARD_PTR(a_pvRawValue);
    uint32_t unSize = 0;
    HRESULT32 result = HRLN_JSON_GetTypeSize(a_unAsType, &unSize);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    std::memset(a_pvRawValue, 0, unSize);
    JSON_GUARD_PTR(a_pParameter);
    if (a_pParameter->eType == HRLN_JSON_E_Type_None || HRLN_JSON_TYPE_HAS_CHILDREN(a_pParameter->eType)) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM,
                  "( a_pParameter->eType == HRLN_JSON_E_Type_None || a_pParameter->eType == HRLN_JSON_E_Type_Object || "
                  "a_pParameter->eType == HRLN_JSON_E_Type_Array ) was TRUE:\n    Path doesn't evaluate to a parameter.\n");
    }
    if (a_pParameter->eType == HRLN_JSON_E_Type_Null) {
        return JSON_NOTHING_TO_DO;
    }
    result = JSON_Convert(HRLN_JSON_ValueOf(a_pParameter), a_unAsType, a_pvRawValue);
    if (HRLN_IS_ERROR(result)) {
        std::memset(a_pvRawValue, 0, unSize);
    }
    return result;
}

HRESULT32 HRLN_JSON_GetParam(HRLN_JSON_PARAM* a_pParent, HRLN_STRARG a_strPath, HRLN_JSON_PARAM** a_ppParameter)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_ppParameter);
    *a_ppParameter = nullptr;
    JSON_GUARD_PTR(a_pParent);
    if (a_strPath.IsMissing()) {
        *a_ppParameter = a_pParent;
        return JSON_OK;
    }
    if (a_pParent->eType != HRLN_JSON_E_Type_Object) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "Operation is allowed only for objects.\n");
    }
    const char* p = MSTR_Raw(a_strPath);
    const char* const pEnd = p + MSTR_Len(a_strPath);
    HRLN_JSON_PARAM* pCurrent = a_pParent;
    for (;;) {
        const char* pDot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(pEnd - p)));
        const char* pKeyEnd = pDot != nullptr ? pDot : pEnd;
        HRLN_JSON_PARAM* pMatch = HRLN_JSON_FindMember(pCurrent, p, static_cast<uint32_t>(pKeyEnd - p));
        if (pMatch == nullptr) {
            return JSON_NOT_FOUND;
        }
        if (pDot == nullptr) {
            *a_ppParameter = pMatch;
            return JSON_OK;
        }
        if (pMatch->eType != HRLN_JSON_E_Type_Object) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Object doesn't reflect the JSON object.\n");
        }
        pCurrent = pMatch;
        p = pDot + 1;
    }
}

HRESULT32 HRLN_JSON_GetParamAs(HRLN_JSON_PARAM* a_pRoot, HRLN_STRARG a_strPath, uint32_t a_unAsType, void* a_pvValue)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pvValue);
    HRLN_JSON_PARAM* pParam = nullptr;
    const HRESULT32 result = HRLN_JSON_GetParam(a_pRoot, a_strPath, &pParam);
    if (HRLN_IS_ERROR(result)) {
        uint32_t unSize = 0;
        if (!HRLN_IS_ERROR(HRLN_JSON_GetTypeSize(a_unAsType, &unSize))) {
            std::memset(a_pvValue, 0, unSize);
        }
        return result;
    }
    return HRLN_JSON_GetRawParam(pParam, a_unAsType, a_pvValue);
}

HRESULT32 HRLN_JSON_GetParamAsArray(HRLN_JSON_PARAM* a_pRoot, HRLN_STRARG a_strPath, uint32_t a_unAsType, void** a_pahValues,
                                    uint32_t* a_punCount)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_punCount);
    *a_punCount = 0;
    JSON_GUARD_PTR(a_pahValues);
    *a_pahValues = nullptr;
    HRLN_JSON_PARAM* pArray = nullptr;
    HRESULT32 result = HRLN_JSON_GetParam(a_pRoot, a_strPath, &pArray);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (pArray->eType != HRLN_JSON_E_Type_Array) {
        return JSON_NotAnArray();
    }
    uint32_t unSize = 0;
    result = HRLN_JSON_GetTypeSize(a_unAsType, &unSize);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const uint32_t unCount = pArray->value.object.unChildren;
    if (unCount == 0) {
        return JSON_OK;
    }
    if (static_cast<uint64_t>(unCount) * unSize > UINT32_MAX) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:ahValues\n");
    }
    auto* pbyValues = static_cast<uint8_t*>(HRLN_JSON_g_pMem->NewZeroed(unCount * unSize));
    if (pbyValues == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:ahValues\n");
    }
    uint32_t unDone = 0;
    for (const HRLN_JSON_PARAM* p = pArray->value.object.pFirstChild; p != nullptr; p = p->pNext, ++unDone) {
        result = HRLN_JSON_GetRawParam(p, a_unAsType, pbyValues + unDone * unSize);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
    }
    if (HRLN_IS_ERROR(result)) {
        // Never a partly filled buffer: what the earlier elements hold goes too.
        for (uint32_t i = 0; i < unDone; ++i) {
            HRLN_JSON_FreeNative(a_unAsType, pbyValues + i * unSize);
        }
        HRLN_JSON_g_pMem->Free(pbyValues);
        return result;
    }
    *a_pahValues = pbyValues;
    *a_punCount = unCount;
    return JSON_OK;
}

HRESULT32 HRLN_JSON_StartIteration(HRLN_JSON_PARAM* a_pRootParam, HRLN_JSON_CURSOR** a_ppCursor)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_ppCursor);
    *a_ppCursor = nullptr;
    JSON_GUARD_PTR(a_pRootParam);
    if (!HRLN_JSON_TYPE_HAS_CHILDREN(a_pRootParam->eType)) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "Iteration needs ARRAY or OBJECT parameters!\n");
    }
    auto* pCursor = static_cast<HRLN_JSON_CURSOR*>(HRLN_JSON_g_pMem->NewZeroed(sizeof(HRLN_JSON_CURSOR)));
    if (pCursor == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:pCursor\n");
    }
    pCursor->pContainer = a_pRootParam;
    *a_ppCursor = pCursor;
    return JSON_OK;
}

HRESULT32 HRLN_JSON_GetNextParam(HRLN_JSON_CURSOR* a_pCursor, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppNextParam)
{
    JSON_GUARD_PTR(a_pCursor);
    JSON_GUARD_PTR(a_ppNextParam);
    *a_ppNextParam = nullptr;
    return JSON_Step(a_pCursor, true, a_pmstrName, a_ppNextParam);
}

HRESULT32 HRLN_JSON_GetPrevParam(HRLN_JSON_CURSOR* a_pCursor, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppPrevParam)
{
    JSON_GUARD_PTR(a_pCursor);
    JSON_GUARD_PTR(a_ppPrevParam);
    *a_ppPrevParam = nullptr;
    return JSON_Step(a_pCursor, false, a_pmstrName, a_ppPrevParam);
}

HRESULT32 HRLN_JSON_GetNextParamAs(HRLN_JSON_CURSOR* a_pCursor, uint32_t a_unAsType, MSTR* a_pmstrName, void* a_pvValue)
{
    return JSON_StepAs(a_pCursor, true, a_unAsType, a_pmstrName, a_pvValue);
}

HRESULT32 HRLN_JSON_GetPrevParamAs(HRLN_JSON_CURSOR* a_pCursor, uint32_t a_unAsType, MSTR* a_pmstrName, void* a_pvValue)
{
    return JSON_StepAs(a_pCursor, false, a_unAsType, a_pmstrName, a_pvValue);
}

HRESULT32 HRLN_JSON_EndIteration(HRLN_JSON_CURSOR** a_ppCursor)
{
    JSON_GUARD_PTR(a_ppCursor);
    HRLN_JSON_CURSOR* pCursor = *a_ppCursor;
    JSON_GUARD_PTR(pCursor);
    *a_ppCursor = nullptr;
    HRLN_JSON_g_pMem->Free(pCursor);
    return JSON_OK;
}

HRESULT32 HRLN_JSON_GetChildCount(const HRLN_JSON_PARAM* a_pParameter, uint32_t* a_punChildCount)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_punChildCount);
    *a_punChildCount = 0;
    JSON_GUARD_PTR(a_pParameter);
    if (!HRLN_JSON_TYPE_HAS_CHILDREN(a_pParameter->eType)) {
        return JSON_NoChildren(__func__);
    }
    *a_punChildCount = a_pParameter->value.object.unChildren;
    return JSON_OK;
}

HRESULT32 HRLN_JSON_GetArrayLength(const HRLN_JSON_PARAM* a_pParameter, uint32_t* a_punArrayLength)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pParameter);
    JSON_GUARD_PTR(a_punArrayLength);
    *a_punArrayLength = 0;
    if (a_pParameter->eType != HRLN_JSON_E_Type_Array) {
        return JSON_NotAnArray();
    }
    *a_punArrayLength = a_pParameter->value.object.unChildren;
    return JSON_OK;
}

HRESULT32 HRLN_JSON_GetNthChild(HRLN_JSON_PARAM* a_pParent, uint32_t a_unNumber, MSTR* a_pmstrName, HRLN_JSON_PARAM** a_ppChild)
{
    JSON_GUARD_RUNNING();
    if (a_pmstrName != nullptr) {
        *a_pmstrName = MSTR_EMPTY_VIEW();
    }
    JSON_GUARD_PTR(a_ppChild);
    *a_ppChild = nullptr;
    JSON_GUARD_PTR(a_pParent);
    if (!HRLN_JSON_TYPE_HAS_CHILDREN(a_pParent->eType)) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM,
                  "( a_pParent->eType != HRLN_JSON_E_Type_Array && a_pParent->eType != HRLN_JSON_E_Type_Object ) was TRUE:\n"
                  "    Only objects and arrays have children!\n");
    }
    if (a_pParent->value.object.unChildren <= a_unNumber) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "(a_pParent->value.object.unChildren <= a_unNumber ) was TRUE:\n    Child access out of bounds.\n");
    }
    HRLN_JSON_PARAM* pChild = a_pParent->value.object.pFirstChild;
    for (uint32_t i = 0; i < a_unNumber && pChild != nullptr; ++i) {
        pChild = pChild->pNext;
    }
    *a_ppChild = pChild;
    if (a_pmstrName != nullptr && a_pParent->eType == HRLN_JSON_E_Type_Object && pChild != nullptr) {
        *a_pmstrName = HRLN_JSON_NameOf(pChild);
    }
    return JSON_OK;
}

HRESULT32 HRLN_JSON_GetArrayElement(HRLN_JSON_PARAM* a_pParameter, uint32_t a_unIndex, HRLN_JSON_PARAM** a_ppArrayElement)
{
    JSON_GUARD_PTR(a_pParameter);
    JSON_GUARD_PTR(a_ppArrayElement);
    *a_ppArrayElement = nullptr;
    if (a_pParameter->eType != HRLN_JSON_E_Type_Array) {
        return JSON_NotAnArray();
    }
    return HRLN_JSON_GetNthChild(a_pParameter, a_unIndex, nullptr, a_ppArrayElement);
}

HRESULT32 HRLN_JSON_GetParent(HRLN_JSON_PARAM* a_pChild, HRLN_JSON_PARAM** a_ppParent)
{
    JSON_GUARD_PTR(a_ppParent);
    *a_ppParent = nullptr;
    JSON_GUARD_PTR(a_pChild);
    *a_ppParent = a_pChild->pParent;
    return JSON_OK;
}

uint32_t HRLN_JSON_GetType(const HRLN_JSON_PARAM* a_pParameter)
{
    return a_pParameter == nullptr || HRLN_JSON_g_bShuttingDown ? HRLN_JSON_E_Type_None : a_pParameter->eType;
}

uint32_t HRLN_JSON_IsType(const HRLN_JSON_PARAM* a_pParameter, uint32_t a_eType)
{
    return HRLN_JSON_GetType(a_pParameter) == a_eType ? 1 : 0;
}
