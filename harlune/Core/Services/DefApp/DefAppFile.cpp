// An open file as the answer of a request, through the HTTP core's file answer.
#include "harlune/Core/HTTPCore/FileBlock.h"
#include "harlune/Core/Services/DefApp/DefAppInternal.h"
#include "harlune/Core/Services/FileSys/FileSys.h"

namespace {

// Blocks of up to 64 KiB: a large file takes a read and a send per block, and
// a socket that keeps up takes each whole (16 KiB blocks cost four times the
// calls and a delivery round each).
constexpr uint32_t BLOCK_SIZE = 64 * 1024;

void CloseFile(void* a_pvFile, HRESULT32)
{
    HRLN_DEFAPP_g.pFileSys->fclose(static_cast<HRLN_FILESYS_FILE*>(a_pvFile));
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
            HRLN_DEFAPP_g.pFileSys->fclose(pFile);
        }
        HRLN_DEFAPP_ErrorAnswer(&pECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE));
        HRLN_FAIL(HRLN_LVL_PARAM, DEFAPP_RESULT(ST_NULL_PARAM), " Null Parameter: %s\n", pFile == nullptr ? "a_phFile" : "a_ppECB");
    }
    return HRLN_RETAG(HRLN_HTTP_AnswerFile(&pECB, pFile, BLOCK_SIZE, CloseFile, pFile), MODULE_DEFAPP);
}
