#pragma once
// One block of a file answer whose length was announced, for every writer
// that sends a file straight to the socket.
#include <cstdint>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/FileSys/FileSys.h"

enum class HRLN_FILE_BLOCK : uint8_t { MORE, ENDED, READ_FAILED, WRITE_FAILED };

// Reads at most what is left of the announced length, writes it (the last one
// flagged) and seeks back over what the socket did not take, to be read again
// next time. ENDED comes with the write that hands over the last byte, so the
// request ends then and not at a later event. A file cut short since its
// length was announced ends the connection after what it had: the client
// learns it from the close. WRITE_FAILED leaves the write's result in
// *a_pWriteResult.
inline HRLN_FILE_BLOCK HRLN_HTTP_SendFileBlock(ECB* a_pECB, const HRLN_FILESYS_IF& a_fs, HRLN_FILESYS_FILE* a_pFile,
                                               char* a_pBlock, uint32_t a_unBlock, uint32_t* a_punLeft,
                                               HRESULT32* a_pWriteResult)
{
    const uint32_t unWanted = *a_punLeft < a_unBlock ? *a_punLeft : a_unBlock;
    const int32_t nRead = unWanted != 0 ? a_fs.fread(a_pBlock, 1, unWanted, a_pFile) : 0;
    if (nRead < 0) {
        return HRLN_FILE_BLOCK::READ_FAILED;
    }
    const uint32_t unRead = static_cast<uint32_t>(nRead);
    const bool bShort = unRead < unWanted;
    if (bShort) {
        a_pECB->HTTP_ClearFlag(a_pECB->ConnId, HRLN_FLAG_KEEP_ALIVE);
    }
    const bool bLast = bShort || unRead == *a_punLeft;
    uint32_t unWritten = unRead;
    *a_pWriteResult = a_pECB->HTTP_WriteRemote(a_pECB->ConnId, a_pBlock, &unWritten, bLast ? 1 : 0, nullptr);
    if (HRLN_IS_ERROR(*a_pWriteResult)) {
        return HRLN_FILE_BLOCK::WRITE_FAILED;
    }
    *a_punLeft -= unWritten;
    if (unWritten < unRead) {
        a_fs.fseek(a_pFile, -static_cast<int32_t>(unRead - unWritten), 1);
        return HRLN_FILE_BLOCK::MORE;
    }
    return bLast ? HRLN_FILE_BLOCK::ENDED : HRLN_FILE_BLOCK::MORE;
}
