// The runtime's string and attribute arrays: one record holding the storage
// of all texts, their count and the element list that follows the record.
#include <cstring>

#include "harlune/Packages/RUVO/RUVOLIB/RUVOInternal.h"

namespace {

// Record and element list in one block; the storage goes into the record.
template <class ARRAY, class ELEMENT>
HRESULT32 RUVO_NewArray(HRLN_RUVO_TEXTS* a_pTexts, uint32_t a_unElements, ARRAY** a_ppArray, ELEMENT** a_ppElements)
{
    *a_ppArray = nullptr;
    // The zeroed block holds the record followed directly by its elements, so the element list is
    // never freed on its own. With no elements it is just the record.
    auto* pArray = static_cast<ARRAY*>(RUVO_Mem().NewZeroed(static_cast<uint32_t>(sizeof(ARRAY) + a_unElements * sizeof(ELEMENT))));
    if (pArray == nullptr) {
        // The texts are given up here, so a caller whose array could not be made has nothing left
        // to free.
        HRLN_RUVO_FreeTexts(a_pTexts);
        return RUVO_NO_MEMORY;
    }
    if (a_pTexts->pvStorage == nullptr) {
        // An empty list still has a (one-byte) storage, so that every array frees alike.
        a_pTexts->pvStorage = RUVO_Mem().NewZeroed(1);
        if (a_pTexts->pvStorage == nullptr) {
            RUVO_Mem().Free(pArray);
            return RUVO_NO_MEMORY;
        }
    }
    // Ownership of the storage passes to the record. The collector is reset below, so a later free
    // of it cannot release the same block twice.
    pArray->pStorage = static_cast<char*>(a_pTexts->pvStorage);
    pArray->unCount = a_unElements;
    *a_ppElements = reinterpret_cast<ELEMENT*>(pArray + 1);
    *a_pTexts = HRLN_RUVO_TEXTS{};
    *a_ppArray = pArray;
    return RUVO_OK;
}

}  // namespace

// a_unLength leaves out the terminator, which is appended as a second block. The text must hold no
// NUL of its own, because the array builders find the next text with strlen.
HRESULT32 HRLN_RUVO_AddText(HRLN_RUVO_TEXTS* a_pTexts, const char* a_strText, uint32_t a_unLength)
{
    const char cEnd = '\0';
    if (RUVO_Mem().AddMemBlock(&a_pTexts->pvStorage, &a_pTexts->unLength, a_strText, a_unLength) == nullptr ||
        RUVO_Mem().AddMemBlock(&a_pTexts->pvStorage, &a_pTexts->unLength, &cEnd, 1) == nullptr) {
        return RUVO_NO_MEMORY;
    }
    // The count rises only once text and terminator are both stored. After a failure the caller
    // still owns the storage and frees it with HRLN_RUVO_FreeTexts.
    ++a_pTexts->unCount;
    return RUVO_OK;
}

void HRLN_RUVO_FreeTexts(HRLN_RUVO_TEXTS* a_pTexts)
{
    RUVO_Mem().Free(a_pTexts->pvStorage);
    *a_pTexts = HRLN_RUVO_TEXTS{};
}

HRESULT32 HRLN_RUVO_NewStringArray(HRLN_RUVO_TEXTS* a_pTexts, kvtr_string_array** a_ppArray)
{
    char** apStrings = nullptr;
    const HRESULT32 result = RUVO_NewArray(a_pTexts, a_pTexts->unCount, a_ppArray, &apStrings);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    kvtr_string_array* pArray = *a_ppArray;
    pArray->apStrings = apStrings;
    char* pText = pArray->pStorage;
    // Each text starts one byte after the previous terminator: "ab" and "c" lie at offsets 0 and
    // 3.
    for (uint32_t i = 0; i < pArray->unCount; ++i) {
        apStrings[i] = pText;
        pText += std::strlen(pText) + 1;
    }
    return RUVO_OK;
}

HRESULT32 HRLN_RUVO_NewAttributeArray(HRLN_RUVO_TEXTS* a_pTexts, kvtr_attribute_array** a_ppArray)
{
    kvtr_attribute* aAttributes = nullptr;
    // Two texts make one attribute and the division rounds down, so 5 texts give 2 attributes.
    const HRESULT32 result = RUVO_NewArray(a_pTexts, a_pTexts->unCount / 2, a_ppArray, &aAttributes);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    kvtr_attribute_array* pArray = *a_ppArray;
    pArray->aAttributes = aAttributes;
    char* pText = pArray->pStorage;
    // Names and values alternate in the storage, so the collector must add each name directly
    // before its value.
    for (uint32_t i = 0; i < pArray->unCount; ++i) {
        aAttributes[i].strName = pText;
        pText += std::strlen(pText) + 1;
        aAttributes[i].strValue = pText;
        pText += std::strlen(pText) + 1;
    }
    return RUVO_OK;
}

HRESULT32 HRLN_RUVO_ListToStringArray(HRLN_LIST_HANDLE* a_phList, kvtr_string_array** a_ppArray)
{
    const HRLN_LISTMGMT_IF& list = *HRLN_g_pMCB->pListMgmt;
    HRLN_RUVO_TEXTS texts{};
    HRESULT32 result = RUVO_OK;
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    for (HRESULT32 r = list.GetFirstElementStateless(*a_phList, &unKey, nullptr, &cursor);
         !HRLN_IS_ERROR(r) && cursor != nullptr && !HRLN_IS_ERROR(result); r = list.GetNextElementStateless(*a_phList, &unKey, nullptr, &cursor)) {
        const auto* pmstrName = reinterpret_cast<const MSTR*>(unKey);
        // An entry with a null key is skipped and adds no element.
        result = pmstrName != nullptr ? HRLN_RUVO_AddText(&texts, pmstrName->strContent, pmstrName->unLength) : RUVO_OK;
    }
    // The list is deleted before the result is looked at, so it is gone on failure as well as on
    // success.
    list.DeleteList(a_phList, 1);
    if (HRLN_IS_ERROR(result)) {
        HRLN_RUVO_FreeTexts(&texts);
        return result;
    }
    return HRLN_RUVO_NewStringArray(&texts, a_ppArray);
}

void HRLN_RUVO_Free(void** a_ppv)
{
    if (a_ppv != nullptr) {
        RUVO_Mem().Delete(a_ppv);
    }
}

void HRLN_RUVO_FreeStringArray(kvtr_string_array** a_ppArray)
{
    HRLN_RUVO_FreeArray(reinterpret_cast<void**>(a_ppArray));
}

void HRLN_RUVO_FreeArray(void** a_ppArray)
{
    if (a_ppArray == nullptr || *a_ppArray == nullptr) {
        return;
    }
    // Both array kinds begin with the storage.
    auto* pArray = static_cast<kvtr_string_array*>(*a_ppArray);
    // The storage pointer is read out of the record, so the storage has to be freed first.
    RUVO_Mem().Free(pArray->pStorage);
    RUVO_Mem().Free(pArray);
    *a_ppArray = nullptr;
}
