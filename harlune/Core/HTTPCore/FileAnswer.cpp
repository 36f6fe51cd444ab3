// A request answered with an open file: its ETag (and "304 Not Modified" when
// the client has it), its length, then its blocks, written directly as the
// socket takes them. A small file leaves with its head in one send; a large
// one on a plain HTTP/1 connection goes from its descriptor.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HTTPCore/FileBlock.h"
#include "harlune/Core/HTTPCore/HttpInternal.h"

namespace {

constexpr HRESULT32 ANSWER_HANDLED = ECB_RESULT(ST_HANDLED);
constexpr HRESULT32 ANSWER_CALL_AGAIN = ECB_RESULT(ST_CALL_AGAIN);
// Smaller answers are read and written: a descriptor costs more calls than
// their copy, and the runtime keeps such files in memory without one.
constexpr uint32_t FILE_SEND_MIN = 64 * 1024;
// The least a read takes after a write that took less than it was given.
constexpr uint32_t FILE_READ_MIN = 16 * 1024;
// Blocks one call writes to an HTTP/1 connection while its socket takes each
// whole: a call is a round of the serving loop, and a large answer would
// otherwise cost a round per block. (An HTTP/2 stream's blocks queue in its
// connection's output: one a call, as the connection's frames interleave.)
constexpr uint32_t FILE_BLOCKS_PER_CALL = 4;
// The ETag between its quotes, and the NUL.
constexpr uint32_t ETAG_QUOTED = 2 * HRLN_FILESYS_ETAG_MAXLEN + 3;

// The block every answer reads into. The serving task is the only one, and a
// write hands what the socket takes over before it returns (what it does not
// take is read again next time), so one buffer serves every connection.
char g_aBlock[HRLN_HTTP_FILE_BLOCK_MAX];

enum class FILE_BLOCK : uint8_t { MORE, ENDED, READ_FAILED, WRITE_FAILED };

// A file answer under way. It lives on the stack for the first write and is
// copied to memory of its own only when the socket does not take it whole.
struct FILE_ANSWER {
    HRLN_FILESYS_FILE* pFile;
    int32_t nFd;        // the file's own descriptor (closed with it); -1: read and written
    int64_t llOffset;   // of the next byte the descriptor sends
    uint32_t unLeft;    // body bytes the socket has not taken yet
    uint32_t unBlock;
    uint32_t unRead;    // what the next read takes: less than a block while the writer takes less
    HRLN_PFN_FILE_ANSWER_DONE pfnDone;
    void* pvCookie;
};

const HRLN_FILESYS_IF& FileSys()
{
    return *HRLN_HTTP_g.pFileSys;
}

// Takes the file's descriptor where that pays, the connection sends files
// (decided when it was accepted) and the body goes as it is: with a length,
// not in chunks. Otherwise the answer reads.
void ChooseSource(ECB* a_pECB, FILE_ANSWER* a_pAnswer)
{
    const HRLN_FILESYS_IF& fs = FileSys();
    HRLN_CONNID pConnId = a_pECB->ConnId;
    a_pAnswer->nFd = -1;
    if (a_pAnswer->unLeft <= FILE_SEND_MIN || fs.unSize < offsetof(HRLN_FILESYS_IF, FileDescriptor) + sizeof(void*) ||
        fs.FileDescriptor == nullptr || (pConnId->unSlotFlags & HRLN_CIB_SLOT_SENDS_FILES) == 0 ||
        HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_CHUNKED_RESPONSE) || HRLN_HTTP_IsFlagSet(pConnId, HRLN_FLAG_NO_BODY)) {
        return;
    }
    a_pAnswer->nFd = fs.FileDescriptor(a_pAnswer->pFile, &a_pAnswer->llOffset);
}

// Sends what is left of the announced length from the descriptor.
FILE_BLOCK SendFromDescriptor(ECB* a_pECB, FILE_ANSWER* a_pAnswer, HRESULT32* a_pWriteResult)
{
    uint32_t unSent = a_pAnswer->unLeft;
    *a_pWriteResult = HRLN_HTTP_WriteRemoteFile(a_pECB->ConnId, a_pAnswer->nFd, &a_pAnswer->llOffset, &unSent);
    if (HRLN_IS_ERROR(*a_pWriteResult)) {
        return FILE_BLOCK::WRITE_FAILED;
    }
    a_pAnswer->unLeft -= unSent;
    if (HRLN_HAS_STATUS(*a_pWriteResult, ST_TRUNCATED)) {
        a_pECB->HTTP_ClearFlag(a_pECB->ConnId, HRLN_FLAG_KEEP_ALIVE);
        return FILE_BLOCK::ENDED;
    }
    return a_pAnswer->unLeft == 0 ? FILE_BLOCK::ENDED : FILE_BLOCK::MORE;
}

// Reads at most what is left of the announced length, writes it (the last one
// flagged) and seeks back over what the socket did not take, to be read again
// next time. ENDED comes with the write that hands over the last byte, so the
// request ends then and not at a later event. A file cut short since its
// length was announced ends the connection after what it had: the client
// learns it from the close; one that grew sends the announced length alone.
// *a_pbTookAll: a block was read and the socket took all of it.
FILE_BLOCK SendBlock(ECB* a_pECB, FILE_ANSWER* a_pAnswer, HRESULT32* a_pWriteResult, bool* a_pbTookAll)
{
    *a_pbTookAll = false;
    if (a_pAnswer->nFd >= 0) {
        return SendFromDescriptor(a_pECB, a_pAnswer, a_pWriteResult);
    }
    const HRLN_FILESYS_IF& fs = FileSys();
    const uint32_t unWanted = std::min(a_pAnswer->unLeft, a_pAnswer->unRead);
    const int32_t nRead = unWanted != 0 ? fs.fread(g_aBlock, 1, unWanted, a_pAnswer->pFile) : 0;
    if (nRead < 0) {
        return FILE_BLOCK::READ_FAILED;
    }
    const uint32_t unRead = static_cast<uint32_t>(nRead);
    const bool bShort = unRead < unWanted;
    if (bShort) {
        a_pECB->HTTP_ClearFlag(a_pECB->ConnId, HRLN_FLAG_KEEP_ALIVE);
    }
    const bool bLast = bShort || unRead == a_pAnswer->unLeft;
    uint32_t unWritten = unRead;
    *a_pWriteResult = a_pECB->HTTP_WriteRemote(a_pECB->ConnId, g_aBlock, &unWritten, bLast ? 1 : 0, nullptr);
    if (HRLN_IS_ERROR(*a_pWriteResult)) {
        return FILE_BLOCK::WRITE_FAILED;
    }
    a_pAnswer->unLeft -= unWritten;
    if (unWritten < unRead) {
        fs.fseek(a_pAnswer->pFile, -static_cast<int32_t>(unRead - unWritten), 1);
        // A writer that takes less than a block (an HTTP/2 stream sharing its
        // connection's window) would have the rest read again at every call:
        // the next read takes about what this write took.
        a_pAnswer->unRead = std::max(unWritten, std::min(FILE_READ_MIN, a_pAnswer->unBlock));
        return FILE_BLOCK::MORE;
    }
    a_pAnswer->unRead = std::min(a_pAnswer->unBlock, 2 * a_pAnswer->unRead);
    *a_pbTookAll = true;
    return bLast ? FILE_BLOCK::ENDED : FILE_BLOCK::MORE;
}

// The answer is over: the request closes, then its owner hears of it.
HRESULT32 Finish(ECB* a_pECB, FILE_ANSWER* a_pAnswer, bool a_bOwnMemory, HRESULT32 a_result)
{
    const HRLN_PFN_FILE_ANSWER_DONE pfnDone = a_pAnswer->pfnDone;
    void* pvCookie = a_pAnswer->pvCookie;
    if (a_bOwnMemory) {
        HRLN_HTTP_g.pMem->Free(a_pAnswer);
    }
    ECB* pECB = a_pECB;
    pECB->HTTP_CloseConnection(&pECB, nullptr);
    pfnDone(pvCookie, a_result);
    return ANSWER_HANDLED;
}

// The next block, and the end of the answer with the last one or a failure.
HRESULT32 SendNext(ECB* a_pECB, FILE_ANSWER* a_pAnswer, bool a_bOwnMemory)
{
    HRESULT32 written = ECB_OK;
    FILE_BLOCK block = FILE_BLOCK::MORE;
    bool bTookAll = true;
    const uint32_t unBlocks = a_pECB->ConnId->pH2Stream == nullptr ? FILE_BLOCKS_PER_CALL : 1;
    for (uint32_t i = 0; block == FILE_BLOCK::MORE && bTookAll && i < unBlocks; ++i) {
        block = SendBlock(a_pECB, a_pAnswer, &written, &bTookAll);
    }
    switch (block) {
    case FILE_BLOCK::MORE:
        return ANSWER_CALL_AGAIN;
    case FILE_BLOCK::ENDED:
        return Finish(a_pECB, a_pAnswer, a_bOwnMemory, ANSWER_HANDLED);
    case FILE_BLOCK::READ_FAILED:
        HRLN_BAILOUT(HRLN_LVL_INFO, ECB_RESULT(ST_NOT_INITIALIZED), "fread reports error.\n");
        return Finish(a_pECB, a_pAnswer, a_bOwnMemory, ECB_RESULT(ST_NOT_INITIALIZED));
    case FILE_BLOCK::WRITE_FAILED:
    default:
        HRLN_BAILOUT(HRLN_LVL_INFO, written, " Failed: WriteClient failed.\n");
        return Finish(a_pECB, a_pAnswer, a_bOwnMemory, written);
    }
}

HRESULT32 FileAnswerCB(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus)
{
    auto* pAnswer = static_cast<FILE_ANSWER*>(a_pvCookie);
    if (HRLN_IS_ERROR(a_unStatus) || HRLN_IS_ERROR(a_pECB->unError)) {
        const HRESULT32 failure = HRLN_IS_ERROR(a_unStatus) ? a_unStatus : a_pECB->unError;
        HRLN_BAILOUT(HRLN_LVL_INFO, failure, " Failed: Server reports error.\n");
        return Finish(a_pECB, pAnswer, true, failure);
    }
    return SendNext(a_pECB, pAnswer, true);
}

// The client's copy is current when its If-None-Match names the file's ETag.
bool AddETag(ECB* a_pECB, HRLN_FILESYS_FILE* a_pFile)
{
    char* strETag = nullptr;
    if (HRLN_IS_ERROR(FileSys().GetFileETAG(a_pFile, &strETag)) || strETag == nullptr) {
        return false;
    }
    char strQuoted[ETAG_QUOTED];
    const size_t unLength = std::strlen(strETag);
    bool bCurrent = false;
    if (unLength + 3 <= sizeof(strQuoted)) {
        strQuoted[0] = '"';
        std::memcpy(strQuoted + 1, strETag, unLength);
        strQuoted[unLength + 1] = '"';
        strQuoted[unLength + 2] = '\0';
        HRLN_CONNID pConnId = a_pECB->ConnId;
        bCurrent = a_pECB->HeaderValueEquals(pConnId, "If-None-Match", strQuoted) != 0;
        if (bCurrent) {
            a_pECB->BeginResponse(pConnId, "304 Not Modified");
        }
        a_pECB->AddHeader(pConnId, HRLN_HTTP_E_AddHeader_IfNew, "etag", strQuoted);
    }
    HRLN_HTTP_g.pMem->Free(strETag);
    return bCurrent;
}

// The head: ETag, length; *a_punBody the bytes of the body (none for HEAD,
// an empty file or a 304).
HRESULT32 StartHead(ECB* a_pECB, HRLN_FILESYS_FILE* a_pFile, uint32_t* a_punBody)
{
    const bool bNotModified = AddETag(a_pECB, a_pFile);
    uint32_t unLength = 0;
    const HRESULT32 result = FileSys().GetFileLength(a_pFile, &unLength);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    *a_punBody = HRLN_ECB_Method(a_pECB) != HRLN_HTTP_METHOD_HEAD && !bNotModified ? unLength : 0;
    char strLength[16];
    HRLN_ultoa(*a_punBody, strLength, sizeof(strLength), 10);
    return a_pECB->AddHeader(a_pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "content-length", strLength);
}

}  // namespace

HRESULT32 HRLN_HTTP_AnswerFile(ECB** a_ppECB, HRLN_FILESYS_FILE* a_pFile, uint32_t a_unBlock, HRLN_PFN_FILE_ANSWER_DONE a_pfnDone,
                               void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, *a_ppECB);
    HRLN_GUARD_FN(MODULE_HTTPCORE, a_pfnDone);
    ECB* pECB = *a_ppECB;
    *a_ppECB = nullptr;
    const uint32_t unBlock = a_unBlock != 0 && a_unBlock < HRLN_HTTP_FILE_BLOCK_MAX ? a_unBlock : HRLN_HTTP_FILE_BLOCK_MAX;
    FILE_ANSWER answer{a_pFile, -1, 0, 0, unBlock, unBlock, a_pfnDone, a_pvCookie};
    HRESULT32 result = HRLN_HTTP_g.pFileSys != nullptr && a_pFile != nullptr ? StartHead(pECB, a_pFile, &answer.unLeft)
                                                                             : ECB_RESULT(ST_NULL_PARAM);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Starting the file answer failed\n");
        pECB->HTTP_ErrorResponse(&pECB, result, 0);
        a_pfnDone(a_pvCookie, result);
        return result;
    }
    if (answer.unLeft == 0) {
        uint32_t unNone = 0;
        pECB->HTTP_WriteRemote(pECB->ConnId, nullptr, &unNone, 1, nullptr);
        return Finish(pECB, &answer, false, ANSWER_HANDLED);
    }
    // Direct writing: the blocks go out as they are, without a copy into the stream.
    pECB->unStateBits |= HRLN_ECB_ASYNC_MODE;
    ChooseSource(pECB, &answer);
    result = SendNext(pECB, &answer, false);
    if (!HRLN_HAS_STATUS(result, ST_CALL_AGAIN)) {
        return result;
    }
    auto* pAnswer = static_cast<FILE_ANSWER*>(HRLN_HTTP_g.pMem->New(sizeof(FILE_ANSWER)));
    if (pAnswer == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, ECB_RESULT(ST_NO_MEMORY), " Memory Error:pAnswer\n");
        return Finish(pECB, &answer, false, ECB_RESULT(ST_NO_MEMORY));
    }
    *pAnswer = answer;
    result = pECB->HTTP_WriteRemoteAsync(pECB->ConnId, FileAnswerCB, pAnswer);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Sending asynchronously failed.\n");
        return Finish(pECB, pAnswer, true, result);
    }
    return ANSWER_CALL_AGAIN;
}
