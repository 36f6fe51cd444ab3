// Private keys never leave the drive through the file system: a file opened
// to be read is refused (as missing) when its name is a key's (".key",
// ".p12", ".pfx", also behind a copy's suffix: "x.key.bak", "x.key~") or
// when its first bytes are one (a PEM block of a private key, a DER private
// key, PKCS#8 plain or encrypted, a PKCS#12 container), whatever the file is
// called. The certificate stores reach their keys below this layer; what may
// leave goes through the certificate interface's export.
//
// Only the first bytes are looked at, once per file and change: the verdict is
// kept with the file's stamp (length, write and change time) and holds while
// the stamp is the same, once its change time was settled when it was read
// (a change in the same clock tick could otherwise keep the stamp).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"

namespace {

constexpr HRESULT32 FS_OK = HRLN_RESULT(ST_OK, MODULE_FILESYS);
constexpr HRESULT32 FS_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);

// ---- by name -----------------------------------------------------------------------

constexpr std::string_view KEY_EXTENSIONS[] = {"key", "p12", "pfx"};

bool IsKeyExtension(std::string_view a_part)
{
    while (!a_part.empty() && a_part.back() == '~') {
        a_part.remove_suffix(1);
    }
    for (const std::string_view extension : KEY_EXTENSIONS) {
        if (a_part.size() == extension.size() && HRLN_strnicmp(a_part.data(), extension.data(), extension.size()) == 0) {
            return true;
        }
    }
    return false;
}

// ---- by content --------------------------------------------------------------------

size_t Base64Count(std::string_view a_text)
{
    size_t unCount = 0;
    for (const char ch : a_text) {
        unCount += HRLN_IsAlnum(ch) || ch == '+' || ch == '/' || ch == '=' ? 1 : 0;
    }
    return unCount;
}

// A PEM block "-----BEGIN <label>-----" whose label names a private key
// ("PRIVATE KEY", "RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "OPENSSH
// PRIVATE KEY", ...), with a body up to its END line (or to where the bytes
// looked at end): a text that only names such a block has no body. Blocks do
// not nest: the search goes on behind each one, so every byte is looked at a
// few times at most.
bool HasPemKey(std::string_view a_text, bool a_bWhole)
{
    constexpr std::string_view BEGIN = "-----BEGIN ";
    constexpr std::string_view DASHES = "-----";
    constexpr size_t LABEL_MAX = 64;
    constexpr size_t BODY_MIN = 32;  // base64 characters; the smallest key has more than twice as many
    size_t unFrom = 0;
    for (size_t at = a_text.find(BEGIN); at != std::string_view::npos; at = a_text.find(BEGIN, unFrom)) {
        unFrom = at + 1;
        const size_t unLabel = at + BEGIN.size();
        const std::string_view label = a_text.substr(unLabel, LABEL_MAX + DASHES.size());
        const size_t unLabelLength = label.find(DASHES);
        if (unLabelLength == std::string_view::npos || label.substr(0, unLabelLength).find("PRIVATE KEY") == std::string_view::npos) {
            continue;
        }
        const size_t unBody = unLabel + unLabelLength + DASHES.size();
        const size_t unEnd = a_text.find("-----END ", unBody);
        if (unEnd == std::string_view::npos) {
            // No block ends any more: only one cut off where the look ended is left.
            return !a_bWhole && Base64Count(a_text.substr(unBody)) >= BODY_MIN;
        }
        if (Base64Count(a_text.substr(unBody, unEnd - unBody)) >= BODY_MIN) {
            return true;
        }
        unFrom = unEnd;
    }
    return false;
}

// One DER (or BER) element head: its tag, where its content starts and its
// length (indefinite: bIndefinite).
struct DER_HEAD {
    uint8_t byTag;
    size_t unHead;
    uint64_t ullLength;
    bool bIndefinite;
};

bool ReadHead(const uint8_t* a_pby, size_t a_unHave, DER_HEAD* a_pHead)
{
    if (a_unHave < 2 || (a_pby[0] & 0x1F) == 0x1F) {
        return false;
    }
    *a_pHead = DER_HEAD{a_pby[0], 2, a_pby[1], false};
    if (a_pby[1] < 0x80) {
        return true;
    }
    const size_t unBytes = a_pby[1] & 0x7F;
    if (unBytes == 0) {
        a_pHead->bIndefinite = (a_pby[0] & 0x20) != 0;
        a_pHead->ullLength = 0;
        return a_pHead->bIndefinite;
    }
    if (unBytes > 4 || a_unHave < 2 + unBytes) {
        return false;
    }
    a_pHead->ullLength = 0;
    for (size_t i = 0; i < unBytes; ++i) {
        a_pHead->ullLength = a_pHead->ullLength << 8 | a_pby[2 + i];
    }
    a_pHead->unHead = 2 + unBytes;
    return true;
}

// The start of a container or key whose whole was not looked at: PKCS#12
// (version 3, then its content as PKCS#7 data or signed data) or PKCS#8
// (version 0 or 1, then the key's algorithm).
bool HasKeyPrefix(const uint8_t* a_pby, size_t a_unHave)
{
    constexpr uint8_t PKCS7_OID[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};
    DER_HEAD outer{};
    DER_HEAD version{};
    DER_HEAD inner{};
    if (!ReadHead(a_pby, a_unHave, &outer) || outer.byTag != 0x30) {
        return false;
    }
    const uint8_t* pby = a_pby + outer.unHead;
    size_t unLeft = a_unHave - outer.unHead;
    if (!ReadHead(pby, unLeft, &version) || version.byTag != 0x02 || version.ullLength != 1 || unLeft < 3) {
        return false;
    }
    const uint8_t byVersion = pby[2];
    pby += 3;
    unLeft -= 3;
    if (!ReadHead(pby, unLeft, &inner) || inner.byTag != 0x30 || unLeft < inner.unHead + 1) {
        return false;
    }
    pby += inner.unHead;
    unLeft -= inner.unHead;
    if (byVersion == 3) {
        return unLeft > sizeof(PKCS7_OID) && std::memcmp(pby, PKCS7_OID, sizeof(PKCS7_OID)) == 0 &&
               (pby[sizeof(PKCS7_OID)] == 0x01 || pby[sizeof(PKCS7_OID)] == 0x02);
    }
    return (byVersion == 0 || byVersion == 1) && pby[0] == 0x06;
}

// Whether the library reads the whole of the bytes as one object of the kind.
template <class T, T* (*D2I)(T**, const unsigned char**, long), void (*FREE)(T*)>
bool ReadsWhole(const uint8_t* a_pby, size_t a_unLength)
{
    const unsigned char* p = a_pby;
    T* pObject = D2I(nullptr, &p, static_cast<long>(a_unLength));
    const bool bWhole = pObject != nullptr && p == a_pby + a_unLength;
    FREE(pObject);
    return bWhole;
}

// A whole DER object as the library reads keys and containers. What it
// reports of the tries is no failure of anyone's.
bool IsDerKey(const uint8_t* a_pby, size_t a_unLength)
{
    ERR_set_mark();
    const bool bKey = ReadsWhole<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>(a_pby, a_unLength) ||
                      ReadsWhole<X509_SIG, d2i_X509_SIG, X509_SIG_free>(a_pby, a_unLength) ||  // an encrypted PKCS#8 key
                      ReadsWhole<PKCS12, d2i_PKCS12, PKCS12_free>(a_pby, a_unLength) ||
                      // RSA, EC and DSA keys in their own formats
                      ReadsWhole<EVP_PKEY, d2i_AutoPrivateKey, EVP_PKEY_free>(a_pby, a_unLength);
    ERR_pop_to_mark();
    return bKey;
}

// ---- kept verdicts -----------------------------------------------------------------

// The files read most often; a file beyond them is looked at again when it is opened.
constexpr uint32_t FS_VERDICTS_MAX = 32;

struct FS_VERDICT {
    char strPath[HRLN_FILESYS_PATH_SIZE];
    HRLNP_FILE_STAMP stamp;
    bool bKey;
};

struct FS_VERDICTS {
    std::mutex mutex;
    FS_VERDICT aKept[FS_VERDICTS_MAX];
    uint32_t unNext;
};
FS_VERDICTS g_verdicts;

FS_VERDICT* KeptFor(const char* a_strPath)
{
    for (FS_VERDICT& verdict : g_verdicts.aKept) {
        if (std::strcmp(verdict.strPath, a_strPath) == 0) {
            return &verdict;
        }
    }
    return nullptr;
}

// -1 without a kept verdict for the file as it is now, else whether it is a key.
int KeptVerdict(const char* a_strPath, const HRLNP_FILE_STAMP& a_stamp)
{
    const std::lock_guard lock(g_verdicts.mutex);
    const FS_VERDICT* pVerdict = KeptFor(a_strPath);
    return pVerdict != nullptr && HRLNP_FILE_SameStamp(pVerdict->stamp, a_stamp) ? (pVerdict->bKey ? 1 : 0) : -1;
}

void Keep(const char* a_strPath, const HRLNP_FILE_STAMP& a_stamp, bool a_bKey)
{
    const size_t unPath = std::strlen(a_strPath);
    if (unPath >= HRLN_FILESYS_PATH_SIZE || unPath == 0) {
        return;
    }
    const std::lock_guard lock(g_verdicts.mutex);
    FS_VERDICT* pVerdict = KeptFor(a_strPath);
    if (pVerdict == nullptr) {
        pVerdict = &g_verdicts.aKept[g_verdicts.unNext++ % FS_VERDICTS_MAX];
    }
    std::memcpy(pVerdict->strPath, a_strPath, unPath + 1);
    pVerdict->stamp = a_stamp;
    pVerdict->bKey = a_bKey;
}

// Reads the first bytes, judges them and goes back to the start.
HRESULT32 ReadAndJudge(HRLN_FILESYS_FILE* a_pHandle, bool* a_pbKey)
{
    *a_pbKey = false;
    const uint32_t unLength = a_pHandle->unFileLength;
    const uint32_t unWanted = unLength < HRLN_FILESYS_KEY_SNIFF_BYTES ? unLength : HRLN_FILESYS_KEY_SNIFF_BYTES;
    if (unWanted == 0) {
        return FS_OK;
    }
    auto* pbyHead = static_cast<uint8_t*>(HRLN_g_pMCB->pMem->New(unWanted));
    if (pbyHead == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_FILESYS, "pbyHead");
    }
    const int32_t nRead = HRLNP_fread(pbyHead, 1, unWanted, a_pHandle->file);
    HRESULT32 result = nRead < 0 ? HRLN_RESULT(ST_MISSING, MODULE_FILESYS) : HRLN_RETAG(HRLNP_fseek(a_pHandle->file, 0, 0), MODULE_FILESYS);
    if (!HRLN_IS_ERROR(result)) {
        *a_pbKey = HRLN_FILESYS_IsKeyContent(pbyHead, static_cast<uint32_t>(nRead), unLength);
    }
    HRLN_g_pMCB->pMem->Free(pbyHead);
    return result;
}

bool ModeReads(const char* a_strMode)
{
    return a_strMode[0] == 'r' || std::strchr(a_strMode, '+') != nullptr;
}

}  // namespace

bool HRLN_FILESYS_IsKeyName(const char* a_strName)
{
    const char* strName = std::strrchr(a_strName, '/');
    std::string_view name = strName != nullptr ? strName + 1 : a_strName;
    // Every part behind a dot: "x.key", "x.KEY.bak", "x.p12.new", "x.key~".
    for (size_t unDot = name.find('.'); unDot != std::string_view::npos; unDot = name.find('.')) {
        name.remove_prefix(unDot + 1);
        if (IsKeyExtension(name.substr(0, name.find('.')))) {
            return true;
        }
    }
    return false;
}

bool HRLN_FILESYS_IsKeyContent(const uint8_t* a_pbyHead, uint32_t a_unHead, uint64_t a_ullLength)
{
    if (a_unHead == 0) {
        return false;
    }
    if (HasPemKey(std::string_view(reinterpret_cast<const char*>(a_pbyHead), a_unHead), a_unHead >= a_ullLength)) {
        return true;
    }
    DER_HEAD head{};
    if (!ReadHead(a_pbyHead, a_unHead, &head) || head.byTag != 0x30) {
        return false;
    }
    // The object the file starts with (what may follow it does not make it
    // less of a key) is read as the library reads keys when it lies within
    // the bytes looked at; a larger one (or one of indefinite length) by its start.
    const uint64_t ullObject = head.unHead + head.ullLength;
    if (!head.bIndefinite && ullObject <= a_unHead) {
        return IsDerKey(a_pbyHead, static_cast<size_t>(ullObject));
    }
    return (head.bIndefinite || ullObject <= a_ullLength) && HasKeyPrefix(a_pbyHead, a_unHead);
}

HRESULT32 HRLN_FILESYS_WithholdKey(HRLN_FILESYS_FILE* a_pHandle, const char* a_strMode)
{
    if (!ModeReads(a_strMode)) {
        return FS_OK;
    }
    bool bKey = HRLN_FILESYS_IsKeyName(a_pHandle->strLocalPath);
    if (!bKey) {
        HRLNP_FILE_STAMP stamp{};
        const bool bStamped = !HRLN_IS_ERROR(HRLNP_filestamp(a_pHandle->file, &stamp));
        const int nKept = bStamped ? KeptVerdict(a_pHandle->strLocalPath, stamp) : -1;
        if (nKept >= 0) {
            bKey = nKept != 0;
        } else {
            const HRESULT32 result = ReadAndJudge(a_pHandle, &bKey);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            if (bStamped && HRLNP_FILE_StampSettled(stamp)) {
                Keep(a_pHandle->strLocalPath, stamp, bKey);
            }
        }
    }
    if (bKey) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "Private key withheld: %s\n", a_pHandle->strName);
        return FS_NOT_FOUND;
    }
    return FS_OK;
}
