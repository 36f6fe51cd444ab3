// The operations of the runtime's user-management table. Each runs under the
// user database's lock as a whole: the runtime calls from its own tasks, and
// several operations read what the database hands out as views.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/RUVO/RUVOLIB/RUVOInternal.h"

namespace {

// Zero address passed wherever a session call asks for one and no request block exists.
// BuildCookie, CheckCookie and LogoutEx all get this same value, so a cookie built at login is
// later checked against the address it was built with.
constexpr HRLN_SOCKADDR RUVO_NO_ADDRESS = {};
// Most groups one call may name. RUVO_AddGroups sizes its local array from this, plus one entry
// for the end marker.
constexpr uint32_t RUVO_MAX_GROUPS = 31;
// Upper bound in bytes for the copy into the request's remote address. RUVO_RuntimeRequest cuts
// longer ids to it and leaves the rest of a shorter one zero.
constexpr uint32_t RUVO_MAX_CLIENT_ID = 16;

// Credential attributes: the first eight are hidden from every reader but the
// system user; none of them is written by kvtr_set_user_attributes.
constexpr const char* HRLN_RUVO_ProtectedAttributes[] = {
    "HASHED_PASSWORD", "HASHED_A1", "A1", "A1-SHA256", "A1-SHA512", "PW_HISTORY", "GROUPS", "OLD_PASSWORD", "NAME", "PASSWORD",
};
// Counts from the front of the list above, so the order there matters. Entries 0 to 7 end with
// OLD_PASSWORD; NAME at index 8 stays readable though it is still protected from writing. A new
// entry put among the first eight pushes another one out of the hidden range.
constexpr size_t RUVO_HIDDEN_COUNT = 8;
// Also hidden: the plain password of a file not converted yet and the
// controller protocol's hash are credentials as well.
constexpr const char* RUVO_ALSO_HIDDEN[] = {"PASSWORD", "Q5HASH"};

// Pseudo attributes that kvtr_add_user accepts at the end of its name list and turns into flag
// bits. Their values are not read. A word may set several bits, as 0x84 does.
constexpr struct {
    const char* strName;
    uint32_t unFlags;
} RUVO_FLAG_WORDS[] = {
    {"__TEMPUSER", 0x84}, {"__HIDDEN", 0x01}, {"__IS_ROOT_USER", 0x10}, {"__FORCE_PW_CHANGE", 0x20},
};

// Policies that are plain counts and therefore limited by RUVO_MAX_POLICY_VALUE. The ages, such as
// PW_MAX_AGE, are missing on purpose of the check: they may carry a unit and are far larger in
// seconds.
constexpr const char* RUVO_POLICY_NAMES[] = {"PW_MIN_LEN", "PW_MIN_NUMERICS", "PW_MIN_SPECIALS", "PW_MIN_UPPER", "PW_MIN_LOWER"};
// Highest count still accepted: 101 passes and 102 is refused.
constexpr uint32_t RUVO_MAX_POLICY_VALUE = 101;

// Returns from the calling function when the pointer is null, with the argument's own text in the
// record. It can be used only in functions that return int32_t results, and before anything is
// acquired that would need releasing.
#define RUVO_PARAM(p)                                                                                 \
    do {                                                                                              \
        if ((p) == nullptr) {                                                                         \
            HRLN_BAILOUT(HRLN_LVL_PARAM, RUVO_NULL_PARAM, " Null Parameter: " #p "\n");               \
            return KVTR_E_PARAMETER;                                                                  \
        }                                                                                             \
    } while (0)
// Guards an operation against use during shutdown or before the MCB exists. It has to come first,
// because the string and list services used further on are reached through HRLN_g_pMCB. It writes
// no record.
#define RUVO_RUNNING()                                                                                \
    do {                                                                                              \
        if (HRLN_RUVO_g_bShuttingDown || HRLN_g_pMCB == nullptr) {                                    \
            return KVTR_E_FAILED;                                                                     \
        }                                                                                             \
    } while (0)
// A failed step: its record, and its number for the runtime.
#define RUVO_FAIL(level, result, reason)                                                              \
    do {                                                                                              \
        const HRESULT32 ruvoFail_ = (result);                                                         \
        HRLN_BAILOUT(level, ruvoFail_, reason);                                                       \
        return HRLN_RUVO_MapResult(ruvoFail_);                                                        \
    } while (0)

// Tells whether the token is the system token. A null token never matches, and neither does any
// token while no system token is set.
bool RUVO_IsSystemToken(const char* a_strToken)
{
    const char* strSystem = HRLN_RUVO_g_strSystemToken;
    if (a_strToken == nullptr || strSystem == nullptr) {
        return false;
    }
    // Equal lengths are needed before the loop below, which indexes both texts with the same
    // counter.
    const size_t nLength = std::strlen(strSystem);
    if (std::strlen(a_strToken) != nLength) {
        return false;
    }
    uint8_t byDiff = 0;  // the whole text is compared, whatever differs first
    for (size_t i = 0; i < nLength; ++i) {
        // XOR gives 0 for equal characters, and OR keeps any bit that was ever set. One differing
        // character therefore leaves byDiff nonzero whatever follows it.
        byDiff |= static_cast<uint8_t>(a_strToken[i] ^ strSystem[i]);
    }
    return byDiff == 0;
}

// The user of a token: none, the system user, or the session of a cookie
// value (the reference the check takes goes back at once).
HRLN_USER_HANDLE HRLN_RUVO_ResolveSession(const char* a_strToken)
{
    // Handle 0 stands for no user. Most operations pass it on and leave the refusal to the
    // database; kvtr_retrigger_session refuses it itself.
    HRLN_USER_HANDLE hUser = 0;
    if (a_strToken == nullptr) {
        return 0;
    }
    // The system token is not a cookie, so it has to be recognised before the cookie check, which
    // would otherwise be given it.
    if (RUVO_IsSystemToken(a_strToken)) {
        RUVO_Auth().GetSystemUserHandle(&hUser);
        return hUser;
    }
    // A cookie that fails the check is answered like a missing token, with handle 0. The reason
    // for the failure does not reach the caller.
    if (HRLN_IS_ERROR(RUVO_Auth().CheckCookie(a_strToken, &RUVO_NO_ADDRESS, 0, &hUser))) {
        return 0;
    }
    RUVO_Auth().LogoutEx(hUser, &RUVO_NO_ADDRESS);
    return hUser;
}

// Decides by token and name whether an attribute may be shown. Only the system token lifts the
// restriction; a null token or any other session gets the full list of hidden names. The name must
// not be null, as it goes straight into strcmp.
bool HRLN_RUVO_IsHiddenAttribute(const char* a_strToken, const char* a_strName)
{
    if (RUVO_IsSystemToken(a_strToken)) {
        return false;
    }
    for (size_t i = 0; i < RUVO_HIDDEN_COUNT; ++i) {
        if (std::strcmp(a_strName, HRLN_RUVO_ProtectedAttributes[i]) == 0) {
            return true;
        }
    }
    // PASSWORD stands in the protected list too, but behind the first eight, so the loop above
    // does not reach it.
    for (const char* strName : RUVO_ALSO_HIDDEN) {
        if (std::strcmp(a_strName, strName) == 0) {
            return true;
        }
    }
    return false;
}

// Checks the whole protected list, without regard to the token: even the system user cannot write
// these names through kvtr_set_user_attributes. A null name counts as not protected.
bool RUVO_IsProtected(const char* a_strName)
{
    for (const char* strName : HRLN_RUVO_ProtectedAttributes) {
        if (a_strName != nullptr && std::strcmp(a_strName, strName) == 0) {
            return true;
        }
    }
    return false;
}

// A request block for a call of the runtime: the caller's id as its remote
// address (the brute-force client id), method code 16.
void RUVO_RuntimeRequest(const void* a_pvClient, uint32_t a_unLength, ECB* a_pECB)
{
    // Without a client id the remote address stays as the caller initialised it, which is all zero
    // in every operation here.
    if (a_pvClient != nullptr) {
        // A longer id is cut: the database tells clients apart by 16 bytes.
        std::memcpy(&a_pECB->tRemoteAddr, a_pvClient, a_unLength < RUVO_MAX_CLIENT_ID ? a_unLength : RUVO_MAX_CLIENT_ID);
    }
    // Set whether or not an id was given, so the database can see the call's origin in both cases.
    HRLN_ECB_SetMethod(a_pECB, HRLN_ECB_METHOD_RUNTIME_CALL);
}

// A new NUL-terminated copy for the runtime.
int32_t RUVO_HandOut(const MSTR* a_pmstrValue, char** a_pstrOut, const char* a_strCaller, const char* a_strWhat)
{
    *a_pstrOut = RUVO_Mem().NewStringFromBuffer(a_pmstrValue != nullptr ? a_pmstrValue->strContent : "",
                                                a_pmstrValue != nullptr ? a_pmstrValue->unLength : 0);
    // Null can only mean that the allocation failed. A missing value was passed above as a text of
    // length 0, so the runtime gets an empty string for it and not a null pointer.
    if (*a_pstrOut == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, RUVO_NO_MEMORY, " Memory Error:%s\n", a_strWhat);
        return KVTR_E_NO_MEMORY;
    }
    return 0;
}

// Answers the state of a password: an error, KVTR_E_PW_EXPIRED, KVTR_PW_NEAR_EXPIRY or 0. Both
// kvtr_login and kvtr_get_password_aging use it, and login takes a negative answer as a refusal,
// so a warning must not become negative.
int32_t RUVO_CheckPasswordAging(const char* a_strToken, const char* a_strUser)
{
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    uint32_t bFlag = 0;
    HRESULT32 result = RUVO_Udb().PasswordExpired(hUser, a_strUser, &bFlag);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RUVO_MapResult(result);
    }
    // Expiry is decided before the prewarning is asked for, so an expired password is not reported
    // as merely near its end.
    if (bFlag != 0) {
        return KVTR_E_PW_EXPIRED;
    }
    // Reuses bFlag, which is known to be 0 at this point.
    result = RUVO_Udb().PasswordPrewarning(hUser, a_strUser, &bFlag);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RUVO_MapResult(result);
    }
    return bFlag != 0 ? KVTR_PW_NEAR_EXPIRY : 0;
}

// ---- the table's operations -----------------------------------------------------------------------

int32_t kvtr_logout(const char* a_strToken)
{
    RUVO_RUNNING();
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    // The token is resolved to a handle first, and that lookup already gave back its own
    // reference. This call then ends the session itself.
    const HRESULT32 result = RUVO_Udb().LogoutEx(hUser, &RUVO_NO_ADDRESS);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_FILE, result, " Failed: Logging out user failed\n");
    }
    return 0;
}

int32_t kvtr_login(const char* a_strUser, const char* a_strPassword, const void* a_pvClient, uint32_t a_unClientLength,
                   char** a_pstrSessionToken)
{
    // Login works in three stages: the database checks the password and gives a handle, a cookie
    // is built from the handle and copied for the runtime, and the password's age decides whether
    // the session may stay.
    RUVO_RUNNING();
    RUVO_PARAM(a_pstrSessionToken);
    *a_pstrSessionToken = nullptr;
    ECB request{};
    RUVO_RuntimeRequest(a_pvClient, a_unClientLength, &request);
    HRLN_USER_HANDLE hUser = 0;
    HRESULT32 result = RUVO_Udb().Login(a_strUser, a_strPassword, 0, &request, &hUser);
    if (HRLN_IS_ERROR(result)) {
        // Status 0x9459 is kept because HRLN_RUVO_MapResult turns it into KVTR_E_PW_EXPIRED. Every
        // other failure becomes ST_FORBIDDEN and so KVTR_E_CREDENTIALS, whatever the database
        // reported.
        result = HRLN_STATUS(result) == 0x9459 ? result : HRLN_RESULT(ST_FORBIDDEN, MODULE_KVTR);
        RUVO_FAIL(HRLN_LVL_FILE, result, "Logging in user failed\n");
    }
    MSTR* pmstrCookie = nullptr;
    result = RUVO_Auth().BuildCookie(&RUVO_NO_ADDRESS, hUser, 0, &pmstrCookie);
    // The cookie text is copied into memory of the runtime's kind, since the MSTR itself is freed
    // just below on success and failure alike.
    if (!HRLN_IS_ERROR(result)) {
        const int32_t nCopied = RUVO_HandOut(pmstrCookie, a_pstrSessionToken, __func__, "*a_pstrSessionToken");
        result = nCopied == 0 ? RUVO_OK : RUVO_NO_MEMORY;
    }
    HRLN_g_pMCB->pString->Free(&pmstrCookie);
    // Without a token the caller has no means to log out, so the session opened above has to be
    // ended here by its handle.
    if (HRLN_IS_ERROR(result)) {
        RUVO_Udb().LogoutEx(hUser, &RUVO_NO_ADDRESS);
        return HRLN_RUVO_MapResult(result);
    }
    // An expired password gives no session.
    const int32_t nAging = RUVO_CheckPasswordAging(*a_pstrSessionToken, a_strUser);
    // KVTR_PW_NEAR_EXPIRY is not negative, so it leaves the session open and reaches the caller
    // together with a usable token.
    if (nAging < 0) {
        // The logout needs the token text, so it must run before the text is deleted.
        kvtr_logout(*a_pstrSessionToken);
        RUVO_Mem().Delete(reinterpret_cast<void**>(a_pstrSessionToken));
    }
    return nAging;
}

// Hands out the global pointer itself and makes no copy, unlike the other text answers. The caller
// must not free or change it. There is no check for shutdown here.
int32_t kvtr_get_system_token(const char** a_pstrToken)
{
    if (a_pstrToken != nullptr) {
        *a_pstrToken = HRLN_RUVO_g_strSystemToken;
    }
    return 0;
}

int32_t kvtr_retrigger_session(const char* a_strToken)
{
    RUVO_RUNNING();
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    // An unknown token fails at once, without a record and without asking the database to renew
    // handle 0.
    if (hUser == 0) {
        return KVTR_E_FAILED;
    }
    const HRESULT32 result = RUVO_Udb().TriggerUserHandle(hUser);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_PARAM, result, " Failed: Retriggering user session failed\n");
    }
    return 0;
}

int32_t kvtr_get_user_attribute(const char* a_strToken, const char* a_strUser, const char* a_strAttributeName, char** a_strAttributeValue)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_strAttributeValue);
    *a_strAttributeValue = nullptr;
    RUVO_PARAM(a_strAttributeName);
    // A hidden attribute gets the same answer as one that does not exist, so the reply does not
    // reveal whether it is set. The test comes before the session is resolved and needs only the
    // token and the name.
    if (HRLN_RUVO_IsHiddenAttribute(a_strToken, a_strAttributeName)) {
        return KVTR_E_NOT_FOUND;
    }
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    MSTR* pmstrValue = nullptr;
    // The database reports here whether the value belongs to the caller. It stays 0 if nothing is
    // set, and then the value is treated as a view.
    uint32_t bFree = 0;
    const HRESULT32 result = RUVO_Udb().GetUserAttribute(hUser, a_strUser, a_strAttributeName, &pmstrValue, &bFree);
    int32_t nAnswer = HRLN_RUVO_MapResult(result);
    if (!HRLN_IS_ERROR(result)) {
        nAnswer = RUVO_HandOut(pmstrValue, a_strAttributeValue, __func__, "*a_strAttributeValue");
    }
    // The copy for the runtime is already made, so an owned value can go now. Freeing a view would
    // take away the database's own text.
    if (bFree != 0) {
        HRLN_g_pMCB->pString->Free(&pmstrValue);
    }
    return nAnswer;
}

int32_t kvtr_get_user_attributes(const char* a_strToken, const char* a_strUser, kvtr_attribute_array** a_ppAttributes)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_ppAttributes);
    *a_ppAttributes = nullptr;
    // One handle serves the whole walk. The attributes are gathered in a growing text list first
    // and turned into the runtime's array only when the walk is done.
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    HRLN_RUVO_TEXTS texts{};
    // A null cursor starts the walk. The database moves it on with each call, and the loop ends
    // once it is null again.
    HRLN_XB_ATTR_CURSOR hCursor = nullptr;
    HRESULT32 result = RUVO_OK;
    do {
        MSTR* pmstrName = nullptr;
        MSTR* pmstrValue = nullptr;
        // A failed call ends the walk without touching result, so the array is still built from
        // whatever was gathered before it. When nothing was gathered, an empty list is turned into
        // the array.
        if (HRLN_IS_ERROR(RUVO_Udb().GetNextUserAttribute(hUser, a_strUser, &pmstrName, &pmstrValue, &hCursor)) || pmstrName == nullptr) {
            HRLN_g_pMCB->pString->Free(&pmstrValue);
            break;
        }
        // IsHiddenAttribute compares with strcmp and needs a terminated text, whereas an MSTR
        // carries its own length. The copy serves only this test.
        char* strNameCopy = RUVO_Mem().NewStringFromBuffer(pmstrName->strContent, pmstrName->unLength);
        if (strNameCopy == nullptr) {
            result = RUVO_NO_MEMORY;
        } else if (!HRLN_RUVO_IsHiddenAttribute(a_strToken, strNameCopy)) {
            result = HRLN_RUVO_AddText(&texts, pmstrName->strContent, pmstrName->unLength);
            if (!HRLN_IS_ERROR(result)) {
                // A missing value is added as an empty text. The list has to alternate name and
                // value, so two attributes always make four texts; leaving one out would shift
                // every later pair.
                result = HRLN_RUVO_AddText(&texts, pmstrValue != nullptr ? pmstrValue->strContent : "",
                                           pmstrValue != nullptr ? pmstrValue->unLength : 0);
            }
        }
        // The copy and both strings are released in each round, including rounds where the
        // attribute was hidden or adding it failed.
        RUVO_Mem().Free(strNameCopy);
        HRLN_g_pMCB->pString->Free(&pmstrName);
        HRLN_g_pMCB->pString->Free(&pmstrValue);
    } while (hCursor != nullptr && !HRLN_IS_ERROR(result));
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RUVO_NewAttributeArray(&texts, a_ppAttributes);
    }
    // Only failed allocations are expected here, so every error is answered as lack of memory. The
    // texts gathered so far have not gone into an array and must be freed.
    if (HRLN_IS_ERROR(result)) {
        HRLN_RUVO_FreeTexts(&texts);
        HRLN_MEMORY_ERROR(MODULE_KVTR, "*a_ppAttributes");
        return KVTR_E_NO_MEMORY;
    }
    return 0;
}

// The names of a realm array into a string array.
int32_t RUVO_RealmsToArray(HRLN_XUDB_REALMS a_astrRealms, kvtr_string_array** a_ppArray)
{
    HRLN_RUVO_TEXTS texts{};
    HRESULT32 result = RUVO_OK;
    // The array ends at its first null entry, and a null array counts as empty. An error in one
    // round stops the next one, so result keeps the first failure.
    for (size_t i = 0; a_astrRealms != nullptr && a_astrRealms[i] != nullptr && !HRLN_IS_ERROR(result); ++i) {
        result = HRLN_RUVO_AddText(&texts, a_astrRealms[i], static_cast<uint32_t>(std::strlen(a_astrRealms[i])));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RUVO_NewStringArray(&texts, a_ppArray);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_RUVO_FreeTexts(&texts);
        return KVTR_E_NO_MEMORY;
    }
    return 0;
}

int32_t kvtr_get_user_groups(const char* a_strUserName, kvtr_string_array** a_ppGroups)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_strUserName);
    RUVO_PARAM(a_ppGroups);
    *a_ppGroups = nullptr;
    // Receives an array that stays the database's own. Its names are copied by RUVO_RealmsToArray
    // and nothing here frees it.
    HRLN_XUDB_REALMS astrRealms = nullptr;
    const HRESULT32 result = RUVO_Udb().GetRealmsByUsername(a_strUserName, &astrRealms);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RUVO_MapResult(result);
    }
    return RUVO_RealmsToArray(astrRealms, a_ppGroups);
}

int32_t kvtr_list_users(const char* a_strToken, kvtr_string_array** a_ppUsers)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_ppUsers);
    *a_ppUsers = nullptr;
    HRLN_XUDB_ENUM* pEnum = nullptr;
    // The database decides from the handle whether the names may be listed. A failure at this
    // point leaves no enumeration to close.
    HRESULT32 result = RUVO_Udb().EnumUserNames(HRLN_RUVO_ResolveSession(a_strToken), 0, &pEnum);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RUVO_MapResult(result);
    }
    HRLN_RUVO_TEXTS texts{};
    for (;;) {
        MSTR* pmstrName = nullptr;
        const HRESULT32 hrNext = RUVO_Udb().NextUserName(pEnum, &pmstrName);
        // The end of the names arrives as an error or as a null name; both simply end the loop.
        // Only a failed AddText below changes result.
        if (HRLN_IS_ERROR(hrNext) || pmstrName == nullptr) {
            break;
        }
        result = HRLN_RUVO_AddText(&texts, pmstrName->strContent, pmstrName->unLength);
        // Each name is owned by this loop and freed right after copying, before the copy's result
        // is examined, so no path leaks it.
        HRLN_g_pMCB->pString->Free(&pmstrName);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
    }
    // Closed before result is looked at, so both the normal end and a break for lack of memory
    // release the enumeration.
    RUVO_Udb().EnumClose(&pEnum);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RUVO_NewStringArray(&texts, a_ppUsers);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_RUVO_FreeTexts(&texts);
        return KVTR_E_NO_MEMORY;
    }
    return 0;
}

int32_t kvtr_delete_user(const char* a_strToken, const char* a_strUser)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().DeleteUser(HRLN_RUVO_ResolveSession(a_strToken), a_strUser, 1));
}

int32_t kvtr_remove_user_group(const char* a_strToken, const char* a_strUser, const char* a_strGroup)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().DeleteRealm(HRLN_RUVO_ResolveSession(a_strToken), a_strUser, a_strGroup));
}

// Shared by adding groups, replacing groups and creating a user. It takes a handle already
// resolved, and its records carry the name kvtr_add_user_groups whichever operation called it.
int32_t RUVO_AddGroups(HRLN_USER_HANDLE a_hUser, const char* a_strUser, uint32_t a_unCount, kvtr_texts a_astrGroups)
{
    if (a_astrGroups == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "kvtr_add_user_groups", RUVO_NULL_PARAM, " Null Parameter: a_astrGroups\n");
        return KVTR_E_PARAMETER;
    }
    HRLN_STRARG aGroups[RUVO_MAX_GROUPS + 1] = {};  // ended by an empty entry
    // With 32 entries in the array, 31 groups pass and 32 are refused, because the last entry must
    // stay empty as the end marker.
    if (a_unCount >= std::size(aGroups)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "kvtr_add_user_groups", RUVO_NULL_PARAM,
                        "a_unCount >= std::size(aGroups) was TRUE:\n    Too many groups: check HRLN_XUDB_MAX_GROUPS!\n");
        return KVTR_E_PARAMETER;
    }
    for (uint32_t i = 0; i < a_unCount; ++i) {
        // A null name is passed on as an empty text, so the position of the other names stays as
        // given. Only pointers are stored, and the caller's texts must live until AddGroups
        // returns.
        aGroups[i] = a_astrGroups[i] != nullptr ? a_astrGroups[i] : "";
    }
    const HRESULT32 result = RUVO_Udb().AddGroups(a_hUser, a_strUser, a_unCount, aGroups, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, "kvtr_add_user_groups", result, " Failed: Adding group to user failed\n");
    }
    return HRLN_RUVO_MapResult(result);
}

int32_t kvtr_add_user_groups(const char* a_strToken, const char* a_strUser, uint32_t a_unCount, kvtr_texts a_astrGroups)
{
    RUVO_RUNNING();
    return RUVO_AddGroups(HRLN_RUVO_ResolveSession(a_strToken), a_strUser, a_unCount, a_astrGroups);
}

int32_t kvtr_set_user_groups(const char* a_strToken, const char* a_strUser, uint32_t a_unCount, kvtr_texts a_astrGroups)
{
    RUVO_RUNNING();
    // Resolved once and used for both steps, so removing and adding run as the same user.
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    // The old groups have to go first; in the other order this call would remove the new ones as
    // well.
    const HRESULT32 result = RUVO_Udb().DeleteRealms(hUser, a_strUser);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_FILE, result, " Failed: Deleting user realms failed\n");
    }
    return RUVO_AddGroups(hUser, a_strUser, a_unCount, a_astrGroups);
}

int32_t kvtr_set_user_groups_from_array(const char* a_strToken, const char* a_strUser, const kvtr_string_array* a_pGroups)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_pGroups);
    // The array only carries a count and a pointer list, so the call is passed on to the plain
    // form. That function logs and checks the rest.
    return kvtr_set_user_groups(a_strToken, a_strUser, a_pGroups->unCount, a_pGroups->apStrings);
}

// A policy number; ages may carry a unit ("90d", "7776000s"), so they compare in seconds.
uint32_t RUVO_Number(const char* a_strValue)
{
    // strtoul sets this to the first character after the digits. For a text without digits it is
    // the start of the text and the number is 0. The text must not be null.
    char* pEnd = nullptr;
    const unsigned long ulValue = std::strtoul(a_strValue, &pEnd, 10);
    // Only the one character after the digits counts. "90d" gives 90 * 86400 = 7776000, the same
    // as "7776000s"; "s", no suffix or any other letter means a factor of 1, so plain counts such
    // as "8" come through unchanged.
    const unsigned long ulUnit = *pEnd == 'd' ? 86400 : *pEnd == 'h' ? 3600 : *pEnd == 'm' ? 60 : 1;
    return static_cast<uint32_t>(ulValue * ulUnit);
}

// A policy value: the new one when given, else the effective one.
uint32_t RUVO_GetNewNumericValue(HRLN_LIST_HANDLE a_hEffective, const char* a_strName, uint32_t a_unCount, kvtr_texts a_astrNames,
                                 kvtr_texts a_astrValues)
{
    for (uint32_t i = 0; i < a_unCount; ++i) {
        if (a_astrNames[i] != nullptr && std::strcmp(a_astrNames[i], a_strName) == 0) {
            // A name given without a value counts as 0 and does not fall back to the effective
            // value, since the request would take the old value away.
            return a_astrValues[i] != nullptr ? RUVO_Number(a_astrValues[i]) : 0;
        }
    }
    // The list is searched by an MSTR key passed by address, so the key has to stay alive during
    // the search.
    MSTR mstrKey = MSTR_View(a_strName);
    void* pvElement = nullptr;
    HRLN_LIST_CURSOR cursor = nullptr;
    // A policy that is neither given nor in effect counts as 0, which makes the comparisons in the
    // validation hold for it as a minimum.
    if (a_hEffective == nullptr ||
        HRLN_IS_ERROR(HRLN_g_pMCB->pListMgmt->SearchElementStateless(a_hEffective, reinterpret_cast<uintptr_t>(&mstrKey), &cursor, &pvElement)) ||
        pvElement == nullptr) {
        return 0;
    }
    const auto* pAttribute = static_cast<const HRLN_XUDB_EFFECTIVE_ATTRIBUTE*>(pvElement);
    if (pAttribute->pmstrValue == nullptr || pAttribute->pmstrValue->strContent == nullptr) {
        return 0;
    }
    // Zero-filled and one byte longer than the longest copy, so the text is terminated even when
    // cut. Up to 15 characters are kept, enough for a value such as "7776000s".
    char strNumber[16] = {};
    std::memcpy(strNumber, pAttribute->pmstrValue->strContent,
                pAttribute->pmstrValue->unLength < sizeof(strNumber) - 1 ? pAttribute->pmstrValue->unLength : sizeof(strNumber) - 1);
    return RUVO_Number(strNumber);
}

}  // namespace

// Turns the database's result into the runtime's small set of numbers. Nearly every operation
// returns through here, so a status without a case of its own reaches the runtime as
// KVTR_E_FAILED.
int32_t HRLN_RUVO_MapResult(HRESULT32 a_result)
{
    const uint16_t unStatus = HRLN_STATUS(a_result);
    if (!HRLN_IS_ERROR(a_result)) {
        // A success can still carry a message: status 0x2058 becomes the near-expiry answer, and
        // any other success becomes 0.
        return unStatus == 0x2058 ? KVTR_PW_NEAR_EXPIRY : 0;
    }
    // The web answers a full user table as a conflict; the runtime's callers
    // know it as the table's want of memory.
    if (a_result == HRLN_XUDB_TABLE_FULL) {
        return KVTR_E_NO_MEMORY;
    }
    // Compares only the status part, so it does not matter which module reported it. The
    // full-table case above compares the whole result and has to be tested before this.
    switch (unStatus) {
    case 0x9459:
        return KVTR_E_PW_EXPIRED;
    case ST_POLICY:
        return KVTR_E_POLICY;
    case ST_NOT_SUFFICIENT:
    case ST_FORBIDDEN:
    case ST_CREDENTIALS:
    case ST_PROTECTED:
        return KVTR_E_CREDENTIALS;
    case ST_NOT_FOUND:
    case 0xD482:
        return KVTR_E_NOT_FOUND;
    case ST_NULL_PARAM:
        return KVTR_E_PARAMETER;
    case ST_NO_MEMORY:
        return KVTR_E_NO_MEMORY;
    default:
        return KVTR_E_FAILED;
    }
}

// Checks a set of new attributes before any of them is written. First the counts are checked one
// by one, then the combination that would result is checked, with values not being changed taken
// from the user's effective attributes. It changes nothing in the database.
HRESULT32 HRLN_RUVO_ValidateNewAttributes(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strUser, uint32_t a_unCount, kvtr_texts a_astrNames,
                                          kvtr_texts a_astrValues)
{
    // Null arrays are acceptable when the count is 0, as neither is read then.
    if (a_unCount > 0 && (a_astrNames == nullptr || a_astrValues == nullptr)) {
        HRLN_FAIL(HRLN_LVL_PARAM, RUVO_NULL_PARAM, " Null Parameter: a_astrNames\n");
    }
    for (uint32_t i = 0; i < a_unCount; ++i) {
        for (const char* strPolicy : RUVO_POLICY_NAMES) {
            if (a_astrNames[i] == nullptr || std::strcmp(a_astrNames[i], strPolicy) != 0) {
                continue;
            }
            // A missing value counts as 0 and passes. A negative text such as "-1" is wrapped by
            // strtoul to a very large number and so fails the limit below.
            const size_t nValue = a_astrValues[i] != nullptr ? std::strtoul(a_astrValues[i], nullptr, 10) : 0;
            if (nValue > RUVO_MAX_POLICY_VALUE) {
                HRLN_FAIL(HRLN_LVL_FILE, RUVO_NULL_PARAM, "Invalid new value (%zu) for user attribute %s\n", nValue, strPolicy);
            }
        }
    }
    // Holds the values now in force. They are fetched only after the simple checks, so an early
    // refusal above has no list to release.
    HRLN_LIST_HANDLE hEffective = nullptr;
    HRESULT32 result = RUVO_Udb().EffectiveUserAttributes(a_hUser, a_strUser, &hEffective);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Fetching current attribute set for user failed\n");
    }
    // Binds the lookup to this request, so that each name below yields the value that would hold
    // after the change.
    auto value = [&](const char* a_strName) { return RUVO_GetNewNumericValue(hEffective, a_strName, a_unCount, a_astrNames, a_astrValues); };
    const uint32_t unNewMinLen = value("PW_MIN_LEN");
    const uint32_t unNewMaxAge = value("PW_MAX_AGE");
    // All comparisons are worked out while the array is filled, so the effective list must still
    // exist here. Each minimum count must fit into the minimum length: length 8 with 9 digits
    // fails. A maximum age of 0 switches both age checks off; otherwise it must be larger, so
    // "90d" against a minimum age of "90d" fails.
    const struct {
        bool bHolds;
        const char* strText;
    } checks[] = {
        {unNewMinLen >= value("PW_MIN_NUMERICS"), "(unNewMinLen >= unNewMinNumbers) was FALSE:\n    Invalid user attribute combination!\n"},
        {unNewMinLen >= value("PW_MIN_SPECIALS"), "(unNewMinLen >= unNewMinSpecials) was FALSE:\n    Invalid user attribute combination!\n"},
        {unNewMinLen >= value("PW_MIN_UPPER"), "(unNewMinLen >= unNewMinUpper) was FALSE:\n    Invalid user attribute combination!\n"},
        {unNewMinLen >= value("PW_MIN_LOWER"), "(unNewMinLen >= unNewMinLower) was FALSE:\n    Invalid user attribute combination!\n"},
        {unNewMaxAge == 0 || unNewMaxAge > value("PW_MIN_AGE"), "(unNewMaxAge > unNewMinAge) was FALSE:\n    Invalid user attribute combination!\n"},
        {unNewMaxAge == 0 || unNewMaxAge > value("PW_PREWARNING"),
         "(unNewMaxAge > unNewPrewarning) was FALSE:\n    Invalid user attribute combination!\n"},
    };
    result = RUVO_OK;
    for (const auto& check : checks) {
        // The first broken rule is recorded and ends the loop. It breaks instead of returning,
        // because the list below has to be deleted in either case.
        if (!check.bHolds) {
            HRLN_BAILOUT(HRLN_LVL_FILE, RUVO_NULL_PARAM, "%s", check.strText);
            result = RUVO_NULL_PARAM;
            break;
        }
    }
    HRLN_g_pMCB->pListMgmt->DeleteList(&hEffective, 1);
    return result;
}

namespace {

int32_t kvtr_set_user_attributes(const char* a_strToken, const char* a_strUser, uint32_t a_unCount, kvtr_texts a_astrNames,
                                 kvtr_texts a_astrValues)
{
    RUVO_RUNNING();
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    // The whole set is checked before the first write, so an invalid combination leaves the user
    // as it was.
    HRESULT32 result = HRLN_RUVO_ValidateNewAttributes(hUser, a_strUser, a_unCount, a_astrNames, a_astrValues);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_PARAM, result, " Failed: Attribute validation failed\n");
    }
    for (uint32_t i = 0; i < a_unCount; ++i) {
        // Protected names are passed over without an error. kvtr_add_user relies on this, since
        // its list still contains NAME and the password when it arrives here.
        if (RUVO_IsProtected(a_astrNames[i])) {
            continue;
        }
        result = RUVO_Udb().SetUserAttribute(hUser, a_strUser, a_astrNames[i], a_astrValues[i]);
        // The first failed write ends the call, and attributes written in earlier rounds stay.
        // kvtr_add_user makes up for that by deleting the new user.
        if (HRLN_IS_ERROR(result)) {
            RUVO_FAIL(HRLN_LVL_FILE, result, " Failed: Setting attribute failed\n");
        }
    }
    return HRLN_HAS_STATUS(result, 0x2058) ? KVTR_PW_NEAR_EXPIRY : 0;
}

// Creates a user together with its groups and attributes as one unit. Name, password and flag
// words are picked out of the attribute list, saving is held back during the steps, and any
// failing step removes the user again.
int32_t kvtr_add_user(const char* a_strToken, uint32_t a_unCount, kvtr_texts a_astrNames, kvtr_texts a_astrValues, uint32_t a_unGroups,
                      kvtr_texts a_astrGroups)
{
    RUVO_RUNNING();
    // An empty list may come with null arrays. The user then has neither name nor password, and
    // AddUser has to judge that.
    if (a_unCount > 0) {
        RUVO_PARAM(a_astrNames);
        RUVO_PARAM(a_astrValues);
    }
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    const char* strName = nullptr;
    const char* strPassword = nullptr;
    uint32_t unFlags = 0;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const char* strAttribute = a_astrNames[i] != nullptr ? a_astrNames[i] : "";
        // The first NAME with a value is taken; later ones fall through the other comparisons
        // without effect.
        if (strName == nullptr && std::strcmp(strAttribute, "NAME") == 0) {
            strName = a_astrValues[i];
        } else if (strPassword == nullptr && std::strcmp(strAttribute, "PASSWORD") == 0) {
            strPassword = a_astrValues[i];
        } else if (strPassword == nullptr && std::strcmp(strAttribute, "HASHED_PASSWORD") == 0) {
            strPassword = a_astrValues[i];
            // Tells the database that the text is already a hash. A PASSWORD earlier in the list
            // takes precedence, and then this branch is not entered and the flag stays clear.
            unFlags |= HRLN_XUDB_USER_READY_HASH;
        }
    }
    // Flag words at the end of the list are not attributes; an unknown "__"
    // name ends the walk and stays an attribute.
    uint32_t unAttributes = a_unCount;
    // Walks back from the end of the list. For NAME, PASSWORD, __HIDDEN, __TEMPUSER it collects
    // 0x84 and 0x01, together 0x85, and stops at PASSWORD with unAttributes at 2. A flag word
    // standing before an ordinary attribute is not reached.
    while (unAttributes > 0) {
        const char* strAttribute = a_astrNames[unAttributes - 1];
        const auto* pWord = std::find_if(std::begin(RUVO_FLAG_WORDS), std::end(RUVO_FLAG_WORDS), [&](const auto& a_word) {
            return strAttribute != nullptr && std::strcmp(strAttribute, a_word.strName) == 0;
        });
        if (pWord == std::end(RUVO_FLAG_WORDS)) {
            break;
        }
        unFlags |= pWord->unFlags;
        --unAttributes;
    }
    // Holds back saving from here on, so the half-made user is not stored between the steps. Every
    // path below has to call SuspendWrite(0) again.
    RUVO_Udb().SuspendWrite(1);
    const HRESULT32 result = RUVO_Udb().AddUser(hUser, strName, strPassword, unFlags);
    // No user was made, so there is nothing to undo, but the hold on saving must still be lifted
    // before returning.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Adding user failed\n");
        RUVO_Udb().SuspendWrite(0);
        return HRLN_RUVO_MapResult(result);
    }
    // RUVO_AddGroups refuses a null array, so it is not called when no groups were asked for.
    int32_t nAnswer = a_unGroups > 0 ? RUVO_AddGroups(hUser, strName, a_unGroups, a_astrGroups) : 0;
    if (nAnswer >= 0) {
        // Called directly and not through the table, as part of this same operation. Only the
        // attributes before the trailing flag words are passed. A near-expiry answer is not
        // negative and becomes the answer of the whole call.
        nAnswer = kvtr_set_user_attributes(a_strToken, strName, unAttributes, a_astrNames, a_astrValues);
    }
    if (nAnswer < 0) {
        // Answered as not made: the user goes again before anything is stored.
        HRLN_USER_HANDLE hSystem = 0;
        // The removal runs as the system user, so it does not depend on what the caller's own
        // session may delete.
        RUVO_Auth().GetSystemUserHandle(&hSystem);
        RUVO_Udb().DeleteUser(hSystem, strName, 0);
    }
    // The user exists only once the file holds it: a failed save undoes it
    // (the database reads its file back when this call ends).
    const HRESULT32 hrStored = RUVO_Udb().SuspendWrite(0);
    // Lifting the hold can itself fail. An earlier failure keeps its own number in the answer,
    // because it is the cause the caller needs to know.
    if (HRLN_IS_ERROR(hrStored)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, hrStored, " Failed: Storing the new user failed\n");
        return nAnswer < 0 ? nAnswer : HRLN_RUVO_MapResult(hrStored);
    }
    return nAnswer;
}

int32_t kvtr_get_password_aging(const char* a_strToken, const char* a_strUser)
{
    RUVO_RUNNING();
    return RUVO_CheckPasswordAging(a_strToken, a_strUser);
}

// Only checks the pair; it needs no token and creates no cookie or session for the caller.
int32_t kvtr_check_password(const char* a_strUser, const char* a_strPassword)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().CheckPassword(a_strUser, a_strPassword));
}

int32_t kvtr_change_password(const void* a_pvClient, uint32_t a_unClientLength, const char* a_strUser, const char* a_strOld,
                             const char* a_strNew)
{
    RUVO_RUNNING();
    ECB request{};
    RUVO_RuntimeRequest(a_pvClient, a_unClientLength, &request);
    HRLN_USER_HANDLE hUser = 0;
    // The old password is proved by a real login, with the client id in the request, and the
    // handle it yields is the one allowed to make the change.
    HRESULT32 result = RUVO_Udb().Login(a_strUser, a_strOld, 0, &request, &hUser);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_FILE, result, " Failed: Invalid old password provided!\n");
    }
    result = RUVO_Udb().ChangePassword(hUser, &request, a_strUser, a_strOld, a_strNew);
    // The session served only this change. It is ended whether the change succeeded or not, and
    // result keeps the outcome of the change itself.
    RUVO_Udb().Logout(hUser, &request);
    return HRLN_RUVO_MapResult(result);
}

int32_t kvtr_set_user_password(const char* a_strToken, const void* a_pvClient, uint32_t a_unClientLength, const char* a_strUser,
                               const char* a_strNew)
{
    RUVO_RUNNING();
    ECB request{};
    RUVO_RuntimeRequest(a_pvClient, a_unClientLength, &request);
    // The old password is passed as null, so the right to make the change rests on the token's
    // session and not on knowing the old one.
    return HRLN_RUVO_MapResult(RUVO_Udb().ChangePassword(HRLN_RUVO_ResolveSession(a_strToken), &request, a_strUser, nullptr, a_strNew));
}

int32_t kvtr_get_global_attribute(const char* a_strToken, const char* a_strAttribute, char** a_pstrAttributeValue)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_pstrAttributeValue);
    *a_pstrAttributeValue = nullptr;
    MSTR* pmstrValue = nullptr;
    uint32_t bFound = 0;
    const HRESULT32 result = RUVO_Udb().GetGlobalAttribute(HRLN_RUVO_ResolveSession(a_strToken), a_strAttribute, &pmstrValue, &bFound);
    if (HRLN_IS_ERROR(result)) {
        // The value is freed on this path too, before the macro returns from the function.
        HRLN_g_pMCB->pString->Free(&pmstrValue);
        RUVO_FAIL(HRLN_LVL_FILE, result, " Failed: Fetching global attribute failed\n");
    }
    // Whatever the copy gives, the fetched string is released next, so the answer has to be kept
    // in a variable. A value that is absent without an error comes back as an empty string.
    const int32_t nAnswer = RUVO_HandOut(pmstrValue, a_pstrAttributeValue, __func__, "*a_pstrAttributeValue");
    HRLN_g_pMCB->pString->Free(&pmstrValue);
    return nAnswer;
}

int32_t kvtr_set_global_attribute(const char* a_strToken, const char* a_strAttribute, const char* a_strValue)
{
    RUVO_RUNNING();
    // An empty text and a null pointer are made the same here, so validation reads both as 0 and
    // the database gets null for both.
    const char* strValue = a_strValue != nullptr && *a_strValue != '\0' ? a_strValue : nullptr;
    const HRLN_USER_HANDLE hUser = HRLN_RUVO_ResolveSession(a_strToken);
    // One attribute is checked as a list of length one, using the addresses of the two local
    // pointers. The user name is null because the value belongs to no single user.
    HRESULT32 result = HRLN_RUVO_ValidateNewAttributes(hUser, nullptr, 1, &a_strAttribute, &strValue);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_PARAM, result, " Failed: Attribute validation failed\n");
    }
    result = RUVO_Udb().SetGlobalAttribute(hUser, a_strAttribute, strValue);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_FILE, result, " Failed: Setting global attribute failed\n");
    }
    return 0;
}

int32_t kvtr_set_hashed_password(const char* a_strToken, const char* a_strUser, const char* a_strHash)
{
    RUVO_RUNNING();
    // The separate way to store a ready hash: kvtr_set_user_attributes passes over
    // HASHED_PASSWORD.
    return HRLN_RUVO_MapResult(RUVO_Udb().SetHashedPasswordString(HRLN_RUVO_ResolveSession(a_strToken), a_strUser, a_strHash));
}

int32_t kvtr_get_groups(kvtr_string_array** a_ppGroups)
{
    // Checks for shutdown and for a null result pointer happen in the called function, which also
    // sets the result to null first.
    return kvtr_get_user_groups("", a_ppGroups);
}

int32_t kvtr_delete_group(const char* a_strToken, const char* a_strGroup)
{
    RUVO_RUNNING();
    const HRESULT32 result = RUVO_Udb().DeleteGroup(HRLN_RUVO_ResolveSession(a_strToken), a_strGroup);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_FILE, result, " Failed: Illegal delete_group request\n");
    }
    return 0;
}

int32_t kvtr_create_restore_point(const char* a_strToken, const char* a_strName)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().CreateRestorePoint(HRLN_RUVO_ResolveSession(a_strToken), a_strName));
}

int32_t kvtr_activate_restore_point(const char* a_strToken, const char* a_strName)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().ActivateRestorePoint(HRLN_RUVO_ResolveSession(a_strToken), a_strName));
}

int32_t kvtr_delete_restore_point(const char* a_strToken, const char* a_strName)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().DeleteRestorePoint(HRLN_RUVO_ResolveSession(a_strToken), a_strName));
}

int32_t kvtr_get_session_var(const char* a_strToken, const char* a_strVariable, char** a_pstrValue)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_pstrValue);
    *a_pstrValue = nullptr;
    // Const because it points at the session's own value. It is copied for the runtime and not
    // freed, unlike the value of a global attribute.
    const MSTR* pmstrValue = nullptr;
    const HRESULT32 result = RUVO_Udb().GetSessionAttribute(HRLN_RUVO_ResolveSession(a_strToken), a_strVariable, &pmstrValue);
    if (HRLN_IS_ERROR(result)) {
        RUVO_FAIL(HRLN_LVL_FILE, result, " Failed: Fetching session var from UDB failed\n");
    }
    return RUVO_HandOut(pmstrValue, a_pstrValue, __func__, "*a_pstrValue");
}

int32_t kvtr_set_session_var(const char* a_strToken, const char* a_strVariable, const char* a_strValue)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().SetSessionAttribute(HRLN_RUVO_ResolveSession(a_strToken), a_strVariable, a_strValue));
}

int32_t kvtr_set_global_session_var(const char* a_strToken, const char* a_strUser, const char* a_strVariable, const char* a_strValue)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(
        RUVO_Udb().GlobalSetSessionVar(HRLN_RUVO_ResolveSession(a_strToken), a_strUser, a_strVariable, a_strValue));
}

// The only operation that answers with the database's own result instead of a runtime number. That
// is why it checks for shutdown by hand: RUVO_RUNNING would return KVTR_E_FAILED, which is of the
// other kind.
uint32_t kvtr_suspend_persist(uint32_t a_bSuspend)
{
    if (HRLN_RUVO_g_bShuttingDown || HRLN_g_pMCB == nullptr) {
        return HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_KVTR);
    }
    return RUVO_Udb().SuspendWrite(a_bSuspend);
}

int32_t kvtr_session_has_privilege(const char* a_strToken, const char* a_strPrivilege)
{
    RUVO_RUNNING();
    // Turns any nonzero answer into exactly 1. During shutdown the guard above returns
    // KVTR_E_FAILED, so a caller should not take every nonzero result for a yes.
    return RUVO_Udb().UserHasPrivilege(HRLN_RUVO_ResolveSession(a_strToken), a_strPrivilege) != 0 ? 1 : 0;
}

int32_t kvtr_user_has_privilege(const char* a_strUser, const char* a_strPrivilege)
{
    RUVO_RUNNING();
    // Asks by user name, so it works without a session; no token is checked.
    return RUVO_Udb().UserNameHasPrivilege(a_strUser, a_strPrivilege) != 0 ? 1 : 0;
}

int32_t kvtr_group_has_privilege(const char* a_strGroup, const char* a_strPrivilege)
{
    RUVO_RUNNING();
    return RUVO_Udb().GroupHasPrivilege(a_strGroup, a_strPrivilege) != 0 ? 1 : 0;
}

int32_t kvtr_add_group_privilege(const char* a_strToken, const char* a_strGroup, const char* a_strPrivilege)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().AddPrivilege(HRLN_RUVO_ResolveSession(a_strToken), a_strGroup, a_strPrivilege));
}

int32_t kvtr_remove_group_privilege(const char* a_strToken, const char* a_strGroup, const char* a_strPrivilege)
{
    RUVO_RUNNING();
    return HRLN_RUVO_MapResult(RUVO_Udb().RemovePrivilege(HRLN_RUVO_ResolveSession(a_strToken), a_strGroup, a_strPrivilege));
}

// A privilege list of the database into a string array.
int32_t RUVO_PrivilegeArray(HRESULT32 a_hrFetch, HRLN_LIST_HANDLE a_hList, kvtr_string_array** a_ppPrivileges, const char* a_strCaller)
{
    // The callers pass their fetch result in unchecked, which keeps the error handling of the
    // three privilege queries in this one place. Their list handle starts as null and is given
    // even when the fetch failed.
    if (HRLN_IS_ERROR(a_hrFetch)) {
        // A failed fetch may have left a list behind, so it is released before returning.
        HRLN_g_pMCB->pListMgmt->DeleteList(&a_hList, 1);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, a_hrFetch, " Failed: Fetching user privileges failed\n");
        return HRLN_RUVO_MapResult(a_hrFetch);
    }
    const HRESULT32 result = HRLN_RUVO_ListToStringArray(&a_hList, a_ppPrivileges);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, result, " Failed: Turning list into string array failed\n");
        return HRLN_RUVO_MapResult(result);
    }
    return 0;
}

int32_t kvtr_get_user_privileges(const char* a_strToken, kvtr_string_array** a_ppPrivileges)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_ppPrivileges);
    *a_ppPrivileges = nullptr;
    HRLN_LIST_HANDLE hList = nullptr;
    // Fetches by session, while the two functions below take a user name or a group name and need
    // no token. All three set the output to null first, so a failure leaves no stale pointer.
    const HRESULT32 result = RUVO_Udb().GetUserPrivileges(HRLN_RUVO_ResolveSession(a_strToken), &hList);
    return RUVO_PrivilegeArray(result, hList, a_ppPrivileges, __func__);
}

int32_t kvtr_get_user_name_privileges(const char* a_strUser, kvtr_string_array** a_ppPrivileges)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_ppPrivileges);
    *a_ppPrivileges = nullptr;
    HRLN_LIST_HANDLE hList = nullptr;
    const HRESULT32 result = RUVO_Udb().GetUserNamePrivileges(a_strUser, &hList);
    return RUVO_PrivilegeArray(result, hList, a_ppPrivileges, __func__);
}

int32_t kvtr_get_group_privileges(const char* a_strGroup, kvtr_string_array** a_ppPrivileges)
{
    RUVO_RUNNING();
    RUVO_PARAM(a_ppPrivileges);
    *a_ppPrivileges = nullptr;
    HRLN_LIST_HANDLE hList = nullptr;
    const HRESULT32 result = RUVO_Udb().GetGroupPrivileges(a_strGroup, &hList);
    return RUVO_PrivilegeArray(result, hList, a_ppPrivileges, __func__);
}

// Wraps a function at compile time in the database's serialising call. Operations call each other
// directly and not through these wrappers, so a nested step belongs to the call already running.
#define RUVO_ENTRY(fn) HRLN_XUDB_Serialised<fn>::Call

// Filled by position, so the order must match the members of kvtr_s_vtable exactly. Neighbours
// with the same signature, such as the three restore point operations or adding and removing a
// group privilege, could be swapped without the compiler noticing.
const kvtr_s_vtable HRLN_RUVO_g_Table = {
    RUVO_ENTRY(HRLN_RUVO_Free),
    RUVO_ENTRY(HRLN_RUVO_FreeStringArray),
    RUVO_ENTRY(HRLN_RUVO_FreeArray),
    RUVO_ENTRY(kvtr_login),
    RUVO_ENTRY(kvtr_logout),
    RUVO_ENTRY(kvtr_get_system_token),
    RUVO_ENTRY(kvtr_retrigger_session),
    RUVO_ENTRY(kvtr_get_user_attribute),
    RUVO_ENTRY(kvtr_get_user_attributes),
    RUVO_ENTRY(kvtr_get_user_groups),
    RUVO_ENTRY(kvtr_list_users),
    RUVO_ENTRY(kvtr_delete_user),
    RUVO_ENTRY(kvtr_remove_user_group),
    RUVO_ENTRY(kvtr_add_user_groups),
    RUVO_ENTRY(kvtr_set_user_groups),
    RUVO_ENTRY(kvtr_set_user_groups_from_array),
    RUVO_ENTRY(kvtr_set_user_attributes),
    RUVO_ENTRY(kvtr_add_user),
    RUVO_ENTRY(kvtr_get_password_aging),
    RUVO_ENTRY(kvtr_check_password),
    RUVO_ENTRY(kvtr_change_password),
    RUVO_ENTRY(kvtr_set_user_password),
    RUVO_ENTRY(kvtr_get_global_attribute),
    RUVO_ENTRY(kvtr_set_global_attribute),
    RUVO_ENTRY(kvtr_set_hashed_password),
    RUVO_ENTRY(kvtr_get_groups),
    RUVO_ENTRY(kvtr_delete_group),
    RUVO_ENTRY(kvtr_create_restore_point),
    RUVO_ENTRY(kvtr_activate_restore_point),
    RUVO_ENTRY(kvtr_delete_restore_point),
    RUVO_ENTRY(kvtr_get_session_var),
    RUVO_ENTRY(kvtr_set_session_var),
    RUVO_ENTRY(kvtr_set_global_session_var),
    RUVO_ENTRY(kvtr_suspend_persist),
    RUVO_ENTRY(kvtr_session_has_privilege),
    RUVO_ENTRY(kvtr_user_has_privilege),
    RUVO_ENTRY(kvtr_group_has_privilege),
    RUVO_ENTRY(kvtr_add_group_privilege),
    RUVO_ENTRY(kvtr_remove_group_privilege),
    RUVO_ENTRY(kvtr_get_user_privileges),
    RUVO_ENTRY(kvtr_get_user_name_privileges),
    RUVO_ENTRY(kvtr_get_group_privileges),
};

}  // namespace

// The only way to the operations from outside, since they sit in an unnamed namespace. The table
// is constant and static, so the pointer stays valid and must not be freed.
const kvtr_s_vtable* HRLN_RUVO_Table()
{
    return &HRLN_RUVO_g_Table;
}
