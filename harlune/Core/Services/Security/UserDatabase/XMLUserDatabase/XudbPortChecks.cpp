// The user table's own checks that the platform port decides with.
#include <cstring>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

bool HRLN_XUDB_IsAnonymous(HRLN_STRARG a_pmstrUserName)
{
    return XUDB_Equals(HRLN_XUDB_ANONYMOUS, a_pmstrUserName);
}

// Checks a password against whichever form is stored. If the user has a password hash, that alone
// decides and a mismatch is final; the digest is tried only for users without one.
HRESULT32 HRLN_XUDB_CheckStoredPassword(HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrPassword)
{
    HRLN_GUARD_PTR(MODULE_USERDB, a_pmstrUserName);
    HRLN_XUDB_USER* pUser = nullptr;
    HRLN_XUDB_GetUserEntry(a_pmstrUserName, &pUser);
    if (pUser != nullptr && XUDB_HasPasswordHash(pUser)) {
        return HRLN_XUDB_CheckHashedPassword(pUser, a_pmstrPassword);
    }
    // Users known only by their digest hashes.
    MSTR* pmstrStored = nullptr;
    HRESULT32 result = HRLN_XUDB_GetA1FromUser(a_pmstrUserName, HRLN_XUDB_REALM_HARLUNE, "MD5", &pmstrStored);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    char strA1[HRLN_XUDB_A1_SIZE];
    result = HRLN_XUDB_CalcA1(a_pmstrUserName, a_pmstrPassword, HRLN_XUDB_REALM_HARLUNE, nullptr, strA1, sizeof(strA1));
    if (HRLN_IS_ERROR(result)) {
        XUDB_Str().Free(&pmstrStored);
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: A1 Calculation failed\n");
    }
    // The stored digest is a password equivalent: no early way out of the compare.
    result = pmstrStored != nullptr &&
                     XUDB_EqualsConstantTime(pmstrStored->strContent, pmstrStored->unLength, strA1, static_cast<uint32_t>(std::strlen(strA1)))
                 ? XUDB_OK
                 : XUDB_NOT_FOUND;
    // Cleared once the comparison is done, so the digest does not linger on the stack.
    XUDB_Mem().SecureMemset(strA1, 0, sizeof(strA1));
    XUDB_Str().Free(&pmstrStored);
    return result;
}

// Passes a null value for the PASSWORD attribute of the user's element. An unknown user is an
// error, but a missing element or backend counts as success with nothing done.
HRESULT32 HRLN_XUDB_DropPlainPassword(HRLN_STRARG a_pmstrUserName, const HRLN_XMLBACKEND_IF* a_pXB)
{
    HRLN_XUDB_USER* pUser = nullptr;
    const HRESULT32 result = HRLN_XUDB_GetUserEntry(a_pmstrUserName, &pUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot find user in user database.\n");
    }
    if (pUser->ndeElement != nullptr && a_pXB != nullptr) {
        a_pXB->SetAttribute(pUser->ndeElement, "PASSWORD", nullptr);
    }
    return XUDB_OK;
}

// Looks at the user's local groups first, then at each external group, by its own name and by the
// local groups it is mapped to. An unknown user or an empty group name gives 0.
uint32_t HRLN_XUDB_IsMember(HRLN_STRARG a_pmstrUserName, HRLN_STRARG a_pmstrGroupName)
{
    HRLN_XUDB_USER* pUser = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntry(a_pmstrUserName, &pUser))) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, " Failed: Cannot find user in user database.\n");
        return 0;
    }
    if (MSTR_Len(a_pmstrGroupName) == 0) {
        return 0;
    }
    if (HRLN_XUDB_UserHasRealm(pUser, a_pmstrGroupName)) {
        return 1;
    }
    for (const HRLN_XUDB_EXT_LINK* pLink = pUser->pExtGroups; pLink != nullptr; pLink = pLink->pNext) {
        if (XUDB_Equals(pLink->strName, a_pmstrGroupName)) {
            return 1;
        }
        const HRLN_XUDB_EXT_GROUP* pEntry = HRLN_XUDB_FindExternalGroup(pLink->strName);
        // An external group without a mapping gives no passes. Empty slots are skipped and do not
        // end the loop, so a mapped group behind a gap is still found.
        for (uint32_t i = 0; pEntry != nullptr && i < HRLN_AUTH_MAX_MAPPED_GROUPS; ++i) {
            const HRLN_XUDB_GROUP* pLocal = pEntry->apLocalGroups[i];
            if (pLocal != nullptr && pLocal->strName[0] != '\0' && XUDB_Equals(pLocal->strName, a_pmstrGroupName)) {
                return 1;
            }
        }
    }
    return 0;
}
