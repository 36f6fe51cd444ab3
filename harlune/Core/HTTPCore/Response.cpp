// The response head: status line, the response header array with its
// insertion behaviours, the default headers, the finalisation with its hooks
// and the HTTP/1 header writer.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HTTPCore/HttpInternal.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

constexpr HRESULT32 INVALID_CONNECTION = ECB_RESULT(ST_FAILED);
constexpr HRESULT32 NO_SPACE = ECB_RESULT(ST_NO_MEMORY);

// Bits of a slot's entry in abHeaderLasting. A set bit means the slot merely refers to that string
// and does not own it, so FreeValue and FreeEntry must leave it alone. Name and value have
// separate bits because a lasting name often goes with a copied value.
constexpr uint8_t LASTING_NAME = HRLN_CIB_LASTING_NAME;
constexpr uint8_t LASTING_VALUE = HRLN_CIB_LASTING_VALUE;

// The date of the current second, formatted once per second for every response.
struct DATE_CACHE {
    // The second strText was made for, with its sub-second parts zero, so that CurrentDate can
    // compare it as raw memory.
    HRLN_TIME tSecond;
    bool bValid;
    char strText[40];
    // A view of strText. Header slots keep a pointer to this member rather than a copy, so it has
    // to stay at a fixed address.
    MSTR mstrValue;
};
DATE_CACHE g_date{};
const MSTR DATE_NAME = MSTR_View("date");

// Gives the shared date string, or null when the clock cannot be read or the time cannot be
// formatted. CompileHeaders then sends the answer without a date instead of failing it.
const MSTR* CurrentDate()
{
    HRLN_TIME now{};
    if (HRLN_IS_ERROR(HRLNP_TIME_GetSystemTime(&now))) {
        return nullptr;
    }
    // With the fractions cleared, two calls within one second compare equal below. Left in, they
    // would make almost every call format the date again.
    now.nMilliSecond = 0;
    now.nMicroSecond = 0;
    now.nNanoSecond = 0;
    if (!g_date.bValid || std::memcmp(&now, &g_date.tSecond, sizeof(now)) != 0) {
        uint32_t unSize = sizeof(g_date.strText);
        if (HRLN_IS_ERROR(HRLN_HTTP_g.pTimer->ToStringBuffer(&now, g_date.strText, &unSize))) {
            return nullptr;
        }
        g_date.tSecond = now;
        g_date.bValid = true;
        g_date.mstrValue = MSTR_View(g_date.strText);
    }
    return &g_date.mstrValue;
}

// The lengths are compared first, so a prefix is no match: "content" does not find
// "content-length". A null string, which is a free slot's name, matches nothing.
bool EqualsIgnoreCase(const MSTR* a_pmstr, const char* a_strText, uint32_t a_unLength)
{
    return a_pmstr != nullptr && a_pmstr->unLength == a_unLength && HRLN_strnicmp(a_pmstr->strContent, a_strText, a_unLength) == 0;
}

// The array of one response: the slot's, or a caller's (without lasting entries).
struct HEADER_ARRAY {
    // Names and values are parallel: index i of both belongs to one header. A null name marks a
    // free slot, and removing a header leaves a hole that the next added one may fill, so the
    // entries need not be contiguous.
    MSTR** apmstrNames;
    MSTR** apmstrValues;
    uint8_t* abLasting;  // null: every entry is an own copy
    uint32_t unMax;
    // Points at the owner's counter, so adding and dropping through any copy of this struct keeps
    // the one count right.
    uint32_t* punCount;
    MSTR* pmstrLength = nullptr;  // the slot's place for a content-length value
    char* strLength = nullptr;
};

// The result holds pointers into the connection and no headers of its own. It stays valid across
// inserts, which is why CompileHeaders can build it once and search it again after changing it.
HEADER_ARRAY SlotArray(HRLN_CONNID a_pConnId)
{
    return {a_pConnId->apmstrHeaderNames, a_pConnId->apmstrHeaderValues, a_pConnId->abHeaderLasting,
            HRLN_CIB_MAX_RESPONSE_HEADERS, &a_pConnId->unHeaderCount, &a_pConnId->mstrLength, a_pConnId->strLength};
}

int32_t FindEntry(const HEADER_ARRAY& a_array, const char* a_strName, uint32_t a_unLength)
{
    // A slot's count is kept with every entry, so the look ends after the last one.
    uint32_t unLeft = a_array.abLasting != nullptr ? *a_array.punCount : a_array.unMax;
    // With entries at 0, 2 and 5 the slot's count is 3, and the look ends after index 5 instead of
    // running to the maximum. This needs the count to equal the number of non-null names: one too
    // low would hide the last header.
    for (uint32_t i = 0; i < a_array.unMax && unLeft != 0; ++i) {
        const MSTR* pName = a_array.apmstrNames[i];
        if (pName == nullptr) {
            continue;
        }
        if (EqualsIgnoreCase(pName, a_strName, a_unLength)) {
            return static_cast<int32_t>(i);
        }
        // Not lowered for a caller's array, where unLeft stays at unMax and the whole array is
        // searched.
        if (a_array.abLasting != nullptr) {
            --unLeft;
        }
    }
    return -1;
}

// Empties the value of an entry and leaves its name. A copy is overwritten with zeros before it is
// freed, since it may be a session token. A lasting value is just forgotten, because wiping it
// would destroy text that other responses refer to.
void FreeValue(const HEADER_ARRAY& a_array, uint32_t a_unIndex)
{
    MSTR*& pValue = a_array.apmstrValues[a_unIndex];
    const bool bLasting = a_array.abLasting != nullptr && (a_array.abLasting[a_unIndex] & LASTING_VALUE) != 0;
    if (pValue != nullptr && !bLasting) {
        HRLN_HTTP_g.pMem->SecureMemset(pValue->strContent, 0, pValue->unLength);
        HRLN_HTTP_g.pString->Free(&pValue);
    }
    pValue = nullptr;
    if (a_array.abLasting != nullptr) {
        // The bit has to go with the pointer: if it stayed, a copy stored here next would be taken
        // for a lasting string and not be freed. The name's bit is kept.
        a_array.abLasting[a_unIndex] &= static_cast<uint8_t>(~LASTING_VALUE);
    }
}

// Makes the slot free again. It leaves the count alone: Drop lowers it itself, and AddEntry calls
// this for an entry it has not counted yet.
void FreeEntry(const HEADER_ARRAY& a_array, uint32_t a_unIndex)
{
    // The value goes first because FreeValue still reads the flags that are reset at the end.
    FreeValue(a_array, a_unIndex);
    MSTR*& pName = a_array.apmstrNames[a_unIndex];
    if (pName != nullptr && (a_array.abLasting == nullptr || (a_array.abLasting[a_unIndex] & LASTING_NAME) == 0)) {
        HRLN_HTTP_g.pString->Free(&pName);
    }
    pName = nullptr;
    if (a_array.abLasting != nullptr) {
        a_array.abLasting[a_unIndex] = 0;
    }
}

// A value for an entry: the lasting string itself, or a copy.
HRESULT32 SetValue(const HEADER_ARRAY& a_array, uint32_t a_unIndex, HRLN_STRARG a_strValue, const MSTR* a_pmstrLasting)
{
    // The old value is gone before the new one is read, so a_strValue must not point into the text
    // of the entry it replaces. For the slot's content-length place this holds, since that value
    // is marked lasting and survives FreeValue.
    FreeValue(a_array, a_unIndex);
    // A caller's array has no flags in which to note that a string is not its own, and its owner
    // frees what is in it. It therefore gets a copy even of a lasting value.
    if (a_pmstrLasting != nullptr && a_array.abLasting != nullptr) {
        a_array.apmstrValues[a_unIndex] = const_cast<MSTR*>(a_pmstrLasting);
        a_array.abLasting[a_unIndex] |= LASTING_VALUE;
        return ECB_OK;
    }
    return HRLN_HTTP_g.pString->CreateFromBuffer(MSTR_Raw(a_strValue), MSTR_Len(a_strValue), &a_array.apmstrValues[a_unIndex]);
}

// Names applications add to most answers: a slot takes them as they are
// instead of copying them (spelled exactly so; a name holds no secret).
const MSTR* CommonName(HRLN_STRARG a_strName)
{
    // The static array keeps these strings for the life of the process, as a lasting name
    // requires. The comparison is by exact bytes, so "Content-Type" is not found here and is
    // copied, which keeps the application's spelling in the answer.
    static const MSTR s_aNames[] = {MSTR_View("content-length"), MSTR_View("content-type"), MSTR_View("etag"),
                                    MSTR_View("last-modified"),  MSTR_View("location"),     MSTR_View("cache-control"),
                                    MSTR_View("allow"),          MSTR_View("set-cookie")};
    const uint32_t unLength = MSTR_Len(a_strName);
    for (const MSTR& name : s_aNames) {
        if (name.unLength == unLength && std::memcmp(name.strContent, MSTR_Raw(a_strName), unLength) == 0) {
            return &name;
        }
    }
    return nullptr;
}

// a_punFrom, when given: no slot before it is free; it moves on to the slot searched last.
HRESULT32 AddEntry(const HEADER_ARRAY& a_array, HRLN_STRARG a_strName, HRLN_STRARG a_strValue, const MSTR* a_pmstrLastingName,
                   const MSTR* a_pmstrLastingValue, uint32_t* a_punFrom = nullptr)
{
    // Restricted to slots, because a caller's array must own its names.
    if (a_pmstrLastingName == nullptr && a_array.abLasting != nullptr) {
        a_pmstrLastingName = CommonName(a_strName);
    }
    uint32_t unFree = a_punFrom != nullptr ? *a_punFrom : 0;
    while (unFree < a_array.unMax && a_array.apmstrNames[unFree] != nullptr) {
        ++unFree;
    }
    if (a_punFrom != nullptr) {
        *a_punFrom = unFree;
    }
    // Reached when no name in the array is null. Nothing has been changed at this point.
    if (unFree == a_array.unMax) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HTTP_AddHeaderToArray", NO_SPACE,
                     "No space left in header array. Increase a_unMaxHeaders!\n");
    }
    if (a_pmstrLastingName != nullptr && a_array.abLasting != nullptr) {
        a_array.apmstrNames[unFree] = const_cast<MSTR*>(a_pmstrLastingName);
        // Assigned, not or-ed: the slot starts with the name's bit alone, and SetValue adds the
        // value's bit if the value is lasting too.
        a_array.abLasting[unFree] = LASTING_NAME;
    } else {
        const HRESULT32 result =
            HRLN_HTTP_g.pString->CreateFromBuffer(MSTR_Raw(a_strName), MSTR_Len(a_strName), &a_array.apmstrNames[unFree]);
        if (HRLN_IS_ERROR(result)) {
            return NO_SPACE;
        }
    }
    if (HRLN_IS_ERROR(SetValue(a_array, unFree, a_strValue, a_pmstrLastingValue))) {
        // The name is already in place here. Left behind, it would be a taken slot that the count
        // does not know, and searches that stop by the count would end one header too early.
        FreeEntry(a_array, unFree);
        return NO_SPACE;
    }
    // Counted once name and value are both stored, so a failed add leaves the count as it was.
    // FindEntry and HRLN_H1_WriteHeaders rely on it to know when they have seen the last header.
    ++*a_array.punCount;
    return ECB_OK;
}

// A content-length value overwritten in a slot goes to the slot's own place
// for it, unless another entry may still refer to that place. Only this
// function hands the place out, to the first content-length entry: with none
// found, or with the one found holding it, no other entry does.
const MSTR* LengthInPlace(const HEADER_ARRAY& a_array, int32_t a_nFound, HRLN_STRARG a_strName, HRLN_STRARG a_strValue)
{
    const uint32_t unValue = MSTR_Len(a_strValue);
    // Null means an ordinary copy is made. That happens for a caller's array, for a text that
    // would not fit with its NUL, for other names, and when the entry found holds a value of its
    // own. Example: overwriting with "120" while there is no entry fills the place; a later
    // overwrite with "98" finds that entry and rewrites the text without allocating.
    if (a_array.pmstrLength == nullptr || unValue >= HRLN_CIB_LENGTH_TEXT ||
        !HRLN_AsciiEqualNoCase(std::string_view(MSTR_Raw(a_strName), MSTR_Len(a_strName)), "content-length") ||
        (a_nFound >= 0 && a_array.apmstrValues[a_nFound] != a_array.pmstrLength)) {
        return nullptr;
    }
    std::memcpy(a_array.strLength, MSTR_Raw(a_strValue), unValue);
    a_array.strLength[unValue] = '\0';
    *a_array.pmstrLength = MSTR_View(a_array.strLength, unValue);
    // Insert passes this on as a lasting value, so the entry refers to the place and FreeValue
    // will not try to free it.
    return a_array.pmstrLength;
}

// The one place where the behaviours are carried out, for slots and callers' arrays alike. It
// tests neither the characters nor the connection; callers that need this do it before. Overwrite,
// Append and Drop act on the first entry of the name, even if AddNew has made several.
HRESULT32 Insert(const HEADER_ARRAY& a_array, uint32_t a_eBehavior, HRLN_STRARG a_strName, HRLN_STRARG a_strValue,
                 const MSTR* a_pmstrLastingName = nullptr, const MSTR* a_pmstrLastingValue = nullptr, uint32_t* a_punFrom = nullptr)
{
    // AddNew wants a further entry even when the name exists, as several set-cookie headers need,
    // so it saves the search.
    const int32_t nFound = a_eBehavior == HRLN_HTTP_E_AddHeader_AddNew ? -1 : FindEntry(a_array, MSTR_Raw(a_strName), MSTR_Len(a_strName));
    if (a_pmstrLastingValue == nullptr && a_eBehavior == HRLN_HTTP_E_AddHeader_Overwrite) {
        a_pmstrLastingValue = LengthInPlace(a_array, nFound, a_strName, a_strValue);
    }
    switch (a_eBehavior) {
    case HRLN_HTTP_E_AddHeader_Overwrite:
        // The entry keeps its slot and the spelling of its name; only the value changes.
        if (nFound >= 0) {
            return HRLN_IS_ERROR(SetValue(a_array, static_cast<uint32_t>(nFound), a_strValue, a_pmstrLastingValue)) ? NO_SPACE : ECB_OK;
        }
        return AddEntry(a_array, a_strName, a_strValue, a_pmstrLastingName, a_pmstrLastingValue, a_punFrom);
    case HRLN_HTTP_E_AddHeader_AddNew:
        return AddEntry(a_array, a_strName, a_strValue, a_pmstrLastingName, a_pmstrLastingValue, a_punFrom);
    // Joins the values into one list: "a" and "b" need 1 + 2 + 1 = 4 characters for "a, b". A
    // missing old value counts as empty text.
    case HRLN_HTTP_E_AddHeader_Append: {
        if (nFound < 0) {
            return AddEntry(a_array, a_strName, a_strValue, a_pmstrLastingName, a_pmstrLastingValue, a_punFrom);
        }
        const MSTR* pOld = a_array.apmstrValues[nFound];
        const uint32_t unOld = pOld != nullptr ? pOld->unLength : 0;
        const uint32_t unNew = MSTR_Len(a_strValue);
        MSTR* pJoined = nullptr;
        char* strJoined = nullptr;
        if (HRLN_IS_ERROR(HRLN_HTTP_g.pString->CreatePresetString(unOld + 2 + unNew, &pJoined, &strJoined))) {
            return NO_SPACE;
        }
        std::memcpy(strJoined, pOld != nullptr ? pOld->strContent : "", unOld);
        std::memcpy(strJoined + unOld, ", ", 2);
        std::memcpy(strJoined + unOld + 2, MSTR_Raw(a_strValue), unNew);
        // Freed only now, because the old text was still being copied above and must survive a
        // refused allocation. This also clears the lasting bit, so the joined string counts as the
        // entry's own and is freed with it.
        FreeValue(a_array, static_cast<uint32_t>(nFound));
        a_array.apmstrValues[nFound] = pJoined;
        return ECB_OK;
    }
    case HRLN_HTTP_E_AddHeader_IfNew:
        if (nFound >= 0) {
            // Tells the caller that nothing was added. InsertChecked turns it into this module's
            // own code, while HRLN_HTTP_AddHeaderToArray hands it out as it is.
            return HRLN_RESULT(ST_IGNORED, MODULE_NONE);
        }
        return AddEntry(a_array, a_strName, a_strValue, a_pmstrLastingName, a_pmstrLastingValue, a_punFrom);
    // Dropping a header that is not there succeeds as well.
    case HRLN_HTTP_E_AddHeader_Drop:
        if (nFound >= 0) {
            FreeEntry(a_array, static_cast<uint32_t>(nFound));
            --*a_array.punCount;
        }
        return ECB_OK;
    default:
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_HTTP_AddHeaderToArray", ECB_RESULT(ST_NULL_PARAM), "Invalid a_eBehavior!\n");
    }
}

// A blank, a line break or a colon would end the name early, so that the peer reads a different
// header. An empty name is refused too, by the return after the loop.
bool HasIllegalNameChar(HRLN_STRARG a_strName)
{
    const char* p = MSTR_Raw(a_strName);
    const uint32_t unLength = MSTR_Len(a_strName);
    for (uint32_t i = 0; i < unLength; ++i) {
        if (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n' || p[i] == ':') {
            return true;
        }
    }
    return unLength == 0;
}

// A CR or LF inside a value would end the header line, and the rest of the value would be read as
// further headers or as the body.
bool HasLineBreak(HRLN_STRARG a_strValue)
{
    const char* p = MSTR_Raw(a_strValue);
    const uint32_t unLength = MSTR_Len(a_strValue);
    return std::memchr(p, '\r', unLength) != nullptr || std::memchr(p, '\n', unLength) != nullptr;
}

bool IsTransferEncoding(HRLN_STRARG a_strName)
{
    return MSTR_Len(a_strName) == 17 && HRLN_strnicmp(MSTR_Raw(a_strName), "transfer-encoding", 17) == 0;
}

// What AddHeader and the lasting forms check of the connection before inserting.
HRESULT32 CheckConnection(HRLN_CONNID a_pConnId, const char* a_strCaller)
{
    // Has to come first: the tests below read the request block, which a connection that is not
    // usable may lack.
    if (!HRLN_HTTP_IsConnUsable(a_pConnId)) {
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, a_strCaller, INVALID_CONNECTION,
                     "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n");
    }
    if (HRLN_IS_ERROR(a_pConnId->pECB->unError)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, a_pConnId->pECB->unError, " Failed: Server reports error.\n");
    }
    // Once the head is written, a new entry could no longer reach the peer, so the caller is told
    // instead of losing the header silently.
    if (HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, INVALID_CONNECTION,
                     "HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN) was TRUE:\n    Cannot add header: response "
                     "already started!\n");
    }
    return ECB_OK;
}

// What AddHeader and the lasting form check before inserting.
HRESULT32 CheckHeader(HRLN_CONNID a_pConnId, HRLN_STRARG a_strName, HRLN_STRARG a_strValue, const char* a_strCaller)
{
    const HRESULT32 result = CheckConnection(a_pConnId, a_strCaller);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (HasIllegalNameChar(a_strName)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, ECB_RESULT(ST_MALFORMED), "Header name contains illegal char: '%.*s'\n",
                     static_cast<int>(MSTR_Len(a_strName)), MSTR_Raw(a_strName));
    }
    if (HasLineBreak(a_strValue)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, ECB_RESULT(ST_MALFORMED), "Header value contains illegal char: '%.*s'\n",
                     static_cast<int>(MSTR_Len(a_strValue)), MSTR_Raw(a_strValue));
    }
    if (IsTransferEncoding(a_strName)) {
        // The value must be exactly "chunked" in any case; a list such as "gzip, chunked" is
        // refused. The flag set below makes the body's framing agree with the header, though
        // CompileHeaders clears it again when a content-length is present.
        if (MSTR_Len(a_strValue) != 7 || HRLN_strnicmp(MSTR_Raw(a_strValue), "chunked", 7) != 0) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, ECB_RESULT(ST_NOT_IMPLEMENTED), "Only chunked data transfer encoding is supported.\n");
        }
        HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE);
    }
    return ECB_OK;
}

// Inserts without testing name, value or connection, for callers that have done so. a_punFrom is
// the free-slot hint that AddEntry describes.
HRESULT32 InsertChecked(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, HRLN_STRARG a_strName, HRLN_STRARG a_strValue,
                        const MSTR* a_pmstrLastingName, const MSTR* a_pmstrLastingValue, const char* a_strCaller,
                        uint32_t* a_punFrom = nullptr)
{
    const HRESULT32 result =
        Insert(SlotArray(a_pConnId), a_eBehavior, a_strName, a_strValue, a_pmstrLastingName, a_pmstrLastingValue, a_punFrom);
    // Tested before the error check, so that IfNew meeting an existing header is not logged as a
    // failure.
    if (HRLN_HAS_STATUS(result, ST_IGNORED)) {
        return ECB_RESULT(ST_IGNORED);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, result, " Failed: Adding header to array failed\n");
    }
    return ECB_OK;
}

HRESULT32 AddChecked(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, HRLN_STRARG a_strName, HRLN_STRARG a_strValue,
                     const MSTR* a_pmstrLastingName, const MSTR* a_pmstrLastingValue, const char* a_strCaller)
{
    const HRESULT32 result = CheckHeader(a_pConnId, a_strName, a_strValue, a_strCaller);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return InsertChecked(a_pConnId, a_eBehavior, a_strName, a_strValue, a_pmstrLastingName, a_pmstrLastingValue, a_strCaller);
}

// An answer that opens a session or is made for one holds what only its user
// may see (the session's token, the user's data): no cache may keep it. A
// file's answer (the one kind with an ETag) is the same for everyone who may
// read the file, and keeps what the configuration says.
bool IsPrivateAnswer(HRLN_CONNID a_pConnId)
{
    const HEADER_ARRAY array = SlotArray(a_pConnId);
    // A set-cookie header makes the answer private even with an etag. With a user but no cookie,
    // the missing etag decides: a page made for a session is private, a file sent to the same user
    // is not.
    return FindEntry(array, "set-cookie", 10) >= 0 || (a_pConnId->pECB->hUser != 0 && FindEntry(array, "etag", 4) < 0);
}

// The default headers of an HTTP/1 response (GetResponseHeaders without the
// arrays): framing, connection, date, configured headers.
HRESULT32 CompileHeaders(HRLN_CONNID a_pConnId)
{
    const ECB* pECB = a_pConnId->pECB;
    // HTTP/2 frames its bodies itself and allows neither a connection nor a transfer-encoding
    // header, so this block is skipped for it. The configured headers and the cache rule below
    // apply to both protocols.
    if (pECB->unVersion != HRLN_HTTP_VERSION_2) {
        const HEADER_ARRAY array = SlotArray(a_pConnId);
        const bool bLength = FindEntry(array, "content-length", 14) >= 0;
        // A 1.1 answer of unknown length is sent in chunks, and a known length always wins over
        // chunks. An older version without a length keeps the flag as it is, because its clients
        // cannot be assumed to read chunks.
        if (!bLength && pECB->unVersion == HRLN_HTTP_VERSION_1_1) {
            HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE);
        } else if (bLength) {
            HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE);
        }
        const uint32_t unStatus = HRLN_HTTP_StatusCodeOf(a_pConnId);
        // These two statuses never carry a body. The test follows the choice of framing so that it
        // can take back the chunks just chosen for a missing length; otherwise a final chunk would
        // follow a head after which the peer expects nothing.
        if (unStatus == 304 || unStatus == 204) {
            HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE);
            HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_NO_BODY);
        }
        if (HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE)) {
            static const MSTR s_name = MSTR_View("transfer-encoding");
            static const MSTR s_value = MSTR_View("chunked");
            // Overwrite instead of AddNew, here and for the other defaults, because this function
            // runs whenever the headers are asked for and once more when the head is finalised. A
            // repeated run must not double a line.
            Insert(array, HRLN_HTTP_E_AddHeader_Overwrite, &s_name, &s_value, &s_name, &s_value);
        }
        // Whether the peer can tell where the body ends. If not, only the end of the connection
        // can tell it: a 1.0 answer with status 200, no length and no chunks gets "connection:
        // close" even though keep-alive is set.
        const bool bFramed = bLength || HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_CHUNKED_RESPONSE) ||
                             FindEntry(array, "transfer-encoding", 17) >= 0 || HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_NO_BODY);
        if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_KEEP_ALIVE) || !bFramed) {
            static const MSTR s_name = MSTR_View("connection");
            static const MSTR s_value = MSTR_View("close");
            Insert(array, HRLN_HTTP_E_AddHeader_Overwrite, &s_name, &s_value, &s_name, &s_value);
        }
        // A date the application has set itself is kept.
        if (FindEntry(array, "date", 4) < 0) {
            if (const MSTR* pmstrDate = CurrentDate()) {
                Insert(array, HRLN_HTTP_E_AddHeader_Overwrite, &DATE_NAME, pmstrDate, &DATE_NAME, pmstrDate);
            }
        }
    }
    const HRESULT32 result = HRLN_HTTP_AddPathHeaders(a_pConnId);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_GetResponseHeaders", result,
                     " Failed: Adding configured headers for request path failed\n");
    }
    // Comes after the configured headers on purpose: "no-store" replaces a cache-control from the
    // configuration or the application. Done earlier, a configured value could replace it and let
    // a cache keep a user's data.
    if (IsPrivateAnswer(a_pConnId)) {
        static const MSTR s_name = MSTR_View("cache-control");
        static const MSTR s_value = MSTR_View("no-store");
        Insert(SlotArray(a_pConnId), HRLN_HTTP_E_AddHeader_Overwrite, &s_name, &s_value, &s_name, &s_value);
    }
    return ECB_OK;
}

}  // namespace

// Reads the code back from the text, so it also works for a complete status line given by an
// application. "HTTP/1.1 404 Not Found" gives 404.
uint32_t HRLN_HTTP_StatusCodeOf(HRLN_CONNID a_pConnId)
{
    const char* p = a_pConnId->strStatusBuffer;
    if (p == nullptr || std::strncmp(p, "HTTP/", 5) != 0) {
        return 0;
    }
    p = std::strchr(p, ' ');
    if (p == nullptr) {
        return 0;
    }
    ++p;
    // Exactly three digits are accepted; "2000" gives 0. Each character is looked at only if the
    // one before was a digit, so a short text is not read past its NUL.
    if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9') ||
        (p[3] >= '0' && p[3] <= '9')) {
        return 0;
    }
    return static_cast<uint32_t>((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'));
}

HRESULT32 HRLN_HTTP_BeginResponse(HRLN_CONNID a_pConnId, HRLN_STRARG a_strStatus)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    if (!HRLN_HTTP_IsConnUsable(a_pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, INVALID_CONNECTION, "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n");
    }
    ECB* pECB = a_pConnId->pECB;
    if (HRLN_IS_ERROR(pECB->unError)) {
        HRLN_FAIL(HRLN_LVL_INFO, pECB->unError, " Failed: Server reports error.\n");
    }
    char* strStatus = a_pConnId->strStatusBuffer;
    // The version holds the major number in the upper and the minor in the lower 16 bits:
    // 0x00010001 is 1.1.
    const uint32_t unMajor = pECB->unVersion >> 16;
    const uint32_t unMinor = pECB->unVersion & 0xFFFF;
    // Without a status the default line is written, unless one was set before.
    // HRLN_FLAG_STATUS_SET stays clear, so a later call with a status can still replace the 200.
    if (a_strStatus.IsMissing()) {
        if (!HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_STATUS_SET)) {
            if (unMajor <= 9 && unMinor <= 9) {
                // Every answer without a status of its own: no formatting for it.
                static constexpr char s_strOk[] = "HTTP/1.1 200 OK\r\n";
                // The size includes the NUL, which ends the line in the buffer. Indexes 5 and 7
                // are the two digits of "HTTP/1.1"; a version number above 9 would need more room
                // there and takes the print below.
                std::memcpy(strStatus, s_strOk, sizeof(s_strOk));
                strStatus[5] = static_cast<char>('0' + unMajor);
                strStatus[7] = static_cast<char>('0' + unMinor);
            } else {
                std::snprintf(strStatus, HRLN_CIB_STATUS_BUFFER, "HTTP/%u.%u 200 OK\r\n", unMajor, unMinor);
            }
        }
        return ECB_RESULT(ST_IGNORED);
    }
    if (HRLN_HTTP_IsFlagSet(a_pConnId, HRLN_FLAG_IS_RESPONSE_WRITTEN)) {
        return ECB_RESULT(ST_IGNORED);
    }
    const char* strText = MSTR_Raw(a_strStatus);
    const int nText = static_cast<int>(MSTR_Len(a_strStatus));
    // Copied, not printed (every error answer sets its status); a text ends at
    // its first NUL and everything is cut to the buffer, as a print would.
    if (nText >= 4 && std::strncmp(strText, "HTTP", 4) == 0) {
        HRLN_strncpy(strStatus, strText, HRLN_CIB_STATUS_BUFFER, static_cast<uint32_t>(nText));
        HRLN_strncat(strStatus, "\r\n", HRLN_CIB_STATUS_BUFFER, 2);
    } else if (unMajor <= 9 && unMinor <= 9) {
        char strVersion[] = "HTTP/1.1 ";
        strVersion[5] = static_cast<char>('0' + unMajor);
        strVersion[7] = static_cast<char>('0' + unMinor);
        HRLN_strncpy(strStatus, strVersion, HRLN_CIB_STATUS_BUFFER, sizeof(strVersion) - 1);
        HRLN_strncat(strStatus, strText, HRLN_CIB_STATUS_BUFFER, static_cast<uint32_t>(nText));
        HRLN_strncat(strStatus, "\r\n", HRLN_CIB_STATUS_BUFFER, 2);
    } else {
        std::snprintf(strStatus, HRLN_CIB_STATUS_BUFFER, "HTTP/%u.%u %.*s\r\n", unMajor, unMinor, nText, strText);
    }
    HRLN_HTTP_SetFlag(a_pConnId, HRLN_FLAG_STATUS_SET);
    return ECB_OK;
}

// Hands out the connection's own buffer, not a copy: a later HRLN_HTTP_BeginResponse changes the
// text behind the pointer, and the caller must not free it.
HRESULT32 HRLN_HTTP_GetResponseStatus(HRLN_CONNID a_pConnId, const char** a_pstrStatus)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pstrStatus);
    *a_pstrStatus = a_pConnId->strStatusBuffer;
    return ECB_OK;
}

HRESULT32 HRLN_HTTP_AddHeader(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_mstrName);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_mstrValue);
    // The two nulls say that name and value need not outlive the call: the slot stores copies,
    // except for a common name or a content-length kept in its own place.
    return AddChecked(a_pConnId, a_eBehavior, a_mstrName, a_mstrValue, nullptr, nullptr, "HRLN_HTTP_AddHeader");
}

HRESULT32 HRLN_HTTP_AddLastingHeader(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, const MSTR* a_pmstrName, const MSTR* a_pmstrValue)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pmstrName);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pmstrValue);
    // The strings are passed twice, once as text to test and once as the pointers the slot will
    // keep. They must therefore stay unchanged for as long as the entry exists.
    return AddChecked(a_pConnId, a_eBehavior, a_pmstrName, a_pmstrValue, a_pmstrName, a_pmstrValue, "HRLN_HTTP_AddHeader");
}

// Transfer-encoding is not plain even when well formed, because adding it must also set the
// chunked flag, which CheckHeader does and InsertChecked does not.
bool HRLN_HTTP_IsPlainHeader(const MSTR* a_pmstrName, const MSTR* a_pmstrValue)
{
    return !HasIllegalNameChar(a_pmstrName) && !HasLineBreak(a_pmstrValue) && !IsTransferEncoding(a_pmstrName);
}

HRESULT32 HRLN_HTTP_AddLastingHeaders(HRLN_CONNID a_pConnId, const HRLN_HTTP_LASTING_HEADER* const* a_apHeaders,
                                      uint32_t a_unCount)
{
    if (a_unCount == 0) {
        return ECB_OK;
    }
    // Inserting changes nothing the connection's test reads.
    HRESULT32 result = CheckConnection(a_pConnId, "HRLN_HTTP_AddHeader");
    // Spares each header the walk over the slots before it. With 0 to 2 taken, the first header
    // goes to 3 and the hint becomes 3; the next search starts there and takes 4.
    uint32_t unFree = 0;  // no slot before it is free
    for (uint32_t i = 0; i < a_unCount && HRLN_IS_SUCCESS(result); ++i) {
        const HRLN_HTTP_LASTING_HEADER& header = *a_apHeaders[i];
        result = header.bPlain ? InsertChecked(a_pConnId, header.eBehavior, &header.mstrName, &header.mstrValue, &header.mstrName,
                                               &header.mstrValue, "HRLN_HTTP_AddHeader", &unFree)
                               : HRLN_HTTP_AddLastingHeader(a_pConnId, header.eBehavior, &header.mstrName, &header.mstrValue);
        // A header that was already there is no failure here: the remaining ones are still added,
        // and the caller gets plain success.
        if (HRLN_HAS_STATUS(result, ST_IGNORED)) {
            result = ECB_OK;
        }
        // Only adding keeps every slot before the hint taken.
        if (!header.bPlain || (header.eBehavior != HRLN_HTTP_E_AddHeader_AddNew && header.eBehavior != HRLN_HTTP_E_AddHeader_IfNew)) {
            // A drop can free slot 1 while the hint stands at 4. Starting from 4 would miss that
            // hole and could report a full array that still has room.
            unFree = 0;
        }
    }
    return result;
}

HRESULT32 HRLN_HTTP_AddHeaderToArray(uint32_t a_eBehavior, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue, uint32_t a_unMax,
                                     MSTR** a_apmstrNames, MSTR** a_apmstrValues, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_apmstrNames);
    HRLN_GUARD_PTR(MODULE_NONE, a_apmstrValues);
    HRLN_GUARD_PTR(MODULE_NONE, a_punCount);
    // Without flags every string becomes a copy for the caller to free, and without a length place
    // none is shared. Free places are recognised by a null name, so the caller has to clear the
    // names array before the first call.
    const HEADER_ARRAY array{a_apmstrNames, a_apmstrValues, nullptr, a_unMax, a_punCount};
    return Insert(array, a_eBehavior, a_mstrName, a_mstrValue);
}

// Splits a text of "name: value" lines and adds each by the same behaviour. Line breaks and blanks
// before a name are skipped, so empty lines do no harm and the last line needs no line end.
HRESULT32 HRLN_HTTP_AddMultipleHeader(HRLN_CONNID a_pConnId, uint32_t a_eBehavior, HRLN_STRARG a_mstrBuffer)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pConnId);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_mstrBuffer);
    if (!HRLN_HTTP_IsConnUsable(a_pConnId)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HRLN_RESULT(ST_PLATFORM, MODULE_DEFAPP),
                  "HRLN_HTTP_IsConnValid(a_pConnId) was FALSE:\n    Connection already invalid\n");
    }
    const char* p = MSTR_Raw(a_mstrBuffer);
    const char* pEnd = p + MSTR_Len(a_mstrBuffer);
    while (p < pEnd) {
        while (p < pEnd && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
            ++p;
        }
        if (p == pEnd) {
            break;
        }
        const char* pName = p;
        while (p < pEnd && *p != ':' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
            ++p;
        }
        // A blank between name and colon, or a line without a colon, ends the call here. Headers
        // from the lines before it stay in the response.
        if (p == pEnd || *p != ':') {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_MALFORMED, MODULE_DEFAPP), "*strTemp != ':' was TRUE:\n    Colon expected.\n");
        }
        // Name and value are views into the caller's buffer. That is enough because
        // HRLN_HTTP_AddHeader copies what it has to keep.
        const MSTR mstrName = MSTR_View(pName, static_cast<uint32_t>(p - pName));
        const char* pValue = ++p;
        while (p < pEnd && *p != '\r' && *p != '\n') {
            ++p;
        }
        // The value starts right behind the colon, so a blank there belongs to it: "X-A: 1" gives
        // " 1". Only a line that ends directly at the colon has no value.
        if (p == pValue) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_MALFORMED, MODULE_DEFAPP), "strTemp == strPos was TRUE:\n    No value detected.\n");
        }
        const MSTR mstrValue = MSTR_View(pValue, static_cast<uint32_t>(p - pValue));
        HRLN_HTTP_AddHeader(a_pConnId, a_eBehavior, &mstrName, &mstrValue);
    }
    return HRLN_RESULT(ST_OK, MODULE_DEFAPP);
}

uint32_t HRLN_HTTP_IsResponseHeaderPresent(HRLN_CONNID a_pConnId, HRLN_STRARG a_mstrName, MSTR* a_pmstrValue)
{
    HRLN_GUARD_PTR_RET(MODULE_HTTPCORE, a_pConnId, 0);
    HRLN_GUARD_PTR_RET(MODULE_HTTPCORE, a_mstrName, 0);
    const int32_t nFound = FindEntry(SlotArray(a_pConnId), MSTR_Raw(a_mstrName), MSTR_Len(a_mstrName));
    if (nFound < 0) {
        return 0;
    }
    // The caller gets a view of the slot's text, good only until that header is changed or
    // dropped. For an entry without a value the result is 1 and *a_pmstrValue is left untouched.
    if (a_pmstrValue != nullptr && a_pConnId->apmstrHeaderValues[nFound] != nullptr) {
        *a_pmstrValue = *a_pConnId->apmstrHeaderValues[nFound];
    }
    return 1;
}

// Adds the default headers first, so asking for the list already changes the response. The arrays
// belong to the connection and may have holes: a reader has to skip null names up to
// HRLN_CIB_MAX_RESPONSE_HEADERS and free nothing.
HRESULT32 HRLN_HTTP_GetResponseHeaders(HRLN_CONNID a_pConnId, MSTR*** a_pppmstrNames, MSTR*** a_pppmstrValues)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    const HRESULT32 result = CompileHeaders(a_pConnId);
    if (a_pppmstrNames != nullptr) {
        *a_pppmstrNames = a_pConnId->apmstrHeaderNames;
    }
    if (a_pppmstrValues != nullptr) {
        *a_pppmstrValues = a_pConnId->apmstrHeaderValues;
    }
    return result;
}

HRESULT32 HRLN_HTTP_FinalizeHeaders(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    // The status line has to exist before the headers are compiled, since CompileHeaders reads the
    // status code from it.
    if (a_pConnId->strStatusBuffer[0] == '\0') {
        HRLN_HTTP_BeginResponse(a_pConnId, nullptr);
    }
    // A head whose subscribers (the configured headers) did not all run is not sent.
    HRESULT32 result = HRLN_HTTP_RaiseHook(HRLN_HTTP_HOOK_PRE_FINALIZED_HEADERS, &a_pConnId->pECB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Compiling response headers failed\n");
    }
    ECB* pECB = a_pConnId->pECB;
    // Must come before the headers are compiled, because the cleared flag is what makes
    // CompileHeaders add "connection: close". With a limit of 100, a request count of 100 is the
    // first to close.
    if (HRLN_HTTP_g.unMaxRequests != 0 && pECB->unRequestCount >= HRLN_HTTP_g.unMaxRequests) {
        HRLN_HTTP_ClearFlag(a_pConnId, HRLN_FLAG_KEEP_ALIVE);
    }
    result = HRLN_HTTP_GetResponseHeaders(a_pConnId, nullptr, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Compiling response headers failed\n");
    }
    // A head that does not fit fails the response: half a head would make the
    // peer read the body as headers.
    result = a_pConnId->tOps.fpWriteHeaders(a_pConnId, a_pConnId->strHeaderBuffer, HRLN_MAX_HEADER_LEN);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Writing response headers failed\n");
    }
    // Subscribers run when the head is already in the buffer. The last byte is set to NUL after
    // them, so the text ends inside the buffer whatever they wrote there.
    HRLN_HTTP_RaiseHook(HRLN_HTTP_HOOK_POST_FINALIZED_HEADERS, &a_pConnId->pECB);
    a_pConnId->strHeaderBuffer[HRLN_MAX_HEADER_LEN - 1] = '\0';
    return ECB_OK;
}

// Writes the header lines and the empty line that ends the head, but not the status line, which
// stays in strStatusBuffer.
HRESULT32 HRLN_H1_WriteHeaders(HRLN_CONNID a_pConnId, char* a_strBuffer, uint32_t a_unBufferSize)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_strBuffer);
    uint32_t unAt = 0;
    a_strBuffer[0] = '\0';
    uint32_t unLeft = a_pConnId->unHeaderCount;
    for (uint32_t i = 0; i < HRLN_CIB_MAX_RESPONSE_HEADERS && unLeft != 0; ++i) {
        const MSTR* pName = a_pConnId->apmstrHeaderNames[i];
        const MSTR* pValue = a_pConnId->apmstrHeaderValues[i];
        if (pName == nullptr) {
            continue;
        }
        --unLeft;
        const uint32_t unValue = pValue != nullptr ? pValue->unLength : 0;
        // The 4 stands for ": " and the line end, and >= keeps a byte for the NUL. A 4-character
        // name with a 29-character value needs 37 bytes: as the first header it is refused in a
        // buffer of 37 and passes in one of 38.
        if (pName->unLength + unValue + unAt + 4 >= a_unBufferSize) {
            a_strBuffer[0] = '\0';
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_HTTP_AddHeaderToBuffer", NO_SPACE,
                            "( ( unNameLen + unValueLen + HRLN_strlen(a_strBuffer) + 4 ) >= a_unBufferSize ) was TRUE:\n    "
                            "Header too large.\n");
            HRLN_FAIL(HRLN_LVL_WARNING, NO_SPACE, " Failed: Joining headers failed\n");
        }
        std::memcpy(a_strBuffer + unAt, pName->strContent, pName->unLength);
        unAt += pName->unLength;
        a_strBuffer[unAt++] = ':';
        a_strBuffer[unAt++] = ' ';
        if (unValue != 0) {
            std::memcpy(a_strBuffer + unAt, pValue->strContent, unValue);
            unAt += unValue;
        }
        a_strBuffer[unAt++] = '\r';
        a_strBuffer[unAt++] = '\n';
    }
    // The closing empty line and the NUL take 3 bytes, more than the loop has kept free. After the
    // 37 bytes above, a buffer of 38 fails here and one of 40 is just enough.
    if (unAt + 3 > a_unBufferSize) {
        a_strBuffer[0] = '\0';
        HRLN_FAIL(HRLN_LVL_WARNING, NO_SPACE, " Failed: Joining headers failed\n");
    }
    a_strBuffer[unAt++] = '\r';
    a_strBuffer[unAt++] = '\n';
    a_strBuffer[unAt] = '\0';
    // Keeps the highest fill of the connection's own buffer, NUL included. It only grows here, so
    // a shorter head written later does not hide how far an earlier one reached. Other buffers are
    // not counted.
    if (a_strBuffer == a_pConnId->strHeaderBuffer && unAt + 1 > a_pConnId->unHeaderUsed) {
        a_pConnId->unHeaderUsed = unAt + 1;
    }
    return ECB_OK;
}
