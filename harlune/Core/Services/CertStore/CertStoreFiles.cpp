// The stores on the drive: file kinds, safe names and paths, whole-file
// primitives below "CERTSTORES", and the store operations (create, delete,
// empty, enumerate stores and certificates).
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"

// Turns store and certificate names into files and folders on the drive and carries out the work
// on them: telling file kinds apart, checking names, building paths, reading, replacing and
// deleting whole files, and creating, emptying, deleting and listing stores. File primitives first
// split a name into section and path, while store operations first look the store up in the
// registry, which decides which folders count as stores. Searches share this object: a FindFirst
// call allocates it, FindNext moves it on and FindClose frees it, whereas a FindFirst that fails
// frees it itself. Creating and deleting a store change both folder and registry, so the order of
// their steps matters.
struct CertStoreFind {
    HRLNP_FIND* pFind;        // null once the search has nothing more
    bool bStores;             // a search over stores, else over one store's files
    bool bPending;            // the first entry waits in tData
    HRLNP_FINDDATA tData;
    // The store's files the host keeps elsewhere (the server certificate's):
    // their names are skipped in the store's folder and found where they are
    // by a second search, which the caller's pattern filters.
    const char* strElsewhere;
    // Where the second search starts; filled together with strElsewhere.
    char strElsewherePath[HRLN_CERTSTORE_PATH_SIZE];
    // The file part of the caller's pattern, set only when files are kept elsewhere, because only
    // the second search has to filter by it.
    char strPattern[HRLN_CERTSTORE_PATH_SIZE];
    // Set when the second search starts, so that it starts only once and NextCert comes to an end.
    bool bSecond;
};

namespace {

struct CertStoreKind {
    const char* strExt;
    uint32_t unKind;
};
// Searched from the top, first match wins. Kind 0 means unknown to the callers, so no entry may
// use it. The kind is only a first guess from the name: GetFileType can replace it after a look at
// the content, for example when a KEY file holds PEM text.
constexpr CertStoreKind HRLN_CERTSTORE_g_aKinds[] = {
    {"pem", HRLN_CERT_KIND_PEM}, {"der", HRLN_CERT_KIND_DER},   {"cer", HRLN_CERT_KIND_DER},
    {"CRT", HRLN_CERT_KIND_PEM}, {"KEY", HRLN_CERT_KIND_PRIVKEY_DER}, {"CRL", HRLN_CERT_KIND_CRL},
    {"p12", HRLN_CERT_KIND_PKCS12}, {"pfx", HRLN_CERT_KIND_PKCS12}, {"csr", HRLN_CERT_KIND_CSR},
};

// The kind of an extension, 0 when unknown.
uint32_t HRLN_CERTSTORE_KindOfExt(const char* a_pchExt, uint32_t a_unLength)
{
    // A view is enough because the extension is a piece of a longer name and need not end in a
    // zero.
    const MSTR mstrExt = MSTR_View(a_pchExt, a_unLength);
    for (const CertStoreKind& kind : HRLN_CERTSTORE_g_aKinds) {
        if (HRLN_CERTSTORE_NameEquals(&mstrExt, kind.strExt)) {
            return kind.unKind;
        }
    }
    return 0;
}

// Offset of the text after the last '.' of a name, or the length when there is none.
uint32_t HRLN_CERTSTORE_ExtOffset(const char* a_pch, uint32_t a_unLength)
{
    // i stands one past the character looked at: "a.pem" has its dot at index 1 and gives 2. A
    // name ending in a dot gives its length, just as a name with no dot does, so callers that must
    // tell them apart look at the character before the offset.
    for (uint32_t i = a_unLength; i > 0; --i) {
        if (a_pch[i - 1] == '.') {
            return i;
        }
    }
    return a_unLength;
}

// Searches by length and not by an ending zero, since file content may be binary and hold zero
// bytes. A text shorter than the needle gives null without being read.
const char* HRLN_CERTSTORE_Find(const char* a_pch, uint32_t a_unLength, const char* a_strNeedle)
{
    const uint32_t unNeedle = HRLN_strlen(a_strNeedle);
    for (uint32_t i = 0; i + unNeedle <= a_unLength; ++i) {
        if (std::memcmp(a_pch + i, a_strNeedle, unNeedle) == 0) {
            return a_pch + i;
        }
    }
    return nullptr;
}

// The storage kind and path of a file name: "/..." absolute, "kind:path" another section, else "CERTSTORES".
struct CertStoreFileName {
    char strKind[HRLNP_NAME_MAX];
    // Points into the caller's string, which must outlive this struct.
    const char* strPath;
    bool bAbsolute;
};

// "backup:a.crt" gives kind "backup" and path "a.crt"; "CA/a.crt" has no colon and keeps its whole
// name as path below the default section. a_strCaller lets the message name the file primitive
// that was called.
HRESULT32 HRLN_CERTSTORE_SplitName(const char* a_strName, CertStoreFileName* a_pName, const char* a_strCaller)
{
    const uint32_t unLength = a_strName != nullptr ? HRLN_strlen(a_strName) : 0;
    // Null, empty, or ending in a separator: none of these names a file. As "kind:" is refused
    // here, the path after a colon is never empty further down.
    if (unLength == 0 || a_strName[unLength - 1] == '/' || a_strName[unLength - 1] == ':') {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, CSF_RESULT(ST_NULL_PARAM),
                     "HRLN_CERTSTORE_IsValidFilename(pstrFilename) was FALSE:\n    invalid filename\n");
    }
    *a_pName = CertStoreFileName{};
    a_pName->bAbsolute = a_strName[0] == '/';
    a_pName->strPath = a_strName;
    // In an absolute path a colon is an ordinary character and does not split off a section.
    const char* pchColon = a_pName->bAbsolute ? nullptr : std::strchr(a_strName, ':');
    if (pchColon == nullptr) {
        std::snprintf(a_pName->strKind, sizeof(a_pName->strKind), "%s", HRLN_CERTSTORE_SECTION);
        return CS_OK;
    }
    const uint32_t unLen = static_cast<uint32_t>(pchColon - a_strName);
    if (unLen == 0) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, CSF_RESULT(ST_NULL_PARAM), "unLen > 0 was FALSE:\n    path may not start with :\n");
    }
    // A length equal to the buffer size is refused too, because the ending zero needs the last
    // byte.
    if (unLen >= sizeof(a_pName->strKind)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, CSF_RESULT(ST_NULL_PARAM), "section name too long\n");
    }
    std::memcpy(a_pName->strKind, a_strName, unLen);
    a_pName->strKind[unLen] = '\0';
    a_pName->strPath = pchColon + 1;
    return CS_OK;
}

// The drive path of a name below "CERTSTORES" (a store folder or a pattern in one).
HRESULT32 HRLN_CERTSTORE_DrivePath(const char* a_strName, char* a_strPath, uint32_t a_unSize)
{
    return HRLN_RETAG(HRLN_FILESYS_GetStoragePath(a_strName, HRLN_CERTSTORE_SECTION, a_unSize, a_strPath), MODULE_CERTSTORE);
}

// Starts a search of the drive path; an empty result leaves no handle.
HRESULT32 HRLN_CERTSTORE_StartFind(const char* a_strName, CertStoreFind* a_pFind)
{
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    HRESULT32 result = HRLN_CERTSTORE_DrivePath(a_strName, strPath, sizeof(strPath));
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Cleared first, so that callers can tell by a null handle that there is nothing to close.
    a_pFind->pFind = nullptr;
    result = HRLNP_FindFirst(strPath, &a_pFind->pFind, &a_pFind->tData);
    // HRLNP_FindFirst has already put the first entry into tData. The flag keeps NextEntry from
    // moving on before that entry was handed out.
    a_pFind->bPending = !HRLN_IS_ERROR(result);
    // Whatever made the search fail is reported as not found; only a path that could not be built
    // keeps its own error.
    return a_pFind->bPending ? CS_OK : HRLN_CERTSTORE_NOT_FOUND;
}

// The next raw entry of a search.
bool HRLN_CERTSTORE_NextEntry(CertStoreFind* a_pFind)
{
    // The waiting first entry is used up without touching the drive; only later calls ask for the
    // next one.
    if (a_pFind->bPending) {
        a_pFind->bPending = false;
        return true;
    }
    return a_pFind->pFind != nullptr && !HRLN_IS_ERROR(HRLNP_FindNext(a_pFind->pFind, &a_pFind->tData));
}

bool HRLN_CERTSTORE_IsFolder(const HRLNP_FINDDATA& a_data)
{
    return (a_data.unFlags & HRLNP_FIND_FLAG_DIRECTORY) != 0;
}

// The kind of a found certificate file (not a folder, key or unknown file), or 0.
uint32_t HRLN_CERTSTORE_CertKindOf(const HRLNP_FINDDATA& a_data)
{
    if (HRLN_CERTSTORE_IsFolder(a_data)) {
        return 0;
    }
    uint32_t unKind = 0;
    // Judged by the name alone, since no content is passed. Requests, revocation lists and PKCS12
    // files therefore count as certificate files here, and only the KEY extension is left out as a
    // key.
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_GetFileType(a_data.strName, nullptr, 0, &unKind)) || unKind == HRLN_CERT_KIND_PRIVKEY_DER) {
        return 0;
    }
    return unKind;
}

// Goes on with the files kept elsewhere once the store's folder is done.
bool HRLN_CERTSTORE_StartSecondFind(CertStoreFind* a_pFind)
{
    // False ends the loop in NextCert: there is no second place, or it has already been searched.
    if (a_pFind->strElsewhere == nullptr || a_pFind->bSecond) {
        return false;
    }
    a_pFind->bSecond = true;
    // pFind is used again for the second search, so the folder's handle must be closed before it
    // is overwritten.
    if (a_pFind->pFind != nullptr) {
        HRLNP_FindClose(a_pFind->pFind);
        a_pFind->pFind = nullptr;
    }
    // The result is true even if nothing is found there; bPending is then false and NextCert runs
    // out on its next round.
    a_pFind->bPending = !HRLN_IS_ERROR(HRLNP_FindFirst(a_pFind->strElsewherePath, &a_pFind->pFind, &a_pFind->tData));
    return true;
}

// Goes through the store's folder and then, if there is one, the second place. *a_pFindData is
// written only when a certificate file was found.
HRESULT32 HRLN_CERTSTORE_NextCert(CertStoreFind* a_pFind, HRLNP_FINDDATA* a_pFindData)
{
    do {
        while (HRLN_CERTSTORE_NextEntry(a_pFind)) {
            const char* strName = a_pFind->tData.strName;
            // Without files elsewhere each name counts. Otherwise the first search drops names
            // that match strElsewhere, so that a file is not listed twice, and the second keeps
            // only names that match the caller's pattern, because it was started with the path of
            // the files and not with that pattern.
            const bool bHere = a_pFind->strElsewhere == nullptr ||
                               (a_pFind->bSecond ? HRLNP_MatchPattern(strName, a_pFind->strPattern)
                                                 : !HRLNP_MatchPattern(strName, a_pFind->strElsewhere));
            if (bHere && HRLN_CERTSTORE_CertKindOf(a_pFind->tData) != 0) {
                *a_pFindData = a_pFind->tData;
                return CS_OK;
            }
        }
    } while (HRLN_CERTSTORE_StartSecondFind(a_pFind));
    return HRLN_CERTSTORE_NOT_FOUND;
}

HRESULT32 HRLN_CERTSTORE_NextStore(CertStoreFind* a_pFind, CertStoreInfo* a_pInfo)
{
    while (HRLN_CERTSTORE_NextEntry(a_pFind)) {
        const HRLNP_FINDDATA& data = a_pFind->tData;
        // A leading dot rules out "." and ".." as well as hidden folders.
        if (!HRLN_CERTSTORE_IsFolder(data) || data.strName[0] == '.') {
            continue;
        }
        // A folder the registry does not know is passed over, so a folder alone does not make a
        // store.
        const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(data.strName);
        if (pStore == nullptr) {
            continue;
        }
        *a_pInfo = CertStoreInfo{};
        // The name comes from the registry record and not from the folder entry.
        std::snprintf(a_pInfo->strName, sizeof(a_pInfo->strName), "%s", pStore->strName);
        a_pInfo->unBehavior = pStore->unBehavior;
        return CS_OK;
    }
    return HRLN_CERTSTORE_NOT_FOUND;
}

HRESULT32 HRLN_CERTSTORE_NewFind(CertStoreFind** a_ppFind)
{
    *a_ppFind = static_cast<CertStoreFind*>(HRLN_CERTSTORE_Mem()->NewZeroed(sizeof(CertStoreFind)));
    if (*a_ppFind == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pFind");
    }
    return CS_OK;
}

// A search that found nothing is closed here: its callers close only what
// they were handed (an empty store left its folder open at every start).
HRESULT32 HRLN_CERTSTORE_EndFailedFind(HRESULT32 a_result, CertStoreFind** a_ppFind)
{
    if (HRLN_IS_ERROR(a_result)) {
        HRLN_CERTSTORE_FindClose(a_ppFind);
    }
    return a_result;
}

// The registered store in *a_ppStore when asked for it.
HRESULT32 HRLN_CERTSTORE_CheckRegistered(HRLN_STRARG a_strStore, const char* a_strCaller, const CertStoreRecord** a_ppStore = nullptr)
{
    const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strStore);
    if (pStore == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
    }
    if (a_ppStore != nullptr) {
        *a_ppStore = pStore;
    }
    return CS_OK;
}

}  // namespace

// ---- kinds, names and paths ------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_STORE_GetFileType(HRLN_STRARG a_strFileName, const char* a_pchContent, uint32_t a_unLength, uint32_t* a_punKind)
{
    // The extension gives a first kind and the content, when passed, may correct it. Without
    // content the kind from the extension is the answer, which is how the searches use it.
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_punKind);
    const char* pch = MSTR_Raw(a_strFileName);
    const uint32_t unLength = MSTR_Len(a_strFileName);
    const uint32_t unExt = HRLN_CERTSTORE_ExtOffset(pch, unLength);
    // ExtOffset returns the length both for "a" and for "a.", so the character before it tells a
    // missing extension from an empty one.
    const uint32_t unTableKind = unExt < unLength || (unExt == unLength && unExt > 0 && pch[unExt - 1] == '.')
                                     ? HRLN_CERTSTORE_KindOfExt(pch + unExt, unLength - unExt)
                                     : 0;
    *a_punKind = unTableKind;
    // An unknown extension ends here whatever the file holds; the content is not looked at.
    if (unTableKind == 0) {
        return HRLN_CERTSTORE_NOT_FOUND;
    }
    if (a_pchContent == nullptr) {
        return CS_OK;
    }
    uint32_t unKind = unTableKind;
    // For these two kinds the extension is not relied on: a "der" file with a PEM certificate
    // becomes PEM, and a "pem" file without a known marker becomes DER for now.
    if (unTableKind == HRLN_CERT_KIND_PEM || unTableKind == HRLN_CERT_KIND_DER) {
        // The marker is 27 characters long, so the content must hold at least one byte more; the
        // request marker below has 35. The dashes right after CERTIFICATE keep this test from
        // matching a request.
        if (a_unLength > 27 && HRLN_CERTSTORE_Find(a_pchContent, a_unLength, "-----BEGIN CERTIFICATE-----") != nullptr) {
            unKind = HRLN_CERT_KIND_PEM;
        } else if (a_unLength > 35 && HRLN_CERTSTORE_Find(a_pchContent, a_unLength, "-----BEGIN CERTIFICATE REQUEST-----") != nullptr) {
            unKind = HRLN_CERT_KIND_CSR;
        } else {
            unKind = HRLN_CERT_KIND_DER;
        }
    }
    // Only files named as PEM or as a key come here, and only if neither a certificate nor a
    // request was found. They may hold some other PEM block, whose label then decides.
    if ((unTableKind == HRLN_CERT_KIND_PEM || unTableKind == HRLN_CERT_KIND_PRIVKEY_DER) && unKind != HRLN_CERT_KIND_PEM &&
        unKind != HRLN_CERT_KIND_CSR) {
        const char* pchBegin = HRLN_CERTSTORE_Find(a_pchContent, a_unLength, "-----BEGIN ");
        if (pchBegin != nullptr) {
            // 11 is the length of "-----BEGIN ", so the label starts right after the blank.
            const char* pchLabel = pchBegin + 11;
            const uint32_t unRest = a_unLength - static_cast<uint32_t>(pchLabel - a_pchContent);
            const char* pchEnd = HRLN_CERTSTORE_Find(pchLabel, unRest, "-----");
            // A label without its closing dashes gets length 0 and matches none of the endings,
            // which leaves the kind as it was.
            const uint32_t unLabel = pchEnd != nullptr ? static_cast<uint32_t>(pchEnd - pchLabel) : 0;
            const auto endsWith = [&](const char* a_strTail) {
                const uint32_t unTail = HRLN_strlen(a_strTail);
                return unLabel >= unTail && std::memcmp(pchLabel + unLabel - unTail, a_strTail, unTail) == 0;
            };
            // Only the end of the label is compared, so the key type in front does not matter:
            // "RSA PRIVATE KEY" has 15 characters and its last 11 match.
            if (endsWith("PRIVATE KEY")) {
                unKind = HRLN_CERT_KIND_PRIVKEY_PEM;
            } else if (endsWith("DH PARAMETERS")) {
                unKind = HRLN_CERT_KIND_DH_PARAMS;
            } else if (endsWith("PUBLIC KEY")) {
                unKind = HRLN_CERT_KIND_PUBKEY_PEM;
            }
        }
    }
    *a_punKind = unKind;
    return CS_OK;
}

// Accepts one single path element: no slash, backslash, colon or control character, and neither
// "." nor "..". Wildcards are let through on purpose of the searches, which check their patterns
// here as well, so a passed name can still be a pattern.
bool HRLN_CERTSTORE_IsSafeName(HRLN_STRARG a_strName)
{
    const char* pch = MSTR_Raw(a_strName);
    const uint32_t unLength = MSTR_Len(a_strName);
    if (pch == nullptr || unLength == 0 || (unLength == 1 && pch[0] == '.') || (unLength == 2 && pch[0] == '.' && pch[1] == '.')) {
        return false;
    }
    for (uint32_t i = 0; i < unLength; ++i) {
        const char ch = pch[i];
        if (HRLN_IsControl(ch) || ch == '/' || ch == '\\' || ch == ':') {
            return false;
        }
    }
    return true;
}

// Joins store and file name and settles the extension. With store "CA" and default "CRT", "root"
// becomes "CA/root.CRT", "root.pem" stays "CA/root.pem", and "root.txt" becomes "CA/root.CRT"
// because its extension is unknown. Without a default the file name is kept as given.
HRESULT32 HRLN_CERTSTORE_CMN_BuildFilePath(char* a_strBuffer, uint32_t a_unSize, uint32_t* a_punExtPos, const char* a_strDefaultExt,
                                           HRLN_STRARG a_strStore, HRLN_STRARG a_strFileName)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strBuffer);
    HRLN_GUARD_SCALAR(MODULE_CERTSTORE, a_unSize);
    // Emptied before the name checks, so that a refused name leaves an empty string and not an
    // older path.
    a_strBuffer[0] = '\0';
    // A missing store or file name is allowed and simply left out of the path; one that is given
    // must pass the check.
    if (!a_strStore.IsMissing() && !HRLN_CERTSTORE_IsSafeName(a_strStore)) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID,
                  "HRLN_CERTSTORE_InvalidChars(a_pmstrPath) was TRUE:\n    storename may not contain invalid chars\n");
    }
    if (!a_strFileName.IsMissing() && !HRLN_CERTSTORE_IsSafeName(a_strFileName)) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID,
                  "HRLN_CERTSTORE_InvalidChars(a_pmstrFilename) was TRUE:\n    filename may not contain invalid chars\n");
    }
    const char* pchFile = MSTR_Raw(a_strFileName);
    const uint32_t unFile = MSTR_Len(a_strFileName);
    const uint32_t unExt = HRLN_CERTSTORE_ExtOffset(pchFile, unFile);
    const bool bDot = unExt > 0 && unExt <= unFile && pchFile != nullptr && pchFile[unExt - 1] == '.';
    // Digits after the last dot are taken as part of the name and not as an extension: "server.2"
    // with default "CRT" becomes "server.2.CRT", so numbered names do not fall together into one
    // file.
    bool bDigits = bDot;
    for (uint32_t i = unExt; bDot && i < unFile; ++i) {
        bDigits = bDigits && pchFile[i] >= '0' && pchFile[i] <= '9';
    }
    const bool bHasDefault = a_strDefaultExt != nullptr && a_strDefaultExt[0] != '\0';
    uint32_t unKeep = unFile;  // characters of the file name kept
    const char* strAppend = nullptr;
    if (!bDot || unExt == unFile || bDigits) {
        strAppend = bHasDefault ? a_strDefaultExt : nullptr;
    } else if (!(unFile - unExt == 1 && pchFile[unExt] == '*') && HRLN_CERTSTORE_KindOfExt(pchFile + unExt, unFile - unExt) == 0 &&
               bHasDefault) {
        // Drops the unknown extension together with its dot, because the format below adds a dot
        // of its own: "root.txt" has offset 5 and keeps 4 characters.
        unKeep = unExt - 1;
        strAppend = a_strDefaultExt;
    }
    const bool bStore = !a_strStore.IsMissing();
    const bool bFile = !a_strFileName.IsMissing();
    // Store and file name are printed by length, since they need not end in a zero. The slash is
    // written only when both parts are there.
    const int nLength = std::snprintf(a_strBuffer, a_unSize, "%.*s%s%.*s%s%s", bStore ? static_cast<int>(MSTR_Len(a_strStore)) : 0,
                                      bStore ? MSTR_Raw(a_strStore) : "", bStore && bFile ? "/" : "", static_cast<int>(unKeep),
                                      bFile ? pchFile : "", strAppend != nullptr ? "." : "", strAppend != nullptr ? strAppend : "");
    // snprintf returns the length the full path needs, so a value equal to the size already means
    // a cut. The buffer is emptied to keep a shortened path, which could name another file, from
    // being used.
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= a_unSize) {
        a_strBuffer[0] = '\0';
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, "path too long\n");
    }
    if (a_punExtPos != nullptr) {
        const uint32_t unTotal = static_cast<uint32_t>(nLength);
        // The extension is looked for in the file part only, so that a dot in the store's name is
        // not taken for one: "my.store/root" gives 13, its full length. "CA/root.CRT" gives 3 + 5
        // = 8, where "CRT" begins.
        const uint32_t unFileStart = bStore && bFile ? MSTR_Len(a_strStore) + 1 : 0;
        const uint32_t unPos = HRLN_CERTSTORE_ExtOffset(a_strBuffer + unFileStart, unTotal - unFileStart);
        *a_punExtPos = unPos < unTotal - unFileStart || (unPos > 0 && a_strBuffer[unFileStart + unPos - 1] == '.') ? unFileStart + unPos
                                                                                                                   : unTotal;
    }
    return CS_OK;
}

// Works on the position BuildFilePath returned, so one path can serve for a certificate and its
// key: "CA/root.CRT" with position 8 and "KEY" becomes "CA/root.KEY".
HRESULT32 HRLN_CERTSTORE_UpdateFilePath(char* a_strBuffer, uint32_t a_unSize, uint32_t a_unExtPos, const char* a_strNewExt)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strBuffer);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strNewExt);
    const uint32_t unNew = HRLN_strlen(a_strNewExt);
    // A path without an extension has its length as position, with no dot before it, so the dot
    // has to be written first.
    const bool bNeedDot = a_unExtPos == 0 || a_strBuffer[a_unExtPos - 1] != '.';
    // With >= the ending zero is counted in; the buffer is left unchanged when the new extension
    // does not fit.
    if (a_unExtPos + (bNeedDot ? 1 : 0) + unNew >= a_unSize) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, "new extension does not fit\n");
    }
    uint32_t unPos = a_unExtPos;
    if (bNeedDot) {
        a_strBuffer[unPos++] = '.';
    }
    // The ending zero is copied along, which cuts off the rest of a longer old extension.
    std::memcpy(a_strBuffer + unPos, a_strNewExt, unNew + 1);
    return CS_OK;
}

// ---- file primitives -------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_CMN_ReadCertFile(const char* a_strName, char** a_ppBuffer, uint32_t* a_punLength)
{
    // Reads a whole file into a buffer from the module's allocator, which the caller then owns.
    // Both outputs are reset first, so a failure leaves null and 0.
    HRLN_GUARD_PTR(MODULE_CERT, a_ppBuffer);
    HRLN_GUARD_PTR(MODULE_CERT, a_punLength);
    *a_ppBuffer = nullptr;
    *a_punLength = 0;
    CertStoreFileName name;
    HRESULT32 result = HRLN_CERTSTORE_SplitName(a_strName, &name, __func__);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (!name.bAbsolute) {
        HRLNP_RecoverSystemData(name.strKind, name.strPath);  // a replacement cut short gets its last complete copy back
        void* pvBuffer = nullptr;
        result = HRLNP_LoadSystemData(name.strKind, name.strPath, HRLN_CERTSTORE_Mem()->New, &pvBuffer, a_punLength);
        if (HRLN_IS_ERROR(result)) {
            // The loader may have left a buffer behind when it failed; it is released here because
            // the caller gets nothing.
            HRLN_CERTSTORE_MemDelete(pvBuffer);
            *a_punLength = 0;
            return HRLN_RETAG(result, MODULE_CERT);
        }
        *a_ppBuffer = static_cast<char*>(pvBuffer);
        return CSF_RESULT(ST_OK);
    }
    HRLNP_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(HRLNP_fopen(name.strPath, "rb", &pFile))) {
        HRLN_FAIL(HRLN_LVL_WARNING, CSF_RESULT(ST_OPEN_FAILED), " Failed: Cannot open source file.\n");
    }
    uint32_t unLength = 0;
    HRLNP_filelength(pFile, &unLength);
    // The test keeps unLength + 1 from wrapping round to 0. An empty file still gets a buffer of
    // one byte.
    auto* pbyBuffer = unLength < UINT32_MAX ? static_cast<char*>(HRLN_CERTSTORE_Mem()->New(unLength + 1)) : nullptr;
    if (pbyBuffer == nullptr) {
        HRLNP_fclose(pFile);
        HRLN_FAIL_MEMORY(MODULE_CERT, "pbyBuffer");
    }
    const int32_t nRead = unLength > 0 ? HRLNP_fread(pbyBuffer, 1, unLength, pFile) : 0;
    HRLNP_fclose(pFile);
    // A short read is an error: half a certificate must not reach the caller as if it were the
    // whole file.
    if (nRead < 0 || static_cast<uint32_t>(nRead) != unLength) {
        HRLN_CERTSTORE_MemDelete(pbyBuffer);
        HRLN_FAIL(HRLN_LVL_WARNING, CSF_RESULT(ST_MISSING), "Cannot read completely.\n");
    }
    // The added zero lets the content be used as text; it is not counted in the length.
    pbyBuffer[unLength] = '\0';
    *a_ppBuffer = pbyBuffer;
    *a_punLength = unLength;
    return CSF_RESULT(ST_OK);
}

// Replaces one or two files together, such as a certificate and its key. First all names are
// checked, then each file is written as "<name>.new", then the new ones are moved into place, and
// only at the end are the old ones deleted. A failure in any of the first three steps undoes what
// was done before it. A count of 0 does nothing and succeeds.
HRESULT32 HRLN_CERTSTORE_CMN_WriteCertFiles(const CertFileWrite* a_aFiles, uint32_t a_unCount)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_aFiles);
    CertStoreFileName aNames[2];
    char astrPaths[2][HRLN_CERTSTORE_PATH_SIZE];
    char astrNew[2][HRLN_CERTSTORE_PATH_SIZE];
    // The arrays hold two entries, so a larger count is refused before anything is filled.
    if (a_unCount > 2) {
        return CSF_RESULT(ST_NULL_PARAM);
    }
    // Names and paths are settled for all files before the drive is touched, so a bad second name
    // cannot leave the first file changed.
    for (uint32_t i = 0; i < a_unCount; ++i) {
        HRESULT32 result = HRLN_CERTSTORE_SplitName(a_aFiles[i].strName, &aNames[i], __func__);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // Only names inside a section can be written; reading and deleting accept absolute paths
        // as well.
        if (aNames[i].bAbsolute) {
            HRLN_FAIL(HRLN_LVL_WARNING, CSF_RESULT(ST_FORBIDDEN), " Failed: Cannot open dest file.\n");
        }
        result = HRLN_FILESYS_GetStoragePath(aNames[i].strPath, aNames[i].strKind, sizeof(astrPaths[i]), astrPaths[i]);
        const int nNew = std::snprintf(astrNew[i], sizeof(astrNew[i]), "%s.new", astrPaths[i]);
        if (HRLN_IS_ERROR(result) || nNew < 0 || static_cast<uint32_t>(nNew) >= sizeof(astrNew[i])) {
            HRLN_FAIL(HRLN_LVL_WARNING, CSF_RESULT(ST_TOO_SMALL), " Failed: Cannot open dest file.\n");
        }
    }
    // Every new file complete beside its old one first: a failed write leaves
    // the drive with the old certificate and key, never with half a pair.
    for (uint32_t i = 0; i < a_unCount; ++i) {
        // Settles a replacement that was cut short earlier, so that the file seen as the old one
        // below is a complete copy.
        HRLNP_RecoverFile(astrPaths[i]);
        char strNewName[HRLN_CERTSTORE_PATH_SIZE];
        std::snprintf(strNewName, sizeof(strNewName), "%s.new", aNames[i].strPath);
        const HRESULT32 result = HRLNP_SaveSystemData(aNames[i].strKind, strNewName, a_aFiles[i].pvData, a_aFiles[i].unLength,
                                                      a_aFiles[i].bPrivate ? HRLNP_FILE_PRIVATE : HRLNP_FILE_SHARED);
        if (HRLN_IS_ERROR(result)) {
            // Goes up to and including i, because the failed file itself may be there in part.
            for (uint32_t j = 0; j <= i; ++j) {
                HRLNP_Delete(astrNew[j]);
            }
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_CERT), "Cannot write completely.\n");
        }
    }
    // The replaced files stay as "<name>.old" until the pair is in place: a
    // key that cannot follow its certificate puts the old certificate back.
    char astrOld[2][HRLN_CERTSTORE_PATH_SIZE + 4];
    // Remembers which targets existed before. Without it, undoing could not tell a file to put
    // back from one that was new and only has to go.
    bool abHadOld[2] = {false, false};
    for (uint32_t i = 0; i < a_unCount; ++i) {
        std::snprintf(astrOld[i], sizeof(astrOld[i]), "%s.old", astrPaths[i]);
        abHadOld[i] = HRLNP_FileExists(astrPaths[i]);
        const HRESULT32 result = HRLNP_ReplaceFile(astrNew[i], astrPaths[i], true);
        if (HRLN_IS_ERROR(result)) {
            // The files before i have already been replaced: the new one is deleted and the old
            // one, if there was one, gets its name back. If the key at index 1 fails, this
            // restores the certificate at index 0.
            for (uint32_t j = 0; j < i; ++j) {
                HRLNP_Delete(astrPaths[j]);
                if (abHadOld[j]) {
                    HRLNP_Rename(astrOld[j], astrPaths[j]);
                }
            }
            // From i on the new files were not moved into place, so they are removed under their
            // ".new" names.
            for (uint32_t j = i; j < a_unCount; ++j) {
                HRLNP_Delete(astrNew[j]);
            }
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_CERT), "Cannot write completely.\n");
        }
    }
    // Only now are all files in place and the old copies no longer needed for undoing.
    for (uint32_t i = 0; i < a_unCount; ++i) {
        if (abHadOld[i]) {
            HRLNP_Delete(astrOld[i]);
        }
    }
    return CSF_RESULT(ST_OK);
}

// Writes a single file with the shared mode. A private key has to go through WriteCertFiles with
// bPrivate set.
HRESULT32 HRLN_CERTSTORE_CMN_WriteCertFile(const char* a_strName, const void* a_pvData, uint32_t a_unLength)
{
    const CertFileWrite file{a_strName, a_pvData, a_unLength, false};
    return HRLN_CERTSTORE_CMN_WriteCertFiles(&file, 1);
}

HRESULT32 HRLN_CERTSTORE_CMN_DeleteCertFile(const char* a_strName)
{
    CertStoreFileName name;
    const HRESULT32 result = HRLN_CERTSTORE_SplitName(a_strName, &name, __func__);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (name.bAbsolute) {
        return HRLN_IS_ERROR(HRLNP_Delete(name.strPath)) ? CSF_RESULT(ST_FAILED) : CSF_RESULT(ST_OK);
    }
    // Recovery comes first because reading starts with it too: a copy left by a cut-short
    // replacement could otherwise bring the deleted file back.
    HRLNP_RecoverSystemData(name.strKind, name.strPath);
    return HRLN_RETAG(HRLNP_DeleteSystemData(name.strKind, name.strPath), MODULE_CERT);
}

// A name that cannot be split or turned into a path counts as a file that does not exist, so false
// does not tell the reason.
bool HRLN_CERTSTORE_CertFileExists(const char* a_strName)
{
    CertStoreFileName name;
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_SplitName(a_strName, &name, __func__))) {
        return false;
    }
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    if (name.bAbsolute) {
        std::snprintf(strPath, sizeof(strPath), "%s", name.strPath);
    } else if (HRLN_IS_ERROR(HRLN_FILESYS_GetStoragePath(name.strPath, name.strKind, sizeof(strPath), strPath))) {
        return false;
    } else {
        // Done before the look at the drive, so that a file missing only because its replacement
        // was cut short is still found.
        HRLNP_RecoverFile(strPath);
    }
    return HRLNP_FileExists(strPath);
}

// ---- stores --------------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_CreateStore(HRLN_STRARG a_strStore, uint32_t a_unBehavior, HRLN_STRARG a_strTemplate, HRLN_USER_HANDLE)
{
    // Checks the name, the template and the registry before touching the drive, then makes the
    // folder if needed and registers the store last. The result tells what happened:
    // HRLN_CERTSTORE_EXISTED for a store already registered, HRLN_CERTSTORE_CREATED for a new
    // folder, CS_OK for a folder that was there and is now registered.
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strStore);
    if (MSTR_Len(a_strStore) == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_MISSING, "unNameLen > 0 was FALSE:\n    no valid storename\n");
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CERTSTORE, "CERTSTORE_CreateStore '%.*s'\n", static_cast<int>(MSTR_Len(a_strStore)),
             MSTR_Raw(a_strStore));
    // Tested apart from the other characters, which gives nested names their own result, CS_NYI,
    // and not the general CS_INVALID.
    if (std::memchr(MSTR_Raw(a_strStore), '/', MSTR_Len(a_strStore)) != nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_NYI, "hierarchical stores NYI: '%.*s'\n", static_cast<int>(MSTR_Len(a_strStore)),
                  MSTR_Raw(a_strStore));
    }
    // Checked before the folder is made: a name the registry refuses must not leave a folder cut to another name.
    if (!HRLN_CERTSTORE_IsSafeName(a_strStore) || MSTR_Len(a_strStore) >= HRLN_CERTSTORE_MAX_STORENAME_SIZE) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_INVALID, "invalid store name '%.*s'\n", static_cast<int>(MSTR_Len(a_strStore)),
                  MSTR_Raw(a_strStore));
    }
    CertStoreTemplate* pTemplate = nullptr;
    if (MSTR_Len(a_strTemplate) > 0 && HRLN_IS_ERROR(HRLN_CERTSTORE_MGT_GetTemplate(a_strTemplate, &pTemplate))) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_CERTSTORE_NOT_FOUND, "Configured template '%.*s' not found. Abort creation of store '%.*s'!\n",
                  static_cast<int>(MSTR_Len(a_strTemplate)), MSTR_Raw(a_strTemplate), static_cast<int>(MSTR_Len(a_strStore)),
                  MSTR_Raw(a_strStore));
    }
    if (HRLN_CERTSTORE_MGT_FindStore(a_strStore) != nullptr) {
        return HRLN_CERTSTORE_EXISTED;
    }
    // The registry's refusal is reported, and before a folder is made for nothing.
    HRESULT32 resultAdd = HRLN_CERTSTORE_MGT_CheckAdd(a_strStore, a_unBehavior);
    if (HRLN_IS_ERROR(resultAdd)) {
        return resultAdd;
    }
    char strName[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
    std::snprintf(strName, sizeof(strName), "%.*s", static_cast<int>(MSTR_Len(a_strStore)), MSTR_Raw(a_strStore));
    CertStoreFind tFind{};
    // Uses the store's name as the search pattern to see whether the folder, or a file of that
    // name, is already there.
    HRESULT32 result = HRLN_CERTSTORE_StartFind(strName, &tFind);
    // The search object lies on the stack, so only the inner handle is closed. The entry found
    // stays readable in tFind.tData for the folder test below.
    if (tFind.pFind != nullptr) {
        HRLNP_FindClose(tFind.pFind);
    }
    if (HRLN_IS_ERROR(result)) {
        char strPath[HRLN_CERTSTORE_PATH_SIZE];
        // An empty name gives the path of the section itself, the parent of all store folders.
        result = HRLN_CERTSTORE_DrivePath("", strPath, sizeof(strPath));
        if (!HRLN_IS_ERROR(result)) {
            // The result is not checked, as the folder is usually there already; if it really is
            // missing, making the store's folder below fails and is reported.
            HRLNP_MakeDir(strPath);  // the section's own folder, when this is the first store
            result = HRLN_CERTSTORE_DrivePath(strName, strPath, sizeof(strPath));
        }
        if (HRLN_IS_ERROR(result) || HRLN_IS_ERROR(HRLNP_MakeDir(strPath))) {
            HRLN_FAIL(HRLN_LVL_WARNING, CS_FAILED, " Failed: cannot create new store.\n");
        }
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_CreateStore '%s' created and registered\n", strName);
        result = HRLN_CERTSTORE_CREATED;
    } else if (!HRLN_CERTSTORE_IsFolder(tFind.tData)) {
        // A plain file has the store's name, so no folder can be made beside it.
        HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING, "(tCurrentFindData.unAttrib & HRLNP_A_SUBDIR) was FALSE:\n    store exists as file\n");
    } else {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_CreateStore '%s' registered\n", strName);
        result = CS_OK;
    }
    resultAdd = HRLN_CERTSTORE_MGT_AddStore(strName, a_unBehavior, pTemplate);
    // An error from the registry goes before the folder's result; otherwise the caller learns
    // whether the folder was made or only registered.
    return HRLN_IS_ERROR(resultAdd) ? resultAdd : result;
}

HRESULT32 HRLN_CERTSTORE_DeleteStore(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strStore);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_DeleteStore '%.*s'\n", static_cast<int>(MSTR_Len(a_strStore)), MSTR_Raw(a_strStore));
    const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strStore);
    if (pStore == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
    }
    // The copy outlasts the registry record, which RemoveStore takes away at the end.
    char strName[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
    std::snprintf(strName, sizeof(strName), "%s", pStore->strName);
    // The cached copies go before it is known whether the store may be deleted. If it is refused,
    // the files are still there and can be loaded again.
    HRLN_CERTSTORE_MGT_RemoveCachedCert(strName, nullptr);
    HRLNP_FINDDATA data{};
    CertStoreFind* pFind = nullptr;
    // The search sees certificate files only, not keys or unknown files, so an empty result does
    // not mean an empty folder.
    const bool bHasCert = !HRLN_IS_ERROR(HRLN_CERTSTORE_FindFirstCert(strName, a_hUser, "*", &data, &pFind));
    HRLN_CERTSTORE_FindClose(&pFind);
    if (bHasCert) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING, "store to be deleted still contains certificate files.\n");
    }
    if (HRLN_IS_ERROR(HRLNP_DeleteSystemData(HRLN_CERTSTORE_SECTION, strName))) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_FAILED, " Failed: cannot delete store, possibly not empty.\n");
    }
    // The registry entry goes last: if the folder could not be deleted, the store stays registered
    // and usable.
    return HRLN_CERTSTORE_MGT_RemoveStore(strName);
}

namespace {

// Does the work for both ways of emptying a store; with a_bSkipProtected the protected
// certificates stay. a_strCaller puts the public function's name into the messages.
HRESULT32 HRLN_CERTSTORE_EmptyStoreEx(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser, bool a_bSkipProtected, const char* a_strCaller)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strStore);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, a_bSkipProtected ? "CERTSTORE_EmptyStoreFiltered '%.*s'\n" : "CERTSTORE_EmptyStore '%.*s'\n",
             static_cast<int>(MSTR_Len(a_strStore)), MSTR_Raw(a_strStore));
    HRESULT32 result = HRLN_CERTSTORE_CheckRegistered(a_strStore, a_strCaller);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Names first, deletions after: the search does not see its own folder change.
    constexpr uint32_t MAX_NAMES = 256;
    HRLNP_FINDDATA data{};
    CertStoreFind* pFind = nullptr;
    // 256 names are too much for the stack, so the list is taken from the allocator and freed at
    // the end.
    char(*astrNames)[HRLNP_NAME_MAX] = static_cast<char(*)[HRLNP_NAME_MAX]>(HRLN_CERTSTORE_Mem()->New(MAX_NAMES * HRLNP_NAME_MAX));
    if (astrNames == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "astrNames");
    }
    uint32_t unCount = 0;
    // Stops when the list is full, so one call deletes at most 256 certificates.
    for (HRESULT32 found = HRLN_CERTSTORE_FindFirstCert(a_strStore, a_hUser, "*", &data, &pFind); !HRLN_IS_ERROR(found) && unCount < MAX_NAMES;
         found = HRLN_CERTSTORE_FindNextCert(pFind, &data)) {
        // A name is taken only if it fits its slot with the ending zero.
        if (HRLN_strlen(data.strName) < HRLNP_NAME_MAX &&
            !(a_bSkipProtected && HRLN_CERTSTORE_IsProtected(a_strStore, data.strName, 1) != 0)) {
            std::memcpy(astrNames[unCount++], data.strName, HRLN_strlen(data.strName) + 1);
        }
    }
    HRLN_CERTSTORE_FindClose(&pFind);
    // Deletion stops at the first failure, and that error is returned; the certificates before it
    // are already gone.
    for (uint32_t i = 0; i < unCount && !HRLN_IS_ERROR(result); ++i) {
        result = HRLN_CERTSTORE_DeleteCertFromStore(a_strStore, astrNames[i], a_hUser);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, a_strCaller, result, " Failed: Deleting cert from store failed\n");
        }
    }
    HRLN_CERTSTORE_MemDelete(astrNames);
    return result;
}

}  // namespace

HRESULT32 HRLN_CERTSTORE_EmptyStore(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser)
{
    return HRLN_CERTSTORE_EmptyStoreEx(a_strStore, a_hUser, false, __func__);
}

HRESULT32 HRLN_CERTSTORE_EmptyStoreFiltered(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser)
{
    return HRLN_CERTSTORE_EmptyStoreEx(a_strStore, a_hUser, true, __func__);
}

// With a name, that one store is emptied, whichever kind it is. Without one, each store that holds
// no issuers is emptied, while the CA, Intermediate and Trusted stores are left alone. Protected
// certificates stay in both cases.
HRESULT32 HRLN_CERTSTORE_EmptyStores(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser)
{
    if (!a_strStore.IsMissing()) {
        return HRLN_CERTSTORE_EmptyStoreFiltered(a_strStore, a_hUser);
    }
    HRESULT32 resultFirst = CS_OK;
    for (uint32_t i = 0; i < HRLN_CERTSTORE_MGT_StoreCount(); ++i) {
        const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_StoreAt(i);
        if ((pStore->unBehavior & HRLN_CERTSTORE_ISSUER_MASK) == 0) {
            const HRESULT32 result = HRLN_CERTSTORE_EmptyStoreFiltered(pStore->strName, a_hUser);
            // Only the first error is kept, so a later one does not hide where the trouble began.
            if (HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(resultFirst)) {
                resultFirst = result;  // the others are still emptied
            }
        }
    }
    return resultFirst;
}

// ---- enumerations ------------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_FindFirstStore(HRLN_USER_HANDLE, HRLN_STRARG a_strPattern, CertStoreInfo* a_pInfo, CertStoreFind** a_ppFind)
{
    // Matches the pattern against the folders on the drive and reports those that are registered.
    // On success the caller must close *a_ppFind; on failure it is null again and there is nothing
    // to close.
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_ppFind);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pInfo);
    *a_ppFind = nullptr;
    // A missing or empty pattern means all stores.
    const HRLN_STRARG strPattern = MSTR_Len(a_strPattern) > 0 ? a_strPattern : HRLN_STRARG("*");
    if (!HRLN_CERTSTORE_IsSafeName(strPattern)) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, "storename may not contain invalid chars\n");
    }
    char strPattern_[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
    if (MSTR_Len(strPattern) >= sizeof(strPattern_)) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, "pattern too long\n");
    }
    // The pattern is copied because the search needs text that ends in a zero, which the argument
    // does not promise.
    std::snprintf(strPattern_, sizeof(strPattern_), "%.*s", static_cast<int>(MSTR_Len(strPattern)), MSTR_Raw(strPattern));
    HRESULT32 result = HRLN_CERTSTORE_NewFind(a_ppFind);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    (*a_ppFind)->bStores = true;
    result = HRLN_CERTSTORE_StartFind(strPattern_, *a_ppFind);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_NextStore(*a_ppFind, a_pInfo);
    }
    return HRLN_CERTSTORE_EndFailedFind(result, a_ppFind);
}

HRESULT32 HRLN_CERTSTORE_FindNextStore(CertStoreFind* a_pFind, CertStoreInfo* a_pInfo)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pFind);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pInfo);
    // The two kinds of search share one type but fill different results, so a search over
    // certificates is refused here, as FindNextCert refuses one over stores.
    return a_pFind->bStores ? HRLN_CERTSTORE_NextStore(a_pFind, a_pInfo) : CS_INVALID;
}

HRESULT32 HRLN_CERTSTORE_FindFirstCert(HRLN_STRARG a_strStore, HRLN_USER_HANDLE, HRLN_STRARG a_strPattern, HRLNP_FINDDATA* a_pFindData,
                                       CertStoreFind** a_ppFind)
{
    // Lists the certificate files of one registered store. The pattern is turned into a path, the
    // folder is searched first and the files kept elsewhere after it; the caller sees one list.
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_ppFind);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pFindData);
    *a_ppFind = nullptr;
    const CertStoreRecord* pStore = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_CheckRegistered(a_strStore, __func__, &pStore);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    *a_pFindData = HRLNP_FINDDATA{};
    const bool bPattern = MSTR_Len(a_strPattern) > 0;
    uint32_t unKind = 0;
    // A pattern with a known extension, such as "*.p12", is searched as it is.
    const bool bKnown = bPattern && !HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_GetFileType(a_strPattern, nullptr, 0, &unKind));
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    // Other patterns get "CRT" as default, so "root" looks for "root.CRT". A lone "*" is left out
    // of this, as it would become "*.CRT" and hide the other kinds of certificate files.
    result = HRLN_CERTSTORE_CMN_BuildFilePath(strPath, sizeof(strPath), nullptr, bPattern && !bKnown && !HRLN_CERTSTORE_NameEquals(a_strPattern, "*") ? "CRT" : nullptr,
                                              a_strStore, bPattern ? a_strPattern : HRLN_STRARG("*"));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: invalid store or file name!\n");
    }
    result = HRLN_CERTSTORE_NewFind(a_ppFind);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    CertStoreFind* pFind = *a_ppFind;
    if (HRLN_FILESYS_GetFilesKeptElsewhere(HRLN_CERTSTORE_SECTION, pStore->strName, pFind->strElsewherePath, sizeof(pFind->strElsewherePath),
                                           &pFind->strElsewhere)) {
        // Takes the file part from the finished path and not from the argument, so that the second
        // search filters with the added extension too.
        const char* pchSlash = std::strrchr(strPath, '/');
        std::snprintf(pFind->strPattern, sizeof(pFind->strPattern), "%s", pchSlash != nullptr ? pchSlash + 1 : strPath);
    }
    // An empty folder still leaves the files kept elsewhere to find.
    result = HRLN_CERTSTORE_StartFind(strPath, pFind);
    if (!HRLN_IS_ERROR(result) || pFind->strElsewhere != nullptr) {
        result = HRLN_CERTSTORE_NextCert(pFind, a_pFindData);
    }
    return HRLN_CERTSTORE_EndFailedFind(result, a_ppFind);
}

HRESULT32 HRLN_CERTSTORE_FindNextCert(CertStoreFind* a_pFind, HRLNP_FINDDATA* a_pFindData)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pFind);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pFindData);
    // A search over stores is refused, because its entries are folders and would never be
    // certificate files.
    return a_pFind->bStores ? CS_INVALID : HRLN_CERTSTORE_NextCert(a_pFind, a_pFindData);
}

// Frees the search and its drive handle. Closing a null search is allowed and does nothing, so
// callers can close without asking whether the search ever started.
HRESULT32 HRLN_CERTSTORE_FindClose(CertStoreFind** a_ppFind)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_ppFind);
    // The caller's pointer is cleared before anything is freed, so closing a second time finds
    // null.
    CertStoreFind* pFind = *a_ppFind;
    *a_ppFind = nullptr;
    if (pFind != nullptr) {
        // The handle is null when the last search on the drive found nothing, while the object
        // itself still has to be freed.
        if (pFind->pFind != nullptr) {
            HRLNP_FindClose(pFind->pFind);
        }
        HRLN_CERTSTORE_MemDelete(pFind);
    }
    return CS_OK;
}
