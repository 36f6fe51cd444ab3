// The HPACK encoder: ":status" and the response fields into one header block.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/H2/HpackInternal.h"
#include "harlune/Packages/Huffman/Huffman.h"

namespace {

// Static entries 1 to 16 are the ones with a value worth matching.
constexpr uint32_t HPACK_STATIC_WITH_VALUES = 16;
// Names are lower-cased into a buffer on the stack up to this length.
constexpr uint32_t HPACK_NAME_BUFFER = 256;

// Values are compared exactly: an index stands for the very bytes.
bool HRLN_HPACK_Equal(const HRLN_HPACK_STR& a_1, const HRLN_HPACK_STR& a_2)
{
    return a_1.unLength == a_2.unLength && (a_1.unLength == 0 || std::memcmp(a_1.p, a_2.p, a_1.unLength) == 0);
}

bool HRLN_HPACK_IsRaw(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value, bool a_bName)
{
    return a_bName ? HRLN_HPACK_EqualNoCase(a_name.p, a_name.unLength, ":custom-key", 11)
                   : HRLN_HPACK_EqualNoCase(a_value.p, a_value.unLength, "custom-header", 13);
}

uint32_t HRLN_HPACK_WriteString(const HRLN_HPACK_STR& a_str, bool a_bRaw, uint8_t* a_pbyOut)
{
    const auto* pbyText = reinterpret_cast<const uint8_t*>(a_str.p);
    if (a_bRaw) {
        const uint32_t unHead = HRLN_H2_HPACK_EncodeInteger(a_str.unLength, 0x00, 7, a_pbyOut);
        if (a_str.unLength > 0) {
            std::memcpy(a_pbyOut + unHead, pbyText, a_str.unLength);
        }
        return unHead + a_str.unLength;
    }
    // Coded behind a one-byte length, which nearly every header string takes;
    // moved back for a longer one.
    const uint32_t unPacked = HRLN_HUFF_EncodeTo(HRLN_HPACK_g_Config.pCoder, pbyText, a_str.unLength, a_pbyOut + 1);
    uint8_t abyHead[6];
    const uint32_t unHead = HRLN_H2_HPACK_EncodeInteger(unPacked, 0x80, 7, abyHead);
    if (unHead > 1) {
        std::memmove(a_pbyOut + unHead, a_pbyOut + 1, unPacked);
    }
    std::memcpy(a_pbyOut, abyHead, unHead);
    return unHead + unPacked;
}

bool HRLN_HPACK_IsIncremental(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value)
{
    for (uint32_t i = 0; i < HRLN_HPACK_g_Config.unIncrementalCount; ++i) {
        const HRLN_HPACK_FIELD& pair = HRLN_HPACK_g_Config.aIncremental[i];
        if (HRLN_HPACK_EqualNoCase(pair.name.p, pair.name.unLength, a_name.p, a_name.unLength) &&
            HRLN_HPACK_EqualNoCase(pair.value.p, pair.value.unLength, a_value.p, a_value.unLength)) {
            return true;
        }
    }
    return false;
}

bool HRLN_HPACK_IsNeverIndexed(const HRLN_HPACK_STR& a_name)
{
    for (uint32_t i = 0; i < HRLN_HPACK_g_Config.unNeverIndexedCount; ++i) {
        const HRLN_HPACK_STR& name = HRLN_HPACK_g_Config.aNeverIndexed[i].name;
        if (HRLN_HPACK_EqualNoCase(name.p, name.unLength, a_name.p, a_name.unLength)) {
            return true;
        }
    }
    return false;
}

// The static entry that stands for the whole field (1 to 16), or else the
// first one with its name (0: none). a_name is lower case, like the table.
void HRLN_HPACK_FindStatic(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value, uint32_t* a_punIndex,
                           uint32_t* a_punNameIndex)
{
    *a_punIndex = 0;
    *a_punNameIndex = 0;
    uint32_t unCount = 0;
    const uint8_t* pbyIndexes = HRLN_HPACK_StaticNamesOfLength(a_name.unLength, &unCount);
    for (uint32_t i = 0; i < unCount; ++i) {
        const uint32_t unIndex = pbyIndexes[i];
        // Past the entries with values the first entry of the name is all there is to find.
        if (*a_punNameIndex != 0 && unIndex > HPACK_STATIC_WITH_VALUES) {
            return;
        }
        const HRLN_HPACK_FIELD& entry = HRLN_HPACK_StaticEntry(unIndex);
        if (!HRLN_HPACK_EqualNoCase(entry.name.p, entry.name.unLength, a_name.p, a_name.unLength)) {
            continue;
        }
        if (unIndex <= HPACK_STATIC_WITH_VALUES && HRLN_HPACK_Equal(entry.value, a_value)) {
            *a_punIndex = unIndex;
            return;
        }
        if (*a_punNameIndex == 0) {
            *a_punNameIndex = unIndex;
        }
    }
}

// A full match in the dynamic table as an index (62 and above), or 0.
uint32_t HRLN_HPACK_FindDynamic(const HRLN_HPACK_Context* a_pContext, const HRLN_HPACK_STR& a_name,
                                const HRLN_HPACK_STR& a_value)
{
    for (uint32_t unPos = 0; unPos < a_pContext->unCount; ++unPos) {
        const HRLN_HPACK_Entry* pEntry = HRLN_HPACK_DynamicEntry(a_pContext, HRLN_HPACK_STATIC_COUNT + 1 + unPos);
        if (HRLN_HPACK_EqualNoCase(pEntry->mstrName.strContent, pEntry->mstrName.unLength, a_name.p, a_name.unLength) &&
            HRLN_HPACK_Equal({pEntry->mstrValue.strContent, pEntry->mstrValue.unLength}, a_value)) {
            return HRLN_HPACK_STATIC_COUNT + 1 + unPos;
        }
    }
    return 0;
}

// What a field is written as, apart from a connection's dynamic table: the
// bytes of its static index or of its literal, whether a full match in the
// dynamic table goes first (a field without a static name) and whether the
// literal adds the field to the table. It depends on the field and the
// configured lists only, so it is kept server-wide for recent fields: the
// headers every answer carries are looked up and Huffman coded once, not on
// every answer. Sensitive values are not kept: never-indexed fields and the
// session cookies a server sets, unless the field is the configuration's.
enum : uint8_t {
    HPACK_FORM_SEARCH_DYNAMIC = 0x01,
    HPACK_FORM_INCREMENTAL = 0x02,
    HPACK_FORM_SENSITIVE = 0x04,
};
// Fields that vary (dates, tags) come and go; the ones on every answer stay,
// as the least recently used form of a set gives way.
constexpr uint32_t HPACK_FORM_SETS = 16;
constexpr uint32_t HPACK_FORM_WAYS = 4;
constexpr uint32_t HPACK_FORM_BYTES = 256;  // name, value and representation
struct HPACK_FORM {
    uint32_t unUsed;        // when last used
    uint16_t usNameLength;  // 0: free
    uint16_t usValueLength;
    uint16_t usCodeLength;
    uint8_t byFlags;
    uint8_t abyText[HPACK_FORM_BYTES];
};
HPACK_FORM HRLN_HPACK_g_aForms[HPACK_FORM_SETS][HPACK_FORM_WAYS];
uint32_t HRLN_HPACK_g_unFormClock = 0;

// The set a field's form lives in, from its lengths and a few of its bytes.
HPACK_FORM* HRLN_HPACK_FormSet(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value)
{
    uint64_t ulName = 0;
    uint64_t ulValue = 0;
    std::memcpy(&ulName, a_name.p, a_name.unLength < 8 ? a_name.unLength : 8);
    if (a_value.unLength >= 8) {
        std::memcpy(&ulValue, a_value.p + a_value.unLength - 8, 8);
    } else {
        std::memcpy(&ulValue, a_value.p, a_value.unLength);
    }
    const uint64_t ulHash = (ulName * 0x9E3779B97F4A7C15u) ^ ((ulValue + (uint64_t{a_name.unLength} << 32) + a_value.unLength) *
                                                              0xC2B2AE3D27D4EB4Fu);
    return HRLN_HPACK_g_aForms[(ulHash ^ (ulHash >> 32)) % HPACK_FORM_SETS];
}

const HPACK_FORM* HRLN_HPACK_FindForm(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value)
{
    HPACK_FORM* aSet = HRLN_HPACK_FormSet(a_name, a_value);
    for (uint32_t unWay = 0; unWay < HPACK_FORM_WAYS; ++unWay) {
        HPACK_FORM& form = aSet[unWay];
        if (form.usNameLength == a_name.unLength && form.usValueLength == a_value.unLength &&
            std::memcmp(form.abyText, a_name.p, a_name.unLength) == 0 &&
            std::memcmp(form.abyText + a_name.unLength, a_value.p, a_value.unLength) == 0) {
            form.unUsed = ++HRLN_HPACK_g_unFormClock;
            return &form;
        }
    }
    return nullptr;
}

void HRLN_HPACK_KeepForm(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value, const uint8_t* a_pbyCode,
                         uint32_t a_unCodeLength, uint8_t a_byFlags, bool a_bLasting)
{
    if (((a_byFlags & HPACK_FORM_SENSITIVE) != 0 && !a_bLasting) ||
        uint64_t{a_name.unLength} + a_value.unLength + a_unCodeLength > HPACK_FORM_BYTES) {
        return;
    }
    HPACK_FORM* aSet = HRLN_HPACK_FormSet(a_name, a_value);
    HPACK_FORM* pForm = &aSet[0];
    for (uint32_t unWay = 1; unWay < HPACK_FORM_WAYS; ++unWay) {
        // The clock may wrap: age is counted from now.
        if (HRLN_HPACK_g_unFormClock - aSet[unWay].unUsed > HRLN_HPACK_g_unFormClock - pForm->unUsed) {
            pForm = &aSet[unWay];
        }
    }
    pForm->unUsed = ++HRLN_HPACK_g_unFormClock;
    pForm->usNameLength = static_cast<uint16_t>(a_name.unLength);
    pForm->usValueLength = static_cast<uint16_t>(a_value.unLength);
    pForm->usCodeLength = static_cast<uint16_t>(a_unCodeLength);
    pForm->byFlags = a_byFlags;
    std::memcpy(pForm->abyText, a_name.p, a_name.unLength);
    std::memcpy(pForm->abyText + a_name.unLength, a_value.p, a_value.unLength);
    std::memcpy(pForm->abyText + a_name.unLength + a_value.unLength, a_pbyCode, a_unCodeLength);
}

// The form of a field not kept yet, written to a_pbyOut; its length.
uint32_t HRLN_HPACK_WriteForm(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value, uint8_t* a_pbyOut,
                              uint8_t* a_pbyFlags)
{
    uint32_t unIndex = 0;
    uint32_t unNameIndex = 0;
    HRLN_HPACK_FindStatic(a_name, a_value, &unIndex, &unNameIndex);
    *a_pbyFlags = 0;
    if (unIndex != 0) {
        return HRLN_H2_HPACK_EncodeInteger(unIndex, 0x80, 7, a_pbyOut);
    }
    if (unNameIndex == 0) {
        *a_pbyFlags |= HPACK_FORM_SEARCH_DYNAMIC;
    }
    const bool bIncremental = HRLN_HPACK_IsIncremental(a_name, a_value);
    uint32_t unWritten = 0;
    if (bIncremental) {
        *a_pbyFlags |= HPACK_FORM_INCREMENTAL;
        unWritten = HRLN_H2_HPACK_EncodeInteger(unNameIndex, 0x40, 6, a_pbyOut);
    } else if (HRLN_HPACK_IsNeverIndexed(a_name)) {
        *a_pbyFlags |= HPACK_FORM_SENSITIVE;
        unWritten = HRLN_H2_HPACK_EncodeInteger(unNameIndex, 0x10, 4, a_pbyOut);
    } else {
        if (HRLN_HPACK_EqualNoCase(a_name.p, a_name.unLength, "set-cookie", 10)) {
            *a_pbyFlags |= HPACK_FORM_SENSITIVE;
        }
        unWritten = HRLN_H2_HPACK_EncodeInteger(unNameIndex, 0x00, 4, a_pbyOut);
    }
    if (unNameIndex == 0) {
        unWritten += HRLN_HPACK_WriteString(a_name, HRLN_HPACK_IsRaw(a_name, a_value, true), a_pbyOut + unWritten);
    }
    unWritten += HRLN_HPACK_WriteString(a_value, HRLN_HPACK_IsRaw(a_name, a_value, false), a_pbyOut + unWritten);
    return unWritten;
}

// One field (a_name lower case already); answers the bytes written, 0 for a
// field skipped. *a_pbKeepable turns false for a field skipped (its log line
// belongs to every answer) or a secret of the request.
uint32_t HRLN_H2_HPACK_EncodeHeader(HRLN_HPACK_Context* a_pContext, HRLN_HPACK_STR a_name, HRLN_HPACK_STR a_value,
                                    uint8_t* a_pbyOut, bool a_bLasting, bool* a_pbKeepable)
{
    if (a_name.unLength == 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "!!! HRLN_H2_HPACK_EncodeHeader SKIPPING empty header name!\n");
        *a_pbKeepable = false;
        return 0;
    }
    if (a_value.unLength == 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "!!! HRLN_H2_HPACK_EncodeHeader SKIPPING empty header value for header %.*s.\n",
                 static_cast<int>(a_name.unLength), a_name.p);
        *a_pbKeepable = false;
        return 0;
    }
    const HPACK_FORM* pForm = HRLN_HPACK_FindForm(a_name, a_value);
    uint8_t byFlags = 0;
    uint32_t unWritten = 0;
    if (pForm != nullptr) {
        byFlags = pForm->byFlags;
        unWritten = pForm->usCodeLength;
    } else {
        unWritten = HRLN_HPACK_WriteForm(a_name, a_value, a_pbyOut, &byFlags);
        HRLN_HPACK_KeepForm(a_name, a_value, a_pbyOut, unWritten, byFlags, a_bLasting);
    }
    if ((byFlags & HPACK_FORM_SENSITIVE) != 0 && !a_bLasting) {
        *a_pbKeepable = false;
    }
    if ((byFlags & HPACK_FORM_SEARCH_DYNAMIC) != 0) {
        const uint32_t unIndex = HRLN_HPACK_FindDynamic(a_pContext, a_name, a_value);
        if (unIndex != 0) {
            return HRLN_H2_HPACK_EncodeInteger(unIndex, 0x80, 7, a_pbyOut);
        }
    }
    if (pForm != nullptr) {
        std::memcpy(a_pbyOut, pForm->abyText + pForm->usNameLength + pForm->usValueLength, unWritten);
    }
    if ((byFlags & HPACK_FORM_INCREMENTAL) != 0) {
        HRLN_HPACK_AddEntry(a_pContext, a_name, a_value);
    }
    return unWritten;
}


HRLN_HPACK_STR HRLN_HPACK_View(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr ? HRLN_HPACK_STR{a_pmstr->strContent, a_pmstr->strContent ? a_pmstr->unLength : 0}
                              : HRLN_HPACK_STR{nullptr, 0};
}

// A kept head and its block together take at most this: a longer head is written anew each time.
constexpr uint32_t HPACK_LAST_BYTES = 2048;

// Calls a_fn with each piece of the head as the encoder keeps it: the status
// and the field count, then per field its two lengths, its name and its value.
template <class FN>
bool HRLN_HPACK_ForEachHeadPiece(uint32_t a_unStatus, uint32_t a_unCount, MSTR* const* a_apmstrNames,
                                 MSTR* const* a_apmstrValues, FN a_fn)
{
    const uint32_t aunHead[2] = {a_unStatus, a_unCount};
    if (!a_fn(aunHead, sizeof(aunHead))) {
        return false;
    }
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const HRLN_HPACK_STR name = HRLN_HPACK_View(a_apmstrNames[i]);
        const HRLN_HPACK_STR value = HRLN_HPACK_View(a_apmstrValues[i]);
        const uint32_t aunLengths[2] = {name.unLength, value.unLength};
        if (!a_fn(aunLengths, sizeof(aunLengths)) || !a_fn(name.p, name.unLength) || !a_fn(value.p, value.unLength)) {
            return false;
        }
    }
    return true;
}

// The block kept for this very head, when it still holds; null else.
const uint8_t* HRLN_HPACK_LastBlock(const HRLN_HPACK_Context* a_pContext, uint32_t a_unStatus, uint32_t a_unCount,
                                    MSTR* const* a_apmstrNames, MSTR* const* a_apmstrValues)
{
    if (a_pContext->unLastHead == 0 || a_pContext->unLastChanges != a_pContext->unChanges ||
        a_pContext->unLastLists != HRLN_HPACK_g_unLists || a_pContext->bSizeUpdatePending) {
        return nullptr;
    }
    const uint8_t* pbyKept = a_pContext->pbyLast;
    const uint8_t* pbyEnd = pbyKept + a_pContext->unLastHead;
    const bool bSame = HRLN_HPACK_ForEachHeadPiece(a_unStatus, a_unCount, a_apmstrNames, a_apmstrValues,
                                                   [&](const void* a_pv, uint32_t a_unLength) {
                                                       if (static_cast<uint32_t>(pbyEnd - pbyKept) < a_unLength ||
                                                           (a_unLength > 0 && std::memcmp(pbyKept, a_pv, a_unLength) != 0)) {
                                                           return false;
                                                       }
                                                       pbyKept += a_unLength;
                                                       return true;
                                                   });
    return bSame && pbyKept == pbyEnd ? pbyEnd : nullptr;
}

// Keeps the head and the block just written for it (nothing when they are too long or memory is short).
void HRLN_HPACK_KeepLast(HRLN_HPACK_Context* a_pContext, uint32_t a_unStatus, uint32_t a_unCount, MSTR* const* a_apmstrNames,
                         MSTR* const* a_apmstrValues, const uint8_t* a_pbyBlock, uint32_t a_unBlock)
{
    a_pContext->unLastHead = 0;
    uint64_t ulHead = 0;
    HRLN_HPACK_ForEachHeadPiece(a_unStatus, a_unCount, a_apmstrNames, a_apmstrValues, [&](const void*, uint32_t a_unLength) {
        ulHead += a_unLength;
        return true;
    });
    if (ulHead + a_unBlock > HPACK_LAST_BYTES) {
        return;
    }
    const auto unNeeded = static_cast<uint32_t>(ulHead + a_unBlock);
    if (unNeeded > a_pContext->unLastCapacity) {
        // Room for the longest head kept so far: heads that take turns do not allocate again.
        auto* pbyLast = static_cast<uint8_t*>(HRLN_MEM_New(unNeeded));
        if (pbyLast == nullptr) {
            return;
        }
        HRLN_MEM_Free(a_pContext->pbyLast);
        a_pContext->pbyLast = pbyLast;
        a_pContext->unLastCapacity = unNeeded;
    }
    uint8_t* pbyOut = a_pContext->pbyLast;
    HRLN_HPACK_ForEachHeadPiece(a_unStatus, a_unCount, a_apmstrNames, a_apmstrValues, [&](const void* a_pv, uint32_t a_unLength) {
        if (a_unLength > 0) {
            std::memcpy(pbyOut, a_pv, a_unLength);
            pbyOut += a_unLength;
        }
        return true;
    });
    std::memcpy(pbyOut, a_pbyBlock, a_unBlock);
    a_pContext->unLastHead = static_cast<uint32_t>(ulHead);
    a_pContext->unLastBlock = a_unBlock;
    a_pContext->unLastChanges = a_pContext->unChanges;
    a_pContext->unLastLists = HRLN_HPACK_g_unLists;
}

}  // namespace

void HRLN_HPACK_ForgetForms()
{
    for (auto& aSet : HRLN_HPACK_g_aForms) {
        for (HPACK_FORM& form : aSet) {
            form = HPACK_FORM{};
        }
    }
}

uint32_t HRLN_HPACK_EncodedBound(uint32_t a_unCount, MSTR* const* a_apmstrNames, MSTR* const* a_apmstrValues)
{
    // Size updates and ":status", then per field a prefix integer and two string
    // heads (6 bytes each at most) and codes of at most 30 bits per byte.
    uint64_t ulBound = 2 * 6 + 16;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        ulBound += 3 * 6 + 4 * (uint64_t{HRLN_HPACK_View(a_apmstrNames[i]).unLength} +
                                HRLN_HPACK_View(a_apmstrValues[i]).unLength);
    }
    return ulBound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ulBound);
}

HRESULT32 HRLN_HPACK_EncodeTo(HRLN_HPACK_Context* a_pContext, uint32_t a_unStatus, uint32_t a_unCount,
                              MSTR* const* a_apmstrNames, MSTR* const* a_apmstrValues, uint8_t* a_pbyOut,
                              uint32_t* a_punLength, const bool* a_abLasting)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pContext);
    HRLN_GUARD_PTR(MODULE_H2, a_pbyOut);
    HRLN_GUARD_PTR(MODULE_H2, a_punLength);
    HRLN_GUARD_PTR(MODULE_H2, HRLN_HPACK_g_Config.pCoder);
    if (a_unCount > 0) {
        HRLN_GUARD_PTR(MODULE_H2, a_apmstrNames);
        HRLN_GUARD_PTR(MODULE_H2, a_apmstrValues);
    }
    const uint8_t* pbyLast = HRLN_HPACK_LastBlock(a_pContext, a_unStatus, a_unCount, a_apmstrNames, a_apmstrValues);
    if (pbyLast != nullptr) {
        std::memcpy(a_pbyOut, pbyLast, a_pContext->unLastBlock);
        *a_punLength = a_pContext->unLastBlock;
        return HPACK_OK;
    }
    const uint32_t unChanges = a_pContext->unChanges;
    bool bKeepable = true;
    uint32_t unWritten = 0;
    if (a_pContext->bSizeUpdatePending) {
        bKeepable = false;  // the updates go out once
        if (a_pContext->unSmallestMax < a_pContext->unMaxSize) {
            unWritten += HRLN_H2_HPACK_EncodeInteger(a_pContext->unSmallestMax, 0x20, 5, a_pbyOut + unWritten);
        }
        unWritten += HRLN_H2_HPACK_EncodeInteger(a_pContext->unMaxSize, 0x20, 5, a_pbyOut + unWritten);
        a_pContext->bSizeUpdatePending = false;
        a_pContext->unSmallestMax = a_pContext->unMaxSize;
    }
    char achStatus[10];
    uint32_t unStatusStart = sizeof(achStatus);
    for (uint32_t unRest = a_unStatus; unRest != 0 || unStatusStart == sizeof(achStatus); unRest /= 10) {
        achStatus[--unStatusStart] = static_cast<char>('0' + unRest % 10);
    }
    unWritten += HRLN_H2_HPACK_EncodeHeader(a_pContext, {":status", 7},
                                            {achStatus + unStatusStart, static_cast<uint32_t>(sizeof(achStatus)) - unStatusStart}, a_pbyOut + unWritten,
                                            false, &bKeepable);
    char achName[HPACK_NAME_BUFFER];
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const HRLN_HPACK_STR name = HRLN_HPACK_View(a_apmstrNames[i]);
        const HRLN_HPACK_STR value = HRLN_HPACK_View(a_apmstrValues[i]);
        if (HRLN_HPACK_EqualNoCase(name.p, name.unLength, "connection", 10)) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "CONNECTION header found on H2 stream!\n");
            bKeepable = false;
            continue;
        }
        // Lower case as HTTP/2 wants, in a copy: the list may hold shared or
        // read-only strings.
        char* pLower = name.unLength <= sizeof(achName) ? achName : static_cast<char*>(HRLN_MEM_New(name.unLength));
        if (pLower == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_H2, "pLower");
        }
        for (uint32_t c = 0; c < name.unLength; ++c) {
            const char ch = name.p[c];
            pLower[c] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
        }
        unWritten += HRLN_H2_HPACK_EncodeHeader(a_pContext, {pLower, name.unLength}, value, a_pbyOut + unWritten,
                                                a_abLasting != nullptr && a_abLasting[i], &bKeepable);
        if (pLower != achName) {
            HRLN_MEM_Free(pLower);
        }
    }
    *a_punLength = unWritten;
    // A block that added to the table reads otherwise the next time.
    if (bKeepable && a_pContext->unChanges == unChanges) {
        HRLN_HPACK_KeepLast(a_pContext, a_unStatus, a_unCount, a_apmstrNames, a_apmstrValues, a_pbyOut, unWritten);
    } else {
        a_pContext->unLastHead = 0;
    }
    return HPACK_OK;
}

HRESULT32 HRLN_HPACK_Encode(HRLN_HPACK_Context* a_pContext, uint32_t a_unStatus, uint32_t a_unCount,
                            MSTR* const* a_apmstrNames, MSTR* const* a_apmstrValues, MSTR* a_pmstrEncoded,
                            const bool* a_abLasting)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pmstrEncoded);
    if (a_unCount > 0) {
        HRLN_GUARD_PTR(MODULE_H2, a_apmstrNames);
        HRLN_GUARD_PTR(MODULE_H2, a_apmstrValues);
    }
    const uint32_t unBound = HRLN_HPACK_EncodedBound(a_unCount, a_apmstrNames, a_apmstrValues);
    auto* pbyOut = static_cast<uint8_t*>(HRLN_MEM_New(unBound));
    if (pbyOut == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_H2, "pbyOut");
    }
    uint32_t unLength = 0;
    const HRESULT32 result = HRLN_HPACK_EncodeTo(a_pContext, a_unStatus, a_unCount, a_apmstrNames, a_apmstrValues, pbyOut,
                                                 &unLength, a_abLasting);
    if (HRLN_IS_ERROR(result)) {
        HRLN_MEM_Free(pbyOut);
        return result;
    }
    *a_pmstrEncoded = MSTR_EMPTY_VIEW();
    a_pmstrEncoded->strContent = reinterpret_cast<char*>(pbyOut);
    a_pmstrEncoded->unLength = unLength;
    return HPACK_OK;
}
