// An open file as the answer of a request: its ETag (and "304 Not Modified"
// when the client has it), its length, then its blocks, written directly as
// the socket takes them (a large file on a plain HTTP/1 connection goes from
// its descriptor instead). A small file leaves with its head in one send.
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HTTPCore/FileBlock.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/DefApp/DefAppInternal.h"
#include "harlune/Core/Services/FileSys/FileSys.h"

namespace {

// Blocks of up to 64 KiB: a large file takes a read and a send per block, and
// a socket that keeps up takes each whole (16 KiB blocks cost four times the
// calls and a delivery round each).
constexpr uint32_t BLOCK_SIZE = 64 * 1024;
constexpr uint32_t ETAG_TEXT = 160;

// The block every answer reads into. The serving task is the only one, and a
// write hands what the socket takes over before it returns (what it does not
// take is read again next time), so one buffer serves every connection.
char g_aBlock[BLOCK_SIZE];

// A file whose answer takes more than one write.
struct FILE_SEND {
    HRLN_FILE_SOURCE tSource;
    uint32_t unLeft;  // body bytes not yet taken by the socket
};

const HRLN_FILESYS_IF& FileSys()
{
    return *HRLN_DEFAPP_g.pFileSys;
}

// The end of a file answer: the file closes, then the request.
HRESULT32 Finish(ECB* a_pECB, HRLN_FILESYS_FILE* a_pFile, FILE_SEND* a_pSend)
{
    FileSys().fclose(a_pFile);
    if (a_pSend != nullptr) {
        HRLN_DEFAPP_g.pMem->Free(a_pSend);
    }
    ECB* pECB = a_pECB;
    pECB->HTTP_CloseConnection(&pECB, nullptr);
    return DEFAPP_RESULT(ST_HANDLED);
}

// One block into the shared buffer, or from the file's descriptor.
// *a_pbEnded once the socket took the last byte of the announced length.
HRESULT32 SendBlock(ECB* a_pECB, HRLN_FILE_SOURCE* a_pSource, uint32_t* a_punLeft, bool* a_pbEnded)
{
    HRESULT32 result = 0;
    const HRLN_FILE_BLOCK block = HRLN_HTTP_SendFileBlock(a_pECB, FileSys(), a_pSource, g_aBlock, BLOCK_SIZE, a_punLeft, &result);
    if (block == HRLN_FILE_BLOCK::READ_FAILED) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_DEFAPP_SendFileCB", DEFAPP_RESULT(ST_NOT_INITIALIZED), "fread reports error.\n");
    }
    if (block == HRLN_FILE_BLOCK::WRITE_FAILED) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_DEFAPP_SendFileCB", HRLN_RETAG(result, MODULE_DEFAPP), " Failed: WriteClient failed.\n");
    }
    *a_pbEnded = block == HRLN_FILE_BLOCK::ENDED;
    return DEFAPP_RESULT(ST_CALL_AGAIN);
}

HRESULT32 SendFileCB(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus)
{
    auto* pSend = static_cast<FILE_SEND*>(a_pvCookie);
    if (HRLN_IS_ERROR(a_unStatus) || HRLN_IS_ERROR(a_pECB->unError)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_DEFAPP_SendFileCB", HRLN_IS_ERROR(a_unStatus) ? a_unStatus : a_pECB->unError,
                        " Failed: Server reports error (1).\n");
        Finish(a_pECB, pSend->tSource.pFile, pSend);
        return DEFAPP_RESULT(ST_FAILED);
    }
    bool bEnded = false;
    const HRESULT32 result = SendBlock(a_pECB, &pSend->tSource, &pSend->unLeft, &bEnded);
    if (HRLN_IS_ERROR(result) || bEnded) {
        Finish(a_pECB, pSend->tSource.pFile, pSend);
        return HRLN_IS_ERROR(result) ? result : DEFAPP_RESULT(ST_HANDLED);
    }
    return result;
}

// The client's copy is current when its If-None-Match names the file's ETag.
bool AddETag(ECB* a_pECB, HRLN_FILESYS_FILE* a_pFile)
{
    char* strETag = nullptr;
    if (HRLN_IS_ERROR(FileSys().GetFileETAG(a_pFile, &strETag)) || strETag == nullptr) {
        return false;
    }
    char strQuoted[ETAG_TEXT];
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
    HRLN_DEFAPP_g.pMem->Free(strETag);
    return bCurrent;
}

}  // namespace

HRESULT32 HRLN_DEFAPP_ResponseDocument(HRLN_FILESYS_FILE** a_phFile, ECB** a_ppECB)
{
    HRLN_FILESYS_FILE* pFile = a_phFile != nullptr ? *a_phFile : nullptr;
    ECB* pECB = a_ppECB != nullptr ? *a_ppECB : nullptr;
    if (a_phFile != nullptr) {
        *a_phFile = nullptr;
    }
    if (a_ppECB != nullptr) {
        *a_ppECB = nullptr;
    }
    if (pFile == nullptr || pECB == nullptr || HRLN_DEFAPP_g.pFileSys == nullptr) {
        // A hand-off that cannot happen neither leaks the file nor leaves the request unanswered.
        if (pFile != nullptr && HRLN_DEFAPP_g.pFileSys != nullptr) {
            FileSys().fclose(pFile);
        }
        HRLN_DEFAPP_ErrorAnswer(&pECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE));
        HRLN_FAIL(HRLN_LVL_PARAM, DEFAPP_RESULT(ST_NULL_PARAM), " Null Parameter: %s\n", pFile == nullptr ? "a_phFile" : "a_ppECB");
    }
    HRLN_CONNID pConnId = pECB->ConnId;
    const bool bNotModified = AddETag(pECB, pFile);
    uint32_t unLength = 0;
    FileSys().GetFileLength(pFile, &unLength);
    const bool bBody = HRLN_ECB_Method(pECB) != HRLN_HTTP_METHOD_HEAD && unLength != 0 && !bNotModified;
    char strLength[16];
    HRLN_ultoa(bBody ? unLength : 0, strLength, sizeof(strLength), 10);
    HRESULT32 result = pECB->AddHeader(pConnId, HRLN_HTTP_E_AddHeader_Overwrite, "content-length", strLength);
    if (HRLN_IS_ERROR(result)) {
        FileSys().fclose(pFile);
        HRLN_DEFAPP_ErrorAnswer(&pECB, result);
        return result;
    }
    if (!bBody) {
        uint32_t unNone = 0;
        pECB->HTTP_WriteRemote(pConnId, nullptr, &unNone, 1, nullptr);
        return Finish(pECB, pFile, nullptr);
    }
    // Direct writing: the blocks go out as they are, without a copy into the stream.
    pECB->unStateBits |= HRLN_ECB_ASYNC_MODE;
    HRLN_FILE_SOURCE tSource{pFile};
    HRLN_HTTP_ChooseFileSource(pECB, FileSys(), unLength, &tSource);
    bool bEnded = false;
    uint32_t unLeft = unLength;
    result = SendBlock(pECB, &tSource, &unLeft, &bEnded);
    if (HRLN_IS_ERROR(result) || bEnded) {
        Finish(pECB, pFile, nullptr);
        return HRLN_IS_ERROR(result) ? result : DEFAPP_RESULT(ST_HANDLED);
    }
    auto* pSend = static_cast<FILE_SEND*>(HRLN_DEFAPP_g.pMem->New(sizeof(FILE_SEND)));
    if (pSend == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, DEFAPP_RESULT(ST_NO_MEMORY), " Memory Error:pContext\n");
        Finish(pECB, pFile, nullptr);
        return DEFAPP_RESULT(ST_NO_MEMORY);
    }
    pSend->tSource = tSource;
    pSend->unLeft = unLeft;
    result = pECB->HTTP_WriteRemoteAsync(pConnId, SendFileCB, pSend);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Sending asynchronously failed.\n");
        Finish(pECB, pFile, pSend);
        return result;
    }
    return DEFAPP_RESULT(ST_CALL_AGAIN);
}
