// The String service: its table, making and freeing strings, views, flags,
// C-string mode and the operations that change characters in place.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/StringInternal.h"

namespace {

// Head of a string this service made. The capacity word lets appends stay
// inside the block; the check word tells it from a view that happens to point
// just behind its own record.
struct OwnedHead {
    // Must stay the first field: the address of the record is also the address of the block, and
    // HRLN_MSTR_Free gives exactly that address back to Mem.
    MSTR rec;
    // Characters that fit, without the terminator byte behind them.
    uint32_t unCapacity;
    // Holds the capacity XORed with OWNED_CHECK, so both words must agree before
    // HRLN_MSTR_OwnedRoom trusts either.
    uint32_t unCheck;
};
constexpr uint32_t OWNED_CHECK = 0x5EC7A11Du;

// Makes record, head and characters as one block, so a single free releases all of it. The string
// starts with length 0 and no flags. Null means that Mem gave no block or that the size does not
// fit in 32 bits.
MSTR* NewOwned(uint32_t a_unCapacity)
{
    // Summed in 64 bits: a capacity near 0xFFFFFFFF would otherwise wrap to a tiny block. The 1 is
    // for the terminator byte.
    const uint64_t ullSize = uint64_t{sizeof(OwnedHead)} + a_unCapacity + 1;
    if (ullSize > UINT32_MAX) {
        return nullptr;
    }
    OwnedHead* pHead = static_cast<OwnedHead*>(HRLN_STRING_MemNew(static_cast<uint32_t>(ullSize)));
    if (pHead == nullptr) {
        return nullptr;
    }
    // The characters start directly behind the head. HRLN_MSTR_OwnedRoom computes the same
    // address, so nothing may be placed between them.
    char* strChars = reinterpret_cast<char*>(pHead + 1);
    pHead->rec = MSTR{{MSTR_MARKER_0, MSTR_MARKER_1}, 0, 0, 0, strChars};
    pHead->unCapacity = a_unCapacity;
    pHead->unCheck = a_unCapacity ^ OWNED_CHECK;
    // Only this last byte is set; the characters before it are undefined until the caller fills
    // them. It gives HRLN_MSTR_ToCString a byte it may look at when the string is full to its
    // capacity.
    strChars[a_unCapacity] = '\0';
    return &pHead->rec;
}

// Asks the core's MCB on each call, so the service needs no start of its own before it can
// allocate.
const HRLN_MEM_IF* Mem()
{
    const MCB* pMCB = HRLN_g_pMCB;
    return pMCB != nullptr ? pMCB->pMem : nullptr;
}

// Exact comparison with matching case and length; a string without characters equals nothing, not
// even "".
bool EqualsText(HRLN_STRARG a_s, const char* a_strText)
{
    const char* str = MSTR_Raw(a_s);
    const uint32_t unLen = MSTR_Len(a_s);
    return str != nullptr && unLen == std::strlen(a_strText) && std::memcmp(str, a_strText, unLen) == 0;
}

// The string an in-place operation works on: its characters and length, or a
// refusal of a read-only MSTR with the operation's message.
struct Target {
    char* str;
    uint32_t unLen;
};

// Goes by length and not by terminator, so NUL bytes inside the string are mapped as well. With
// length 0 the pointer is not touched.
template <class MAP>
void MapChars(const Target& a_t, MAP a_map)
{
    for (uint32_t i = 0; i < a_t.unLen; ++i) {
        a_t.str[i] = a_map(a_t.str[i]);
    }
}

// Expands to several statements and declares a local under the name given as target. It therefore
// belongs at the top of a function body, not behind an if without braces.
#define HRLN_MSTR_GUARD_CHANGE(target, s, readOnlyMessage)                                  \
    HRLN_GUARD_PTR(MODULE_STREAM, s);                                                       \
    if (HRLN_MSTR_ReadOnlyBit(s)) {                                                         \
        HRLN_BAILOUT(HRLN_LVL_INFO, MSTR_RESULT(ST_NULL_PARAM), readOnlyMessage);           \
        return MSTR_RESULT(ST_NULL_PARAM);                                                  \
    }                                                                                       \
    const Target target { const_cast<char*>(MSTR_Raw(s)), MSTR_Len(s) }

// The destination of strcpy and the appends: an MSTR with characters, writable.
#define HRLN_MSTR_GUARD_DESTINATION(m, invalidMessage, readOnlyMessage)                     \
    HRLN_GUARD_PTR(MODULE_STREAM, m);                                                       \
    if (HRLN_MSTR_IsCString(m) || (m)->strContent == nullptr) {                             \
        HRLN_BAILOUT(HRLN_LVL_INFO, MSTR_RESULT(ST_NULL_PARAM), invalidMessage);            \
        return MSTR_RESULT(ST_NULL_PARAM);                                                  \
    }                                                                                       \
    if ((m)->byFlags & MSTR_FLAG_READONLY) {                                                \
        HRLN_BAILOUT(HRLN_LVL_INFO, MSTR_RESULT(ST_NULL_PARAM), readOnlyMessage);           \
        return MSTR_RESULT(ST_NULL_PARAM);                                                  \
    }

// m must be an MSTR, not a text cast to one.
#define HRLN_MSTR_GUARD_COUNTED(m, message)                                                 \
    if (HRLN_MSTR_IsCString(m)) {                                                           \
        HRLN_BAILOUT(HRLN_LVL_WARNING, STR_RESULT(ST_NOT_INITIALIZED), message);            \
        return STR_RESULT(ST_NOT_INITIALIZED);                                              \
    }

}  // namespace

// ---- Mem access shared by the service's files ---------------------------------------

void* HRLN_STRING_MemNew(uint32_t a_unSize)
{
    // Null covers a missing Mem service as well as a failed allocation.
    const HRLN_MEM_IF* pMem = Mem();
    return pMem != nullptr ? pMem->New(a_unSize) : nullptr;
}

void* HRLN_STRING_MemNewArray(uint32_t a_unCount, size_t a_unElementSize)
{
    // The product is formed in 64 bits, so that 0x20000000 elements of 8 bytes are refused instead
    // of wrapping to a size of 0.
    const uint64_t ullSize = uint64_t{a_unCount} * a_unElementSize;
    const HRLN_MEM_IF* pMem = Mem();
    return (pMem != nullptr && ullSize <= UINT32_MAX) ? pMem->NewZeroed(static_cast<uint32_t>(ullSize)) : nullptr;
}

// Null is accepted and ignored, so callers can free without testing.
void HRLN_STRING_MemFree(void* a_pvBlock)
{
    const HRLN_MEM_IF* pMem = Mem();
    if (pMem != nullptr && a_pvBlock != nullptr) {
        pMem->Free(a_pvBlock);
    }
}

// The result is a plain Mem block and not an MSTR: release it with HRLN_STRING_MemFree, not with
// HRLN_MSTR_Free.
char* HRLN_STRING_MemNewStringFromBuffer(const char* a_str, uint32_t a_unLength)
{
    const HRLN_MEM_IF* pMem = Mem();
    return pMem != nullptr ? pMem->NewStringFromBuffer(a_str, a_unLength) : nullptr;
}

// Tells how long the text may get, counted from its present start to the end of the capacity. It
// is not the space left behind the current text; callers subtract unLength themselves. UINT32_MAX
// means that the record is not an owned string and no bound is known.
uint32_t HRLN_MSTR_OwnedRoom(const MSTR* a_pmstr)
{
    // Shifts and trims move the start inside the block. The record must start a
    // block that holds its characters before the head behind it is read: a view
    // record may lie anywhere, with nothing readable behind it.
    const auto unRecord = reinterpret_cast<uintptr_t>(a_pmstr);
    const auto unChars = unRecord + sizeof(OwnedHead);
    const auto unStart = reinterpret_cast<uintptr_t>(a_pmstr->strContent);
    const uint32_t unBlock = HRLN_MEM_BlockSizeAt(a_pmstr);
    // This test has to come first: it ensures that the block is larger than the head and that the
    // characters lie in it. Only then may the two words behind the record be read.
    if (unBlock <= sizeof(OwnedHead) || unStart < unChars || unStart >= unRecord + unBlock) {
        return UINT32_MAX;
    }
    const OwnedHead* pHead = reinterpret_cast<const OwnedHead*>(a_pmstr);
    // The second half keeps the subtraction below from wrapping when the start lies behind the
    // capacity.
    if (pHead->unCheck != (pHead->unCapacity ^ OWNED_CHECK) || unStart - unChars > pHead->unCapacity) {
        return UINT32_MAX;
    }
    // For a capacity of 16 and a start moved on by 3 characters, 13 remain.
    return pHead->unCapacity - static_cast<uint32_t>(unStart - unChars);
}

namespace {

// The caller's bound on a destination's length, cut to what an owned string holds.
uint32_t LengthLimit(const MSTR* a_pmstr, uint32_t a_unMax)
{
    // A view reports UINT32_MAX, which leaves the caller's bound as it is. An owned string with
    // room for 13 turns a bound of 100 into 13.
    const uint32_t unRoom = HRLN_MSTR_OwnedRoom(a_pmstr);
    return unRoom < a_unMax ? unRoom : a_unMax;
}

}  // namespace

// ---- making and freeing -----------------------------------------------------------------

HRESULT32 HRLN_MSTR_Create(uint32_t a_unCapacity, MSTR** a_ppmstrNew)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppmstrNew);
    // The new string has length 0 and room for a_unCapacity characters. On failure the caller's
    // pointer keeps its old value here, while HRLN_MSTR_CreatePresetString and
    // HRLN_MSTR_CreateFromBuffer null it first.
    MSTR* pString = NewOwned(a_unCapacity);
    if (pString == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "pString");
    }
    *a_ppmstrNew = pString;
    return STR_OK;
}

// For callers that write the characters themselves: the length is already set to a_unLength, and
// a_pstrContent, which may be null, receives the place to write to.
HRESULT32 HRLN_MSTR_CreatePresetString(uint32_t a_unLength, MSTR** a_ppmstrNew, char** a_pstrContent)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppmstrNew);
    *a_ppmstrNew = nullptr;
    if (a_pstrContent != nullptr) {
        *a_pstrContent = nullptr;
    }
    MSTR* pString = NewOwned(a_unLength);
    if (pString == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "pString");
    }
    // Makes the string read as empty for C functions until it is filled. The counted length
    // already says a_unLength, and the bytes behind this one are undefined.
    pString->strContent[0] = '\0';
    pString->unLength = a_unLength;
    *a_ppmstrNew = pString;
    if (a_pstrContent != nullptr) {
        *a_pstrContent = pString->strContent;
    }
    return STR_OK;
}

// Copies the characters into a string of its own, with a capacity equal to their number. An
// explicit length may include NUL bytes; HRLN_LEN_NUL_TERMINATED measures up to the first one.
HRESULT32 HRLN_MSTR_CreateFromBuffer(const char* a_strSource, uint32_t a_unLength, MSTR** a_ppmstrNew)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppmstrNew);
    *a_ppmstrNew = nullptr;
    HRLN_GUARD_PTR(MODULE_CORE, a_strSource);
    const uint32_t unLength =
        a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strSource)) : a_unLength;
    MSTR* pString = NewOwned(unLength);
    if (pString == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "pString");
    }
    std::memcpy(pString->strContent, a_strSource, unLength);
    pString->unLength = unLength;
    *a_ppmstrNew = pString;
    return STR_OK;
}

// Makes an independent string, while HRLN_MSTR_Clone only makes a view. The flags are not copied,
// so the copy of a read-only string can be changed.
HRESULT32 HRLN_MSTR_Copy(HRLN_STRARG a_pmstrSource, MSTR** a_ppmstrNew)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppmstrNew);
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    // A null string has nothing to copy and yields a null pointer with ST_IGNORED. An empty string
    // that has characters behind it goes on and yields a new string of length 0.
    if (a_pmstrSource.IsMstr() &&
        ((a_pmstrSource.Mstr()->byFlags & MSTR_FLAG_NULL) || a_pmstrSource.Mstr()->strContent == nullptr)) {
        *a_ppmstrNew = nullptr;
        return STR_RESULT(ST_IGNORED);
    }
    return HRLN_RETAG(HRLN_MSTR_CreateFromBuffer(MSTR_Raw(a_pmstrSource), MSTR_Len(a_pmstrSource), a_ppmstrNew),
                      MODULE_CORE);
}

// For strings made by this service, where the record starts a Mem block. Do not pass the record of
// a view, which is not an allocation of its own.
HRESULT32 HRLN_MSTR_Free(MSTR** a_ppmstrToFree)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppmstrToFree);
    MSTR* pString = *a_ppmstrToFree;
    if (pString == nullptr) {
        return STR_RESULT(ST_NULL_PARAM);
    }
    *a_ppmstrToFree = nullptr;
    // A text cast to MSTR is no block of this service, so it is left alone. The caller's pointer
    // has been cleared by then all the same.
    if (HRLN_MSTR_IsCString(pString)) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE, "HRLN_MSTR_Free: Refusing to free a C string\n");
        return STR_RESULT(ST_IGNORED);
    }
    // Frees by the record's address, so it does not matter that HRLN_MSTR_Shift may have moved
    // strContent.
    HRLN_STRING_MemFree(pString);
    return STR_OK;
}

// ---- views ----------------------------------------------------------------------------------

HRESULT32 HRLN_MSTR_SetStringFromBuffer(const char* a_strSource, uint32_t a_unLength, MSTR* a_pmstrToSet)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrToSet);
    // A null source is an answer, not a failure: the target becomes a null string and the result
    // is ST_IGNORED.
    if (a_strSource == nullptr) {
        HRLN_MSTR_MakeNullString(a_pmstrToSet);
        return STR_RESULT(ST_IGNORED);
    }
    const uint32_t unLength =
        a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strSource)) : a_unLength;
    // Nothing is copied, so the source must outlive the view. The flags are 0, which lets the
    // in-place operations write to the source; use HRLN_MSTR_SetReadOnlyFromBuffer for constant
    // text.
    HRLN_MSTR_MakeView(a_pmstrToSet, const_cast<char*>(a_strSource), unLength, 0);
    return STR_OK;
}

HRESULT32 HRLN_MSTR_SetReadOnlyFromBuffer(const char* a_strSource, uint32_t a_unLength, MSTR* a_pmstrToSet)
{
    const HRESULT32 r = HRLN_MSTR_SetStringFromBuffer(a_strSource, a_unLength, a_pmstrToSet);
    // With ST_IGNORED the target is a null string and gets no read-only flag.
    if (r == STR_OK) {
        a_pmstrToSet->byFlags |= MSTR_FLAG_READONLY;
    }
    return r;
}

// Both strings share the same characters afterwards: changes through one show in the other, and
// the source's buffer has to outlive the clone. HRLN_MSTR_Copy makes a separate string instead.
HRESULT32 HRLN_MSTR_Clone(HRLN_STRARG a_pmstrSource, MSTR* a_pmstrNew)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrNew);
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    if (a_pmstrSource.IsMstr() &&
        ((a_pmstrSource.Mstr()->byFlags & MSTR_FLAG_NULL) || a_pmstrSource.Mstr()->strContent == nullptr)) {
        HRLN_MSTR_MakeNullString(a_pmstrNew);
        return STR_RESULT(ST_IGNORED);
    }
    // The read-only bit goes along, otherwise a clone would be a way to write to protected
    // characters.
    HRLN_MSTR_MakeView(a_pmstrNew, const_cast<char*>(MSTR_Raw(a_pmstrSource)), MSTR_Len(a_pmstrSource),
                       HRLN_MSTR_ReadOnlyBit(a_pmstrSource));
    return STR_OK;
}

// Gives a view into the source, without copying, that inherits its read-only bit. A failed call
// leaves the target a null string.
HRESULT32 HRLN_MSTR_substr(HRLN_STRARG a_pmstrSource, uint32_t a_unStart, uint32_t a_unCount, MSTR* a_pmstrNew)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrNew);
    HRLN_MSTR_MakeNullString(a_pmstrNew);
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrSource);
    const uint32_t unLen = MSTR_Len(a_pmstrSource);
    // A start equal to the length is allowed and gives an empty view.
    if (a_unStart > unLen) {
        HRLN_FAIL(HRLN_LVL_INFO, MSTR_RESULT(ST_MALFORMED), "StartPosition out of bound for sourcestring.\n");
    }
    // The marker stands for the whole length, so together with a start above 0 it takes the rest
    // and reports ST_TRUNCATED.
    const uint32_t unCount = a_unCount == HRLN_LEN_NUL_TERMINATED ? unLen : a_unCount;
    // Added in 64 bits, since start plus count can exceed 32. For "hello", start 3 and count 10
    // make 13 > 5: the view is "lo" and the result is ST_TRUNCATED.
    const bool bTruncated = uint64_t{a_unStart} + unCount > unLen;
    const char* str = MSTR_Raw(a_pmstrSource);
    HRLN_MSTR_MakeView(a_pmstrNew, str ? const_cast<char*>(str) + a_unStart : nullptr,
                       bTruncated ? unLen - a_unStart : unCount, HRLN_MSTR_ReadOnlyBit(a_pmstrSource));
    return bTruncated ? MSTR_RESULT(ST_TRUNCATED) : MSTR_OK;
}

// Drops characters at the front by moving the start: "hello" shifted by 2 is "llo" with length 3.
// The record stays where it is, so an owned string can still be freed, and its room shrinks by the
// same count.
HRESULT32 HRLN_MSTR_Shift(MSTR* a_pmstrSource, uint32_t a_unCount)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrSource);
    if (HRLN_MSTR_IsCString(a_pmstrSource)) {
        HRLN_FAIL(HRLN_LVL_WARNING, STR_RESULT(ST_NEEDS_MSTR),
                  "HRLN_MSTR_IS_C_STRING(a_pmstrSource) was TRUE:\n    String is not an MSTR, shifting not possible.\n");
    }
    // The full length is allowed and leaves an empty string; beyond that nothing is changed.
    if (a_unCount > a_pmstrSource->unLength) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, STR_RESULT(ST_NO_MEMORY), "Shifting over the limit of the string.\n");
    }
    if (a_pmstrSource->strContent != nullptr) {
        a_pmstrSource->strContent += a_unCount;
    }
    // Start and length move by the same count, so the end stays at the same address. A byte saved
    // by HRLN_MSTR_ToCString thus still returns to its place.
    a_pmstrSource->unLength -= a_unCount;
    return STR_OK;
}

HRESULT32 HRLN_MSTR_SetLength(MSTR* a_pmstrToSet, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrToSet);
    HRLN_MSTR_GUARD_COUNTED(a_pmstrToSet, "SetLength cannot work on C-strings.\n");
    // Sets the field only. The characters are neither moved nor cleared, and the value is not
    // compared with a capacity: the caller must stay within the buffer.
    a_pmstrToSet->unLength = a_unLength;
    return STR_OK;
}

// ---- flags and tests ------------------------------------------------------------------------

HRESULT32 HRLN_MSTR_SetReadOnly(MSTR* a_pmstrToSet, uint32_t a_unFlag)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrToSet);
    HRLN_MSTR_GUARD_COUNTED(a_pmstrToSet, "Cannot work on C-strings.\n");
    // Only the MSTR_FLAG_READONLY bit of a_unFlag counts: passing that constant sets it, 0 clears
    // it. The other flags, such as MSTR_FLAG_NULL, are kept.
    a_pmstrToSet->byFlags = static_cast<uint8_t>((a_pmstrToSet->byFlags & ~MSTR_FLAG_READONLY) |
                                                 (a_unFlag & MSTR_FLAG_READONLY));
    return STR_OK;
}

uint32_t HRLN_MSTR_IsReadOnly(HRLN_STRARG a_pmstrSource)
{
    // A missing string counts as read-only, as there is nothing to write to.
    if (a_pmstrSource.IsMissing()) {
        return 1;
    }
    return HRLN_MSTR_ReadOnlyBit(a_pmstrSource);
}

// Missing, null and zero-length strings all count as empty. To tell a null string from an empty
// one use HRLN_MSTR_IsNull.
uint32_t HRLN_MSTR_IsEmpty(HRLN_STRARG a_pmstrSource)
{
    if (a_pmstrSource.IsMissing()) {
        return 1;
    }
    if (a_pmstrSource.IsMstr()) {
        const MSTR* p = a_pmstrSource.Mstr();
        return ((p->byFlags & MSTR_FLAG_NULL) || p->unLength == 0) ? 1 : 0;
    }
    return a_pmstrSource.Text()[0] == '\0' ? 1 : 0;
}

uint32_t HRLN_MSTR_IsNull(HRLN_STRARG a_pmstrSource)
{
    if (a_pmstrSource.IsMissing()) {
        return 1;
    }
    // A plain text that is not missing has characters, so "" is empty but not null.
    if (!a_pmstrSource.IsMstr()) {
        return 0;
    }
    const MSTR* p = a_pmstrSource.Mstr();
    return ((p->byFlags & MSTR_FLAG_NULL) || p->strContent == nullptr) ? 1 : 0;
}

uint32_t HRLN_MSTR_StrnLen(HRLN_STRARG a_pmstrSource, uint32_t a_unMax)
{
    const uint32_t unLen = MSTR_Len(a_pmstrSource);
    // A maximum of 0 means no limit: a length of 8 gives 5 with maximum 5, and 8 with maximum 0.
    return (a_unMax != 0 && unLen > a_unMax) ? a_unMax : unLen;
}

uint32_t HRLN_MSTR_IsLoopbackAddress(HRLN_STRARG a_pmstrSource)
{
    return (EqualsText(a_pmstrSource, "127.0.0.1") || EqualsText(a_pmstrSource, "::1")) ? 1 : 0;
}

// Also a comparison of spellings, with case: "any" matches, "ANY" does not.
uint32_t HRLN_MSTR_IsAnyAddress(HRLN_STRARG a_pmstrSource)
{
    return (EqualsText(a_pmstrSource, "0.0.0.0") || EqualsText(a_pmstrSource, "::") ||
            EqualsText(a_pmstrSource, "any"))
               ? 1
               : 0;
}

// ---- C-string mode ----------------------------------------------------------------------------

// The byte behind the characters must belong to the buffer: owned strings keep
// a terminator byte, the request buffers keep a spare byte behind their data.
HRESULT32 HRLN_MSTR_ToCString(HRLN_STRARG a_pmstrString)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrString);
    MSTR* pString = HRLN_MSTR_Mutable(a_pmstrString);
    // With no record to change or no characters in it there is nothing to terminate, which counts
    // as success.
    if (pString == nullptr || pString->strContent == nullptr) {
        return MSTR_OK;
    }
    // A saved byte other than NUL marks the mode. A second call must not save again, or the NUL
    // set by the first would replace the real byte.
    if (pString->chSave != '\0') {
        HRLN_FAIL(HRLN_LVL_INFO, MSTR_RESULT(ST_IGNORED),
                  "( pString->chSave != '\\0' ) was TRUE:\n    String already in C-String mode.\n");
    }
    // A reference, so the assignment below writes into the buffer itself.
    char& chBehind = pString->strContent[pString->unLength];
    // Already terminated: nothing is saved and the mode is not entered. Because this comes before
    // the read-only test, a read-only string passes as well when a NUL follows it.
    if (chBehind == '\0') {
        return MSTR_OK;
    }
    if (pString->byFlags & MSTR_FLAG_READONLY) {
        HRLN_FAIL(HRLN_LVL_INFO, MSTR_RESULT(ST_NULL_PARAM),
                  "( pString->fReadOnly != HRLN_FALSE ) was TRUE:\n    ToCString to a readonly string is forbidden.\n");
    }
    // Save first, then overwrite. For a view of "GET" in "GET /x" the blank goes to chSave and the
    // buffer holds "GET", a NUL and "/x" until HRLN_MSTR_RevertCString.
    pString->chSave = chBehind;
    chBehind = '\0';
    return MSTR_OK;
}

HRESULT32 HRLN_MSTR_RevertCString(HRLN_STRARG a_pmstrString)
{
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrString);
    MSTR* pString = HRLN_MSTR_Mutable(a_pmstrString);
    // Does nothing outside C-string mode, so it can follow HRLN_MSTR_ToCString whatever that
    // found.
    if (pString != nullptr && pString->strContent != nullptr && pString->chSave != '\0') {
        // The place is computed from the current length. If the length was changed on its own
        // since HRLN_MSTR_ToCString, the byte lands elsewhere and the NUL stays.
        pString->strContent[pString->unLength] = static_cast<char>(pString->chSave);
        pString->chSave = '\0';
    }
    return MSTR_OK;
}

// ---- changing characters ------------------------------------------------------------------------

HRESULT32 HRLN_MSTR_strupper(HRLN_STRARG a_pmstrToChange)
{
    HRLN_MSTR_GUARD_CHANGE(t, a_pmstrToChange,
                           "( pString->fReadOnly != HRLN_FALSE ) was TRUE:\n    strupper to a readonly string is forbidden.\n");
    MapChars(t, HRLN_AsciiUpper);
    return MSTR_OK;
}

HRESULT32 HRLN_MSTR_strlwr(HRLN_STRARG a_pmstrToChange)
{
    HRLN_MSTR_GUARD_CHANGE(t, a_pmstrToChange,
                           "( pString->fReadOnly != HRLN_FALSE ) was TRUE:\n    strlwr to a readonly string is forbidden.\n");
    MapChars(t, HRLN_AsciiLower);
    return MSTR_OK;
}

HRESULT32 HRLN_MSTR_strrev(HRLN_STRARG a_pmstrToChange)
{
    HRLN_MSTR_GUARD_CHANGE(t, a_pmstrToChange,
                           "pString->fReadOnly was TRUE:\n    strrev to a readonly string is forbidden.\n");
    // Swaps pairs from the outside in. For "abcde" i takes 0 and 1 and the 'c' stays; lengths 0
    // and 1 need no step.
    for (uint32_t i = 0; i < t.unLen / 2; ++i) {
        const char c = t.str[i];
        t.str[i] = t.str[t.unLen - 1 - i];
        t.str[t.unLen - 1 - i] = c;
    }
    return MSTR_OK;
}

HRESULT32 HRLN_MSTR_strreplace(HRLN_STRARG a_pmstrToChange, char a_chFind, char a_chReplace)
{
    HRLN_MSTR_GUARD_CHANGE(t, a_pmstrToChange,
                           "(pString->fReadOnly != HRLN_FALSE) was TRUE:\n    strreplace to a readonly string is forbidden.\n");
    // Replaces all occurrences, one character for one, so the length cannot change.
    MapChars(t, [=](char c) { return c == a_chFind ? a_chReplace : c; });
    return MSTR_OK;
}

// Replaces the destination's text within its existing buffer; it does not grow. For a view
// a_unMaxLen is the only bound, so it must not exceed the buffer behind it.
HRESULT32 HRLN_MSTR_strcpy(MSTR* a_pmstrDestination, HRLN_STRARG a_pmstrSource, uint32_t a_unMaxLen)
{
    HRLN_MSTR_GUARD_DESTINATION(
        a_pmstrDestination,
        "HRLN_MSTR_IS_C_STRING(a_pmstrDestination) || (pDestString->strContent == HRLN_NULL) was TRUE:\n    strcpy to an invalid destination string.\n",
        "( pDestString->fReadOnly != HRLN_FALSE ) was TRUE:\n    strcpy to a readonly string is forbidden.\n");
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrSource);
    const uint32_t unLen = MSTR_Len(a_pmstrSource);
    const uint32_t unMax = LengthLimit(a_pmstrDestination, a_unMaxLen);
    const uint32_t unCopy = unLen < unMax ? unLen : unMax;
    if (unCopy != 0) {
        // memmove, because the source may be a view into the destination's own characters.
        std::memmove(a_pmstrDestination->strContent, MSTR_Raw(a_pmstrSource), unCopy);
    }
    // No terminator is written behind the new text; call HRLN_MSTR_ToCString before passing it to
    // C functions.
    a_pmstrDestination->unLength = unCopy;
    // A source of 10 characters with a bound of 4 copies 4 and reports ST_TRUNCATED.
    return unLen > unMax ? MSTR_RESULT(ST_TRUNCATED) : MSTR_OK;
}

// Appends without a bound from the caller. Only owned strings are cut to their capacity; behind a
// view the caller must have room for the whole addition.
HRESULT32 HRLN_MSTR_strcatFromBuffer(MSTR* a_pmstrDestination, const char* a_strSource, uint32_t a_unLength)
{
    HRLN_MSTR_GUARD_DESTINATION(
        a_pmstrDestination,
        "HRLN_MSTR_IS_C_STRING(a_pmstrDestination) || (pString->strContent == HRLN_NULL) was TRUE:\n    strcat to an invalid destination string.\n",
        "( pString->fReadOnly != HRLN_FALSE ) was TRUE:\n    strcat to a readonly string is forbidden.\n");
    HRLN_GUARD_PTR(MODULE_STREAM, a_strSource);
    uint32_t unAdd = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strSource)) : a_unLength;
    HRESULT32 r = MSTR_OK;
    const uint32_t unCapacity = HRLN_MSTR_OwnedRoom(a_pmstrDestination);
    if (unCapacity != UINT32_MAX) {
        // The length can lie above the capacity, as HRLN_MSTR_SetLength does not compare them, and
        // the plain difference would wrap. With capacity 10, length 8 and 5 characters to add, 2
        // are appended and ST_TRUNCATED is returned.
        const uint32_t unRoom = unCapacity > a_pmstrDestination->unLength ? unCapacity - a_pmstrDestination->unLength : 0;
        if (unAdd > unRoom) {
            unAdd = unRoom;
            r = MSTR_RESULT(ST_TRUNCATED);
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_STREAM, "strcatFromBuffer cut the appended text to the capacity of %u.\n",
                     unCapacity);
        }
    }
    if (unAdd != 0) {
        // The source may overlap the destination, for instance when a string is appended to
        // itself.
        std::memmove(a_pmstrDestination->strContent + a_pmstrDestination->unLength, a_strSource, unAdd);
    }
    a_pmstrDestination->unLength += unAdd;
    return r;
}

// a_unMaxLen limits the length of the whole result, not of the addition. a_unMaxTake limits how
// much of the source is used, with 0 for no limit.
HRESULT32 HRLN_MSTR_strcat(MSTR* a_pmstrDestination, HRLN_STRARG a_pmstrSource, uint32_t a_unMaxLen, uint32_t a_unMaxTake)
{
    HRLN_MSTR_GUARD_DESTINATION(
        a_pmstrDestination,
        "HRLN_MSTR_IS_C_STRING(a_pmstrDestination) || (pDestString->strContent == HRLN_NULL) was TRUE:\n    strcat to an invalid destination string.\n",
        "pDestString->fReadOnly was TRUE:\n    strcat to a readonly string is forbidden.\n");
    HRLN_GUARD_PTR(MODULE_STREAM, a_pmstrSource);
    const uint32_t unSourceLen = MSTR_Len(a_pmstrSource);
    // Reported before the length checks, so an empty source leaves the destination alone even when
    // that is already over a_unMaxLen.
    if (unSourceLen == 0) {
        return MSTR_RESULT(ST_IGNORED);
    }
    const uint32_t unCur = a_pmstrDestination->unLength;
    const uint32_t unMaxLen = LengthLimit(a_pmstrDestination, a_unMaxLen);
    // Compared with the caller's own bound. Being over the smaller room of an owned string is no
    // error here and only leads to an addition of 0 below.
    if (unCur > a_unMaxLen) {
        HRLN_FAIL(HRLN_LVL_FATAL, MSTR_RESULT(ST_NO_MEMORY), "Destination string is already longer than a_unMaxLen!\n");
    }
    uint32_t unTake = (a_unMaxTake != 0 && unSourceLen >= a_unMaxTake) ? a_unMaxTake : unSourceLen;
    HRESULT32 r = MSTR_OK;
    // With 6 characters present, a bound of 10 and 7 to add, 13 > 10 cuts the addition to 4. The
    // sum is formed in 64 bits so it cannot wrap and slip past the bound.
    if (uint64_t{unCur} + unTake > unMaxLen) {
        r = MSTR_RESULT(ST_TRUNCATED);
        if (unMaxLen == 0) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_STREAM, "MSTR_strcat reports truncation, empty destination!");
            return r;
        }
        // The current length may exceed the bound once that was cut to the owned room, hence the
        // test before subtracting.
        unTake = unMaxLen > unCur ? unMaxLen - unCur : 0;
    }
    if (unTake != 0) {
        std::memmove(a_pmstrDestination->strContent + unCur, MSTR_Raw(a_pmstrSource), unTake);
    }
    a_pmstrDestination->unLength = unCur + unTake;
    return r;
}

HRESULT32 HRLN_MSTR_SetStringFromLong(int32_t a_lValue, uint32_t a_unRadix, MSTR* a_pmstrToSet)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrToSet);
    HRLN_MSTR_GUARD_COUNTED(a_pmstrToSet, "Cannot work on C-strings.\n");
    // The length field tells the size of the caller's buffer.
    const uint32_t unSize = a_pmstrToSet->unLength;
    // Cleared before the checks, so a failure leaves an empty string. The buffer size is lost with
    // it: set unLength to the size again before another call with the same record.
    a_pmstrToSet->byFlags = 0;
    a_pmstrToSet->unLength = 0;
    // 33 bytes hold 32 binary digits and a terminator, so the limit is the same whatever the
    // radix.
    if (unSize < 33) {
        HRLN_FAIL(HRLN_LVL_WARNING, STR_RESULT(ST_NO_MEMORY), " Failed: Buffer below 33 bytes.\n");
    }
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrToSet->strContent);
    const HRESULT32 r = HRLN_itoa(a_lValue, a_pmstrToSet->strContent, unSize, a_unRadix);
    if (HRLN_IS_ERROR(r)) {
        return HRLN_RETAG(r, MODULE_CORE);
    }
    // The length now counts the digits written, no longer the buffer's size.
    a_pmstrToSet->unLength = static_cast<uint32_t>(std::strlen(a_pmstrToSet->strContent));
    return STR_OK;
}

// ---- the service ----------------------------------------------------------------------------------

namespace {

// Filled by position: the order must follow the fields of HRLN_STRING_IF. Several neighbours share
// a signature, such as the two address tests at the end, and the compiler would not notice them
// swapped.
const HRLN_STRING_IF kStringIf = {
    sizeof(HRLN_STRING_IF),
    nullptr,
    HRLN_MSTR_Create,
    HRLN_MSTR_SetLength,
    HRLN_MSTR_CreatePresetString,
    HRLN_MSTR_CreateFromBuffer,
    HRLN_MSTR_SetStringFromLong,
    HRLN_MSTR_SetStringFromBuffer,
    HRLN_MSTR_SetReadOnlyFromBuffer,
    HRLN_MSTR_Free,
    HRLN_MSTR_Copy,
    HRLN_MSTR_Trim,
    HRLN_MSTR_Clone,
    HRLN_MSTR_substr,
    HRLN_MSTR_ToDouble,
    HRLN_MSTR_ToLong,
    HRLN_MSTR_ToShort,
    HRLN_MSTR_ToByte,
    HRLN_MSTR_ToULong,
    HRLN_MSTR_ToUShort,
    HRLN_MSTR_ToUByte,
    HRLN_MSTR_ToPtrDiff,
    HRLN_MSTR_ToSizet,
    HRLN_MSTR_strstr,
    HRLN_MSTR_strnstr,
    HRLN_MSTR_strcat,
    HRLN_MSTR_strcatFromBuffer,
    HRLN_MSTR_strcpy,
    HRLN_MSTR_GetOffset,
    HRLN_MSTR_StrnLen,
    HRLN_MSTR_IsEmpty,
    HRLN_MSTR_IsNull,
    HRLN_MSTR_SetReadOnly,
    HRLN_MSTR_IsReadOnly,
    HRLN_MSTR_strchr,
    HRLN_MSTR_strrchr,
    HRLN_MSTR_strncmp,
    HRLN_MSTR_strcmp,
    HRLN_MSTR_BeginsWith,
    HRLN_MSTR_strpbrk,
    HRLN_MSTR_strcspn,
    HRLN_MSTR_strspn,
    HRLN_MSTR_strrev,
    HRLN_MSTR_strlwr,
    HRLN_MSTR_strupper,
    HRLN_MSTR_IndexOf,
    HRLN_MSTR_Shift,
    HRLN_MSTR_RevertCString,
    HRLN_MSTR_ToCString,
    HRLN_MSTR_Glob,
    HRLN_MSTR_Split,
    HRLN_MSTR_CSplit,
    HRLN_MSTR_Join,
    HRLN_MSTR_CJoin,
    HRLN_MSTR_strreplace,
    HRLN_MSTR_IsAnyAddress,
    HRLN_MSTR_IsLoopbackAddress,
};

}  // namespace

// Returns the table that HRLN_String_Initialize registers, and can be called before it.
const HRLN_STRING_IF* HRLN_String_GetInterface()
{
    return &kStringIf;
}

// Only registers the table and keeps no MCB: the functions above look up HRLN_g_pMCB when they
// need memory. The table is passed by address and has static storage, so it stays valid after this
// returns.
HRESULT32 HRLN_String_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pMCB);
    return HRLN_RETAG(a_pMCB->RegisterService(a_strServiceName, &kStringIf, nullptr, a_hModule), MODULE_CORE);
}
