// The script class "HRSL2_Array": an ordered associative list whose elements
// have a number or a text as key, reached by the method "@" (a[k], a[k] = v,
// a[k] op= v). A copy of an array copies its elements; holders of one array
// share it (see HRLN_OMU_OBJECT).
#include <cstring>

#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Reserve, ToValue and the local values below start from this state, so a value that was never
// filled can still be handed to CleanupValue.
constexpr HRLN_OMU_VALUE EMPTY_VALUE = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};
constexpr uint32_t DEFAULT_CAPACITY = 10;
// This bounds both a size asked for by the script and the growth in SetAt. A list of arguments
// must be shorter still: 999 elements are accepted, 1000 are refused.
constexpr uint32_t MAX_CAPACITY = 1000;

// The four arrays run in parallel: place i in each of them describes the same element, and each
// has room for unCapacity entries. Code that adds, moves or grows elements has to treat the four
// together. The member ops must stay first, because Self and Release take the address of ops for
// the address of the whole object.
struct ARRAY_OBJECT {
    HRLN_OMU_OBJECT ops;
    HRLN_HRSL2_RT_CTX* pContext;
    HRLN_OMU_VALUE* m_aValues;
    char** m_astrIndex;     // per element: its text key (own copy), or null for a number key
    // A place with a text key keeps the filler 0xFFFFFFFF here, which has the same bits as the
    // number key -1. So this field alone does not tell which kind of key a place has.
    uint32_t* m_adwIndex;   // per element: its number key
    // Length in bytes of the text key. Find compares by this length and not up to a zero byte, so
    // it must be set together with the text pointer.
    uint32_t* m_aunIndexLen;
    uint32_t unCapacity;
    uint32_t unCount;       // elements at places 0 .. count - 1, in the order they came
};

// A key: a text that is no whole 32-bit number, or a number.
struct KEY {
    // The key does not own this text, and nothing here frees it through the key. SetAt makes its
    // own copy when the key becomes a new element.
    const char* strText;  // null: a number
    uint32_t unLength;
    uint32_t unNumber;
};

ARRAY_OBJECT* Self(HRLN_OMU_OBJECT* a_pObject)
{
    return reinterpret_cast<ARRAY_OBJECT*>(a_pObject);
}

// The text is passed as an argument to "%s" and not as the format, so a percent sign in it is not
// interpreted. Without a context the message is dropped.
void Message(const ARRAY_OBJECT* a_pSelf, uint32_t a_unSeverity, const char* a_strLabel, const char* a_strText)
{
    if (a_pSelf->pContext != nullptr) {
        HRLN_HRSL2_IL_Error(a_pSelf->pContext, a_unSeverity, a_strLabel, "%s", a_strText);
    }
}

HRESULT32 CallMethod(HRLN_OMU_OBJECT* a_pObject, HRLN_STRARG a_strMethod, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv,
                     HRLN_OMU_VALUE* a_pResult);
HRESULT32 Release(HRLN_OMU_OBJECT* a_pObject);
HRESULT32 Copy(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pTmpValue, uint32_t* a_punSize);
HRESULT32 ToValue(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pValue);

// Places for a_unCapacity elements (grown: the old ones move over).
HRESULT32 Reserve(ARRAY_OBJECT* a_pSelf, uint32_t a_unCapacity)
{
    // All four blocks are requested before the object is touched. If one of them fails, the others
    // are given back and the array keeps its old blocks, elements and capacity.
    auto* aValues = static_cast<HRLN_OMU_VALUE*>(HRSL_Mem().NewZeroed(a_unCapacity * sizeof(HRLN_OMU_VALUE)));
    auto* astrIndex = static_cast<char**>(HRSL_Mem().NewZeroed(a_unCapacity * sizeof(char*)));
    auto* adwIndex = static_cast<uint32_t*>(HRSL_Mem().NewZeroed(a_unCapacity * sizeof(uint32_t)));
    auto* aunIndexLen = static_cast<uint32_t*>(HRSL_Mem().NewZeroed(a_unCapacity * sizeof(uint32_t)));
    if (aValues == nullptr || astrIndex == nullptr || adwIndex == nullptr || aunIndexLen == nullptr) {
        for (void* p : {static_cast<void*>(aValues), static_cast<void*>(astrIndex), static_cast<void*>(adwIndex),
                        static_cast<void*>(aunIndexLen)}) {
            HRSL_Mem().Free(p);
        }
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pMyNewObject->m_aValues");
    }
    // The whole new capacity is prepared, beyond the places in use, because SetAt and CreateObject
    // later fill places without setting up the rest of them.
    for (uint32_t i = 0; i < a_unCapacity; ++i) {
        aValues[i] = EMPTY_VALUE;
        adwIndex[i] = 0xFFFFFFFFu;
    }
    // This is null during NewArray, where there is nothing to take over. Otherwise a_unCapacity
    // must be at least unCount, or the copying would write past the new blocks.
    if (a_pSelf->m_aValues != nullptr) {
        // Values and key pointers move as plain bytes, so what they refer to now belongs to the
        // new blocks. Therefore just the old blocks are freed afterwards, with no CleanupValue and
        // no freeing of the key texts.
        std::memcpy(aValues, a_pSelf->m_aValues, a_pSelf->unCount * sizeof(HRLN_OMU_VALUE));
        std::memcpy(astrIndex, a_pSelf->m_astrIndex, a_pSelf->unCount * sizeof(char*));
        std::memcpy(adwIndex, a_pSelf->m_adwIndex, a_pSelf->unCount * sizeof(uint32_t));
        std::memcpy(aunIndexLen, a_pSelf->m_aunIndexLen, a_pSelf->unCount * sizeof(uint32_t));
        for (void* p : {static_cast<void*>(a_pSelf->m_aValues), static_cast<void*>(a_pSelf->m_astrIndex),
                        static_cast<void*>(a_pSelf->m_adwIndex), static_cast<void*>(a_pSelf->m_aunIndexLen)}) {
            HRSL_Mem().Free(p);
        }
    }
    a_pSelf->m_aValues = aValues;
    a_pSelf->m_astrIndex = astrIndex;
    a_pSelf->m_adwIndex = adwIndex;
    a_pSelf->m_aunIndexLen = aunIndexLen;
    a_pSelf->unCapacity = a_unCapacity;
    return HRSL_OK;
}

// Makes an empty array with the given capacity. *a_ppSelf is written on success alone, so callers
// can start with null and use that to see whether there is anything to release.
HRESULT32 NewArray(HRLN_HRSL2_RT_CTX* a_pContext, uint32_t a_unCapacity, ARRAY_OBJECT** a_ppSelf)
{
    auto* pSelf = static_cast<ARRAY_OBJECT*>(HRSL_Mem().NewZeroed(sizeof(ARRAY_OBJECT)));
    if (pSelf == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pMyNewObject");
    }
    pSelf->ops = HRLN_OMU_OBJECT{CallMethod, Release, Copy, ToValue, nullptr, nullptr, 0};
    pSelf->pContext = a_pContext;
    const HRESULT32 result = Reserve(pSelf, a_unCapacity);
    if (HRLN_IS_ERROR(result)) {
        HRSL_Mem().Free(pSelf);
        return result;
    }
    *a_ppSelf = pSelf;
    return HRSL_OK;
}

// Hands the object over to a_pResult. If that fails the object is released here, with its
// elements, so a caller must not touch or release a_pSelf after an error.
HRESULT32 AsValue(ARRAY_OBJECT* a_pSelf, HRLN_OMU_VALUE* a_pResult)
{
    const HRESULT32 result = HRSL_OM().SetValue(a_pResult, a_pSelf, sizeof(ARRAY_OBJECT), HRLN_VT_OBJECT, 0, 1);
    if (HRLN_IS_ERROR(result)) {
        Release(&a_pSelf->ops);
    }
    return result;
}

// The number of arguments decides the meaning. None gives an empty array with 10 places; one is a
// capacity from 1 to 1000, not an element; two or more are the elements themselves, with the
// number keys 0, 1, 2 and so on. So one argument 5 gives length 0, while the arguments 5 and 6
// give length 2.
HRESULT32 CreateObject(HRLN_STRARG, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, void* a_pContext, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    auto* pContext = static_cast<HRLN_HRSL2_RT_CTX*>(a_pContext);
    // There is no array yet whose context Message could use, so this stand-by object on the stack
    // carries just the context pointer.
    const ARRAY_OBJECT messenger{{}, pContext, nullptr, nullptr, nullptr, nullptr, 0, 0};
    uint32_t unCapacity = DEFAULT_CAPACITY;
    if (a_unArgc == 1) {
        int32_t n = 0;
        if (HRLN_IS_ERROR(HRSL_ArgI4(&a_avalArgv[0], &n)) || n < 1 || n > static_cast<int32_t>(MAX_CAPACITY)) {
            Message(&messenger, HRLN_HRSL2_SEV_ERROR, "array.createobject", "Array size mismatch.");
            return HRSL_NULL_PARAM;
        }
        unCapacity = static_cast<uint32_t>(n);
    } else if (a_unArgc >= MAX_CAPACITY) {
        Message(&messenger, HRLN_HRSL2_SEV_ERROR, "array.createobject", "Array size mismatch, too many elements.");
        return HRSL_NULL_PARAM;
    } else if (a_unArgc >= 2) {
        unCapacity = a_unArgc;
    }
    ARRAY_OBJECT* pSelf = nullptr;
    const HRESULT32 result = NewArray(pContext, unCapacity, &pSelf);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The arguments are moved into the array and not copied, so the caller's values should not be
    // used for their old content afterwards. The test on the count keeps a single argument, the
    // capacity, from becoming an element.
    for (uint32_t i = 0; a_unArgc >= 2 && i < a_unArgc; ++i) {
        HRSL_OM().DetachValue(&a_avalArgv[i], &pSelf->m_aValues[i]);
        pSelf->m_adwIndex[i] = i;
    }
    // This must be set before AsValue: if AsValue fails it releases the array, and FreeElements
    // cleans just the first unCount places.
    pSelf->unCount = a_unArgc >= 2 ? a_unArgc : 0;
    return AsValue(pSelf, a_pResult);
}

// Ends the values and key texts first, then the blocks that hold them. The four pointers are left
// as they are, so the object itself has to be freed next, as Release does.
void FreeElements(ARRAY_OBJECT* a_pSelf)
{
    for (uint32_t i = 0; i < a_pSelf->unCount; ++i) {
        HRSL_OM().CleanupValue(&a_pSelf->m_aValues[i]);
        HRSL_Mem().Free(a_pSelf->m_astrIndex[i]);
    }
    for (void* p : {static_cast<void*>(a_pSelf->m_aValues), static_cast<void*>(a_pSelf->m_astrIndex),
                    static_cast<void*>(a_pSelf->m_adwIndex), static_cast<void*>(a_pSelf->m_aunIndexLen)}) {
        HRSL_Mem().Free(p);
    }
}

HRESULT32 Release(HRLN_OMU_OBJECT* a_pObject)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pObject);
    FreeElements(Self(a_pObject));
    HRSL_Mem().Free(a_pObject);
    return HRSL_OK;
}

// A copy holds copies of the elements (an array inside is copied in turn).
HRESULT32 Copy(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pTmpValue, uint32_t* a_punSize)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pObject);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pTmpValue);
    const ARRAY_OBJECT* pFrom = Self(a_pObject);
    *a_pTmpValue = EMPTY_VALUE;
    if (a_punSize != nullptr) {
        *a_punSize = sizeof(ARRAY_OBJECT);
    }
    ARRAY_OBJECT* pSelf = nullptr;
    // The copy gets the same capacity as the source, so the loop can fill its places directly
    // without growing.
    HRESULT32 result = NewArray(pFrom->pContext, pFrom->unCapacity, &pSelf);
    for (uint32_t i = 0; !HRLN_IS_ERROR(result) && i < pFrom->unCount; ++i) {
        result = HRSL_OM().CopyValue(&pFrom->m_aValues[i], &pSelf->m_aValues[i]);
        pSelf->m_adwIndex[i] = pFrom->m_adwIndex[i];
        if (!HRLN_IS_ERROR(result) && pFrom->m_astrIndex[i] != nullptr) {
            // The key text is duplicated because both arrays free their own key texts on release.
            // Sharing the pointer would free it twice.
            pSelf->m_astrIndex[i] = HRSL_Mem().NewStringFromBuffer(pFrom->m_astrIndex[i], pFrom->m_aunIndexLen[i]);
            pSelf->m_aunIndexLen[i] = pFrom->m_aunIndexLen[i];
            result = pSelf->m_astrIndex[i] != nullptr ? result : HRSL_NO_MEMORY;
        }
        // The count advances even when this element failed, so that the Release below also cleans
        // what was already stored at this place. Places not reached are left out.
        pSelf->unCount = i + 1;
    }
    if (HRLN_IS_ERROR(result)) {
        if (pSelf != nullptr) {
            Release(&pSelf->ops);
        }
        return result;
    }
    return AsValue(pSelf, a_pTmpValue);
}

// Gives the elements as a plain array of values in their stored order. The keys are dropped:
// elements under "x" and 7 come out at the positions 0 and 1.
HRESULT32 ToValue(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pObject);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pValue);
    const ARRAY_OBJECT* pSelf = Self(a_pObject);
    auto* pArray = static_cast<HRLN_OMU_ARRAY*>(HRSL_Mem().NewZeroed(sizeof(HRLN_OMU_ARRAY)));
    auto* aElements = pSelf->unCount > 0
                          ? static_cast<HRLN_OMU_VALUE*>(HRSL_Mem().NewZeroed(pSelf->unCount * sizeof(HRLN_OMU_VALUE)))
                          : nullptr;
    if (pArray == nullptr || (pSelf->unCount > 0 && aElements == nullptr)) {
        HRSL_Mem().Free(pArray);
        HRSL_Mem().Free(aElements);
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pRawArray");
    }
    HRESULT32 result = HRSL_OK;
    for (uint32_t i = 0; i < pSelf->unCount; ++i) {
        // Each place is set to empty even after an error, because the clean-up below goes over the
        // full count and not just over the places copied so far.
        aElements[i] = EMPTY_VALUE;
        if (!HRLN_IS_ERROR(result)) {
            result = HRSL_OM().CopyValue(&pSelf->m_aValues[i], &aElements[i]);
        }
    }
    // No elements: upper bound 0xFFFFFFFF over lower bound 0, the empty array.
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_OM().InitArray(pArray, aElements, 0, pSelf->unCount - 1, sizeof(HRLN_OMU_VALUE), HRLN_VT_VALUE);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_OM().SetValue(a_pValue, pArray, sizeof(HRLN_OMU_ARRAY), HRLN_VT_ARRAY, 0, 1);
    }
    // Until SetValue succeeds, both blocks belong to this method. After a success they belong to
    // a_pValue and must not be freed here.
    if (HRLN_IS_ERROR(result)) {
        for (uint32_t i = 0; i < pSelf->unCount; ++i) {
            HRSL_OM().CleanupValue(&aElements[i]);
        }
        HRSL_Mem().Free(aElements);
        HRSL_Mem().Free(pArray);
    }
    return result;
}

// ---- element access ----------------------------------------------------------------------------

HRESULT32 KeyOf(HRLN_OMU_VALUE* a_pKey, KEY* a_pOut)
{
    *a_pOut = KEY{};
    if (a_pKey->unDataType == HRLN_VT_LPSTR) {
        // The trial conversion works on a copy, so the argument still holds its text if that text
        // turns out to be no number and has to serve as the key.
        HRLN_OMU_VALUE copy = EMPTY_VALUE;
        double d = 0.0;
        // The order of the tests matters. The range is checked before the cast, since casting a
        // double outside the range of int32_t is undefined. A NaN fails the comparisons and so
        // leads to a text key.
        const bool bNumber = !HRLN_IS_ERROR(HRSL_OM().CopyValue(a_pKey, &copy)) && !HRLN_IS_ERROR(HRSL_ArgR8(&copy, &d)) &&
                             d >= -2147483648.0 && d <= 2147483647.0 && static_cast<double>(static_cast<int32_t>(d)) == d;
        HRSL_OM().CleanupValue(&copy);
        if (!bNumber) {
            return HRSL_ArgText(a_pKey, &a_pOut->strText, &a_pOut->unLength);
        }
        a_pOut->unNumber = static_cast<uint32_t>(static_cast<int32_t>(d));
        return HRSL_OK;
    }
    int32_t n = 0;
    const HRESULT32 result = HRSL_ArgI4(a_pKey, &n);
    a_pOut->unNumber = static_cast<uint32_t>(n);
    return result;
}

// The place of a key; the count when it has none. A place has a text key or a
// number key, told apart by its text pointer (so -1 is a key like any other).
uint32_t Find(const ARRAY_OBJECT* a_pSelf, const KEY& a_key)
{
    // A linear search from the oldest element on. SetAt searches before it appends, so a key
    // occurs at one place at most.
    for (uint32_t i = 0; i < a_pSelf->unCount; ++i) {
        const char* strKey = a_pSelf->m_astrIndex[i];
        if (a_key.strText != nullptr ? (strKey != nullptr && a_pSelf->m_aunIndexLen[i] == a_key.unLength &&
                                         std::memcmp(strKey, a_key.strText, a_key.unLength) == 0)
                                      : (strKey == nullptr && a_pSelf->m_adwIndex[i] == a_key.unNumber)) {
            return i;
        }
    }
    return a_pSelf->unCount;
}

// Stores a value under a key, adding the element if the key is new. Operator 0 assigns; another
// operator combines the old element with a_pValue through HRLN_HRSL2_IL_DoCalc.
HRESULT32 SetAt(ARRAY_OBJECT* a_pSelf, const KEY& a_key, HRLN_OMU_VALUE* a_pValue, uint32_t a_unOperator)
{
    uint32_t unPlace = Find(a_pSelf, a_key);
    if (unPlace == a_pSelf->unCount) {
        if (a_pSelf->unCount == a_pSelf->unCapacity) {
            if (a_pSelf->unCapacity >= MAX_CAPACITY) {
                Message(a_pSelf, HRLN_HRSL2_SEV_ERROR, "array.setAt", "Array.setAt Cannot increase array.");
                return HRSL_NO_MEMORY;
            }
            // 30 % more, at least one place, at most the largest array.
            uint32_t unNew = a_pSelf->unCapacity + a_pSelf->unCapacity * 30 / 100;
            // The division drops the fraction, so small arrays would not grow by 30 % alone: 3 *
            // 30 / 100 is 0, and 3 becomes 4. Other steps are 10 to 13, 13 to 16, and 900 to 1000
            // instead of 1170.
            unNew = unNew > a_pSelf->unCapacity ? unNew : a_pSelf->unCapacity + 1;
            unNew = unNew < MAX_CAPACITY ? unNew : MAX_CAPACITY;
            const HRESULT32 result = Reserve(a_pSelf, unNew);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
        }
        if (a_key.strText != nullptr) {
            // The count is not raised yet, so a failure here leaves the array with its old
            // elements. unPlace stays valid across Reserve because growing does not change the
            // count.
            a_pSelf->m_astrIndex[unPlace] = HRSL_Mem().NewStringFromBuffer(a_key.strText, a_key.unLength);
            if (a_pSelf->m_astrIndex[unPlace] == nullptr) {
                HRLN_FAIL_MEMORY(MODULE_HRSL, "a_pArrayObject->m_astrIndex[a_unIndex]");
            }
            a_pSelf->m_aunIndexLen[unPlace] = a_key.unLength;
        } else {
            a_pSelf->m_adwIndex[unPlace] = a_key.unNumber;
        }
        // A new element starts out empty, which makes the empty value the left operand when an
        // operator is applied to a key that did not exist.
        a_pSelf->m_aValues[unPlace] = EMPTY_VALUE;
        ++a_pSelf->unCount;
    }
    HRLN_OMU_VALUE* pElement = &a_pSelf->m_aValues[unPlace];
    if (a_unOperator == 0) {
        // The value is copied to a local first, so a failed copy leaves the element as it was.
        HRLN_OMU_VALUE copy = EMPTY_VALUE;
        const HRESULT32 result = HRSL_OM().CopyValue(a_pValue, &copy);
        if (!HRLN_IS_ERROR(result)) {
            HRSL_OM().DetachValue(&copy, pElement);
        }
        return result;
    }
    if (a_pSelf->pContext == nullptr) {
        return HRSL_BAD_PARAM;
    }
    // The calculation runs on copies of both operands, and the element is replaced after it has
    // succeeded. An error in between keeps the old value.
    HRLN_OMU_VALUE left = EMPTY_VALUE;
    HRLN_OMU_VALUE right = EMPTY_VALUE;
    HRLN_OMU_VALUE result = EMPTY_VALUE;
    HRESULT32 hr = HRSL_OM().CopyValue(pElement, &left);
    if (!HRLN_IS_ERROR(hr)) {
        hr = HRSL_OM().CopyValue(a_pValue, &right);
    }
    if (!HRLN_IS_ERROR(hr)) {
        hr = HRLN_HRSL2_IL_DoCalc(a_pSelf->pContext, &left, &right, a_unOperator, &result);
    }
    if (!HRLN_IS_ERROR(hr)) {
        HRSL_OM().DetachValue(&result, pElement);
    }
    for (HRLN_OMU_VALUE* p : {&left, &right, &result}) {
        HRSL_OM().CleanupValue(p);
    }
    return hr;
}

// One argument reads a[k], two are key and value, three are key, operator and value. The value is
// therefore the last argument in both writing forms. Writing leaves a_pResult alone.
HRESULT32 M_At(ARRAY_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    if (a_unArgc < 1 || a_unArgc > 3) {
        Message(a_pSelf, HRLN_HRSL2_SEV_ERROR, "array.getat", "Array.getat expects Index as parameter.");
        return HRSL_NULL_PARAM;
    }
    KEY key;
    HRESULT32 result = KeyOf(&a_avalArgv[0], &key);
    if (HRLN_IS_ERROR(result)) {
        Message(a_pSelf, HRLN_HRSL2_SEV_ERROR, "array.getat", "Array.getat expects Index as parameter.");
        return HRSL_NULL_PARAM;
    }
    if (a_unArgc == 1) {
        const uint32_t unPlace = Find(a_pSelf, key);
        if (unPlace == a_pSelf->unCount) {
            // A missing key is reported as information and not as an error, the result is emptied,
            // and the caller can tell the case by HRSL_NOT_FOUND. Reading does not create the
            // element.
            Message(a_pSelf, HRLN_HRSL2_SEV_INFO, "array.getat", "Array.getat: index not found.");
            HRSL_OM().CleanupValue(a_pResult);
            return HRSL_NOT_FOUND;
        }
        return HRSL_OM().CopyValue(&a_pSelf->m_aValues[unPlace], a_pResult);
    }
    int32_t nOperator = 0;
    if (a_unArgc == 3) {
        result = HRSL_ArgI4(&a_avalArgv[1], &nOperator);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return SetAt(a_pSelf, key, &a_avalArgv[a_unArgc - 1], static_cast<uint32_t>(nOperator));
}

// Surplus arguments cause a message, but the count is still returned.
HRESULT32 M_Length(ARRAY_OBJECT* a_pSelf, uint32_t a_unArgc, HRLN_OMU_VALUE*, HRLN_OMU_VALUE* a_pResult)
{
    if (a_unArgc != 0) {
        Message(a_pSelf, HRLN_HRSL2_SEV_ERROR, "array.length", "Array.length expects 0 parameter.");
    }
    return HRSL_SetNumber(a_pResult, HRLN_VT_UI4, a_pSelf->unCount, 4);
}

HRESULT32 M_Concat(ARRAY_OBJECT*, uint32_t, HRLN_OMU_VALUE*, HRLN_OMU_VALUE*)
{
    HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_Array", HRSL_NOT_BUILT, "ConCat not implemented yet.\n");
}

HRESULT32 CallMethod(HRLN_OMU_OBJECT* a_pObject, HRLN_STRARG a_strMethod, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv,
                     HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pObject);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    using METHOD = HRESULT32 (*)(ARRAY_OBJECT*, uint32_t, HRLN_OMU_VALUE*, HRLN_OMU_VALUE*);
    struct ROW {
        const char* strName;
        METHOD pfn;
    };
    static constexpr ROW METHODS[] = {{"concat", M_Concat}, {"length", M_Length}, {"@", M_At}};
    const ROW* pRow = HRSL_FindMethod(METHODS, a_strMethod);
    return pRow != nullptr ? HRLN_RETAG(pRow->pfn(Self(a_pObject), a_unArgc, a_avalArgv, a_pResult), MODULE_HRSL) : HRSL_NOT_FOUND;
}

const HRLN_OMU_CLASS_IF HRLN_HRSL2_g_ArrayClass = {sizeof(HRLN_OMU_CLASS_IF), nullptr, CreateObject};

}  // namespace

HRESULT32 HRLN_InitializeHRSLClassArray(HRLN_STRARG a_strClassName, MCB* a_pMCB, uintptr_t a_hModule)
{
    return HRSL_RegisterClass(a_strClassName, &HRLN_HRSL2_g_ArrayClass, a_pMCB, a_hModule);
}
