// Decoded compiled pages kept for their next request: a page is looked up and
// its compiled file opened as every request does (rights, times and upgrades
// as before), but while the file holds the very bytes a page was decoded
// from, the request borrows that page's read-only parts instead of decoding
// them again. Whatever the file holds, the page run is the one its bytes give.
// A page loaded while its source stood (HRLN_HRSL2_MADE_Current) is the
// compile of that record: while the record stays current it is lent without
// its compiled file being opened at all.
// The file's length and times tell that it still holds them (nothing is read)
// once its change time was settled when they were read (HRLNP_FILE_StampSettled,
// by the file system's own clock); a file changed since has another stamp. A
// file changed lately is read and compared.
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

struct HRLN_HRSL2_KEPT_PAGE {
    char strPath[HRLN_HRSL2_PATH_SIZE];
    STRM strmBytes;          // the compiled file as read
    HRLN_HRSL2_PAGE page;    // decoded from it, never run
    uint16_t wSymbols;
    uint32_t unLent;         // pages running on its parts
    bool bForgotten;         // no longer in the table: freed when the last lent page returns
    HRLNP_FILE_STAMP stamp;  // of the file holding strmBytes
    bool bStamped;           // stamp alone tells the same bytes (its change time was settled)
    uint64_t ullMade;        // the record its compiled file was current under when last loaded (0: none)
};

namespace {

void SetStamp(HRLN_HRSL2_KEPT_PAGE* a_pKept, bool a_bStamped, const HRLNP_FILE_STAMP& a_stamp)
{
    a_pKept->stamp = a_stamp;
    a_pKept->bStamped = a_bStamped && HRLNP_FILE_StampSettled(a_stamp);
}

// Pools hold few large blocks: only small pages, and only a few, are kept.
constexpr uint32_t KEPT_BYTES_MAX = 8192;
HRLN_HRSL2_KEPT_PAGE* s_apKept[8];
uint32_t s_unNextKept = 0;

void FreeKept(HRLN_HRSL2_KEPT_PAGE* a_pKept)
{
    HRSL_Strm().FreeStream(&a_pKept->strmBytes);
    HRLN_HRSL2_FreePage(&a_pKept->page);
    HRSL_Mem().Free(a_pKept);
}

void Forget(HRLN_HRSL2_KEPT_PAGE*& a_pKept)
{
    if (a_pKept == nullptr) {
        return;
    }
    if (a_pKept->unLent == 0) {
        FreeKept(a_pKept);
    } else {
        a_pKept->bForgotten = true;
    }
    a_pKept = nullptr;
}

HRLN_HRSL2_KEPT_PAGE** Slot(const char* a_strPath)
{
    for (HRLN_HRSL2_KEPT_PAGE*& pKept : s_apKept) {
        if (pKept != nullptr && std::strcmp(pKept->strPath, a_strPath) == 0) {
            return &pKept;
        }
    }
    return nullptr;
}

bool SameBytes(const STRM& a_one, const STRM& a_two)
{
    return a_one.unStreamSize == a_two.unStreamSize && a_one.byStreamEndian == a_two.byStreamEndian &&
           (a_one.unStreamSize == 0 || std::memcmp(a_one.strStream, a_two.strStream, a_one.unStreamSize) == 0);
}

void Lend(HRLN_HRSL2_KEPT_PAGE* a_pKept, HRLN_HRSL2_PAGE* a_pPage)
{
    const HRLN_HRSL2_PAGE& kept = a_pKept->page;
    HRLN_HRSL2_FreePage(a_pPage);
    for (auto [pTo, pFrom] : {std::pair{&a_pPage->strmFragments, &kept.strmFragments}, std::pair{&a_pPage->strmDSeg, &kept.strmDSeg},
                              std::pair{&a_pPage->strmCSeg, &kept.strmCSeg}}) {
        *pTo = *pFrom;
        pTo->unPosition = 0;
    }
    a_pPage->apmstrFunctionNames = kept.apmstrFunctionNames;
    a_pPage->strSourceLine = kept.strSourceLine;
    a_pPage->unSourceLines = kept.unSourceLines;
    a_pPage->unIp = 0;
    a_pPage->byRunState = 0;
    a_pPage->pLender = a_pKept;
    ++a_pKept->unLent;
}

HRESULT32 ReadBytes(HRLN_FILESYS_FILE* a_hFile, STRM* a_pBytes)
{
    *a_pBytes = STRM{};
    HRESULT32 result = HRSL_Strm().RestoreFromFile(a_hFile, a_pBytes, HRLN_ENDIAN_HOST);
    if (HRLN_IS_ERROR(result)) {
        HRSL_Strm().FreeStream(a_pBytes);
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplFile2Page", HRLN_RETAG(result, MODULE_HRSL), " Failed: Restoring stream failed\n");
    }
    HRSL_Strm().SetEndian(a_pBytes, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
    return HRSL_OK;
}

// The page decoded from the bytes (which it takes over), kept for the path;
// null when it is not kept (too large, no memory, not a page).
HRLN_HRSL2_KEPT_PAGE* Keep(const char* a_strPath, STRM* a_pBytes)
{
    HRLN_HRSL2_KEPT_PAGE** ppSlot = Slot(a_strPath);
    if (ppSlot != nullptr) {
        Forget(*ppSlot);
    }
    const size_t unPath = std::strlen(a_strPath);
    if (a_pBytes->unStreamSize > KEPT_BYTES_MAX || unPath >= HRLN_HRSL2_PATH_SIZE) {
        return nullptr;
    }
    auto* pKept = static_cast<HRLN_HRSL2_KEPT_PAGE*>(HRSL_Mem().NewZeroed(sizeof(HRLN_HRSL2_KEPT_PAGE)));
    if (pKept == nullptr) {
        return nullptr;
    }
    HRLN_HRSL2_InitPage(&pKept->page);
    if (HRLN_IS_ERROR(HRLN_HRSL2_STRM_CmplStrm2Page(a_pBytes, &pKept->page))) {
        HRLN_HRSL2_FreePage(&pKept->page);
        HRSL_Mem().Free(pKept);
        return nullptr;
    }
    std::memcpy(pKept->strPath, a_strPath, unPath + 1);
    pKept->strmBytes = *a_pBytes;
    *a_pBytes = STRM{};
    pKept->wSymbols = pKept->page.pActualSymtab != nullptr ? pKept->page.pActualSymtab->wCount : 0;
    HRLN_HRSL2_KEPT_PAGE*& pSlot = ppSlot != nullptr ? *ppSlot : s_apKept[s_unNextKept++ % std::size(s_apKept)];
    Forget(pSlot);
    pSlot = pKept;
    return pKept;
}

HRESULT32 LendKept(HRLN_HRSL2_KEPT_PAGE* a_pKept, HRLN_HRSL2_PAGE* a_pPage, uint64_t a_ullMade)
{
    a_pKept->ullMade = a_ullMade;
    Lend(a_pKept, a_pPage);
    return HRLN_HRSL2_NewPageSymtab(a_pPage, a_pKept->wSymbols);
}

}  // namespace

HRESULT32 HRLN_HRSL2_KEPT_LoadCompiled(const char* a_strPath, HRLN_FILESYS_FILE** a_phFile, HRLN_HRSL2_PAGE* a_pPage,
                                       HRESULT32 (*a_pfnPrepare)(void* a_pCookie, HRLN_FILESYS_FILE** a_phFile),
                                       void* a_pCookie, uint64_t a_ullMade)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    HRLN_GUARD_PTR(MODULE_HRSL, a_phFile);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (pFs == nullptr) {
        return HRSL_BAD_STATE;
    }
    HRLNP_FILE_STAMP stamp{};
    bool bStamped = HRLN_HRSL2_StampOf(*pFs, *a_phFile, &stamp);
    HRLN_HRSL2_KEPT_PAGE** ppSlot = Slot(a_strPath);
    if (ppSlot != nullptr && bStamped && (*ppSlot)->bStamped && HRLNP_FILE_SameStamp((*ppSlot)->stamp, stamp)) {
        return LendKept(*ppSlot, a_pPage, a_ullMade);
    }
    STRM bytes{};
    HRESULT32 result = ReadBytes(*a_phFile, &bytes);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (ppSlot != nullptr && SameBytes((*ppSlot)->strmBytes, bytes)) {
        HRSL_Strm().FreeStream(&bytes);
        SetStamp(*ppSlot, bStamped, stamp);
        return LendKept(*ppSlot, a_pPage, a_ullMade);
    }
    HRSL_Strm().FreeStream(&bytes);
    // Bytes not kept: the file is prepared (an upgrade may replace it) and read as it stands then.
    pFs->fseek(*a_phFile, 0, 0);
    result = a_pfnPrepare != nullptr ? a_pfnPrepare(a_pCookie, a_phFile) : HRSL_OK;
    if (!HRLN_IS_ERROR(result)) {
        bStamped = HRLN_HRSL2_StampOf(*pFs, *a_phFile, &stamp);
        pFs->fseek(*a_phFile, 0, 0);
        result = ReadBytes(*a_phFile, &bytes);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_HRSL2_KEPT_PAGE* pKept = Keep(a_strPath, &bytes);
    if (pKept != nullptr) {
        SetStamp(pKept, bStamped, stamp);
        return LendKept(pKept, a_pPage, a_ullMade);
    }
    result = HRLN_HRSL2_STRM_CmplStrm2Page(&bytes, a_pPage);
    HRSL_Strm().FreeStream(&bytes);
    return result;
}

uint64_t HRLN_HRSL2_KEPT_MadeCurrent(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, const HRLNP_FILE_STAMP& a_source)
{
    HRLN_HRSL2_KEPT_PAGE** ppSlot = Slot(a_strPath);
    if (ppSlot == nullptr || (*ppSlot)->ullMade == 0) {
        return 0;
    }
    const uint64_t ullMade = (*ppSlot)->ullMade;
    return HRLN_HRSL2_MADE_Current(a_fs, a_strPath, a_source) == ullMade ? ullMade : 0;
}

HRESULT32 HRLN_HRSL2_KEPT_LendMade(const char* a_strPath, uint64_t a_ullMade, HRLN_HRSL2_PAGE* a_pPage)
{
    HRLN_HRSL2_KEPT_PAGE** ppSlot = Slot(a_strPath);
    if (ppSlot == nullptr || a_ullMade == 0 || (*ppSlot)->ullMade != a_ullMade) {
        return HRSL_NOT_FOUND;
    }
    return LendKept(*ppSlot, a_pPage, a_ullMade);
}

void HRLN_HRSL2_KEPT_Return(HRLN_HRSL2_KEPT_PAGE* a_pKept)
{
    if (a_pKept != nullptr && --a_pKept->unLent == 0 && a_pKept->bForgotten) {
        FreeKept(a_pKept);
    }
}

// ---- kept outputs ---------------------------------------------------------------------------
// The output of a page that depends on nothing but the files it was made from,
// kept with the number of the record of those files (HRLN_HRSL2_MADE_Current):
// it stands while that record does. Few and small, as the kept pages.

namespace {

struct KEPT_OUTPUT {
    char strPath[HRLN_HRSL2_PATH_SIZE];
    uint64_t ullMade;
    uint32_t unLength;
    char achBytes[1];  // unLength of them (at least one byte is allocated)
};
KEPT_OUTPUT* s_apOutputs[8];
uint32_t s_unNextOutput = 0;

KEPT_OUTPUT** OutputSlot(const char* a_strPath)
{
    for (KEPT_OUTPUT*& pKept : s_apOutputs) {
        if (pKept != nullptr && std::strcmp(pKept->strPath, a_strPath) == 0) {
            return &pKept;
        }
    }
    return nullptr;
}

void FreeOutput(KEPT_OUTPUT*& a_pKept)
{
    HRSL_Mem().Free(a_pKept);
    a_pKept = nullptr;
}

}  // namespace

bool HRLN_HRSL2_KEPT_HasOutput(const char* a_strPath)
{
    return OutputSlot(a_strPath) != nullptr;
}

bool HRLN_HRSL2_KEPT_Output(const char* a_strPath, uint64_t a_ullMade, MSTR* a_pmstrOutput)
{
    KEPT_OUTPUT** ppSlot = OutputSlot(a_strPath);
    if (ppSlot == nullptr) {
        return false;
    }
    if (a_ullMade == 0 || (*ppSlot)->ullMade != a_ullMade) {
        FreeOutput(*ppSlot);
        return false;
    }
    *a_pmstrOutput = MSTR_View((*ppSlot)->achBytes, (*ppSlot)->unLength);
    return true;
}

void HRLN_HRSL2_KEPT_KeepOutput(const char* a_strPath, uint64_t a_ullMade, const char* a_strBytes, uint32_t a_unLength)
{
    KEPT_OUTPUT** ppSlot = OutputSlot(a_strPath);
    if (ppSlot != nullptr) {
        FreeOutput(*ppSlot);
    }
    const size_t unPath = std::strlen(a_strPath);
    // The record and its bytes in one block of the kept pages' largest size.
    constexpr uint32_t unHead = offsetof(KEPT_OUTPUT, achBytes) + 1;
    if (a_ullMade == 0 || a_unLength > KEPT_BYTES_MAX - unHead || unPath >= HRLN_HRSL2_PATH_SIZE) {
        return;
    }
    auto* pKept = static_cast<KEPT_OUTPUT*>(HRSL_Mem().New(unHead + a_unLength));
    if (pKept == nullptr) {
        return;
    }
    std::memcpy(pKept->strPath, a_strPath, unPath + 1);
    pKept->ullMade = a_ullMade;
    pKept->unLength = a_unLength;
    if (a_unLength > 0) {
        std::memcpy(pKept->achBytes, a_strBytes, a_unLength);
    }
    KEPT_OUTPUT*& pSlot = ppSlot != nullptr ? *ppSlot : s_apOutputs[s_unNextOutput++ % std::size(s_apOutputs)];
    FreeOutput(pSlot);
    pSlot = pKept;
}

void HRLN_HRSL2_KEPT_ForgetAll()
{
    for (HRLN_HRSL2_KEPT_PAGE*& pKept : s_apKept) {
        Forget(pKept);
    }
    for (KEPT_OUTPUT*& pKept : s_apOutputs) {
        FreeOutput(pKept);
    }
}
