// The endpoints of "/userapi": users, group memberships, groups and their
// privileges, global attributes and external group mappings. Each acts as the
// caller (the request's user handle): the user database's access rules decide.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HTTPService/RestProblem.h"
#include "harlune/Packages/UserEditor/UserEditorInternal.h"

namespace {

// Sizes of the fixed arrays that names from a body are read into. UE_Names takes the size as its
// limit and writes up to that many pointers, so an array and the limit passed with it have to
// change together. UE_ChangeUserGroups deliberately uses one slot more than kMaxGroups.
constexpr uint32_t kMaxGroups = 32;
constexpr uint32_t kMaxPrivileges = 20;
constexpr uint32_t kMaxMappings = 10;
constexpr uint32_t kMaxLocalNames = 10;
// Room for a name of 100 characters and its terminating zero in the copy UE_ChangeUserGroups
// makes.
constexpr uint32_t kGroupNameSize = 101;
// Both names are aliases. A refusal returned as UE_FORBIDDEN carries the very code of
// UE_CREDENTIALS, and UE_BAD_PARAM that of UE_NULL_PARAM, so code further on cannot tell the two
// of a pair apart.
constexpr HRESULT32 UE_FORBIDDEN = UE_CREDENTIALS;
constexpr HRESULT32 UE_BAD_PARAM = UE_NULL_PARAM;

// The pointer is followed without a check, here and in the two accessors below, so the interfaces
// must be set before an endpoint runs.
const HRLN_USERDATABASE_IF& Udb()
{
    return *HRLN_UE_g_pUdb;
}
const HRLN_JSON_IF& Json()
{
    return *HRLN_UE_g_pJSON;
}
const HRLN_STRING_IF& Str()
{
    return *HRLN_g_pMCB->pString;
}

// ---- answers ---------------------------------------------------------------------------------

// The JSON writer of an answer; the service takes it over once it is sent.
class UE_Writer : public RestJsonAnswer {
public:
    // Ties the general answer writer to this package's JSON and HTTP interfaces and to its module
    // id. Created() has to succeed before W() is written to, which is why users of this class ask
    // it first.
    UE_Writer() : RestJsonAnswer(Json(), *HRLN_UE_g_pHttp, MODULE_USEREDITOR) {}
};

// Problem answers from handlers: the request is answered, so the handler's
// result is no error any more.
HRESULT32 UE_Problem(ECB* a_pECB, HRLN_UE_PROBLEM a_eProblem, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance)
{
    // The helper gets the address of this function's own copy of the pointer, so the caller's
    // pointer does not change. The caller must therefore return at once and not answer the same
    // request a second time.
    HRLN_UE_SendProblem(&a_pECB, a_eProblem, a_strDetail, a_strInstance);
    return UE_OK;
}
// Here the error code picks the problem, whereas UE_Problem is told which one to send. As there,
// the result is UE_OK because the request is done; returning the code as well would report a
// failure for a request that already has its answer.
HRESULT32 UE_Failed(ECB* a_pECB, HRESULT32 a_unCode, HRLN_STRARG a_strDetail = nullptr, HRLN_STRARG a_strInstance = nullptr)
{
    HRLN_UE_MapUserDataBaseError(&a_pECB, a_unCode, a_strDetail, a_strInstance);
    return UE_OK;
}

// ---- JSON bodies ---------------------------------------------------------------------------------

const MSTR* UE_TextOf(const HRLN_JSON_PARAM* a_pNode)
{
    return HRLN_REST_TextOf(a_pNode);
}

const MSTR* UE_Member(HRLN_JSON_PARAM* a_pObject, const char* a_strName)
{
    return HRLN_REST_Member(Json(), a_pObject, a_strName);
}

// A missing text and a text of length zero count as the same, so callers can test the result of
// UE_Member or UE_TextOf without a null check of their own.
bool UE_Empty(const MSTR* a_pmstr)
{
    return a_pmstr == nullptr || a_pmstr->unLength == 0;
}

// An exact comparison of bytes, so "Admin" and "admin" differ, unlike in UE_IsSystemGroup. Lengths
// are compared first; two empty texts are equal without calling memcmp, which must not be given
// null pointers even for a length of zero.
bool UE_Equal(HRLN_STRARG a_strA, HRLN_STRARG a_strB)
{
    return MSTR_Len(a_strA) == MSTR_Len(a_strB) && (MSTR_Len(a_strA) == 0 || std::memcmp(MSTR_Raw(a_strA), MSTR_Raw(a_strB), MSTR_Len(a_strA)) == 0);
}

// The type is checked before the union member is read, since the child pointer has a meaning just
// for nodes that hold children. A null node or one of another type gives null, so a loop over the
// children does not run at all.
HRLN_JSON_PARAM* UE_FirstChild(HRLN_JSON_PARAM* a_pNode, uint32_t a_eType)
{
    return a_pNode != nullptr && a_pNode->eType == a_eType ? a_pNode->value.object.pFirstChild : nullptr;
}

// The texts of an array's first a_unMax elements; false when the body is no array of texts.
bool UE_Names(HRLN_JSON_PARAM* a_pArray, const MSTR** a_apmstrNames, uint32_t a_unMax, uint32_t* a_punCount)
{
    *a_punCount = 0;
    if (a_pArray == nullptr || a_pArray->eType != HRLN_JSON_E_Type_Array) {
        return false;
    }
    // Reaching the limit ends the loop without an error, so the result alone does not show whether
    // elements were left over. The pointers stored are those of the parsed body, not copies: they
    // hold as long as the UE_Body that owns the tree. The count is also valid after a false result
    // and then tells how many names came before the bad element.
    for (HRLN_JSON_PARAM* p = a_pArray->value.object.pFirstChild; p != nullptr && *a_punCount < a_unMax; p = p->pNext) {
        const MSTR* pmstrName = UE_TextOf(p);
        if (pmstrName == nullptr) {
            return false;
        }
        a_apmstrNames[(*a_punCount)++] = pmstrName;
    }
    return true;
}

// What a body callback is handed: the parameter block and the parsed body,
// both freed at the end however the request ends.
class UE_Body {
public:
    // Takes ownership of both blocks at once, before any check. Handlers create this object as
    // their first statement so that each later return, including a refused Begin, passes through
    // the destructor.
    UE_Body(void* a_pvCookie, void* a_pvParsed)
        : m_pParams(static_cast<UserEditorParams*>(a_pvCookie)), m_pRoot(static_cast<HRLN_JSON_PARAM*>(a_pvParsed))
    {
    }
    ~UE_Body()
    {
        if (m_pRoot != nullptr) {
            Json().DeleteParam(&m_pRoot);
        }
        // The block is given back to the memory interface if unAllocated marks it as taken from
        // there; otherwise it is left alone. Value() points into this block and Root() into the
        // tree, so neither may be used after the handler's UE_Body is gone.
        if (m_pParams != nullptr && m_pParams->unAllocated != 0) {
            HRLN_g_pMCB->pMem->Free(m_pParams);
        }
    }
    // A copy would hold the same two pointers and free them a second time.
    UE_Body(const UE_Body&) = delete;
    UE_Body& operator=(const UE_Body&) = delete;

    HRLN_JSON_PARAM* Root() const { return m_pRoot; }
    // The path value, or null without one.
    const MSTR* Value(uint32_t a_unIndex) const
    {
        return m_pParams != nullptr && a_unIndex < m_pParams->unCount ? &m_pParams->amstrValues[a_unIndex] : nullptr;
    }
    // Whether the callback goes on; otherwise the request has been answered with
    // the problem of the failure (a schema's report as its instance).
    bool Begin(ECB* a_pECB, HRESULT32 a_unResult, const char* a_strCaller, uint32_t a_unValues = 0, HRLN_STRARG a_strDetail = nullptr,
               HRLN_STRARG a_strInstance = nullptr) const
    {
        // Without a request there is nothing to answer. The handler still returns, and the body is
        // released by the destructor.
        if (a_pECB == nullptr) {
            return false;
        }
        const MSTR* pmstrReport = nullptr;
        HRESULT32 result = Check(a_pECB, a_unResult, a_strCaller, &pmstrReport);
        // a_unValues is the number of path values the handler needs. Testing the last one is
        // enough, because the values are stored without gaps from index 0: for a_unValues = 1 this
        // is Value(0), for 2 it is Value(1), which implies Value(0). After a true result the
        // handler may dereference those values unchecked.
        if (!HRLN_IS_ERROR(result) && a_unValues != 0 && Value(a_unValues - 1) == nullptr) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, UE_NULL_PARAM, " Null Parameter: a_pCookie\n");
            result = UE_NULL_PARAM;
        }
        if (HRLN_IS_ERROR(result)) {
            // A detail text given by the handler wins. If there is none, a text is looked up for
            // the code the upload ended with, a_unResult, and not for result, which may come from
            // the server error or a missing body instead. When the lookup gives null too, the
            // missing detail is passed on as it is.
            const char* strBody = a_strDetail.IsMissing() ? HRLN_REST_BodyRefusal(a_unResult) : nullptr;
            UE_Failed(a_pECB, result, strBody != nullptr ? HRLN_STRARG(strBody) : a_strDetail,
                      pmstrReport != nullptr ? HRLN_STRARG(pmstrReport) : a_strInstance);
            return false;
        }
        return true;
    }

private:
    // The order matters: the upload's own error comes first, then an error noted in the request,
    // and last the missing body. A failed upload may well come without a parsed body, and testing
    // that first would hide the real cause behind a null parameter. The schema's report is fetched
    // just when the upload failed and the route carries a schema.
    HRESULT32 Check(ECB* a_pECB, HRESULT32 a_unResult, const char* a_strCaller, const MSTR** a_ppmstrSchemaReport) const
    {
        if (HRLN_IS_ERROR(a_unResult)) {
            if (m_pParams != nullptr && m_pParams->pSchema != nullptr) {
                HRLN_BAILOUT_AS(HRLN_LVL_FILE, a_strCaller, a_unResult, "POST handling indicates an error\n");
                HRLN_UE_g_pJSONS->GetLastErrorMessage(m_pParams->pSchema, a_ppmstrSchemaReport);
            } else {
                HRLN_BAILOUT_AS(HRLN_LVL_INFO, a_strCaller, a_unResult, " Failed: Upload handling reports an error\n");
            }
            return a_unResult;
        }
        if (a_pECB != nullptr && HRLN_IS_ERROR(a_pECB->unError)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, a_strCaller, a_pECB->unError, " Failed: Server reports an error\n");
            return a_pECB->unError;
        }
        if (m_pRoot == nullptr) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, UE_NULL_PARAM, " Null Parameter: a_pvParsedRequest\n");
            return UE_NULL_PARAM;
        }
        return UE_OK;
    }

    UserEditorParams* m_pParams;
    HRLN_JSON_PARAM* m_pRoot;
};

// ---- transactions -------------------------------------------------------------------------------

// A restore point of the whole database: kept on failure to undo every
// change the request made, deleted either way.
class UE_Transaction : public HRLN_XUDB_Transaction {
public:
    // Users of this class check Saved() before the first change and call Undo() on failure.
    // Changes made without a restore point could not be taken back.
    UE_Transaction() : HRLN_XUDB_Transaction(Udb()) {}
};

// ---- answer objects -------------------------------------------------------------------------------

bool UE_IsSystemGroup(const char* a_strName)
{
    // The comparison ignores case, so the system's group is recognised in whatever spelling the
    // list has it.
    return Str().Strcmp(a_strName, HRLN_XUDB_SYSTEM_NAME, HRLN_E_StringCompareMode_IgnoreCase) == 0;
}

HRESULT32 UE_WriteGroup(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName)
{
    // The list handle belongs to this function from here on. It is deleted after the writer has
    // gone through it, whether writing succeeded or not, and the write result is kept aside for
    // that reason.
    HRLN_LIST_HANDLE hPrivileges = nullptr;
    Udb().GetGroupPrivileges(a_strName, &hPrivileges);
    const HRESULT32 result = Json().WPrintf(a_pWriter, "{ NAME: %M, PROTECTED: %B, PRIVILEGES: %K }", HRLN_JSON_Str(a_strName),
                                            Udb().IsProtectedGroup(a_strName) != 0 ? 1u : 0u, hPrivileges, HRLN_JSON_Str("NAME"));
    HRLN_g_pMCB->pListMgmt->DeleteList(&hPrivileges, 1);
    return result;
}

// One group object per name of a null-terminated list, the system's own group left out.
HRESULT32 UE_WriteGroupList(HRLN_JSON_WRITER* a_pWriter, HRLN_XUDB_REALMS a_aGroups, HRLN_STRARG a_strMember)
{
    // With a null member name the array stands alone, with "GROUPS" it becomes a member of the
    // open object. A null list is valid input and gives an empty array. After an error the node is
    // not closed, as UE_Answer and the endpoints do not send a document whose writing failed.
    HRESULT32 result = Json().Writer_BeginNode(a_pWriter, a_strMember, HRLN_JSON_E_Type_Array);
    for (HRLN_XUDB_REALMS p = a_aGroups; p != nullptr && *p != nullptr && !HRLN_IS_ERROR(result); ++p) {
        if ((*p)[0] != '\0' && !UE_IsSystemGroup(*p)) {
            result = UE_WriteGroup(a_pWriter, *p);
        }
    }
    return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
}

// The groups of a user (all groups for the empty name); none for an unknown user.
HRESULT32 UE_WriteGroupsOf(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strUser)
{
    HRLN_XUDB_REALMS aGroups = nullptr;
    // The lock has to be taken before the list is fetched and held until the last name is written,
    // since the names are read straight from the database's memory.
    const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the list is the database's own
    if (HRLN_IS_ERROR(Udb().GetRealmsByUsername(a_strUser, &aGroups))) {
        aGroups = nullptr;
    }
    return UE_WriteGroupList(a_pWriter, aGroups, nullptr);
}

HRESULT32 UE_WriteUser(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strUser, HRLN_USER_HANDLE a_hCaller, ECB* a_pECB)
{
    // The access check belongs to the writer itself, so each endpoint that shows a user passes
    // through it. For a list this means that one unreadable user would fail the whole document,
    // which is why ListUsers tests the same right beforehand.
    HRESULT32 result = Udb().CheckAccess(a_hCaller, a_pECB, a_strUser, nullptr, HRLN_XUDB_ACCESS_READ);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_GetUser", result, " Failed: User not allowed to query information of other user\n");
    }
    HRLN_XUDB_REALMS aGroups = nullptr;
    // The lock lasts until the function returns, not just for the call below: aGroups is read
    // again after the attributes, when the GROUPS member is written.
    const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the list is the database's own
    result = Udb().GetRealmsByUsername(a_strUser, &aGroups);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_UE_GetUser", result, " Failed: Cannot get realms of user.\n");
    }
    result = Json().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Object);
    uint32_t unSessions = 0;
    // The number of sessions is an extra for callers with administrator rights. For others, or
    // when the count cannot be had, the LOGINS member is simply absent and the answer is still a
    // success.
    if (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(Udb().HasUserAdminRights(a_hCaller)) &&
        !HRLN_IS_ERROR(Udb().GetActiveSessions(a_strUser, &unSessions))) {
        result = Json().Writer_WriteULongNode(a_pWriter, "LOGINS", unSessions);
    }
    HRLN_XB_ATTR_CURSOR hCursor = nullptr;
    MSTR* pmstrName = nullptr;
    MSTR* pmstrValue = nullptr;
    // The walk starts with a null cursor and ends when the database returns an error. Name and
    // value are handed out anew in each round and must be freed in each, also for entries that are
    // not written. Attributes with an empty value and hidden ones do not appear in the object.
    while (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(Udb().GetNextUserAttribute(a_hCaller, a_strUser, &pmstrName, &pmstrValue, &hCursor))) {
        if (!UE_Empty(pmstrValue) && !HRLN_UE_IsHiddenAttribute(pmstrName)) {
            result = Json().Writer_WriteStringNode(a_pWriter, pmstrName, pmstrValue);
        }
        Str().Free(&pmstrName);
        Str().Free(&pmstrValue);
    }
    // A walk cut short by a write failure still holds its cursor: end it.
    while (hCursor != nullptr && !HRLN_IS_ERROR(Udb().GetNextUserAttribute(a_hCaller, a_strUser, &pmstrName, &pmstrValue, &hCursor))) {
        Str().Free(&pmstrName);
        Str().Free(&pmstrValue);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = UE_WriteGroupList(a_pWriter, aGroups, "GROUPS");
    }
    if (!HRLN_IS_ERROR(result)) {
        HRLN_LIST_HANDLE hPrivileges = nullptr;
        // The privileges asked for here are those of the user name, while UE_WriteGroup lists
        // those of a single group. The list is deleted before the result is looked at, so a failed
        // write does not leak it.
        Udb().GetUserNamePrivileges(a_strUser, &hPrivileges);
        result = Json().WPrintf(a_pWriter, "PRIVILEGES: %K", hPrivileges, HRLN_JSON_Str("NAME"));
        HRLN_g_pMCB->pListMgmt->DeleteList(&hPrivileges, 1);
    }
    return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
}

// A number when the whole value is an unsigned decimal number, else the text.
HRESULT32 UE_WriteAttribute(HRLN_JSON_WRITER* a_pWriter, const MSTR* a_pmstrName, const MSTR* a_pmstrValue)
{
    // Examples: "42" is written as the number 42, while "-5", "4 2" and the empty text stay texts,
    // because each character has to be a digit and there must be at least one. A row of digits
    // that the conversion refuses, or does not consume to its end, is written as text too.
    const uint32_t unLength = MSTR_Len(a_pmstrValue);
    bool bDigits = unLength != 0;
    for (uint32_t i = 0; i < unLength && bDigits; ++i) {
        bDigits = HRLN_IsDigit(a_pmstrValue->strContent[i]);
    }
    size_t unValue = 0;
    uint32_t unConsumed = 0;
    if (bDigits && !HRLN_IS_ERROR(Str().ToSizet(a_pmstrValue, &unValue, &unConsumed)) && unConsumed == unLength) {
        return Json().WPrintf(a_pWriter, "{ NAME: %M, VALUE: %S }", HRLN_JSON_Str(a_pmstrName), unValue);
    }
    return Json().WPrintf(a_pWriter, "{ NAME: %M, VALUE: %M }", HRLN_JSON_Str(a_pmstrName), HRLN_JSON_Str(a_pmstrValue));
}

// Every global attribute the user may see, as an array.
HRESULT32 UE_WriteGlobalAttrs(HRLN_JSON_WRITER* a_pWriter, HRLN_USER_HANDLE a_hUser)
{
    void* pCursor = nullptr;
    MSTR* pmstrName = nullptr;
    MSTR* pmstrValue = nullptr;
    // The first entry is fetched before the array is opened, so that an error at the start is
    // returned while the document is still empty. This entry is the one written in the first round
    // of the loop below.
    HRESULT32 result = Udb().GetNextGlobalAttribute(a_hUser, &pmstrName, &pmstrValue, &pCursor);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_GetGlobalAttrs", result, " Failed: Starting global attribute enumeration failed\n");
    }
    result = Json().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Array);
    // The loop begins with UE_OK because the first entry is already in hand. A write error stops
    // the writing but not the walk: the remaining entries are still fetched and freed, and the
    // walk runs until the database ends it. The error is returned afterwards.
    for (HRESULT32 next = UE_OK; !HRLN_IS_ERROR(next);
         next = Udb().GetNextGlobalAttribute(a_hUser, &pmstrName, &pmstrValue, &pCursor)) {
        if (!HRLN_IS_ERROR(result)) {
            result = UE_WriteAttribute(a_pWriter, pmstrName, pmstrValue);
        }
        Str().Free(&pmstrName);
        Str().Free(&pmstrValue);
    }
    return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
}

// Every external group mapping, as an array of mapping objects.
HRESULT32 UE_WriteGroupMaps(HRLN_JSON_WRITER* a_pWriter, HRLN_USER_HANDLE a_hCaller)
{
    uint32_t unCount = 0;
    GroupMapEntry* aEntries = nullptr;
    HRESULT32 result = Udb().GetMappedGroups(a_hCaller, nullptr, &unCount, &aEntries);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = Json().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Array);
    // The local names are passed as a count and an array of pointers for the [ %M ] list. The
    // entries belong to the database interface and go back through FreeGroupMappings after the
    // loop, also when writing failed.
    for (uint32_t i = 0; i < unCount && !HRLN_IS_ERROR(result); ++i) {
        result = Json().WPrintf(a_pWriter, "{ REMOTE_NAME: %M, LOCAL_NAMES: [ %M ] }", HRLN_JSON_Str(aEntries[i].pmstrName),
                                aEntries[i].unMapCount, static_cast<const MSTR* const*>(aEntries[i].apmstrLocalGroups));
    }
    Udb().FreeGroupMappings(&unCount, &aEntries);
    return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
}

// Answers with the document one of the writers above makes, or with the problem of its failure.
template <class WRITE>
HRESULT32 UE_Answer(ECB* a_pECB, WRITE a_write, const char* a_strStatus = nullptr, HRLN_STRARG a_strLocation = nullptr)
{
    UE_Writer writer;
    HRESULT32 result = writer.Created();
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_USEREDITOR), " Failed: Creating JSON writer failed\n");
        return UE_Failed(a_pECB, result);
    }
    result = a_write(writer.W());
    if (HRLN_IS_ERROR(result)) {
        return UE_Failed(a_pECB, result);
    }
    return writer.Send(a_pECB, a_strStatus, a_strLocation);
}

// ---- user changes ----------------------------------------------------------------------------------

// Every scalar member of a user object that is an attribute, set on the user.
HRESULT32 UE_SetAttributes(HRLN_JSON_PARAM* a_pBody, HRLN_USER_HANDLE a_hCaller, HRLN_STRARG a_strUser)
{
    // These members have steps of their own in UE_ChangeUser or UE_CreateUser and must not end up
    // as attributes, least of all the passwords, because attributes are shown by UE_WriteUser.
    static const char* const kNotAttributes[] = {"GROUPS", "NAME", "PASSWORD", "OLD_PASSWORD"};
    for (HRLN_JSON_PARAM* p = UE_FirstChild(a_pBody, HRLN_JSON_E_Type_Object); p != nullptr; p = p->pNext) {
        const MSTR* pmstrValue = UE_TextOf(p);
        // An empty value is passed over, so sending "" for an attribute leaves the old value as it
        // is and does not clear it. Hidden attributes are ignored without an error.
        if (UE_Empty(pmstrValue) || p->pmstrName == nullptr || HRLN_UE_IsHiddenAttribute(p->pmstrName)) {
            continue;
        }
        bool bSkip = false;
        for (const char* strName : kNotAttributes) {
            bSkip = bSkip || UE_Equal(p->pmstrName, strName);
        }
        if (bSkip) {
            continue;
        }
        // The first failure ends the loop and the attributes set before it stay set. Undoing them
        // is left to the callers: ChangeUser goes back to its restore point, UE_CreateUser deletes
        // the new user.
        const HRESULT32 result = Udb().SetUserAttribute(a_hCaller, a_strUser, p->pmstrName, pmstrValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_USEREDIT_SetAttributes", result, " Failed: Setting attribute failed\n");
        }
    }
    return UE_OK;
}

// The user a request without path value addresses: "name" in the query, the
// body's NAME, else the caller.
// The user the query or the body names (empty: neither names one).
MSTR UE_NamedUser(ECB* a_pECB, HRLN_JSON_PARAM* a_pBody)
{
    MSTR name = MSTR_EMPTY_VIEW();
    // The query comes before the body. With "name=anna" in the query and NAME "berta" in the body
    // the user is anna, which lets a change request name the user in one place and his new name in
    // the other. The result refers to text of the request or the body and is not a copy.
    if (!HRLN_IS_ERROR(HRLN_UE_g_pHttp->GetURLParam(a_pECB->strQueryString, "name", &name)) && name.strContent != nullptr) {
        return name;
    }
    if (const MSTR* pmstrName = UE_Member(a_pBody, "NAME"); pmstrName != nullptr) {
        return *pmstrName;
    }
    return MSTR_EMPTY_VIEW();
}

MSTR UE_AccessedUser(ECB* a_pECB, HRLN_JSON_PARAM* a_pBody)
{
    MSTR name = UE_NamedUser(a_pECB, a_pBody);
    // The caller is used when no name was given at all. This needs both a zero length and a null
    // pointer; a name that is present but empty is returned as it stands. AddUser calls
    // UE_NamedUser directly so that this fallback cannot apply to a new user.
    if (name.unLength == 0 && name.strContent == nullptr) {
        Udb().GetUserName(a_pECB->hUser, &name, 0);
    }
    return name;
}

// Group memberships as the body's GROUPS lists them: those not listed are left
// (where they can be), missing ones joined (missing groups are created).
HRESULT32 UE_ChangeUserGroups(HRLN_JSON_PARAM* a_pGroups, HRLN_USER_HANDLE a_hCaller, const MSTR& a_user)
{
    // UE_Names stops at its limit without an error, so one name more than allowed is asked for: 33
    // names read mean the body lists too many. They are refused before any membership changes,
    // instead of dropping the surplus.
    const MSTR* apmstrWanted[kMaxGroups + 1];
    uint32_t unWanted = 0;
    if (!UE_Names(a_pGroups, apmstrWanted, kMaxGroups + 1, &unWanted) || unWanted > kMaxGroups) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_UE_ChangeUserGroups", UE_BAD_PARAM, "More than HRLN_XUDB_MAX_GROUPS realms specified.\n");
    }
    // The database's list changes with every removal: work on a copy.
    char astrCurrent[kMaxGroups][kGroupNameSize];
    uint32_t unCurrent = 0;
    {
        // The inner block ends the lock as soon as the names are copied. The removals and joins
        // below work on the copy and do not hold this lock.
        const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the list is the database's own
        HRLN_XUDB_REALMS aGroups = nullptr;
        Udb().GetRealmsByUsername(&a_user, &aGroups);
        for (HRLN_XUDB_REALMS p = aGroups; p != nullptr && *p != nullptr && unCurrent < kMaxGroups; ++p) {
            std::snprintf(astrCurrent[unCurrent++], kGroupNameSize, "%s", *p);
        }
    }
    // Example: a member of A and B, with ["B", "C"] in the body, leaves A in this loop and joins C
    // in the next, while B is not touched. The names are compared exactly, with case.
    for (uint32_t i = 0; i < unCurrent; ++i) {
        bool bListed = false;
        for (uint32_t j = 0; j < unWanted && !bListed; ++j) {
            bListed = UE_Equal(apmstrWanted[j], astrCurrent[i]);
        }
        if (bListed || astrCurrent[i][0] == '\0') {
            continue;
        }
        const HRESULT32 result = Udb().DeleteRealm(a_hCaller, &a_user, astrCurrent[i]);
        // A membership that is read-only cannot be left. That is no failure of the request: it
        // stays and the loop goes on. Other errors end the function, and the caller's restore
        // point takes back the changes made so far.
        if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_READ_ONLY)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_UE_ChangeUserGroups", result, " Failed: Deleting user group failed\n");
        }
    }
    for (uint32_t j = 0; j < unWanted; ++j) {
        bool bMember = false;
        for (uint32_t i = 0; i < unCurrent && !bMember; ++i) {
            bMember = UE_Equal(apmstrWanted[j], astrCurrent[i]);
        }
        if (bMember) {
            continue;
        }
        // A group that does not exist yet is made by joining it with HRLN_XUDB_REALM_CREATE.
        // Creating a user behaves differently: there an unknown group is refused.
        const HRESULT32 result = Udb().AddRealm(a_hCaller, &a_user, apmstrWanted[j], nullptr, HRLN_XUDB_REALM_CREATE);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_UE_ChangeUserGroups", result, " Failed: Adding new group to user failed\n");
        }
    }
    return UE_OK;
}

// Steps of a user change after its restore point: attributes, groups, name, password.
HRESULT32 UE_ChangeUser(ECB* a_pECB, HRLN_JSON_PARAM* a_pBody, MSTR* a_pUser)
{
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    // Attributes and groups are changed first, while the user still has the name he was addressed
    // by. The order of the steps follows the name: what comes after the renaming has to use the
    // new one.
    HRESULT32 result = UE_SetAttributes(a_pBody, hCaller, a_pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_ChangeUser", result, " Failed: Setting user attributes failed\n");
    }
    HRLN_JSON_PARAM* pGroups = nullptr;
    // A body without GROUPS leaves the memberships as they are. An empty array is something else:
    // it lists no group, so the user leaves each group that can be left.
    if (!HRLN_IS_ERROR(Json().GetParam(a_pBody, "GROUPS", &pGroups)) && pGroups != nullptr) {
        result = UE_ChangeUserGroups(pGroups, hCaller, *a_pUser);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    const MSTR* pmstrOldPassword = UE_Member(a_pBody, "OLD_PASSWORD");
    const MSTR* pmstrNewName = UE_Member(a_pBody, "NAME");
    // If the user was addressed by the body's NAME, the two names are equal and nothing is
    // renamed. A new name takes effect when the path or the query names the user and NAME differs
    // from it, for example a path value "anna" with NAME "berta".
    if (!UE_Empty(pmstrNewName) && !UE_Equal(pmstrNewName, a_pUser)) {
        result = Udb().SetUserName(hCaller, a_pUser, pmstrNewName, pmstrOldPassword);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_ChangeUser", result, " Failed: Failed to change username\n");
        }
        *a_pUser = *pmstrNewName;
    }
    // From here a_pUser holds the new name, which the password change needs to find the user. The
    // endpoint passed its own variable, so its answer shows him under the new name as well. That
    // name refers to the parsed body, which has to live until the answer is written.
    const MSTR* pmstrPassword = UE_Member(a_pBody, "PASSWORD");
    if (!UE_Empty(pmstrPassword)) {
        result = Udb().ChangePassword(hCaller, a_pECB, a_pUser, pmstrOldPassword, pmstrPassword);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_ChangeUser", result, " Failed: Password change not allowed\n");
        }
    }
    return UE_OK;
}

// Steps of POST users after its checks: the user, his groups, his attributes.
// A refusal the caller can mend is named in a_achDetail.
HRESULT32 UE_CreateUser(ECB* a_pECB, HRLN_JSON_PARAM* a_pBody, const MSTR& a_user, char (&a_achDetail)[160])
{
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    // A ready hash takes precedence over PASSWORD when both are sent. bHashed later tells AddUser,
    // through HRLN_XUDB_USER_READY_HASH, that the text is a hash already.
    const MSTR* pmstrHashed = UE_Member(a_pBody, "HASHED_PASSWORD");
    const bool bHashed = !UE_Empty(pmstrHashed);
    const MSTR* pmstrPassword = bHashed ? pmstrHashed : UE_Member(a_pBody, "PASSWORD");
    if (UE_Empty(pmstrPassword)) {
        std::snprintf(a_achDetail, sizeof(a_achDetail), "PASSWORD (or HASHED_PASSWORD) is missing or empty");
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_AddUser", UE_MALFORMED_REQUEST, "Empty password not allowed\n");
    }
    // Making a user asks for the same right as deleting him. This and the following checks come
    // before AddUser, so a refusal here leaves nothing to take back.
    HRESULT32 result = Udb().CheckAccess(hCaller, a_pECB, &a_user, nullptr, HRLN_XUDB_ACCESS_DELETE);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_AddUser", result, " Failed: The logged in user is not allowed to create other users\n");
    }
    if (Udb().ExistUser(hCaller, &a_user) != 0) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_AddUser", UE_CONFLICT, "The user to create does already exist\n");
    }
    HRLN_JSON_PARAM* pGroups = nullptr;
    // The result is not needed: pGroups stays null when the body has no GROUPS, and the user is
    // then made without groups from the request.
    Json().GetParam(a_pBody, "GROUPS", &pGroups);
    const MSTR* apmstrGroups[kMaxGroups];
    uint32_t unGroups = 0;
    if (pGroups != nullptr && !UE_Names(pGroups, apmstrGroups, kMaxGroups, &unGroups)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_AddUser", UE_MALFORMED_REQUEST, " Failed: No write access to user or group\n");
    }
    // All groups are checked before the user exists. The joins further down do not pass the create
    // flag, so a misspelt group is reported by name here instead of coming into being.
    for (uint32_t i = 0; i < unGroups; ++i) {
        uint32_t bExists = 0;
        result = Udb().ExistGroup(hCaller, apmstrGroups[i], &bExists);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_AddUser", result, " Failed: No write access to user or group\n");
        }
        if (bExists == 0) {
            // The name is cut at 100 characters to keep the sentence whole: 27 characters of fixed
            // text and 100 of the name make 127, which fits into the 160 bytes with the
            // terminating zero.
            std::snprintf(a_achDetail, sizeof(a_achDetail), "The group '%.*s' does not exist",
                          static_cast<int>(std::min<uint32_t>(apmstrGroups[i]->unLength, 100)), apmstrGroups[i]->strContent);
            HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_AddUser", UE_NOT_FOUND, "The group to join does not exist\n");
        }
    }
    result = Udb().AddUser(hCaller, &a_user, pmstrPassword, bHashed ? HRLN_XUDB_USER_READY_HASH : 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_AddUser", result, " Failed: Adding user failed\n");
    }
    for (uint32_t i = 0; i < unGroups && !HRLN_IS_ERROR(result); ++i) {
        result = Udb().AddRealm(hCaller, &a_user, apmstrGroups[i], nullptr, 0);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = UE_SetAttributes(a_pBody, hCaller, &a_user);
    }
    if (HRLN_IS_ERROR(result)) {
        // A user answered as not made is not there: he goes again before anything is stored.
        HRLN_USER_HANDLE hSystem = 0;
        // The removal runs under the system's handle rather than the caller's. The result keeps
        // the error of the failed group or attribute, not that of the removal, so the answer names
        // the original cause.
        HRLN_UE_g_pAuth->GetSystemUserHandle(&hSystem);
        Udb().DeleteUser(hSystem, &a_user, 0);
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_UE_Endpoint_AddUser", result, " Failed: Setting user groups or attributes failed\n");
    }
    return UE_OK;
}

// ---- group mappings -------------------------------------------------------------------------------

// Mapping objects of a body: views into it, at most 10 with at most 10 local names each.
struct UE_MAPPINGS {
    GroupMapEntry aEntries[kMaxMappings];
    MSTR* apmstrNames[kMaxMappings][kMaxLocalNames];
    uint32_t unCount;
};

HRESULT32 UE_ReadLocalNames(HRLN_JSON_PARAM* a_pArray, MSTR** a_apmstrNames, uint32_t* a_punCount)
{
    const MSTR* apmstrNames[kMaxLocalNames];
    if (!UE_Names(a_pArray, apmstrNames, kMaxLocalNames, a_punCount)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_USEREDIT_ReadGroup", UE_MALFORMED_REQUEST, " Failed: Reading group failed\n");
    }
    for (uint32_t i = 0; i < *a_punCount; ++i) {
        // The cast is needed because GroupMapEntry holds pointers to non-const texts. The texts
        // still belong to the parsed body, so nobody may free them through the entry.
        a_apmstrNames[i] = const_cast<MSTR*>(apmstrNames[i]);
    }
    return UE_OK;
}

HRESULT32 UE_ScanGroupMaps(HRLN_JSON_PARAM* a_pBody, UE_MAPPINGS* a_pMappings)
{
    a_pMappings->unCount = 0;
    uint32_t unLength = 0;
    if (HRLN_IS_ERROR(Json().GetArrayLength(a_pBody, &unLength))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_UE_ScanGroupMaps", UE_MALFORMED_REQUEST, " Failed: Reading in group failed\n");
    }
    // Checked before the loop, since the loop itself has no bound: its index runs with unCount,
    // and an eleventh object would be written behind the 10 entries.
    if (unLength > kMaxMappings) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_UE_ScanGroupMaps", UE_BAD_PARAM, "unCount > *punCount was TRUE:\n    Too many new group maps!");
    }
    for (HRLN_JSON_PARAM* p = a_pBody->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        GroupMapEntry& entry = a_pMappings->aEntries[a_pMappings->unCount];
        HRLN_JSON_PARAM* pRemote = nullptr;
        HRLN_JSON_PARAM* pLocal = nullptr;
        // Both members must be present and REMOTE_NAME must be a text. One malformed object
        // refuses the whole body; as nothing has been passed to the database at this point, no
        // mapping is added in that case.
        if (p->eType != HRLN_JSON_E_Type_Object || HRLN_IS_ERROR(Json().GetParam(p, "REMOTE_NAME", &pRemote)) ||
            UE_TextOf(pRemote) == nullptr || HRLN_IS_ERROR(Json().GetParam(p, "LOCAL_NAMES", &pLocal))) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_UE_ScanGroupMaps", UE_MALFORMED_REQUEST, " Failed: Reading in group failed\n");
        }
        entry.pmstrName = pRemote->pmstrValue;
        entry.apmstrLocalGroups = a_pMappings->apmstrNames[a_pMappings->unCount];
        const HRESULT32 result = UE_ReadLocalNames(pLocal, entry.apmstrLocalGroups, &entry.unMapCount);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // Counted after the entry is filled, so unCount covers complete entries even when the
        // function returns early.
        ++a_pMappings->unCount;
    }
    return UE_OK;
}

HRESULT32 UE_SendGroupMaps(ECB* a_pECB, const char* a_strStatus = nullptr)
{
    // The caller's handle is copied into the lambda, so writing the list does not read the request
    // again.
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    return UE_Answer(a_pECB, [hCaller](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGroupMaps(a_pWriter, hCaller); }, a_strStatus);
}

}  // namespace

// ---- users ------------------------------------------------------------------------------------------

HRESULT32 HRLN_UE_Endpoint_GetUser(ECB* a_pECB, UserEditorParams* a_pParams)
{
    if (a_pParams == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NULL_PARAM, " Null Parameter: a_pvCookie\n");
    }
    if (a_pParams->unCount < 1) {
        HRLN_FAIL(HRLN_LVL_FILE, UE_NULL_PARAM, "pParams->unCount < 1 was TRUE:\n    No user name present in params\n");
    }
    const MSTR user = a_pParams->amstrValues[0];
    UE_Writer writer;
    HRESULT32 result = writer.Created();
    if (!HRLN_IS_ERROR(result)) {
        result = UE_WriteUser(writer.W(), &user, a_pECB->hUser, a_pECB);
    }
    if (HRLN_IS_ERROR(result)) {
        // The problem follows the HTTP status the error maps to. An unknown user gives "not
        // found"; other failures, such as a refused read, are answered as missing read access. The
        // name goes along as the instance in both cases.
        if (HRLN_StatusToHttp(HRLN_STATUS(result)).unCode == 404) {
            return UE_Problem(a_pECB, HRLN_UE_PROBLEM_USER_NOT_FOUND, "User not found", &user);
        }
        return UE_Problem(a_pECB, HRLN_UE_PROBLEM_NO_READ_ACCESS, "No access to user", &user);
    }
    return writer.Send(a_pECB);
}

HRESULT32 HRLN_UE_Endpoint_GetMe(ECB* a_pECB, UserEditorParams* /*a_pParams*/)
{
    // A block on the stack is enough, because GetUser reads it during the call and does not free
    // it. The caller's own name takes the place of the path value, so the access check and the
    // answer are the same as for a user named in the path.
    UserEditorParams params{};
    params.unCount = 1;
    params.amstrValues[0] = MSTR_EMPTY_VIEW();
    const HRESULT32 result = Udb().GetUserName(a_pECB->hUser, &params.amstrValues[0], 0);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return HRLN_UE_Endpoint_GetUser(a_pECB, &params);
}

HRESULT32 HRLN_UE_Endpoint_ListUsers(ECB* a_pECB, UserEditorParams* /*a_pParams*/)
{
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    HRLN_XUDB_ENUM* pEnum = nullptr;
    // The enumeration is opened before the answer is begun, so a refusal becomes a problem of its
    // own and not an empty list.
    if (HRLN_IS_ERROR(Udb().EnumUserNames(hCaller, 0, &pEnum))) {
        return UE_Problem(a_pECB, HRLN_UE_PROBLEM_NO_READ_ACCESS, "No access to users", nullptr);
    }
    const HRESULT32 result = UE_Answer(a_pECB, [&](HRLN_JSON_WRITER* a_pWriter) {
        HRESULT32 written = Json().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Array);
        for (MSTR* pmstrName = nullptr; !HRLN_IS_ERROR(written);) {
            Udb().NextUserName(pEnum, &pmstrName);
            // An empty or missing name marks the end of the enumeration. It is freed like the
            // others before the loop is left.
            if (UE_Empty(pmstrName)) {
                Str().Free(&pmstrName);
                break;
            }
            // Users the caller may not read are left out.
            if (!HRLN_IS_ERROR(Udb().CheckAccess(hCaller, a_pECB, pmstrName, nullptr, HRLN_XUDB_ACCESS_READ))) {
                written = UE_WriteUser(a_pWriter, pmstrName, hCaller, a_pECB);
            }
            Str().Free(&pmstrName);
        }
        return HRLN_IS_ERROR(written) ? written : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
    });
    // The lambda has run by the time UE_Answer returns, so the enumeration can be closed here for
    // both success and failure.
    Udb().EnumClose(&pEnum);
    return result;
}

HRESULT32 HRLN_UE_Endpoint_AddUser(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t /*a_unType*/, void* a_pvParsed)
{
    UE_Body body(a_pvCookie, a_pvParsed);
    if (!body.Begin(a_pECB, a_unResult, __func__)) {
        return UE_OK;
    }
    // A new user is named by the request, never the caller's own name.
    const MSTR user = UE_NamedUser(a_pECB, body.Root());
    // The empty name stands for the system's own user, as GetGroups uses it, so it cannot be given
    // to a new one.
    if (user.unLength == 0) {
        HRLN_BAILOUT(HRLN_LVL_FILE, UE_MALFORMED_REQUEST, "Empty username not allowed\n");
        return UE_Failed(a_pECB, UE_MALFORMED_REQUEST, "NAME is missing or empty");
    }
    // One change, stored whole or not at all: the user with his groups and
    // attributes reaches the file in one save when the last step is done.
    Udb().SuspendWrite(1);
    char achDetail[160] = "";
    HRESULT32 result = UE_CreateUser(a_pECB, body.Root(), user, achDetail);
    const HRESULT32 stored = Udb().SuspendWrite(0);
    // An error of the creation itself is kept even if storing fails as well. The storing error is
    // reported when the creation went well: a user who did not reach the file must not be answered
    // with 201.
    result = HRLN_IS_ERROR(result) || !HRLN_IS_ERROR(stored) ? result : stored;
    if (HRLN_IS_ERROR(result)) {
        return UE_Failed(a_pECB, result,
                         result == HRLN_XUDB_TABLE_FULL ? "The user table is full" : achDetail[0] != '\0' ? achDetail : nullptr);
    }
    char strLocation[160];
    std::snprintf(strLocation, sizeof(strLocation), "%s/%.*s", "/userapi/users", static_cast<int>(user.unLength), user.strContent);
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    UE_Writer writer;
    // The writer is used directly and not through UE_Answer, which would turn a failed write into
    // a problem answer although the user exists.
    result = writer.Created();
    if (!HRLN_IS_ERROR(result)) {
        result = UE_WriteUser(writer.W(), &user, hCaller, a_pECB);
    }
    if (HRLN_IS_ERROR(result)) {
        // The user is made and stored: the answer says so, without his object.
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Writing the new user failed\n");
        a_pECB->HTTP_SendResponse(&a_pECB, "", "201 Created", nullptr, "location", strLocation);
        return UE_OK;
    }
    return writer.Send(a_pECB, "201 Created", strLocation);
}

HRESULT32 HRLN_UE_Endpoint_ChangeUser(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t /*a_unType*/, void* a_pvParsed)
{
    UE_Body body(a_pvCookie, a_pvParsed);
    if (!body.Begin(a_pECB, a_unResult, __func__)) {
        return UE_OK;
    }
    // The path value has priority, then the query, the body and the caller. The variable is a
    // separate MSTR because UE_ChangeUser replaces it when the user is renamed.
    MSTR user = body.Value(0) != nullptr ? *body.Value(0) : UE_AccessedUser(a_pECB, body.Root());
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    if (HRLN_IS_ERROR(Udb().CheckAccess(hCaller, a_pECB, &user, nullptr, HRLN_XUDB_ACCESS_MODIFY))) {
        return UE_Problem(a_pECB, HRLN_UE_PROBLEM_NO_WRITE_ACCESS,
                          "The logged in user has not the needed access rights to modify the requested user", &user);
    }
    // The restore point is made after the access check and before the first change. One failing
    // step, for example a refused password, thus also takes back attributes, groups and the new
    // name set before it.
    UE_Transaction transaction;
    HRESULT32 result = transaction.Saved();
    if (!HRLN_IS_ERROR(result)) {
        result = UE_ChangeUser(a_pECB, body.Root(), &user);
    }
    if (HRLN_IS_ERROR(result)) {
        transaction.Undo();
        return UE_Failed(a_pECB, result, "User modification failed");
    }
    return UE_Answer(a_pECB, [&](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteUser(a_pWriter, &user, hCaller, a_pECB); });
}

HRESULT32 HRLN_UE_Endpoint_DeleteUser(ECB* a_pECB, UserEditorParams* a_pParams)
{
    // A wrong number of path values is returned as an error without answering the request here.
    // The failures further down are answered and return UE_OK.
    if (a_pParams == nullptr || a_pParams->unCount != 1) {
        HRLN_FAIL(HRLN_LVL_FILE, UE_NULL_PARAM, "pParams->unCount != 1 was TRUE:\n    DeleteUser receives one parameter: the username to delete\n");
    }
    const MSTR& user = a_pParams->amstrValues[0];
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    if (HRLN_IS_ERROR(Udb().CheckAccess(hCaller, a_pECB, &user, nullptr, HRLN_XUDB_ACCESS_DELETE))) {
        return UE_Problem(a_pECB, HRLN_UE_PROBLEM_NO_DELETE_USER_ACCESS, "User is not allowed to delete the requested user", &user);
    }
    const HRESULT32 result = Udb().DeleteUser(hCaller, &user, 1);
    // A failed write is told apart first, because the remaining errors are all answered as "user
    // not found".
    if (HRLN_HAS_STATUS(result, ST_WRITE_FAILED)) {
        return UE_Failed(a_pECB, result, "Deleting user failed", &user);
    }
    if (HRLN_IS_ERROR(result)) {
        return UE_Problem(a_pECB, HRLN_UE_PROBLEM_USER_NOT_FOUND, "Deleting user failed", &user);
    }
    a_pECB->HTTP_SendResponse(&a_pECB, "", "204 No Content", nullptr, nullptr, nullptr);
    return UE_OK;
}

// ---- memberships and groups ----------------------------------------------------------------------------

HRESULT32 HRLN_UE_Endpoint_GetGroups(ECB* a_pECB, UserEditorParams* a_pParams)
{
    if (HRLN_IS_ERROR(Udb().CheckAccess(a_pECB->hUser, a_pECB, nullptr, nullptr, HRLN_XUDB_ACCESS_ADMIN2))) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_FORBIDDEN, "Illegal GetGroups request.\n");
    }
    // The empty name is the system's own user, member of every group.
    const MSTR user = a_pParams != nullptr && a_pParams->unCount > 0 ? a_pParams->amstrValues[0] : MSTR_View("");
    return UE_Answer(a_pECB, [&](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGroupsOf(a_pWriter, &user); });
}

HRESULT32 HRLN_UE_Endpoint_AddUserGroups(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t /*a_unType*/, void* a_pvParsed)
{
    UE_Body body(a_pvCookie, a_pvParsed);
    // Begin is asked for one path value, so body.Value(0) can be dereferenced below without a
    // test.
    if (!body.Begin(a_pECB, a_unResult, __func__, 1, "Adding user groups failed")) {
        return UE_OK;
    }
    const MSTR user = *body.Value(0);
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    const MSTR* apmstrGroups[kMaxGroups];
    uint32_t unGroups = 0;
    if (!UE_Names(body.Root(), apmstrGroups, kMaxGroups, &unGroups)) {
        return UE_Failed(a_pECB, UE_MALFORMED_REQUEST, "Adding user groups failed");
    }
    UE_Transaction transaction;
    HRESULT32 result = transaction.Saved();
    // PUT replaces the memberships, other methods add to them. For a member of A and B, the body
    // ["B", "C"] gives B and C with PUT, but A, B and C otherwise.
    if (!HRLN_IS_ERROR(result) && HRLN_ECB_Method(a_pECB) == HRLN_HTTP_METHOD_PUT) {
        result = Udb().DeleteRealms(hCaller, &user);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Deleting user groups failed\n");
        }
    }
    for (uint32_t i = 0; i < unGroups && !HRLN_IS_ERROR(result); ++i) {
        result = Udb().AddRealm(hCaller, &user, apmstrGroups[i], nullptr, 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Adding group to user failed\n");
        }
    }
    // The undo matters most for PUT: when a join fails, the old memberships have already been
    // deleted and come back from the restore point.
    if (HRLN_IS_ERROR(result)) {
        transaction.Undo();
        return UE_Failed(a_pECB, result, "Adding user groups failed");
    }
    return UE_Answer(a_pECB, [&](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGroupsOf(a_pWriter, &user); }, "201 Created");
}

HRESULT32 HRLN_UE_Endpoint_DeleteUserGroup(ECB* a_pECB, UserEditorParams* a_pParams)
{
    if (a_pParams == nullptr || a_pParams->unCount != 2) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NULL_PARAM, " Null Parameter: pParams\n");
    }
    const MSTR& user = a_pParams->amstrValues[0];
    // The first path value is the user, the second the group. Whether the caller may do this is
    // decided by the database, which gets his handle.
    const HRESULT32 result = Udb().DeleteRealm(a_pECB->hUser, &user, &a_pParams->amstrValues[1]);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Deleting group membership failed\n");
    }
    return UE_Answer(a_pECB, [&](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGroupsOf(a_pWriter, &user); });
}

HRESULT32 HRLN_UE_Endpoint_AddGroups(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t /*a_unType*/, void* a_pvParsed)
{
    UE_Body body(a_pvCookie, a_pvParsed);
    if (!body.Begin(a_pECB, a_unResult, __func__)) {
        return UE_OK;
    }
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    // AddRealm takes a user by name, so the caller's name is looked up from his handle. A group is
    // created by letting the caller join it with the create flag.
    MSTR caller = MSTR_EMPTY_VIEW();
    Udb().GetUserName(hCaller, &caller, 0);
    const MSTR* apmstrGroups[kMaxGroups];
    uint32_t unGroups = 0;
    if (!UE_Names(body.Root(), apmstrGroups, kMaxGroups, &unGroups)) {
        return UE_Failed(a_pECB, UE_MALFORMED_REQUEST, "Adding groups failed");
    }
    // The caller joins every group; groups joined before a failure stay.
    for (uint32_t i = 0; i < unGroups; ++i) {
        const HRESULT32 result = Udb().AddRealm(hCaller, &caller, apmstrGroups[i], nullptr, HRLN_XUDB_REALM_CREATE);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Adding group to user failed\n");
            return UE_Failed(a_pECB, result, "Adding groups failed");
        }
    }
    // The empty name again makes the answer the list of all groups, not just those added.
    return UE_Answer(a_pECB, [](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGroupsOf(a_pWriter, ""); }, "201 Created");
}

HRESULT32 HRLN_UE_Endpoint_DeleteGroup(ECB* a_pECB, UserEditorParams* a_pParams)
{
    if (a_pParams == nullptr || a_pParams->unCount != 1) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NULL_PARAM, " Null Parameter: pParams\n");
    }
    const HRESULT32 result = Udb().DeleteGroup(a_pECB->hUser, &a_pParams->amstrValues[0]);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Illegal DeleteGroup request.\n");
    }
    return UE_Answer(a_pECB, [](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGroupsOf(a_pWriter, ""); });
}

HRESULT32 HRLN_UE_Endpoint_GetGroup(ECB* a_pECB, UserEditorParams* a_pParams)
{
    if (a_pParams == nullptr || a_pParams->unCount != 1) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NULL_PARAM, " Null Parameter: pParams\n");
    }
    // Reading a group needs the same administrator right as GetGroups. The refusal is returned to
    // the dispatcher as an error rather than answered here.
    if (HRLN_IS_ERROR(Udb().CheckAccess(a_pECB->hUser, a_pECB, nullptr, nullptr, HRLN_XUDB_ACCESS_ADMIN2))) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_FORBIDDEN, "Illegal GetGroup request.\n");
    }
    const MSTR& group = a_pParams->amstrValues[0];
    return UE_Answer(a_pECB, [&](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGroup(a_pWriter, &group); });
}

HRESULT32 HRLN_UE_Endpoint_SetGroupPrivileges(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t /*a_unType*/,
                                              void* a_pvParsed)
{
    UE_Body body(a_pvCookie, a_pvParsed);
    constexpr const char* kDetail = "Setting group privileges failed";
    if (!body.Begin(a_pECB, a_unResult, __func__, 1, kDetail, "update group privileges")) {
        return UE_OK;
    }
    const MSTR group = *body.Value(0);
    const MSTR* apmstrWanted[kMaxPrivileges];
    uint32_t unWanted = 0;
    if (!UE_Names(body.Root(), apmstrWanted, kMaxPrivileges, &unWanted)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, UE_MALFORMED_REQUEST, " Failed: Reading privileges failed\n");
        return UE_Failed(a_pECB, UE_MALFORMED_REQUEST, kDetail, "update group privileges");
    }
    // Privileges are rights: only an administrator changes them, and as himself.
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    // Checked before the current privileges are read, and the changes below use the caller's
    // handle too. The result variable is then carried through both loops, so that an error in the
    // first one keeps the second from running.
    HRESULT32 result = Udb().CheckAccess(hCaller, a_pECB, nullptr, nullptr, HRLN_XUDB_ACCESS_ADMIN2);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_USEREDITOR), " Failed: Only administrators may change group privileges\n");
        return UE_Failed(a_pECB, result, kDetail, &group);
    }
    HRLN_LIST_HANDLE hCurrent = nullptr;
    Udb().GetGroupPrivileges(&group, &hCurrent);
    const HRLN_LISTMGMT_IF& list = *HRLN_g_pMCB->pListMgmt;
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    // Without a list the loop starts with an error code and is skipped. Example for both loops:
    // with A and B present and ["B", "C"] wanted, this one removes A and the next adds C; B is
    // neither removed nor added again.
    for (HRESULT32 r = hCurrent != nullptr ? list.GetFirstElementStateless(hCurrent, &unKey, nullptr, &cursor) : UE_NOT_FOUND;
         !HRLN_IS_ERROR(r) && cursor != nullptr; r = list.GetNextElementStateless(hCurrent, &unKey, nullptr, &cursor)) {
        const auto* pmstrCurrent = reinterpret_cast<const MSTR*>(unKey);
        bool bWanted = false;
        for (uint32_t i = 0; i < unWanted && !bWanted; ++i) {
            bWanted = UE_Equal(apmstrWanted[i], pmstrCurrent);
        }
        // After a failed removal the walk goes on to the end of the list but removes nothing more.
        // The key is the address of the privilege's name, so the list is deleted after the loop
        // and not earlier.
        if (!bWanted && pmstrCurrent != nullptr && !HRLN_IS_ERROR(result)) {
            result = Udb().RemovePrivilege(hCaller, &group, pmstrCurrent);
        }
    }
    list.DeleteList(&hCurrent, 1);
    for (uint32_t i = 0; i < unWanted && !HRLN_IS_ERROR(result); ++i) {
        // Privileges the group already has are not added again, which also covers a name listed
        // twice in the body.
        if (Udb().GroupHasPrivilege(&group, apmstrWanted[i]) == 0) {
            result = Udb().AddPrivilege(hCaller, &group, apmstrWanted[i]);
        }
    }
    // A change the file could not take is undone by the database: the answer tells so.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_USEREDITOR), " Failed: Changing group privileges failed\n");
        return UE_Failed(a_pECB, result, kDetail, &group);
    }
    return UE_Answer(a_pECB, [&](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGroup(a_pWriter, &group); });
}

// ---- global attributes -------------------------------------------------------------------------------

HRESULT32 HRLN_UE_Endpoint_GetGlobalAttrs(ECB* a_pECB, UserEditorParams* a_pParams)
{
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    // With a path value one attribute is answered as a single object, without one all of them as
    // an array. In the error answer the name serves as the detail and is null for the array form.
    const MSTR* pmstrName = a_pParams != nullptr && a_pParams->unCount > 0 ? &a_pParams->amstrValues[0] : nullptr;
    UE_Writer writer;
    HRESULT32 result = writer.Created();
    if (!HRLN_IS_ERROR(result) && pmstrName == nullptr) {
        result = UE_WriteGlobalAttrs(writer.W(), hCaller);
    } else if (!HRLN_IS_ERROR(result)) {
        MSTR* pmstrValue = nullptr;
        uint32_t bFound = 0;
        result = Udb().GetGlobalAttribute(hCaller, pmstrName, &pmstrValue, &bFound);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_UE_GetGlobalAttribute", result, " Failed: Getting global attribute failed\n");
        } else {
            result = UE_WriteAttribute(writer.W(), pmstrName, pmstrValue);
        }
        // pmstrValue starts as null and is freed after both outcomes, once the writer is done with
        // it.
        Str().Free(&pmstrValue);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Reading global attributes failed\n");
        return UE_Failed(a_pECB, result, pmstrName, "global attribute");
    }
    return writer.Send(a_pECB);
}

HRESULT32 HRLN_UE_Endpoint_SetGlobalAttrs(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t /*a_unType*/, void* a_pvParsed)
{
    UE_Body body(a_pvCookie, a_pvParsed);
    constexpr const char* kDetail = "Setting global attributes failed";
    if (!body.Begin(a_pECB, a_unResult, __func__, 0, kDetail, "global attribute")) {
        return UE_OK;
    }
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    HRLN_USER_HANDLE hSystem = 0;
    Udb().GetSystemUserHandle(&hSystem);
    // What to put back when a change fails: every attribute as it is now.
    UE_Writer snapshot;
    HRESULT32 result = snapshot.Created();
    if (!HRLN_IS_ERROR(result)) {
        // Read under the system's handle, so the saved state does not depend on what the caller
        // may see. If saving fails, result holds an error and the loop below does not run: nothing
        // is changed without something to go back to.
        result = UE_WriteGlobalAttrs(snapshot.W(), hSystem);
    }
    for (HRLN_JSON_PARAM* p = UE_FirstChild(body.Root(), HRLN_JSON_E_Type_Array); p != nullptr && !HRLN_IS_ERROR(result); p = p->pNext) {
        const MSTR* pmstrName = nullptr;
        const MSTR* pmstrValue = nullptr;
        if (p->eType != HRLN_JSON_E_Type_Object || HRLN_IS_ERROR(Json().JScanf(p, "{ NAME: %M, VALUE: %M }", nullptr, &pmstrName, &pmstrValue)) ||
            pmstrName == nullptr) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_UE_SetGlobalAttributes", UE_MALFORMED_REQUEST, "Malformed global attribute\n");
            result = UE_MALFORMED_REQUEST;
            break;
        }
        // The change itself is made with the caller's handle, so his rights decide for each
        // attribute. The loop ends at the first error, and the changes made before it are handled
        // below.
        result = Udb().SetGlobalAttribute(hCaller, pmstrName, pmstrValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_UE_SetGlobalAttributes", result, " Failed: Setting global attribute failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Setting global attributes failed\n");
        MSTR* pmstrSaved = nullptr;
        HRLN_JSON_PARAM* pSaved = nullptr;
        // The snapshot is turned into text and parsed again, because the writer just produces JSON
        // and the values are needed one by one. Each condition relies on the one before it, so the
        // order must stay.
        if (snapshot.W() != nullptr && !HRLN_IS_ERROR(Json().Writer_Detach(snapshot.W(), &pmstrSaved)) &&
            !HRLN_IS_ERROR(Json().Parse(pmstrSaved, &pSaved))) {
            for (HRLN_JSON_PARAM* p = UE_FirstChild(pSaved, HRLN_JSON_E_Type_Array); p != nullptr; p = p->pNext) {
                Udb().SetGlobalAttribute(hSystem, UE_Member(p, "NAME"), UE_Member(p, "VALUE"));
            }
        }
        if (pSaved != nullptr) {
            Json().DeleteParam(&pSaved);
        }
        Str().Free(&pmstrSaved);
        return UE_Failed(a_pECB, result, kDetail, "global attribute");
    }
    return UE_Answer(a_pECB, [hCaller](HRLN_JSON_WRITER* a_pWriter) { return UE_WriteGlobalAttrs(a_pWriter, hCaller); });
}

// ---- external group mappings --------------------------------------------------------------------------

HRESULT32 HRLN_UE_Endpoint_GetGroupMaps(ECB* a_pECB, UserEditorParams* /*a_pParams*/)
{
    uint32_t unCount = 0;
    GroupMapEntry* aEntries = nullptr;
    // This first fetch serves as the access check: a refusal gets its own problem here. Its
    // entries are freed at once, since UE_SendGroupMaps fetches the list again for the answer.
    if (HRLN_IS_ERROR(Udb().GetMappedGroups(a_pECB->hUser, nullptr, &unCount, &aEntries))) {
        return UE_Problem(a_pECB, HRLN_UE_PROBLEM_FORBIDDEN, "No access to group mappings", nullptr);
    }
    Udb().FreeGroupMappings(&unCount, &aEntries);
    return UE_SendGroupMaps(a_pECB);
}

HRESULT32 HRLN_UE_Endpoint_AddGroupMaps(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t /*a_unType*/, void* a_pvParsed)
{
    UE_Body body(a_pvCookie, a_pvParsed);
    constexpr const char* kDetail = "Adding group mappings failed";
    if (!body.Begin(a_pECB, a_unResult, __func__, 0, kDetail, "add group maps")) {
        return UE_OK;
    }
    // The names in mappings are views into the body, which is declared before it and therefore
    // still alive when AddMappedGroups reads them.
    UE_MAPPINGS mappings{};
    HRESULT32 result = UE_ScanGroupMaps(body.Root(), &mappings);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Reading in new groups failed\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        result = Udb().AddMappedGroups(a_pECB->hUser, mappings.unCount, mappings.aEntries);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Adding new groups failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        return UE_Failed(a_pECB, result, kDetail, "add group maps");
    }
    return UE_SendGroupMaps(a_pECB, "201 Created");
}

HRESULT32 HRLN_UE_Endpoint_GetGroupMap(ECB* a_pECB, UserEditorParams* a_pParams)
{
    if (a_pParams == nullptr || a_pParams->unCount != 1) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NULL_PARAM, " Null Parameter: pParams\n");
    }
    uint32_t unCount = 0;
    GroupMapEntry* aEntries = nullptr;
    // A name without a mapping is answered like a refusal, so the answer does not show which of
    // the two it was. It also guarantees that aEntries[0] exists in the lambda.
    if (HRLN_IS_ERROR(Udb().GetMappedGroups(a_pECB->hUser, &a_pParams->amstrValues[0], &unCount, &aEntries)) || unCount == 0) {
        Udb().FreeGroupMappings(&unCount, &aEntries);
        return UE_Problem(a_pECB, HRLN_UE_PROBLEM_FORBIDDEN, "No access to group mappings", nullptr);
    }
    const HRESULT32 result = UE_Answer(a_pECB, [&](HRLN_JSON_WRITER* a_pWriter) {
        // The answer is the bare array of local names, for example ["A", "B"], the same form
        // UpdateGroupMap expects as its body.
        return Json().WPrintf(a_pWriter, "[ %M ]", aEntries[0].unMapCount, static_cast<const MSTR* const*>(aEntries[0].apmstrLocalGroups));
    });
    // Freed after UE_Answer because the lambda reads the entries while the document is written.
    Udb().FreeGroupMappings(&unCount, &aEntries);
    return result;
}

HRESULT32 HRLN_UE_Endpoint_UpdateGroupMap(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t /*a_unType*/, void* a_pvParsed)
{
    UE_Body body(a_pvCookie, a_pvParsed);
    constexpr const char* kDetail = "Updating group mapping failed";
    if (!body.Begin(a_pECB, a_unResult, __func__, 1, kDetail, "update group map")) {
        return UE_OK;
    }
    const MSTR remote = *body.Value(0);
    // The entry borrows its parts: the remote name from the path value and the local names from
    // the body, through an array on the stack. The name array is attached before UE_ReadLocalNames
    // fills it and sets the count.
    GroupMapEntry entry{const_cast<MSTR*>(&remote), 0, nullptr};
    MSTR* apmstrNames[kMaxLocalNames];
    entry.apmstrLocalGroups = apmstrNames;
    HRESULT32 result = UE_ReadLocalNames(body.Root(), apmstrNames, &entry.unMapCount);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Reading in new groups failed\n");
        return UE_Failed(a_pECB, result, kDetail, &remote);
    }
    const HRLN_USER_HANDLE hCaller = a_pECB->hUser;
    HRLN_USER_HANDLE hSystem = 0;
    Udb().GetSystemUserHandle(&hSystem);
    uint32_t unFormer = 0;
    GroupMapEntry* aFormer = nullptr;
    result = Udb().GetMappedGroups(hSystem, nullptr, &unFormer, &aFormer);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Fetching current mapped groups failed\n");
        return UE_Failed(a_pECB, result, kDetail, &remote);
    }
    Udb().RemoveGroupMapping(hCaller, &remote);
    if (HRLN_IS_ERROR(Udb().AddMappedGroups(hCaller, 1, &entry))) {
        Udb().AddMappedGroups(hCaller, unFormer, aFormer);
    }
    result = UE_SendGroupMaps(a_pECB);
    Udb().FreeGroupMappings(&unFormer, &aFormer);
    return result;
}

HRESULT32 HRLN_UE_Endpoint_DeleteGroupMap(ECB* a_pECB, UserEditorParams* a_pParams)
{
    if (a_pParams == nullptr || a_pParams->unCount != 1) {
        HRLN_FAIL(HRLN_LVL_FILE, UE_NULL_PARAM, "pParams->unCount != 1 was TRUE:\n    No mapping name present in params\n");
    }
    const MSTR& remote = a_pParams->amstrValues[0];
    // The removal uses the caller's handle and leaves the decision to the database. On success the
    // answer is the list of the mappings that remain.
    const HRESULT32 result = Udb().RemoveGroupMapping(a_pECB->hUser, &remote);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Removing group mapping failed\n");
        return UE_Failed(a_pECB, result, "Deleting group mapping failed", &remote);
    }
    return UE_SendGroupMaps(a_pECB);
}
