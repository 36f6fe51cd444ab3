// Request bodies received step by step from the connection's read events: raw
// bodies, url-encoded forms and multipart/form-data, whose file parts are
// written under "<name>.upl" and get their name only with a valid token.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPService/HTTPServiceInternal.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/DefApp/DefApp.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Packages/HandleMgmt/HandleMgmt.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

// Written to both words of aunGuard when a context is set up. FetchContext returns a context only
// if both still hold this value.
constexpr uint32_t GUARD = 0xABABABABu;
// This bound sizes strDelimiter: four bytes of "\r\n--", up to 70 of boundary and the terminating
// zero make 75. Raising it needs no other change, since the array is declared from it.
constexpr uint32_t MAX_BOUNDARY = 70;       // RFC 2046
constexpr uint32_t MIN_BOUNDARY = 1;
constexpr uint32_t MAX_TOKEN = 256;
constexpr uint32_t CHALLENGE_TEXT = 101;
// A part header must begin with exactly these bytes, case and blanks included;
// HRLN_HTSRV_GetParameter answers malformed otherwise.
constexpr const char* PART_HEADER_START = "Content-Disposition: form-data; ";
constexpr HRESULT32 EXPIRED = HRLN_RESULT(0xD541, MODULE_NONE);

// A multipart body goes from START to HEADERS, then alternates between DATA and HEADERS once per
// part until the closing delimiter leads to FINISH. Raw bodies and url-encoded forms skip HEADERS
// and go START, DATA, FINISH. The values also reach the caller's progress callback through
// SetPhase.
enum : uint32_t { PHASE_START = 0, PHASE_HEADERS = 1, PHASE_DATA = 2, PHASE_FINISH = 4 };
enum : uint32_t { KIND_RAW = 1, KIND_MULTIPART = 2, KIND_URLENCODED = 3 };
enum : uint32_t { PART_FIELD = 0, PART_FILE = 1, PART_TOKEN = 2 };

// The status each upload state reports.
constexpr uint16_t STATE_STATUS[] = {ST_OK, ST_WRONG_STATE, ST_DISK_FULL, ST_CREDENTIALS, 0xE68F, ST_MALFORMED_REQUEST,
                                     ST_FAILED, 0xD811};

// Everything one reception remembers between two read events. HRLN_HTSRV_InitPostReceiving
// allocates it zeroed and stores its address as the payload of a handle slot; it is freed through
// FreeContext when the upload finishes, is cancelled or expires. Read events carry the handle, not
// this address.
struct UPLOAD_CTX {
    HRLN_HTSRV_UPLOAD_INIT tInit;
    HRLN_HTSRV_UPLOAD hHandle;
    uint32_t unPhase;
    uint32_t unState;
    uint32_t unKind;
    uint32_t unPart;
    HRLN_FILESYS_FILE* pFile;
    // Set by a token part that passed its check and not reset afterwards, so it covers the file
    // parts that follow in the same body. A file part ending before the token part has to pass
    // FinishUploadFile in another way.
    bool bTokenValid;
    // Set once a read reports the end of the body. A phase that would still need bytes must then
    // fail instead of waiting.
    bool bEnd;
    bool bFailed;                      // the reception ends at the next step
    HRESULT32 result;
    uint32_t unMaxBody;                // 0: no limit
    uint32_t unMaxParams;
    uint32_t unDeclared;               // content length announced, 0 when unknown
    uint64_t ullReceived;
    // Only grows, also when a field is complete, so HTSRV_MEMORY_BODY_CAP limits all fields of a
    // body together and not each one.
    uint32_t unHeldInMemory;           // field values and collected bodies
    char strTarget[HRLN_MAX_URL_LEN + 1];
    // Five bytes longer than the longest URL, for ".upl" and the terminating zero. An empty string
    // means that there is no partial file to delete.
    char strUpload[HRLN_MAX_URL_LEN + 5];
    char strText1[CHALLENGE_TEXT];
    char strText2[CHALLENGE_TEXT];
    char strDelimiter[MAX_BOUNDARY + 5];  // "\r\n--" and the boundary
    uint32_t unDelimiter;
    char strToken[MAX_TOKEN + 1];
    // Bytes held in strToken; MAX_TOKEN + 1 marks a token that was too long and is to be ignored.
    uint32_t unToken;
    STRM tCollected;                   // mode 0x004, url-encoded forms
    STRM tField;                       // the current multipart field's value
    // Created by PhaseHeaders at the first named field. The entry at unParams - 1 is the one whose
    // value may still be arriving.
    HRLN_HTSRV_PARAM* aParams;
    uint32_t unParams;
    // Unread bytes lie in aBuffer from unCursor up to unFill. The phases advance unCursor only,
    // and HRLN_HTSRV_ProcessPostRequest moves the rest to the front before it reads again.
    uint32_t unFill;
    uint32_t unCursor;
    char aBuffer[HTSRV_RECEIVE_BUFFER];
    uint32_t aunGuard[2];
};

const HRLN_STREAM_IF& Strm() { return *HRLN_g_pMCB->pStream; }
const HRLN_FILESYS_IF& Fs() { return *HRLN_HTSRV_g.pFileSys; }

// The account that file operations and token checks run under: the caller's choice if the mode
// says so, otherwise the user the connection has at the time of the call, or 0 without an ECB.
HRLN_USER_HANDLE UserOf(const UPLOAD_CTX* a_pCtx)
{
    if ((a_pCtx->tInit.unMode & HRLN_HTSRV_UPLOAD_GIVEN_USER) != 0) {
        return a_pCtx->tInit.hUser;
    }
    return a_pCtx->tInit.pECB != nullptr ? a_pCtx->tInit.pECB->hUser : 0;
}

// The first cause wins: a later, more general state does not replace an earlier one, so callers up
// the chain may set HRLN_HTSRV_COND_FAILED without losing what a deeper function found. bFailed is
// set in either case and makes RunPhases stop.
void SetState(UPLOAD_CTX* a_pCtx, uint32_t a_unState)
{
    if (a_pCtx->unState == HRLN_HTSRV_COND_ALL_OK) {
        a_pCtx->unState = a_unState;
    }
    a_pCtx->bFailed = true;
}

// A receiver that refused what it was handed says why (a form larger than it
// holds, memory refused): its status is the answer's, the state only the kind.
void ReceiverRefused(UPLOAD_CTX* a_pCtx, HRESULT32 a_result, uint32_t a_unState)
{
    SetState(a_pCtx, a_unState);
    if (!HRLN_IS_ERROR(a_pCtx->result)) {
        a_pCtx->result = a_result;
    }
}

// A body over a limit is the client's to shorten: answered 413, not as a
// failure of the server.
void RefuseTooLarge(UPLOAD_CTX* a_pCtx)
{
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPSERVICE, "Request too large\n");
    SetState(a_pCtx, HRLN_HTSRV_COND_FAILED);
    if (!HRLN_IS_ERROR(a_pCtx->result)) {
        // ResultOf prefers an error stored here to the status that belongs to the state, and this
        // is how the specific answer gets past the general HRLN_HTSRV_COND_FAILED.
        a_pCtx->result = HTSRV_RESULT(ST_ELEMENT_TOO_LARGE);
    }
}

void Progress(UPLOAD_CTX* a_pCtx, uint32_t a_unValue)
{
    if ((a_pCtx->tInit.unMode & HRLN_HTSRV_UPLOAD_PROGRESS) != 0 && a_pCtx->tInit.pfnProgress != nullptr) {
        a_pCtx->tInit.pfnProgress(a_pCtx->tInit.pvCookie, a_unValue, 0, 0);
    }
}

void SetPhase(UPLOAD_CTX* a_pCtx, uint32_t a_unPhase)
{
    a_pCtx->unPhase = a_unPhase;
    Progress(a_pCtx, a_unPhase);
}

// Can be called repeatedly: the closed file pointer is nulled and the name is cleared after the
// delete. FreeContext calls it on every way out, so a file that reached its final name must have
// strUpload emptied beforehand.
HRESULT32 HRLN_HTSRV_DeleteFragmentedFile(UPLOAD_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pCtx);
    // The file is closed before it is deleted by name.
    if (a_pCtx->pFile != nullptr) {
        Fs().fclose(a_pCtx->pFile);
        a_pCtx->pFile = nullptr;
    }
    if (a_pCtx->strUpload[0] == '\0') {
        return HTSRV_OK;
    }
    if (a_pCtx->tInit.pECB == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPSERVICE,
                 "HRLN_HTSRV_DeleteFragmentedFile: Cannot delete uploaded file because no ECB could be found\n");
        return HTSRV_NOT_AVAILABLE;
    }
    const HRESULT32 result = Fs().DeleteFile(a_pCtx->strUpload, nullptr, UserOf(a_pCtx));
    a_pCtx->strUpload[0] = '\0';
    return result;
}

// The state a refused file operation leaves.
uint32_t StateOfFileFailure(HRESULT32 a_result, bool a_bMove)
{
    const uint16_t status = HRLN_STATUS(a_result);
    if (status == 0xD811) {
        return HRLN_HTSRV_COND_PATH;
    }
    // Missing rights are told apart only when the upload file is opened, where the client can be
    // asked to authenticate. The same status from the final move becomes a general file error.
    if (!a_bMove && (status == ST_NOT_AUTHENTICATED || status == ST_CREDENTIALS)) {
        return HRLN_HTSRV_COND_NO_RIGHTS;
    }
    if (a_bMove && status == ST_DISK_FULL) {
        return HRLN_HTSRV_COND_DISK_FULL;
    }
    return HRLN_HTSRV_COND_FILE_ERROR;
}

// A file name from the client: its last path element only, and never one that
// leaves the folder or carries control characters.
bool TakeFileName(UPLOAD_CTX* a_pCtx, const char* a_pName, uint32_t a_unName)
{
    // The start moves behind every slash, backslash or quote, so only what follows the last one
    // remains. For C:\tmp\a.txt the last backslash is at index 6, unStart becomes 7 and the name
    // is the five bytes "a.txt". A name that ends in a separator leaves nothing and is refused.
    uint32_t unStart = 0;
    for (uint32_t i = 0; i < a_unName; ++i) {
        if (a_pName[i] == '/' || a_pName[i] == '\\' || a_pName[i] == '"') {
            unStart = i + 1;
        }
    }
    const char* pName = a_pName + unStart;
    const uint32_t unName = a_unName - unStart;
    if (unName == 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPSERVICE, "Empty upload Filename.\n");
        return false;
    }
    // "." and ".." would name a folder, not a file in it. They are compared by length, since the
    // name is not zero-terminated at unName.
    bool bBad = (unName == 1 && pName[0] == '.') || (unName == 2 && pName[0] == '.' && pName[1] == '.');
    for (uint32_t i = 0; i < unName && !bBad; ++i) {
        bBad = HRLN_IsControl(pName[i]) || pName[i] == ':';
    }
    if (bBad) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPSERVICE, "Refused upload Filename.\n");
        return false;
    }
    const char* strPath = a_pCtx->tInit.pECB->strPath;
    size_t unPath = std::strlen(strPath);
    // Trailing slashes go because the format adds its own: "/docs//" and "a.txt" give
    // "/docs/a.txt", and the root "/" shrinks to nothing and gives "/a.txt".
    while (unPath > 0 && strPath[unPath - 1] == '/') {
        --unPath;
    }
    const int nLength = std::snprintf(a_pCtx->strTarget, sizeof(a_pCtx->strTarget), "%.*s/%.*s", static_cast<int>(unPath), strPath,
                                      static_cast<int>(unName), pName);
    // snprintf returns the length it would have needed, so a value at or above the buffer size
    // means the path was cut. A cut path would name a different file, hence it is emptied and
    // refused.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(a_pCtx->strTarget)) {
        a_pCtx->strTarget[0] = '\0';
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPSERVICE, "Path too long.\n");
        return false;
    }
    return true;
}

// Expects strTarget to be set, by TakeFileName for a file part or by PhaseStart for a raw body.
// The data goes to the ".upl" name next to it until FinishUploadFile moves it, so the target stays
// untouched while the body arrives.
HRESULT32 HRLN_HTSRV_BeginAutomaticFileUpload(UPLOAD_CTX* a_pCtx)
{
    if (a_pCtx->tInit.pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NOT_AVAILABLE, "pActualUploadData->pInitValues.pECB was HRLN_NULL No ECB to work with\n");
    }
    std::snprintf(a_pCtx->strUpload, sizeof(a_pCtx->strUpload), "%s.upl", a_pCtx->strTarget);
    const HRESULT32 result = Fs().FileOpen(a_pCtx->strUpload, "wb", UserOf(a_pCtx), &a_pCtx->pFile);
    if (HRLN_IS_ERROR(result)) {
        // The open failed, so this upload has no file under that name. Left in place, the name
        // would make the later HRLN_HTSRV_DeleteFragmentedFile delete something the upload did not
        // create.
        a_pCtx->strUpload[0] = '\0';
        a_pCtx->pFile = nullptr;
        const uint32_t unState = StateOfFileFailure(result, false);
        if (unState == HRLN_HTSRV_COND_NO_RIGHTS) {
            // This text travels to the completion as its first string; HRLN_HTSRV_DefaultComplete
            // passes it to the authentication response.
            std::snprintf(a_pCtx->strText1, sizeof(a_pCtx->strText1), "harlune");
        }
        SetState(a_pCtx, unState);
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HTTPSERVICE), " Failed: Cannot open upload file\n");
    }
    return HTSRV_OK;
}

// A file part (or a raw body written to a file) ends: it gets its name only
// with a valid token.
// The request acts now (its fields handed on, its file put in place): with
// the rights its session has now, not those it had when its head came,
// however long the body took. A refusal fails the upload with its status.
bool RightsHold(UPLOAD_CTX* a_pCtx)
{
    // A context without an ECB has no session whose rights could be asked, and counts as allowed.
    const HRESULT32 rights = a_pCtx->tInit.pECB != nullptr ? HRLN_ECB_RightsToAct(a_pCtx->tInit.pECB) : HTSRV_OK;
    if (HRLN_IS_ERROR(rights)) {
        a_pCtx->result = rights;
        SetState(a_pCtx, HRLN_HTSRV_COND_FAILED);
    }
    return !HRLN_IS_ERROR(rights);
}

// Turns the ".upl" file into the target: rights first, then close, token, move. Each refusal
// deletes the partial file. EndPart calls it at the end of a file part, PhaseFinish at the end of
// a raw body, where no open file means there is nothing to do.
void FinishUploadFile(UPLOAD_CTX* a_pCtx)
{
    if (a_pCtx->pFile == nullptr) {
        return;
    }
    if (!RightsHold(a_pCtx)) {
        HRLN_HTSRV_DeleteFragmentedFile(a_pCtx);
        return;
    }
    Fs().fclose(a_pCtx->pFile);
    a_pCtx->pFile = nullptr;
    // Accepted without a further check are a token part that passed earlier and the two mode
    // flags; after them comes the setting that disables tokens. Only when none of these applies is
    // the authentication service asked, with no token text from the body.
    bool bValid = a_pCtx->bTokenValid || (a_pCtx->tInit.unMode & (HRLN_HTSRV_UPLOAD_RAW_TO_FILE | HRLN_HTSRV_UPLOAD_NO_TOKEN)) != 0;
    if (!bValid && HRLN_HTSRV_g.pAuth != nullptr && HRLN_HTSRV_g.pAuth->SecTokensDisabled() != 0) {
        bValid = true;
    }
    if (!bValid) {
        bValid = !HRLN_IS_ERROR(HRLN_HTSRV_CheckToken(a_pCtx->tInit.pECB, UserOf(a_pCtx), nullptr));
    }
    if (!bValid) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPSERVICE, "Upload error: no valid token presented for %s\n", a_pCtx->strTarget);
        SetState(a_pCtx, HRLN_HTSRV_COND_NO_RIGHTS);
        HRLN_HTSRV_DeleteFragmentedFile(a_pCtx);
        return;
    }
    // An existing target is replaced in steps that keep a complete copy, so a
    // failed move leaves the old file in place.
    const HRESULT32 result = Fs().Rename(a_pCtx->strUpload, nullptr, UserOf(a_pCtx), a_pCtx->strTarget, nullptr, UserOf(a_pCtx));
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Moving upload file failed\n");
        SetState(a_pCtx, StateOfFileFailure(result, true));
        HRLN_HTSRV_DeleteFragmentedFile(a_pCtx);
        return;
    }
    // The file now lives under its final name. Clearing the old one keeps FreeContext from trying
    // to delete it.
    a_pCtx->strUpload[0] = '\0';
}

// Data of the current part or of a raw body.
void TakeData(UPLOAD_CTX* a_pCtx, const char* a_pData, uint32_t a_unLength)
{
    // Each run of body bytes passes here once. It goes first to the block callback, if the mode
    // asks for one, and then to one place: the open file, the token buffer, the current field's
    // stream or the collected body. Bytes without a destination are dropped, for example a field
    // when no parameter has been recorded.
    if (a_unLength == 0) {
        return;
    }
    const uint32_t unMode = a_pCtx->tInit.unMode;
    if ((unMode & HRLN_HTSRV_UPLOAD_BLOCKS) != 0 && a_pCtx->tInit.pfnBlock != nullptr &&
        HRLN_IS_ERROR(a_pCtx->tInit.pfnBlock(a_pCtx->tInit.pvCookie, 0, a_pData, a_unLength, 0))) {
        SetState(a_pCtx, HRLN_HTSRV_COND_FAILED);
        return;
    }
    if (a_pCtx->pFile != nullptr) {
        // A short write counts as a failure. The partial file is removed at once, which also nulls
        // pFile, so nothing later can move it to the target.
        if (Fs().fwrite(a_pData, 1, a_unLength, a_pCtx->pFile) != static_cast<int32_t>(a_unLength)) {
            SetState(a_pCtx, HRLN_HTSRV_COND_FILE_ERROR);
            HRLN_HTSRV_DeleteFragmentedFile(a_pCtx);
        }
        return;
    }
    STRM* pTarget = nullptr;
    if (a_pCtx->unKind == KIND_MULTIPART) {
        if (a_pCtx->unPart == PART_TOKEN) {
            // A token can arrive in several pieces. With 200 bytes held and 100 more arriving, 300
            // exceeds 256 and the length becomes 257; each further piece exceeds the limit again,
            // so the mark stays until EndPart.
            if (a_pCtx->unToken + a_unLength > MAX_TOKEN) {
                a_pCtx->unToken = MAX_TOKEN + 1;  // too long to be a token
                return;
            }
            std::memcpy(a_pCtx->strToken + a_pCtx->unToken, a_pData, a_unLength);
            a_pCtx->unToken += a_unLength;
            return;
        }
        pTarget = a_pCtx->unParams != 0 ? &a_pCtx->tField : nullptr;
    } else if (a_pCtx->unKind == KIND_URLENCODED || (unMode & HRLN_HTSRV_UPLOAD_COLLECT) != 0) {
        pTarget = &a_pCtx->tCollected;
    }
    if (pTarget == nullptr) {
        return;
    }
    // Written as a subtraction because unHeldInMemory never exceeds the cap, so the difference
    // cannot wrap, while a sum of the two lengths might. The bytes are counted before they are
    // appended.
    if (a_unLength > HTSRV_MEMORY_BODY_CAP - a_pCtx->unHeldInMemory) {
        RefuseTooLarge(a_pCtx);
        return;
    }
    a_pCtx->unHeldInMemory += a_unLength;
    if (HRLN_IS_ERROR(Strm().AppendString(pTarget, a_pData, a_unLength))) {
        SetState(a_pCtx, HRLN_HTSRV_COND_FAILED);
    }
}

// A multipart part ends at its delimiter.
void EndPart(UPLOAD_CTX* a_pCtx)
{
    // Settles the part by its kind and then resets the per-part state, so the next header starts
    // with an empty field stream and PART_FIELD. The caller must already have passed on all data
    // in front of the delimiter.
    if (a_pCtx->unPart == PART_TOKEN) {
        // An overlong token is viewed as empty and is not checked at all, so a cut-off prefix can
        // never be taken for the token.
        const MSTR token = MSTR_View(a_pCtx->strToken, a_pCtx->unToken <= MAX_TOKEN ? a_pCtx->unToken : 0);
        if (token.unLength != 0 && !HRLN_IS_ERROR(HRLN_HTSRV_CheckToken(a_pCtx->tInit.pECB, UserOf(a_pCtx), &token))) {
            a_pCtx->bTokenValid = true;
        }
        a_pCtx->unToken = 0;
    } else if (a_pCtx->unPart == PART_FILE) {
        FinishUploadFile(a_pCtx);
    } else if (a_pCtx->unParams != 0 && a_pCtx->aParams[a_pCtx->unParams - 1].pmstrValue == nullptr) {
        HRLN_HTSRV_PARAM& param = a_pCtx->aParams[a_pCtx->unParams - 1];
        const STRM& field = a_pCtx->tField;
        // Only an entry without a value is filled. A part without a name opens no entry, so the
        // last one still belongs to an earlier field, and the test keeps that field's value from
        // being replaced.
        if (HRLN_IS_ERROR(HTSRV_Str().CreateFromBuffer(field.strStream != nullptr ? field.strStream : "", field.unStreamSize,
                                                       &param.pmstrValue))) {
            SetState(a_pCtx, HRLN_HTSRV_COND_FAILED);
        }
    }
    Strm().FreeStream(&a_pCtx->tField);
    Strm().InitStream(&a_pCtx->tField);
    a_pCtx->unPart = PART_FIELD;
}

// "name=value" pairs of the part header line, trimmed of quotes and blanks.
HRESULT32 HRLN_HTSRV_GetParameter(UPLOAD_CTX* a_pCtx, const char* a_pHeader, uint32_t a_unHeader, HRLN_HTSRV_PARAM** a_paPairs,
                                  uint32_t* a_punPairs)
{
    *a_punPairs = 0;
    // Parses the first line of the part header into newly allocated pairs; further lines, such as
    // the part's own content type, are not looked at. On success the caller frees the pairs, on
    // failure they are already freed and the count is 0.
    const uint32_t unStart = static_cast<uint32_t>(std::strlen(PART_HEADER_START));
    if (a_unHeader < unStart || std::memcmp(a_pHeader, PART_HEADER_START, unStart) != 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_MALFORMED, "Part header is no form-data header\n");
    }
    const char* pLine = a_pHeader + unStart;
    const void* pEol = memmem(pLine, a_unHeader - unStart, "\r\n", 2);
    const char* pEnd = pEol != nullptr ? static_cast<const char*>(pEol) : a_pHeader + a_unHeader;
    static const HTSRV_DELIMITERS PART_SET = {{1, "=", " \t\"'"}, {1, ";\r\n", " \t\"'"}};
    HRESULT32 result = HRLN_HTSRV_CreateParamStruct(a_pCtx->unMaxParams, a_paPairs);
    HTSRV_CURSOR cursor{pLine, pEnd};
    while (!HRLN_IS_ERROR(result) && cursor.p < cursor.pEnd) {
        MSTR name = MSTR_EMPTY_VIEW();
        MSTR value = MSTR_EMPTY_VIEW();
        const HRESULT32 step = HRLN_HTSRV_GetParamFromString(&cursor, PART_SET, &name, &value);
        if (name.unLength == 0) {
            break;
        }
        // Quotes around a value are not part of it.
        while (value.unLength != 0 && (value.strContent[0] == '"' || value.strContent[0] == '\'')) {
            // Only the view moves; the header bytes in the receive buffer stay as they are, and
            // PhaseHeaders still searches them afterwards.
            ++value.strContent;
            --value.unLength;
        }
        // Checked before the entry is taken, because the array holds unMaxParams entries plus a
        // zeroed one that HRLN_HTSRV_FreeParamStruct needs as its end.
        if (*a_punPairs >= a_pCtx->unMaxParams) {
            result = HRLN_RESULT(ST_ELEMENT_TOO_LARGE, MODULE_HTTPSERVICE);
            HRLN_BAILOUT(HRLN_LVL_INFO, result, "Client provides too many request parameters\n");
            break;
        }
        HRLN_HTSRV_PARAM& pair = (*a_paPairs)[(*a_punPairs)++];
        if (HRLN_IS_ERROR(HTSRV_Str().CreateFromBuffer(name.strContent, name.unLength, &pair.pmstrName)) ||
            HRLN_IS_ERROR(HTSRV_Str().CreateFromBuffer(value.strContent != nullptr ? value.strContent : "", value.unLength, &pair.pmstrValue))) {
            // The entry is already counted and may hold a name without a value; the cleanup below
            // frees such a half-filled entry too.
            result = HTSRV_NO_MEMORY;
        }
        if (step == HTSRV_END) {
            break;
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_HTSRV_FreeParamStruct(a_paPairs);
        *a_punPairs = 0;
    }
    return result;
}

// The result points into the pairs and is valid only until they are freed. The first pair with the
// name wins, and null means that there is none.
const MSTR* PairValue(const HRLN_HTSRV_PARAM* a_aPairs, uint32_t a_unPairs, const char* a_strName)
{
    for (uint32_t i = 0; i < a_unPairs; ++i) {
        if (HTSRV_Str().Strcmp(a_aPairs[i].pmstrName, a_strName, HRLN_E_StringCompareMode_CaseSensitive) == 0) {
            return a_aPairs[i].pmstrValue;
        }
    }
    return nullptr;
}

// Phase 1: one part header.
HRESULT32 PhaseHeaders(UPLOAD_CTX* a_pCtx, bool* a_pbWait)
{
    // Reads a header only when its closing blank line is in the buffer, and consumes nothing
    // before that. One part header must therefore fit into the receive buffer; a longer one fills
    // it, and HRLN_HTSRV_ProcessPostRequest ends the upload for lack of room.
    const char* pData = a_pCtx->aBuffer + a_pCtx->unCursor;
    const uint32_t unData = a_pCtx->unFill - a_pCtx->unCursor;
    const void* pBlank = memmem(pData, unData, "\r\n\r\n", 4);
    if (pBlank == nullptr) {
        if (a_pCtx->bEnd) {
            SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
            HRLN_FAIL(HRLN_LVL_INFO, HTSRV_MALFORMED, "strEnd was HRLN_NULL End of Header not found, giving up.\n");
        }
        *a_pbWait = true;
        return HTSRV_OK;
    }
    const uint32_t unHeader = static_cast<uint32_t>(static_cast<const char*>(pBlank) - pData);
    HRLN_HTSRV_PARAM* aPairs = nullptr;
    uint32_t unPairs = 0;
    HRESULT32 result = HRLN_HTSRV_GetParameter(a_pCtx, pData, unHeader, &aPairs, &unPairs);
    if (HRLN_IS_ERROR(result)) {
        SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: GetParameter failed\n");
    }
    const uint32_t unMode = a_pCtx->tInit.unMode;
    const MSTR* pName = PairValue(aPairs, unPairs, "name");
    const MSTR* pFileName = PairValue(aPairs, unPairs, "filename");
    // A part counts as a file only if the mode takes files and the header has a filename.
    // Otherwise the same part is treated as a field, under its name.
    const bool bFile = (unMode & HRLN_HTSRV_UPLOAD_FILES) != 0 && pFileName != nullptr;
    if (!bFile && (unMode & HRLN_HTSRV_UPLOAD_PARAMS) != 0 && a_pCtx->tInit.pfnParams != nullptr && pName != nullptr) {
        if (a_pCtx->aParams == nullptr) {
            result = HRLN_HTSRV_CreateParamStruct(a_pCtx->unMaxParams, &a_pCtx->aParams);
        }
        if (!HRLN_IS_ERROR(result) && a_pCtx->unParams >= a_pCtx->unMaxParams) {
            result = HTSRV_BAD_REQUEST;
            HRLN_BAILOUT(HRLN_LVL_INFO, result, "More 1867 Parameter as expected, increase HRLN_HTSRV_g_unMaxUploadParams.\n");
            SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
        }
        if (!HRLN_IS_ERROR(result)) {
            // The name is copied because the pairs are freed below while the field's value is
            // still to come. The entry counts only once the copy succeeded, so unParams - 1 always
            // refers to an entry with a name.
            result = HRLN_RETAG(HTSRV_Str().Copy(pName, &a_pCtx->aParams[a_pCtx->unParams].pmstrName), MODULE_HTTPSERVICE);
            a_pCtx->unParams += HRLN_IS_ERROR(result) ? 0 : 1;
        }
    }
    if (!HRLN_IS_ERROR(result) && bFile && !TakeFileName(a_pCtx, pFileName->strContent, pFileName->unLength)) {
        SetState(a_pCtx, HRLN_HTSRV_COND_FILE_ERROR);
        result = HTSRV_RESULT(ST_WRONG_STATE);
    }
    // Called after the file name was accepted but before the file is opened. The pairs are freed
    // right after the call, so the receiver can use them only during it.
    if (!HRLN_IS_ERROR(result) && a_pCtx->tInit.pfnPartHeader != nullptr) {
        a_pCtx->tInit.pfnPartHeader(a_pCtx->tInit.pvCookie, 2, aPairs, unPairs);
    }
    HRLN_HTSRV_FreeParamStruct(&aPairs);
    if (HRLN_IS_ERROR(result)) {
        // Takes effect only where no state was set above, since SetState keeps the first one.
        SetState(a_pCtx, HRLN_HTSRV_COND_FAILED);
        return result;
    }
    a_pCtx->unPart = PART_FIELD;
    if ((unMode & HRLN_HTSRV_UPLOAD_FILES) != 0) {
        if (bFile) {
            a_pCtx->unPart = PART_FILE;
            result = HRLN_HTSRV_BeginAutomaticFileUpload(a_pCtx);
        } else if (memmem(pData, unHeader, "name=\"MultiUseToken\"", 20) != nullptr) {
            // The token part is recognised by the exact bytes name="MultiUseToken", 20 characters
            // with both quotes, and only when files are taken. Its data goes to strToken and not
            // to a field.
            a_pCtx->unPart = PART_TOKEN;
        }
    }
    // unHeader ends in front of the blank line, and the 4 skips that "\r\n\r\n". The cursor then
    // stands on the first byte of the part's data.
    a_pCtx->unCursor += unHeader + 4;
    SetPhase(a_pCtx, PHASE_DATA);
    return result;
}

// How many bytes at the end of the data could begin the delimiter.
uint32_t PossibleStart(const char* a_pData, uint32_t a_unData, const char* a_pDelim, uint32_t a_unDelim)
{
    // Called when the full delimiter was not found, so at most its length less one can match. The
    // longest match is tried first: for data "abc\r\n-" and delimiter "\r\n--XY" the lengths 5 and
    // 4 fail, and 3 matches "\r\n-".
    const uint32_t unMax = a_unData < a_unDelim - 1 ? a_unData : a_unDelim - 1;
    for (uint32_t n = unMax; n > 0; --n) {
        if (std::memcmp(a_pData + a_unData - n, a_pDelim, n) == 0) {
            return n;
        }
    }
    return 0;
}

// Phase 2 of a multipart body: the current part's data up to its delimiter.
HRESULT32 PhaseMultipartData(UPLOAD_CTX* a_pCtx, bool* a_pbWait)
{
    const char* pData = a_pCtx->aBuffer + a_pCtx->unCursor;
    const uint32_t unData = a_pCtx->unFill - a_pCtx->unCursor;
    const void* pFound = memmem(pData, unData, a_pCtx->strDelimiter, a_pCtx->unDelimiter);
    if (pFound == nullptr) {
        // A delimiter can be split between two reads. Bytes that might be its beginning stay in
        // the buffer and are searched again with the next data; if they turn out to be content,
        // they are passed on then.
        const uint32_t unKeep = PossibleStart(pData, unData, a_pCtx->strDelimiter, a_pCtx->unDelimiter);
        TakeData(a_pCtx, pData, unData - unKeep);
        a_pCtx->unCursor += unData - unKeep;
        if (a_pCtx->bEnd) {
            SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
            HRLN_FAIL(HRLN_LVL_INFO, HTSRV_MALFORMED, "Multipart body ends without its boundary\n");
        }
        *a_pbWait = true;
        return HTSRV_OK;
    }
    const uint32_t unPart = static_cast<uint32_t>(static_cast<const char*>(pFound) - pData);
    // Bytes present behind the delimiter. Two are needed to tell the closing "--" from the line
    // break in front of another header.
    const uint32_t unAfter = unData - unPart - a_pCtx->unDelimiter;
    if (unAfter < 2) {
        // The two bytes behind the delimiter decide; take the data before it now.
        TakeData(a_pCtx, pData, unPart);
        // The cursor now stands on the delimiter itself. The next call finds it at offset 0, so
        // the part has no data left and nothing is passed on twice.
        a_pCtx->unCursor += unPart;
        if (a_pCtx->bEnd) {
            SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
            HRLN_FAIL(HRLN_LVL_INFO, HTSRV_MALFORMED, "Corrupt data after boundary.\n");
        }
        *a_pbWait = true;
        return HTSRV_OK;
    }
    TakeData(a_pCtx, pData, unPart);
    // EndPart must not run after a failure: with a file still open, for example when the block
    // callback refused the data, it would go on to put an incomplete file in place.
    if (a_pCtx->bFailed) {
        return HTSRV_FAILED;
    }
    EndPart(a_pCtx);
    const char* pBehind = static_cast<const char*>(pFound) + a_pCtx->unDelimiter;
    a_pCtx->unCursor += unPart + a_pCtx->unDelimiter + 2;
    if (pBehind[0] == '-' && pBehind[1] == '-') {
        // What follows the last delimiter is the epilogue.
        a_pCtx->unCursor = a_pCtx->unFill;
        SetPhase(a_pCtx, PHASE_FINISH);
    } else if (pBehind[0] == '\r' && pBehind[1] == '\n') {
        SetPhase(a_pCtx, PHASE_HEADERS);
    } else {
        SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_MALFORMED, "Corrupt data after boundary.\n");
    }
    // EndPart returns nothing; a refused token, a failed move or a missing memory block shows only
    // in bFailed.
    return a_pCtx->bFailed ? HTSRV_FAILED : HTSRV_OK;
}

// The boundary of a multipart content type; 0 when there is none.
HRESULT32 HRLN_HTSRV_GetBoundaryFromHTTPHeader(UPLOAD_CTX* a_pCtx, const MSTR& a_contentType, bool* a_pbFound)
{
    *a_pbFound = false;
    if (a_contentType.strContent == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPSERVICE, "MSTR_Raw(&mstrContentType) was HRLN_NULL No ContentType in request, boundary not found.\n");
        return HTSRV_OK;
    }
    // Nine is the length of "boundary=", which is matched in lower case. The value runs up to a
    // semicolon, a carriage return or the end of the header, and then loses trailing blanks and
    // one surrounding pair of quotes.
    const void* pAt = memmem(a_contentType.strContent, a_contentType.unLength, "boundary=", 9);
    if (pAt == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HTTPSERVICE, "a_pActualUploadData->pszBoundary was HRLN_NULL Boundary not found.\n");
        return HTSRV_OK;
    }
    const char* p = static_cast<const char*>(pAt) + 9;
    const char* pEnd = a_contentType.strContent + a_contentType.unLength;
    const char* pStop = p;
    while (pStop < pEnd && *pStop != '\r' && *pStop != ';') {
        ++pStop;
    }
    while (pStop > p && (pStop[-1] == ' ' || pStop[-1] == '\t')) {
        --pStop;
    }
    if (pStop - p >= 2 && *p == '"' && pStop[-1] == '"') {
        ++p;
        --pStop;
    }
    const uint32_t unBoundary = static_cast<uint32_t>(pStop - p);
    if (unBoundary < MIN_BOUNDARY || unBoundary > MAX_BOUNDARY) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPSERVICE, "Boundary not found in Content-Type (1).\n");
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_BAD_REQUEST, "Cannot retrieve boundary from HTTP Header.\n");
    }
    // The returned length is that of the whole delimiter: the boundary XY gives "\r\n--XY" and 6.
    // The check above keeps it within strDelimiter, so it is never a cut length.
    a_pCtx->unDelimiter = static_cast<uint32_t>(
        std::snprintf(a_pCtx->strDelimiter, sizeof(a_pCtx->strDelimiter), "\r\n--%.*s", static_cast<int>(unBoundary), p));
    *a_pbFound = true;
    return HTSRV_OK;
}

HRESULT32 PhaseStart(UPLOAD_CTX* a_pCtx, bool* a_pbWait)
{
    // Chooses the kind of body and for multipart looks for the first boundary. While it waits for
    // that boundary the phase stays at START, so the next read runs it again from the top;
    // everything in front of the search must bear being repeated.
    ECB* pECB = a_pCtx->tInit.pECB;
    MSTR contentType = MSTR_EMPTY_VIEW();
    pECB->HTTP_GetHTTPHeader(pECB->ConnId, "content-type", &contentType);
    a_pCtx->unKind = KIND_RAW;
    // Tested before the raw mode, so a url-encoded body is collected and split into fields even if
    // the caller asked for raw data.
    if (contentType.strContent != nullptr &&
        HTSRV_Str().BeginsWith(&contentType, "application/x-www-form-urlencoded", HRLN_E_StringCompareMode_IgnoreCase) != 0) {
        a_pCtx->unKind = KIND_URLENCODED;
        SetPhase(a_pCtx, PHASE_DATA);
        return HTSRV_OK;
    }
    const uint32_t unMode = a_pCtx->tInit.unMode;
    if ((unMode & HRLN_HTSRV_UPLOAD_RAW) != 0) {
        SetPhase(a_pCtx, PHASE_DATA);
        if ((unMode & (HRLN_HTSRV_UPLOAD_RAW_TO_FILE | HRLN_HTSRV_UPLOAD_FILES)) ==
            (HRLN_HTSRV_UPLOAD_RAW_TO_FILE | HRLN_HTSRV_UPLOAD_FILES)) {
            // A raw body has no file name of its own, so the request path is the target. Both
            // flags are needed; otherwise the raw bytes go to the block callback or the collected
            // stream.
            std::snprintf(a_pCtx->strTarget, sizeof(a_pCtx->strTarget), "%s", pECB->strPath);
            return HRLN_HTSRV_BeginAutomaticFileUpload(a_pCtx);
        }
        return HTSRV_OK;
    }
    bool bMultipart = false;
    HRESULT32 result = HRLN_HTSRV_GetBoundaryFromHTTPHeader(a_pCtx, contentType, &bMultipart);
    if (HRLN_IS_ERROR(result)) {
        SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
        return result;
    }
    if (!bMultipart) {
        SetPhase(a_pCtx, PHASE_DATA);
        return HTSRV_OK;
    }
    a_pCtx->unKind = KIND_MULTIPART;
    // The first boundary has no line break in front of it.
    const char* pFirst = a_pCtx->strDelimiter + 2;
    // Without the leading "\r\n": for the boundary XY it is "--XY" with length 4. A line break
    // that does precede it is dropped with the preamble.
    const uint32_t unFirst = a_pCtx->unDelimiter - 2;
    const char* pData = a_pCtx->aBuffer + a_pCtx->unCursor;
    const uint32_t unData = a_pCtx->unFill - a_pCtx->unCursor;
    const void* pFound = memmem(pData, unData, pFirst, unFirst);
    if (pFound == nullptr || static_cast<const char*>(pFound) + unFirst + 2 > pData + unData) {
        // The preamble is dropped; a possible start of the boundary is kept.
        const uint32_t unKeep = pFound != nullptr ? static_cast<uint32_t>(pData + unData - static_cast<const char*>(pFound))
                                                  : PossibleStart(pData, unData, pFirst, unFirst);
        // A boundary that was found but still lacks its two following bytes is kept as a whole,
        // otherwise only a possible beginning of it.
        a_pCtx->unCursor += unData - unKeep;
        if (a_pCtx->bEnd) {
            SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
            HRLN_FAIL(HRLN_LVL_INFO, HTSRV_MALFORMED, "Multipart body without its boundary\n");
        }
        *a_pbWait = true;
        return HTSRV_OK;
    }
    const char* pBehind = static_cast<const char*>(pFound) + unFirst;
    // Only a line break may follow the first boundary. A body that closes at once, like "--XY--",
    // has no part and is answered as malformed.
    if (pBehind[0] != '\r' || pBehind[1] != '\n') {
        SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_MALFORMED, "Corrupt data after boundary.\n");
    }
    a_pCtx->unCursor = static_cast<uint32_t>(pBehind + 2 - a_pCtx->aBuffer);
    SetPhase(a_pCtx, PHASE_HEADERS);
    return HTSRV_OK;
}

// The collected url-encoded form, split into its fields for the parameter callback.
HRESULT32 HandOverForm(UPLOAD_CTX* a_pCtx)
{
    const STRM& form = a_pCtx->tCollected;
    // Compared with the announced length, so a form cut off in transit is not handed over with
    // fields missing. For a chunked request unDeclared is 0 and the test does not apply.
    if (a_pCtx->unDeclared != 0 && a_pCtx->ullReceived < a_pCtx->unDeclared) {
        SetState(a_pCtx, HRLN_HTSRV_COND_BAD_REQUEST);
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_BAD_REQUEST, "Incomplete FORM data, read only %zu/%zu bytes\n",
                  static_cast<size_t>(a_pCtx->ullReceived), static_cast<size_t>(a_pCtx->unDeclared));
    }
    HRLN_HTSRV_PARAM* aParams = nullptr;
    HRESULT32 result = HRLN_HTSRV_CreateParamStruct(a_pCtx->unMaxParams, &aParams);
    uint32_t unParams = 0;
    const char* p = form.strStream;
    const char* pEnd = p != nullptr ? p + form.unStreamSize : p;
    while (!HRLN_IS_ERROR(result) && p < pEnd) {
        // One field up to the next '&' or the end. The split leaves "%41" and '+' as they came;
        // nothing here decodes them.
        const char* pField = p;
        while (p < pEnd && *p != '&') {
            ++p;
        }
        const char* pFieldEnd = p;
        if (p < pEnd) {
            ++p;
        }
        // Only the first '=' separates: "a=b=c" gives the name "a" and the value "b=c". A field
        // without '=' is a name with an empty value.
        const char* pEq = static_cast<const char*>(std::memchr(pField, '=', static_cast<size_t>(pFieldEnd - pField)));
        const char* pNameEnd = pEq != nullptr ? pEq : pFieldEnd;
        const char* pValue = pEq != nullptr ? pEq + 1 : pFieldEnd;
        const char* pValueEnd = pValue;
        // The value ends at the first line break, so one behind the last field does not become
        // part of it.
        while (pValueEnd < pFieldEnd && *pValueEnd != '\r' && *pValueEnd != '\n') {
            ++pValueEnd;
        }
        auto trim = [](const char*& a_pFrom, const char*& a_pTo) {
            while (a_pFrom < a_pTo && (*a_pFrom == ' ' || *a_pFrom == '\t')) {
                ++a_pFrom;
            }
            while (a_pTo > a_pFrom && (a_pTo[-1] == ' ' || a_pTo[-1] == '\t')) {
                --a_pTo;
            }
        };
        trim(pField, pNameEnd);
        trim(pValue, pValueEnd);
        // A field without a name passes only if its value is empty too; "=x" rejects the whole
        // form.
        if (pField == pNameEnd) {
            if (pValue == pValueEnd) {
                continue;  // an empty field between two '&'
            }
            result = HTSRV_BAD_REQUEST;
            HRLN_BAILOUT(HRLN_LVL_INFO, result, "unParamLen == 0 was TRUE:\n    parameter expected.\n");
            break;
        }
        if (unParams >= a_pCtx->unMaxParams) {
            result = HTSRV_BAD_REQUEST;
            HRLN_BAILOUT(HRLN_LVL_INFO, result, "Client provides too many request parameters\n");
            break;
        }
        HRLN_HTSRV_PARAM& param = aParams[unParams++];
        if (HRLN_IS_ERROR(HTSRV_Str().CreateFromBuffer(pField, static_cast<uint32_t>(pNameEnd - pField), &param.pmstrName)) ||
            HRLN_IS_ERROR(HTSRV_Str().CreateFromBuffer(pValue, static_cast<uint32_t>(pValueEnd - pValue), &param.pmstrValue))) {
            result = HTSRV_NO_MEMORY;
        }
    }
    if (!HRLN_IS_ERROR(result) && a_pCtx->tInit.pfnParams != nullptr && unParams != 0) {
        result = a_pCtx->tInit.pfnParams(a_pCtx->tInit.pvCookie, 0, HRLN_HTSRV_COND_ALL_OK, aParams, unParams, 0);
        if (HRLN_IS_ERROR(result)) {
            // Sets the state and keeps the receiver's own status in the context. The general
            // SetState below then changes neither of them.
            ReceiverRefused(a_pCtx, result, HRLN_HTSRV_COND_FAILED);
        }
    }
    HRLN_HTSRV_FreeParamStruct(&aParams);
    if (HRLN_IS_ERROR(result)) {
        // For errors found here the context's result is not set, so the answer comes from the
        // state through STATE_STATUS: exhausted memory counts as a failure of the server, the rest
        // as a bad request.
        SetState(a_pCtx, HRLN_HAS_STATUS(result, ST_NO_MEMORY) ? HRLN_HTSRV_COND_FAILED : HRLN_HTSRV_COND_BAD_REQUEST);
    }
    return result;
}

HRESULT32 PhaseFinish(UPLOAD_CTX* a_pCtx)
{
    const uint32_t unMode = a_pCtx->tInit.unMode;
    // Asked before anything is handed over, so neither a form nor a collected body reaches its
    // receiver if the rights were lost while it arrived.
    if (!RightsHold(a_pCtx)) {
        return a_pCtx->result;
    }
    if (a_pCtx->unKind == KIND_URLENCODED) {
        return HandOverForm(a_pCtx);
    }
    if (a_pCtx->unKind == KIND_MULTIPART) {
        if (a_pCtx->unParams != 0 && a_pCtx->tInit.pfnParams != nullptr) {
            // All fields go out in one call after the last part. File parts are already in place
            // by then, since EndPart finished each of them.
            const HRESULT32 result =
                a_pCtx->tInit.pfnParams(a_pCtx->tInit.pvCookie, 0, HRLN_HTSRV_COND_ALL_OK, a_pCtx->aParams, a_pCtx->unParams, 0);
            if (HRLN_IS_ERROR(result)) {
                ReceiverRefused(a_pCtx, result, HRLN_HTSRV_COND_FAILED);
                return result;
            }
        }
        return HTSRV_OK;
    }
    if ((unMode & HRLN_HTSRV_UPLOAD_COLLECT) != 0 && a_pCtx->tInit.pfnBlock != nullptr) {
        const STRM& body = a_pCtx->tCollected;
        // The collected body goes out in one call with 1 as the last argument, whereas TakeData
        // passes 0 for each piece. An empty body arrives as "" with size 0.
        const HRESULT32 result = a_pCtx->tInit.pfnBlock(a_pCtx->tInit.pvCookie, 0, body.strStream != nullptr ? body.strStream : "",
                                                        body.unStreamSize, 1);
        if (HRLN_IS_ERROR(result)) {
            SetState(a_pCtx, HRLN_HTSRV_COND_FAILED);
            return result;
        }
    }
    // Moves a raw body that was written to a file; without an open file this does nothing.
    FinishUploadFile(a_pCtx);
    return HTSRV_OK;
}

// Runs the phases over the buffered data until one waits for more.
HRESULT32 RunPhases(UPLOAD_CTX* a_pCtx)
{
    // The loop goes on without a new read as long as the phases make progress, so one buffer can
    // complete several parts. It returns HTSRV_CALL_AGAIN when a phase waits for bytes and
    // HTSRV_DONE at the end, whether good or bad; the outcome itself is in unState and result.
    for (;;) {
        bool bWait = false;
        HRESULT32 result = HTSRV_OK;
        switch (a_pCtx->unPhase) {
        case PHASE_START:
            result = PhaseStart(a_pCtx, &bWait);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error detected in start phase.\n");
            }
            break;
        case PHASE_HEADERS:
            result = PhaseHeaders(a_pCtx, &bWait);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error detected in Header reading phase.\n");
            }
            break;
        case PHASE_DATA:
            if (a_pCtx->unKind == KIND_MULTIPART) {
                result = PhaseMultipartData(a_pCtx, &bWait);
            } else {
                TakeData(a_pCtx, a_pCtx->aBuffer + a_pCtx->unCursor, a_pCtx->unFill - a_pCtx->unCursor);
                a_pCtx->unCursor = a_pCtx->unFill;
                // These kinds end with the end of the reads, not with the announced length.
                if (a_pCtx->bEnd) {
                    SetPhase(a_pCtx, PHASE_FINISH);
                } else {
                    bWait = true;
                }
            }
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error detected in raw data reading phase.\n");
            }
            break;
        default:
            // An error is only logged here, because PhaseFinish and the functions it calls have
            // already recorded it in the context.
            result = PhaseFinish(a_pCtx);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error detected in finishing phase.\n");
            }
            return HTSRV_DONE;
        }
        if (HRLN_IS_ERROR(result) || a_pCtx->bFailed) {
            if (a_pCtx->unState == HRLN_HTSRV_COND_ALL_OK) {
                // Covers a phase that returned an error without setting a state, which would
                // otherwise reach the completion as a success.
                a_pCtx->unState = HRLN_HTSRV_COND_FAILED;
            }
            return HTSRV_DONE;
        }
        if (bWait) {
            return HTSRV_CALL_AGAIN;
        }
    }
}

HRESULT32 ResultOf(uint32_t a_unState, HRESULT32 a_result)
{
    // A stored error is more exact than the state and goes first; the table serves only failures
    // that recorded a state alone.
    if (HRLN_IS_ERROR(a_result) || a_unState == HRLN_HTSRV_COND_ALL_OK) {
        return a_result;
    }
    if (a_unState >= std::size(STATE_STATUS)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_FAILED, "a_unState >= HRLN_ARRAY_ELEMENTS(HRLN_HTSRV_g_aStateResults) was TRUE:\n    State out of bounds\n");
    }
    return HTSRV_RESULT(STATE_STATUS[a_unState]);
}

// The answer when the caller gave no completion.
HRESULT32 HRLN_HTSRV_DefaultComplete(void*, ECB* a_pECB, uint32_t a_unState, HRESULT32 a_unResult, const char* a_strText1,
                                     const char*)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pECB);
    switch (a_unState) {
    case HRLN_HTSRV_COND_FILE_ERROR:
        return a_pECB->HTTP_ErrorResponse(&a_pECB, HRLN_RESULT(ST_WRONG_STATE, MODULE_NONE), 0);
    case HRLN_HTSRV_COND_DISK_FULL:
        return a_pECB->HTTP_ErrorResponse(&a_pECB, HRLN_RESULT(ST_DISK_FULL, MODULE_NONE), 0);
    case HRLN_HTSRV_COND_NO_RIGHTS:
        if (HRLN_HTSRV_g.pAuth != nullptr) {
            return HRLN_HTSRV_g.pAuth->SendNeedsAuth_Response(&a_pECB, a_strText1 != nullptr && a_strText1[0] != '\0' ? a_strText1 : "harlune",
                                                             nullptr);
        }
        return a_pECB->HTTP_ErrorResponse(&a_pECB, a_unResult, 0);
    case HRLN_HTSRV_COND_BAD_REQUEST:
    case HRLN_HTSRV_COND_FAILED:
        return a_pECB->HTTP_ErrorResponse(&a_pECB, a_unResult, 0);
    default:
        break;
    }
    // Reached when no failing state was set but the result is an error, for instance after a
    // connection error or an expiry in mid-body.
    if (HRLN_IS_ERROR(a_unResult)) {
        return a_pECB->HTTP_ErrorResponse(&a_pECB, a_unResult, 0);
    }
    // A successful upload is answered by the DefApp service, looked up the first time it is
    // needed. The query string is the address it receives, or "/" without one.
    const HRLN_SERVICE_DEP dep = HRLN_Dep("DefAppService", &HRLN_HTSRV_g.pDefApp, HRLN_DEP_ON_USE);
    if (HRLN_HTSRV_g.pDefApp == nullptr) {
        HRLN_SVC_LookUpOne(HRLN_g_pMCB, dep, nullptr);
    }
    if (HRLN_HTSRV_g.pDefApp != nullptr) {
        const char* strUrl = a_pECB->strQueryString != nullptr ? a_pECB->strQueryString : "/";
        return HRLN_HTSRV_g.pDefApp->SendComplete(&a_pECB, "SENDCOMPLETE", strUrl, static_cast<uint32_t>(std::strlen(strUrl)));
    }
    return a_pECB->HTTP_ErrorResponse(&a_pECB, 0, 0);
}

// Also deletes a partial upload file. Callers take the context out of its slot first, so that no
// handle leads to freed memory.
void FreeContext(UPLOAD_CTX* a_pCtx)
{
    HRLN_HTSRV_DeleteFragmentedFile(a_pCtx);
    Strm().FreeStream(&a_pCtx->tCollected);
    Strm().FreeStream(&a_pCtx->tField);
    HRLN_HTSRV_FreeParamStruct(&a_pCtx->aParams);
    HTSRV_Mem().Free(a_pCtx);
}

// Frees the slot without running the expiry (its payload is cleared first).
void ReleaseSlot(UPLOAD_CTX* a_pCtx)
{
    void* pvPayload = nullptr;
    if (HRLN_HTSRV_g.pUploads != nullptr &&
        !HRLN_IS_ERROR(HRLN_HTSRV_g.pHM->Access(HRLN_HTSRV_g.pUploads, static_cast<HRLN_HM_HANDLE>(a_pCtx->hHandle), &pvPayload))) {
        *static_cast<UPLOAD_CTX**>(pvPayload) = nullptr;
        HRLN_HTSRV_g.pHM->Release(HRLN_HTSRV_g.pUploads, static_cast<HRLN_HM_HANDLE>(a_pCtx->hHandle));
        HRLN_HTSRV_g.pHM->Free(HRLN_HTSRV_g.pUploads, static_cast<HRLN_HM_HANDLE>(a_pCtx->hHandle));
    }
}

// The reception is over: the context goes, then the completion runs once.
void HRLN_HTSRV_FinishUpload(UPLOAD_CTX* a_pCtx)
{
    // Order matters: the read callback is withdrawn, the values the completion needs are copied,
    // slot and context go, and the completion runs last. The context must not be touched after
    // this call, so callers return at once.
    ECB* pECB = a_pCtx->tInit.pECB;
    if (pECB != nullptr && !HRLN_IS_ERROR(pECB->unError)) {
        pECB->HTTP_ReadRemoteAsync(pECB->ConnId, nullptr, nullptr);
    }
    const HRLN_HTSRV_UPLOAD_INIT init = a_pCtx->tInit;
    const uint32_t unState = a_pCtx->unState;
    const HRESULT32 result = ResultOf(unState, a_pCtx->result);
    // Local copies, because the originals are freed with the context before the completion reads
    // them.
    char strText1[CHALLENGE_TEXT];
    char strText2[CHALLENGE_TEXT];
    std::memcpy(strText1, a_pCtx->strText1, sizeof(strText1));
    std::memcpy(strText2, a_pCtx->strText2, sizeof(strText2));
    ReleaseSlot(a_pCtx);
    FreeContext(a_pCtx);
    init.pfnComplete(init.pvCookie, pECB, unState, result, strText1, strText2);
}

UPLOAD_CTX* FetchContext(HRLN_HTSRV_UPLOAD a_hUpload)
{
    // Null for a handle without a slot, for a slot whose payload was already cleared, and for a
    // context whose guard words do not match.
    void* pvPayload = nullptr;
    if (HRLN_HTSRV_g.pUploads == nullptr ||
        HRLN_IS_ERROR(HRLN_HTSRV_g.pHM->Access(HRLN_HTSRV_g.pUploads, static_cast<HRLN_HM_HANDLE>(a_hUpload), &pvPayload))) {
        return nullptr;
    }
    HRLN_HTSRV_g.pHM->Release(HRLN_HTSRV_g.pUploads, static_cast<HRLN_HM_HANDLE>(a_hUpload));
    auto* pCtx = *static_cast<UPLOAD_CTX**>(pvPayload);
    return pCtx != nullptr && pCtx->aunGuard[0] == GUARD && pCtx->aunGuard[1] == GUARD ? pCtx : nullptr;
}

HRESULT32 HRLN_HTSRV_ProcessPostRequest(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus)
{
    // Runs for each read event of the connection. The cookie is the handle, so an event that comes
    // after the upload has ended finds no context and does not reach freed memory.
    UPLOAD_CTX* pCtx = FetchContext(reinterpret_cast<HRLN_HTSRV_UPLOAD>(a_pvCookie));
    if (pCtx == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NOT_FOUND, " Failed: Fetching upload context failed\n");
    }
    if (HRLN_IS_ERROR(a_unStatus) || a_pECB == nullptr || HRLN_IS_ERROR(a_pECB->unError)) {
        // The event's own status goes before the error stored in the ECB. No state is set;
        // ResultOf passes the error on as it is.
        pCtx->result = HRLN_IS_ERROR(a_unStatus) ? a_unStatus : (a_pECB != nullptr ? a_pECB->unError : HTSRV_FAILED);
        HRLN_BAILOUT(HRLN_LVL_INFO, pCtx->result, " Failed: Server reports error\n");
        HRLN_HTSRV_FinishUpload(pCtx);
        return HTSRV_DONE;
    }
    // Unread bytes move to the front before the next read.
    if (pCtx->unCursor != 0) {
        // Source and destination can overlap, hence memmove. Pointers into the buffer from an
        // earlier step are invalid afterwards.
        std::memmove(pCtx->aBuffer, pCtx->aBuffer + pCtx->unCursor, pCtx->unFill - pCtx->unCursor);
        pCtx->unFill -= pCtx->unCursor;
        pCtx->unCursor = 0;
    }
    uint32_t unRoom = HTSRV_RECEIVE_BUFFER - pCtx->unFill;
    unRoom = unRoom < HTSRV_READ_MAX ? unRoom : HTSRV_READ_MAX;
    // No free byte although the consumed ones were just removed: a phase is waiting for more than
    // the buffer can hold, such as the end of an oversized part header.
    if (unRoom == 0) {
        HRLN_HTSRV_RaiseBadRequestEvent(a_pECB);
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HTTPSERVICE, "No more room in our buffer to read more from this connection\n");
        SetState(pCtx, HRLN_HTSRV_COND_FAILED);
        HRLN_HTSRV_FinishUpload(pCtx);
        return HTSRV_DONE;
    }
    if (pCtx->unMaxBody != 0) {
        // With a limit of 1000 and 990 bytes received, 10 are allowed and up to 11 are requested.
        // If 11 arrive, the total of 1001 exceeds the limit and the body is refused below.
        const uint64_t ullAllowed = pCtx->unMaxBody > pCtx->ullReceived ? pCtx->unMaxBody - pCtx->ullReceived : 0;
        // One byte more than allowed is asked for, so that a body over the limit shows.
        unRoom = static_cast<uint32_t>(ullAllowed + 1 < unRoom ? ullAllowed + 1 : unRoom);
    }
    uint32_t unRead = unRoom;
    const HRESULT32 read = a_pECB->HTTP_ReadRemote(a_pECB->ConnId, pCtx->aBuffer + pCtx->unFill, &unRead);
    if (HRLN_IS_ERROR(read)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, read, " Failed: Cannot read from remote, giving up.\n");
        SetState(pCtx, HRLN_HTSRV_COND_FAILED);
        HRLN_HTSRV_FinishUpload(pCtx);
        return HTSRV_DONE;
    }
    pCtx->unFill += unRead;
    pCtx->ullReceived += unRead;
    // Checked before the phases run, so bytes from the read that crosses the limit are not written
    // or handed on.
    if (pCtx->unMaxBody != 0 && pCtx->ullReceived > pCtx->unMaxBody) {
        RefuseTooLarge(pCtx);
        HRLN_HTSRV_FinishUpload(pCtx);
        return HTSRV_DONE;
    }
    // This status on a successful read marks the end of the body. That read may still have brought
    // bytes, which the phases take first.
    if (HRLN_HAS_STATUS(read, ST_HANDLED)) {
        pCtx->bEnd = true;
    }
    // Nothing new to work on. An empty read at the end must still go through the phases, since
    // only they finish the upload.
    if (unRead == 0 && !pCtx->bEnd) {
        return HTSRV_CALL_AGAIN;
    }
    if (HRLN_HAS_STATUS(RunPhases(pCtx), ST_HANDLED)) {
        HRLN_HTSRV_FinishUpload(pCtx);
        return HTSRV_DONE;
    }
    return HTSRV_CALL_AGAIN;
}

}  // namespace

// ---- shared with the rest of the service ---------------------------------------------------------

HRESULT32 HRLN_HTSRV_CreateParamStruct(uint32_t a_unCount, HRLN_HTSRV_PARAM** a_paParameters)
{
    // Allocates one zeroed entry more than asked for. It marks the end for
    // HRLN_HTSRV_FreeParamStruct, which gets no count, so users may fill at most a_unCount
    // entries.
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_paParameters);
    // A pointer still holding an array is refused, as overwriting it would lose that memory.
    if (*a_paParameters != nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HTSRV_NULL_PARAM, "(*a_paParameters) != HRLN_NULL was TRUE:\n    Out parameter is not preset with HRLN_NULL.\n");
    }
    *a_paParameters = static_cast<HRLN_HTSRV_PARAM*>(HTSRV_Mem().NewZeroed((a_unCount + 1) * static_cast<uint32_t>(sizeof(HRLN_HTSRV_PARAM))));
    if (*a_paParameters == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "paParameter");
    }
    return HTSRV_OK;
}

void HRLN_HTSRV_FreeParamStruct(HRLN_HTSRV_PARAM** a_paParameters)
{
    if (a_paParameters == nullptr || *a_paParameters == nullptr) {
        return;
    }
    // Stops at the first entry with neither name nor value, so entries must be filled from the
    // front without gaps.
    for (HRLN_HTSRV_PARAM* p = *a_paParameters; p->pmstrName != nullptr || p->pmstrValue != nullptr; ++p) {
        HTSRV_Str().Free(&p->pmstrName);
        HTSRV_Str().Free(&p->pmstrValue);
    }
    HTSRV_Mem().Free(*a_paParameters);
    *a_paParameters = nullptr;
}

HRESULT32 HRLN_HTSRV_CheckToken(ECB* a_pECB, HRLN_USER_HANDLE a_hUser, const MSTR* a_pmstrToken)
{
    // Without the authentication service the check is an error, so a token never counts as valid
    // by default.
    if (HRLN_HTSRV_g.pAuth == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NOT_AVAILABLE, "HRLN_HTSRV_g_pAuth was HRLN_NULL AUTH service not available\n");
    }
    return HRLN_HTSRV_g.pAuth->CheckSecToken(a_pECB, a_hUser, a_pmstrToken, 0);
}

void HRLN_HTSRV_RaiseBadRequestEvent(ECB* a_pECB)
{
    if (HRLN_HTSRV_g.pUserDB != nullptr) {
        HRLN_HTSRV_g.pUserDB->RaiseSecurityEvent(a_pECB != nullptr ? a_pECB->hUser : 0, nullptr, a_pECB,
                                                 a_pECB != nullptr ? &a_pECB->tRemoteAddr : nullptr, nullptr, 0, 22, 2);
    }
}

// Called for a slot that is given up while its payload still holds a context. The client gets its
// answer through the completion, with EXPIRED as the result; a partial file is deleted with the
// context.
HRESULT32 HRLN_HTSRV_DeleteUploadCtxtCB(HRLN_HM_ARRAY*, uint32_t, void* a_pvPayload, uint32_t, void*)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pvPayload);
    auto* pCtx = *static_cast<UPLOAD_CTX**>(a_pvPayload);
    *static_cast<UPLOAD_CTX**>(a_pvPayload) = nullptr;
    // ReleaseSlot has cleared the payload of an upload that ended normally, so its completion does
    // not run a second time.
    if (pCtx == nullptr) {
        return HTSRV_OK;
    }
    ECB* pECB = pCtx->tInit.pECB;
    const HRLN_HTSRV_UPLOAD_INIT init = pCtx->tInit;
    const uint32_t unState = pCtx->unState;
    if (pECB != nullptr && !HRLN_IS_ERROR(pECB->unError)) {
        pECB->HTTP_ReadRemoteAsync(pECB->ConnId, nullptr, nullptr);
    }
    FreeContext(pCtx);
    init.pfnComplete(init.pvCookie, pECB, unState, EXPIRED, "", "");
    return HTSRV_OK;
}

// ---- operations ---------------------------------------------------------------------------------

HRESULT32 HRLN_HTSRV_InitPostReceiving(const HRLN_HTSRV_UPLOAD_INIT* a_pInitialData, HRLN_HTSRV_UPLOAD* a_phUpload)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pInitialData);
    ECB* pECB = a_pInitialData->pECB;
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, pECB);
    if (a_phUpload != nullptr) {
        *a_phUpload = 0;
    }
    // A request without a body needs no reception: the completion runs at once, the handle stays 0
    // and no slot is used. Without a completion from the caller it is refused as a bad request.
    if (pECB->HTTP_IsFlagSet(pECB->ConnId, HRLN_FLAG_HAS_BODY) == 0) {
        if (a_pInitialData->pfnComplete != nullptr) {
            a_pInitialData->pfnComplete(a_pInitialData->pvCookie, pECB, HRLN_HTSRV_COND_ALL_OK, 0, "", "");
            return HTSRV_OK;
        }
        HRLN_HTSRV_RaiseBadRequestEvent(pECB);
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_BAD_REQUEST, "POST without body is forbidden in harlune.\n");
    }
    if (HRLN_HTSRV_g.pHM == nullptr || HRLN_HTSRV_g.pUploads == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NOT_AVAILABLE, "HRLN_HTSRV_g_pHM was HRLN_NULL HM not available\n");
    }
    HRLN_HM_HANDLE hSlot = 0;
    void* pvPayload = nullptr;
    if (HRLN_IS_ERROR(HRLN_HTSRV_g.pHM->GetFreeSlot(HRLN_HTSRV_g.pUploads, &hSlot, &pvPayload))) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_RESULT(ST_NO_FREE_SLOT), " Failed: Cannot get free upload slot\n");
    }
    // The phases rely on the zeroed memory: PHASE_START and PART_FIELD are 0, and empty strings
    // and null pointers mean nothing to clean up.
    auto* pCtx = static_cast<UPLOAD_CTX*>(HTSRV_Mem().NewZeroed(sizeof(UPLOAD_CTX)));
    if (pCtx == nullptr) {
        HRLN_HTSRV_g.pHM->Release(HRLN_HTSRV_g.pUploads, hSlot);
        HRLN_HTSRV_g.pHM->Free(HRLN_HTSRV_g.pUploads, hSlot);
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "pActualUploadData");
    }
    pCtx->tInit = *a_pInitialData;
    if (pCtx->tInit.pfnComplete == nullptr) {
        pCtx->tInit.pfnComplete = HRLN_HTSRV_DefaultComplete;
    }
    // 0 from the caller selects the service's own limit; if that is 0 as well, the body is
    // unlimited.
    pCtx->unMaxBody = pCtx->tInit.unMaxBodySize != 0 ? pCtx->tInit.unMaxBodySize : HRLN_HTSRV_g.unMaxPostSize;
    pCtx->unMaxParams = pCtx->tInit.unMaxParams != 0 ? pCtx->tInit.unMaxParams : HRLN_HTSRV_g.unMaxUploadParams;
    pCtx->unDeclared = HRLN_FLAG_CHUNKED_REQUEST & pECB->unFlags ? 0 : pECB->unContentLength;
    pCtx->aunGuard[0] = GUARD;
    pCtx->aunGuard[1] = GUARD;
    pCtx->hHandle = hSlot;
    Strm().InitStream(&pCtx->tCollected);
    Strm().InitStream(&pCtx->tField);
    *static_cast<UPLOAD_CTX**>(pvPayload) = pCtx;
    HRLN_HTSRV_g.pHM->Release(HRLN_HTSRV_g.pUploads, hSlot);
    // An announced length over the limit is refused before any byte is read. The completion has
    // then delivered the answer, so the call itself succeeds and the caller's handle stays 0.
    if (pCtx->unMaxBody != 0 && pCtx->unDeclared > pCtx->unMaxBody) {
        RefuseTooLarge(pCtx);
        HRLN_HTSRV_FinishUpload(pCtx);
        return HTSRV_OK;
    }
    const HRESULT32 result = pECB->HTTP_ReadRemoteAsync(pECB->ConnId, HRLN_HTSRV_ProcessPostRequest, reinterpret_cast<void*>(pCtx->hHandle));
    // Nothing was started, so slot and context are taken back without running the completion; the
    // caller learns of it through the return value.
    if (HRLN_IS_ERROR(result)) {
        ReleaseSlot(pCtx);
        FreeContext(pCtx);
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_HTTPSERVICE), " Failed: HTTP_ReadRemoteAsync failed.\n");
    }
    if (a_phUpload != nullptr) {
        *a_phUpload = hSlot;
    }
    return HTSRV_OK;
}

HRESULT32 HRLN_HTSRV_CancelPostReceiving(HRLN_HTSRV_UPLOAD a_hUpload, HRESULT32 a_resError)
{
    HRLN_GUARD_SCALAR(MODULE_HTTPSERVICE, a_resError);
    UPLOAD_CTX* pCtx = FetchContext(a_hUpload);
    if (pCtx == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NOT_FOUND, " Failed: Fetching upload context failed\n");
    }
    // Assigned directly and not through SetState, so the cancellation replaces whatever state came
    // before.
    pCtx->unState = HRLN_HTSRV_COND_CANCELLED;
    pCtx->result = a_resError;
    Progress(pCtx, (HRLN_HTSRV_COND_CANCELLED | 0x400u) << 8);
    ECB* pECB = pCtx->tInit.pECB;
    if (pECB != nullptr && !HRLN_IS_ERROR(pECB->unError)) {
        pECB->HTTP_ReadRemoteAsync(pECB->ConnId, nullptr, nullptr);
    }
    // The completion is not called for a cancelled upload. The error answer below takes its place,
    // using the ECB pointer saved before the context is freed.
    ReleaseSlot(pCtx);
    FreeContext(pCtx);
    if (pECB != nullptr) {
        pECB->HTTP_ErrorResponse(&pECB, a_resError, 0);
    }
    return HTSRV_OK;
}

// Gives out a copy of the first value with that name, compared case-sensitively. The output is
// null when nothing is found, so callers can tell a missing parameter from an empty one.
HRESULT32 HRLN_HTSRV_GetParamByName(uint32_t a_unCount, const HRLN_HTSRV_PARAM* a_aParams, HRLN_STRARG a_mstrName, MSTR** a_ppmstrValue)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_ppmstrValue);
    *a_ppmstrValue = nullptr;
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_aParams);
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_mstrName);
    for (uint32_t i = 0; i < a_unCount; ++i) {
        if (a_aParams[i].pmstrName != nullptr &&
            HTSRV_Str().Strcmp(a_aParams[i].pmstrName, a_mstrName, HRLN_E_StringCompareMode_CaseSensitive) == 0) {
            // An entry with a name but no value yields an empty string, not HTSRV_NOT_FOUND.
            const MSTR empty = MSTR_View("", 0);
            return HRLN_RETAG(HTSRV_Str().Copy(a_aParams[i].pmstrValue != nullptr ? a_aParams[i].pmstrValue : &empty, a_ppmstrValue),
                              MODULE_HTTPSERVICE);
        }
    }
    return HTSRV_NOT_FOUND;
}
