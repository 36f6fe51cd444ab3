#pragma once
// One block of a file answer whose length was announced, for every writer
// that sends a file straight to the socket.
#include <cstddef>
#include <cstdint>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/FileSys/FileSys.h"

enum class HRLN_FILE_BLOCK : uint8_t { MORE, ENDED, READ_FAILED, WRITE_FAILED };

// Where a file answer's bytes come from: the open file, read into the
// writer's block and written, or its descriptor, which the kernel sends from
// without a copy through our memory.
struct HRLN_FILE_SOURCE {
    HRLN_FILESYS_FILE* pFile;
    int32_t nFd = -1;       // the file's own (closed with it); -1: read and written
    int64_t llOffset = 0;   // of the next byte the descriptor sends
};

// Smaller answers are read and written: a descriptor costs more calls than
// their copy, and the runtime keeps such files in memory without one.
constexpr uint32_t HRLN_HTTP_FILE_SEND_MIN = 64 * 1024;

// Whether the connection's answer may go straight from a descriptor: the
// core's own plain HTTP/1 transport, a body with a length, written directly.
bool HRLN_HTTP_SendsFromFile(HRLN_CONNID a_pConnId);
// The head (when not written yet), then up to *a_punBytes bytes of the
// descriptor from *a_pllOffset, as much as the socket takes now; *a_punBytes
// answers what it took and the offset moves on by as much. Status
// ST_TRUNCATED: the file ended first. ST_NOT_IMPLEMENTED where
// HRLN_HTTP_SendsFromFile says no.
HRESULT32 HRLN_HTTP_WriteRemoteFile(HRLN_CONNID a_pConnId, int32_t a_nFd, int64_t* a_pllOffset, uint32_t* a_punBytes);

// Takes the file's descriptor for an answer of a_unLength bytes where that
// pays and the connection allows it; otherwise the source reads.
inline void HRLN_HTTP_ChooseFileSource(ECB* a_pECB, const HRLN_FILESYS_IF& a_fs, uint32_t a_unLength, HRLN_FILE_SOURCE* a_pSource)
{
    a_pSource->nFd = -1;
    if (a_unLength <= HRLN_HTTP_FILE_SEND_MIN || a_fs.unSize < offsetof(HRLN_FILESYS_IF, FileDescriptor) + sizeof(void*) ||
        a_fs.FileDescriptor == nullptr || !HRLN_HTTP_SendsFromFile(a_pECB->ConnId)) {
        return;
    }
    a_pSource->nFd = a_fs.FileDescriptor(a_pSource->pFile, &a_pSource->llOffset);
}

// Sends what is left of the announced length from the descriptor.
inline HRLN_FILE_BLOCK HRLN_HTTP_SendFileFromDescriptor(ECB* a_pECB, HRLN_FILE_SOURCE* a_pSource, uint32_t* a_punLeft,
                                                        HRESULT32* a_pWriteResult)
{
    uint32_t unSent = *a_punLeft;
    *a_pWriteResult = HRLN_HTTP_WriteRemoteFile(a_pECB->ConnId, a_pSource->nFd, &a_pSource->llOffset, &unSent);
    if (HRLN_IS_ERROR(*a_pWriteResult)) {
        return HRLN_FILE_BLOCK::WRITE_FAILED;
    }
    *a_punLeft -= unSent;
    if (HRLN_HAS_STATUS(*a_pWriteResult, ST_TRUNCATED)) {
        a_pECB->HTTP_ClearFlag(a_pECB->ConnId, HRLN_FLAG_KEEP_ALIVE);
        return HRLN_FILE_BLOCK::ENDED;
    }
    return *a_punLeft == 0 ? HRLN_FILE_BLOCK::ENDED : HRLN_FILE_BLOCK::MORE;
}

// Reads at most what is left of the announced length, writes it (the last one
// flagged) and seeks back over what the socket did not take, to be read again
// next time; a source with a descriptor sends from it instead. ENDED comes
// with the write that hands over the last byte, so the request ends then and
// not at a later event. A file cut short since its length was announced ends
// the connection after what it had: the client learns it from the close; one
// that grew sends the announced length alone. WRITE_FAILED leaves the write's
// result in *a_pWriteResult.
inline HRLN_FILE_BLOCK HRLN_HTTP_SendFileBlock(ECB* a_pECB, const HRLN_FILESYS_IF& a_fs, HRLN_FILE_SOURCE* a_pSource,
                                               char* a_pBlock, uint32_t a_unBlock, uint32_t* a_punLeft,
                                               HRESULT32* a_pWriteResult)
{
    if (a_pSource->nFd >= 0) {
        return HRLN_HTTP_SendFileFromDescriptor(a_pECB, a_pSource, a_punLeft, a_pWriteResult);
    }
    HRLN_FILESYS_FILE* pFile = a_pSource->pFile;
    const uint32_t unWanted = *a_punLeft < a_unBlock ? *a_punLeft : a_unBlock;
    const int32_t nRead = unWanted != 0 ? a_fs.fread(a_pBlock, 1, unWanted, pFile) : 0;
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
        a_fs.fseek(pFile, -static_cast<int32_t>(unRead - unWritten), 1);
        return HRLN_FILE_BLOCK::MORE;
    }
    return bLast ? HRLN_FILE_BLOCK::ENDED : HRLN_FILE_BLOCK::MORE;
}
