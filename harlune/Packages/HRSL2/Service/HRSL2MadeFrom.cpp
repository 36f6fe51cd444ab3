// What a stored compiled file was made from: its source and every file the
// compile read besides (includes). The compiled file holds none of their
// names, so a compiled file is current only while this process knows what it
// was made from and each of those files still has the stamp it had when the
// compile read it (settled then, by the file system's own clock), or, when
// the compile found it missing, still does not open. A compiled
// file this process did not store, or whose record it let go, is compiled
// again once, and known from then on.
#include <cstring>
#include <iterator>

#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

namespace {

struct MADE_FILE {
    char* strPath;  // as the compile opened it
    HRLNP_FILE_STAMP stamp;
    bool bAbsent;  // did not open: the page was made without it
};

struct MADE_FROM {
    char* strSource;
    HRLNP_FILE_STAMP source;  // of the source the compile read (settled once stored)
    uint64_t ullSerial;       // told apart from every other record of this process
    MADE_FILE* aFiles;  // room for unRoom, grown as includes come
    uint32_t unFiles;
    uint32_t unRoom;
    bool bProven;  // every file was stamped and settled when read
};

// Pages the server keeps records of; a page beyond them is compiled again
// when its record was let go (never wrong, only slower).
MADE_FROM* s_apMade[128];
uint32_t s_unNextMade = 0;
// The compile under way: one at a time, from its source's open to its store.
MADE_FROM* s_pPending = nullptr;
uint64_t s_ullLastSerial = 0;

char* CopyText(const char* a_str)
{
    const size_t unLength = std::strlen(a_str);
    auto* str = static_cast<char*>(HRSL_Mem().New(static_cast<uint32_t>(unLength + 1)));
    if (str != nullptr) {
        std::memcpy(str, a_str, unLength + 1);
    }
    return str;
}

void Free(MADE_FROM*& a_pMade)
{
    if (a_pMade == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < a_pMade->unFiles; ++i) {
        HRSL_Mem().Free(a_pMade->aFiles[i].strPath);
    }
    HRSL_Mem().Free(a_pMade->aFiles);
    HRSL_Mem().Free(a_pMade->strSource);
    HRSL_Mem().Free(a_pMade);
    a_pMade = nullptr;
}

MADE_FROM** Slot(const char* a_strSource)
{
    for (MADE_FROM*& pMade : s_apMade) {
        if (pMade != nullptr && std::strcmp(pMade->strSource, a_strSource) == 0) {
            return &pMade;
        }
    }
    return nullptr;
}

// A file the compile found missing is there now.
bool Opens(const HRLN_FILESYS_IF& a_fs, const char* a_strPath)
{
    HRLN_FILESYS_FILE* hFile = nullptr;
    if (HRLN_IS_ERROR(HRLN_HRSL2_FileOpen(a_strPath, "rb", HRLN_HRSL2_SystemUser(), &hFile))) {
        return false;
    }
    a_fs.fclose(hFile);
    return true;
}

}  // namespace

void HRLN_HRSL2_MADE_Begin(const char* a_strSource, const HRLNP_FILE_STAMP& a_source)
{
    Free(s_pPending);
    // What a compile does not store is not known as current.
    if (MADE_FROM** ppSlot = Slot(a_strSource)) {
        Free(*ppSlot);
    }
    s_pPending = static_cast<MADE_FROM*>(HRSL_Mem().NewZeroed(sizeof(MADE_FROM)));
    if (s_pPending == nullptr) {
        return;
    }
    s_pPending->strSource = CopyText(a_strSource);
    s_pPending->source = a_source;
    s_pPending->ullSerial = ++s_ullLastSerial;
    s_pPending->bProven = s_pPending->strSource != nullptr;
}

void HRLN_HRSL2_MADE_Note(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, HRLN_FILESYS_FILE* a_hFile)
{
    MADE_FROM* pMade = s_pPending;
    if (pMade == nullptr || !pMade->bProven) {
        return;
    }
    if (pMade->unFiles == pMade->unRoom) {
        const uint32_t unRoom = pMade->unRoom != 0 ? 2 * pMade->unRoom : 4;
        auto* aFiles = static_cast<MADE_FILE*>(HRSL_Mem().ReAlloc(pMade->aFiles, unRoom * static_cast<uint32_t>(sizeof(MADE_FILE))));
        if (aFiles == nullptr) {
            pMade->bProven = false;
            return;
        }
        pMade->aFiles = aFiles;
        pMade->unRoom = unRoom;
    }
    MADE_FILE file{nullptr, {}, a_hFile == nullptr};
    // A file changed within the tick of its read may change again unseen.
    const bool bStamped = file.bAbsent || (HRLN_HRSL2_StampOf(a_fs, a_hFile, &file.stamp) && HRLNP_FILE_StampSettled(file.stamp));
    file.strPath = bStamped ? CopyText(a_strPath) : nullptr;
    if (file.strPath == nullptr) {
        pMade->bProven = false;
        return;
    }
    pMade->aFiles[pMade->unFiles++] = file;
}

void HRLN_HRSL2_MADE_Stored(const char* a_strSource)
{
    if (s_pPending == nullptr || !s_pPending->bProven || std::strcmp(s_pPending->strSource, a_strSource) != 0) {
        return;
    }
    MADE_FROM** ppSlot = Slot(a_strSource);
    MADE_FROM*& pSlot = ppSlot != nullptr ? *ppSlot : s_apMade[s_unNextMade++ % std::size(s_apMade)];
    Free(pSlot);
    pSlot = s_pPending;
    s_pPending = nullptr;
}

namespace {

bool Stands(const HRLN_FILESYS_IF& a_fs, const MADE_FROM& a_made)
{
    for (uint32_t i = 0; i < a_made.unFiles; ++i) {
        const MADE_FILE& file = a_made.aFiles[i];
        const bool bStands = file.bAbsent ? !Opens(a_fs, file.strPath)
                                          : HRLN_HRSL2_FileStands(a_fs, file.strPath, HRLN_HRSL2_SystemUser(), file.stamp);
        if (!bStands) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool HRLN_HRSL2_MADE_Stands(const HRLN_FILESYS_IF& a_fs, const char* a_strSource)
{
    MADE_FROM** ppSlot = Slot(a_strSource);
    return ppSlot != nullptr && Stands(a_fs, **ppSlot);
}

uint64_t HRLN_HRSL2_MADE_Current(const HRLN_FILESYS_IF& a_fs, const char* a_strSource, const HRLNP_FILE_STAMP& a_source)
{
    MADE_FROM** ppSlot = Slot(a_strSource);
    return ppSlot != nullptr && HRLNP_FILE_SameStamp((*ppSlot)->source, a_source) && Stands(a_fs, **ppSlot) ? (*ppSlot)->ullSerial : 0;
}

void HRLN_HRSL2_MADE_ForgetAll()
{
    Free(s_pPending);
    for (MADE_FROM*& pMade : s_apMade) {
        Free(pMade);
    }
    s_unNextMade = 0;
}
