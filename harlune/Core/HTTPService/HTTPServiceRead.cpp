// Reading a whole request body as text, JSON, XML or form fields, with its
// size limit, schema and CSRF-token check, ending in one completion call.
#include <cstring>

#include "harlune/Core/HTTPCore/Cib.h"
#include "harlune/Core/HTTPService/HTTPServiceInternal.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/JSON/Schema/JsonSchema.h"

namespace {

struct READ_CTX {
    HRLN_HTSRV_READREQUEST_OPTIONS tOptions;
    uint32_t unType;
    HRLN_HTSRV_PFN_READ_COMPLETE pfnComplete;
    void* pvCookie;
    // The body in one block with room for its terminator: sized once from
    // the declared length (a chunked one grows by doubling), handed on
    // without a copy, so a body up to the cap needs no more than one block.
    char* pBody;
    uint32_t unBodyLength;
    uint32_t unBodyCapacity;
    HRLN_HTSRV_PARAM_LIST* pParamList;
    HRESULT32 paramFailure;
    HRESULT32 memoryRefused;  // the body's block was refused: the answer says so, whatever the upload's state
    // Who holds the block, for the shares: no login, and the connection (an
    // HTTP/2 stream's is its connection's); linked with every other held one.
    bool bAnonymous;
    const void* pvConnection;
    READ_CTX* pNextHeld;
    READ_CTX* pPrevHeld;
};

// ---- the shares of body memory ------------------------------------------------------------------
// A body is collected in one block of the module heap, whose large blocks are
// few (a handful per size). Clients without a login together may hold at most
// half of the blocks of a size, any one connection a quarter (at least one
// each): whoever trickles bodies in leaves blocks for a logged-in user's.
READ_CTX* g_pHeldBodies = nullptr;

// The heap's size class of a block of a_unBytes: its block size and count (0: none fits).
WebHeapClass ClassOf(uint32_t a_unBytes)
{
    const WebHeap* pHeap = WebHeap::get();
    for (size_t i = 0; pHeap != nullptr && i < pHeap->classCount(); ++i) {
        if (pHeap->classBlockSize(i) >= a_unBytes) {
            return {static_cast<uint32_t>(pHeap->classBlockSize(i)), static_cast<uint32_t>(pHeap->classBlocks(i))};
        }
    }
    return {0, 0};
}

// Whether the body may take a block of a_unBytes within its shares.
bool MayHold(const READ_CTX* a_pCtx, uint32_t a_unBytes)
{
    const WebHeapClass wanted = ClassOf(a_unBytes);
    if (wanted.unBlocks == 0) {
        return true;  // the heap itself refuses it
    }
    uint32_t unAnonymous = a_pCtx->bAnonymous ? 1 : 0;
    uint32_t unConnection = 1;
    for (const READ_CTX* pHeld = g_pHeldBodies; pHeld != nullptr; pHeld = pHeld->pNextHeld) {
        if (pHeld == a_pCtx || ClassOf(pHeld->unBodyCapacity).unBlockSize != wanted.unBlockSize) {
            continue;
        }
        unAnonymous += a_pCtx->bAnonymous && pHeld->bAnonymous ? 1 : 0;
        unConnection += pHeld->pvConnection == a_pCtx->pvConnection ? 1 : 0;
    }
    const auto share = [&wanted](uint32_t a_unParts) { return wanted.unBlocks / a_unParts > 1 ? wanted.unBlocks / a_unParts : 1; };
    return unAnonymous <= share(2) && unConnection <= share(4);
}

void Hold(READ_CTX* a_pCtx)
{
    if (a_pCtx->pPrevHeld != nullptr || g_pHeldBodies == a_pCtx) {
        return;
    }
    a_pCtx->pNextHeld = g_pHeldBodies;
    if (g_pHeldBodies != nullptr) {
        g_pHeldBodies->pPrevHeld = a_pCtx;
    }
    g_pHeldBodies = a_pCtx;
}

void Unhold(READ_CTX* a_pCtx)
{
    if (a_pCtx->pPrevHeld != nullptr) {
        a_pCtx->pPrevHeld->pNextHeld = a_pCtx->pNextHeld;
    } else if (g_pHeldBodies == a_pCtx) {
        g_pHeldBodies = a_pCtx->pNextHeld;
    }
    if (a_pCtx->pNextHeld != nullptr) {
        a_pCtx->pNextHeld->pPrevHeld = a_pCtx->pPrevHeld;
    }
    a_pCtx->pNextHeld = a_pCtx->pPrevHeld = nullptr;
}

// The body's block grown (or first taken) to a_unCapacity, within its shares;
// false when refused (the old block stays).
bool GrowBody(READ_CTX* a_pCtx, uint32_t a_unCapacity)
{
    auto* pBody = MayHold(a_pCtx, a_unCapacity) ? static_cast<char*>(HTSRV_Mem().ReAlloc(a_pCtx->pBody, a_unCapacity)) : nullptr;
    if (pBody == nullptr) {
        a_pCtx->memoryRefused = HTSRV_NO_MEMORY;
        return false;
    }
    a_pCtx->pBody = pBody;
    a_pCtx->unBodyCapacity = a_unCapacity;
    Hold(a_pCtx);
    return true;
}

// The context and its block given back.
void FreeContext(READ_CTX* a_pCtx)
{
    Unhold(a_pCtx);
    HTSRV_Mem().Free(a_pCtx->pBody);
    HTSRV_Mem().Free(a_pCtx);
}

struct CONTENT_TYPE {
    const char* strPrefix;
    uint32_t unType;
};
constexpr CONTENT_TYPE CONTENT_TYPES[] = {
    {"application/json", HRLN_HTSRV_E_RequestType_JSON},
    {"text/xml", HRLN_HTSRV_E_RequestType_XML},
    {"application/x-www-form-urlencoded", HRLN_HTSRV_E_RequestType_Form},
    {"text/plain", HRLN_HTSRV_E_RequestType_Raw},
};


HRESULT32 HRLN_HTSRV_RR_BlockReceivedCB(void* a_pvCookie, uint32_t, const char* a_pData, uint32_t a_unLength, uint32_t)
{
    auto* pCtx = static_cast<READ_CTX*>(a_pvCookie);
    // The upload refuses a body over the cap before its bytes come here.
    const uint64_t ullNeeded = static_cast<uint64_t>(pCtx->unBodyLength) + a_unLength + 1;
    if (ullNeeded > pCtx->unBodyCapacity) {
        uint64_t ullCapacity = pCtx->unBodyCapacity != 0 ? pCtx->unBodyCapacity : HTSRV_READ_MAX;
        while (ullCapacity < ullNeeded) {
            ullCapacity *= 2;
        }
        ullCapacity = ullCapacity < HTSRV_MEMORY_BODY_CAP + 1 ? ullCapacity : HTSRV_MEMORY_BODY_CAP + 1;
        if (ullNeeded > ullCapacity || !GrowBody(pCtx, static_cast<uint32_t>(ullCapacity))) {
            HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NO_MEMORY, " Failed: Writing chunk to data stream failed\n");
        }
    }
    std::memcpy(pCtx->pBody + pCtx->unBodyLength, a_pData, a_unLength);
    pCtx->unBodyLength += a_unLength;
    return HTSRV_OK;
}

char* NewText(const char* a_p, uint32_t a_unLength)
{
    return HTSRV_Mem().NewStringFromBuffer(a_p != nullptr ? a_p : "", a_unLength);
}

HRESULT32 HRLN_HTSRV_RR_ParamReceivedCB(void* a_pvCookie, uint32_t, uint32_t, HRLN_HTSRV_PARAM* a_aParams, uint32_t a_unCount,
                                        uint32_t a_bError)
{
    auto* pCtx = static_cast<READ_CTX*>(a_pvCookie);
    if (a_bError != 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_FAILED, "Error condition signalled: %d\n", static_cast<int>(a_bError));
    }
    if (pCtx->pParamList == nullptr) {
        pCtx->pParamList = static_cast<HRLN_HTSRV_PARAM_LIST*>(HTSRV_Mem().NewZeroed(sizeof(HRLN_HTSRV_PARAM_LIST)));
        if (pCtx->pParamList == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "pParamList");
        }
    }
    HRLN_HTSRV_PARAM_LIST& list = *pCtx->pParamList;
    auto* aParams = static_cast<HRLN_HTSRV_PARAM_PAIR*>(
        HTSRV_Mem().NewZeroed((list.unCount + a_unCount) * static_cast<uint32_t>(sizeof(HRLN_HTSRV_PARAM_PAIR))));
    if (aParams == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "aParams");
    }
    if (list.unCount != 0) {
        std::memcpy(aParams, list.aParams, list.unCount * sizeof(HRLN_HTSRV_PARAM_PAIR));
    }
    HTSRV_Mem().Free(list.aParams);
    list.aParams = aParams;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const MSTR* pName = a_aParams[i].pmstrName;
        const MSTR* pValue = a_aParams[i].pmstrValue;
        MSTR* pDecoded = nullptr;
        const HRESULT32 result = HRLN_HTSRV_NewDecodedString(pValue != nullptr ? pValue->strContent : "", pValue != nullptr ? pValue->unLength : 0,
                                                             true, &pDecoded);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Decoding string failed\n");
        }
        HRLN_HTSRV_PARAM_PAIR& pair = list.aParams[list.unCount];
        pair.strName = NewText(pName != nullptr ? pName->strContent : "", pName != nullptr ? pName->unLength : 0);
        pair.strValue = NewText(pDecoded->strContent, pDecoded->unLength);
        HTSRV_Str().Free(&pDecoded);
        if (pair.strName == nullptr || pair.strValue == nullptr) {
            HTSRV_Mem().Free(pair.strName);
            HTSRV_Mem().Free(pair.strValue);
            pair = HRLN_HTSRV_PARAM_PAIR{};
            HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "pParamList");
        }
        ++list.unCount;
    }
    return HTSRV_OK;
}

// The token named by the options: from a request header of that name, else
// from the parsed body.
HRESULT32 HRLN_HTSRV_RR_CheckSectoken(READ_CTX* a_pCtx, ECB* a_pECB, void* a_pvParsed)
{
    const char* strField = a_pCtx->tOptions.strTokenField;
    if (HRLN_HTSRV_g.pAuth == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NOT_AVAILABLE, "HRLN_HTSRV_g_pAuth was HRLN_NULL AUTH service not available\n");
    }
    if (strField[0] == '\0') {
        return HRLN_HTSRV_CheckToken(a_pECB, a_pECB->hUser, nullptr);
    }
    MSTR token = MSTR_EMPTY_VIEW();
    if (!HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, strField, &token)) && token.strContent != nullptr) {
        return HRLN_HTSRV_CheckToken(nullptr, a_pECB->hUser, &token);
    }
    if (a_pvParsed == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HTSRV_NULL_PARAM, " Null Parameter: a_pvParsedRequest\n");
    }
    switch (a_pCtx->unType) {
    case HRLN_HTSRV_E_RequestType_JSON: {
        HRLN_JSON_PARAM* pNode = nullptr;
        if (HRLN_IS_ERROR(HRLN_HTSRV_g.pJSON->GetParam(static_cast<HRLN_JSON_PARAM*>(a_pvParsed), strField, &pNode)) || pNode == nullptr ||
            pNode->eType != HRLN_JSON_E_Type_String || pNode->pmstrValue == nullptr) {
            return HTSRV_NOT_FOUND;
        }
        token = *pNode->pmstrValue;
        break;
    }
    case HRLN_HTSRV_E_RequestType_XML: {
        const HRLN_XML_IF& xml = *HRLN_HTSRV_g.pXML;
        HRLN_XML_NODE ndeToken = nullptr;
        xml.FindNodeByTagname(xml.GetRootNode(static_cast<HRLN_XML_SHEET>(a_pvParsed)), HRLN_XML_NAV_FIRST_CHILD, strField, &ndeToken);
        if (ndeToken == nullptr || HRLN_IS_ERROR(xml.GetContent(ndeToken, &token))) {
            return HTSRV_NOT_FOUND;
        }
        break;
    }
    case HRLN_HTSRV_E_RequestType_Form: {
        const auto* pList = static_cast<const HRLN_HTSRV_PARAM_LIST*>(a_pvParsed);
        uint32_t i = 0;
        while (i < pList->unCount && std::strcmp(pList->aParams[i].strName, strField) != 0) {
            ++i;
        }
        if (i == pList->unCount) {
            return HTSRV_NOT_FOUND;
        }
        token = MSTR_View(pList->aParams[i].strValue);
        break;
    }
    default:
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NOT_FOUND, "Cannot search CSRF token in raw request data\n");
    }
    return HRLN_HTSRV_CheckToken(nullptr, a_pECB->hUser, &token);
}

// The token check of the options' field, its refusal as the service's.
HRESULT32 CheckedToken(READ_CTX* a_pCtx, ECB* a_pECB, void* a_pvParsed)
{
    const HRESULT32 check = HRLN_HTSRV_RR_CheckSectoken(a_pCtx, a_pECB, a_pvParsed);
    if (HRLN_IS_ERROR(check)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, check, " Failed: Checking CSRF token failed\n");
    }
    return HRLN_IS_ERROR(check) ? HRLN_RETAG(check, MODULE_HTTPSERVICE) : HTSRV_OK;
}

// The options ask for the token of the request headers.
bool HeaderToken(const READ_CTX* a_pCtx)
{
    return a_pCtx->tOptions.strTokenField != nullptr && a_pCtx->tOptions.strTokenField[0] == '\0';
}

// The parsed object of a body read without failure; *a_ppText keeps the text
// when the object does not own it.
HRESULT32 ParseBody(READ_CTX* a_pCtx, void** a_ppvParsed, char** a_ppText)
{
    if (a_pCtx->unType == HRLN_HTSRV_E_RequestType_Form) {
        if (a_pCtx->pParamList == nullptr) {
            a_pCtx->pParamList = static_cast<HRLN_HTSRV_PARAM_LIST*>(HTSRV_Mem().NewZeroed(sizeof(HRLN_HTSRV_PARAM_LIST)));
        }
        *a_ppvParsed = a_pCtx->pParamList;
        a_pCtx->pParamList = nullptr;
        return *a_ppvParsed != nullptr ? HTSRV_OK : HTSRV_NO_MEMORY;
    }
    char* strText = a_pCtx->pBody != nullptr ? a_pCtx->pBody : NewText("", 0);
    if (a_pCtx->pBody != nullptr) {
        strText[a_pCtx->unBodyLength] = '\0';
    }
    a_pCtx->pBody = nullptr;
    if (strText == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NO_MEMORY, " Failed: Detaching request body failed\n");
    }
    switch (a_pCtx->unType) {
    case HRLN_HTSRV_E_RequestType_Raw:
        *a_ppvParsed = strText;
        return HTSRV_OK;
    case HRLN_HTSRV_E_RequestType_JSON: {
        *a_ppText = strText;
        HRLN_JSON_PARAM* pRoot = nullptr;
        HRESULT32 result = HRLN_HTSRV_g.pJSON->Parse(strText, &pRoot);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HTTPSERVICE), " Failed: Cannot parse JSON string\n");
        }
        if (a_pCtx->tOptions.pSchema != nullptr) {
            result = HRLN_HTSRV_g.pJSONS->Validate(pRoot, a_pCtx->tOptions.pSchema);
            if (HRLN_IS_ERROR(result)) {
                HRLN_HTSRV_g.pJSON->DeleteParam(&pRoot);
                HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HTTPSERVICE), "Schema validation failed\n");
            }
        }
        *a_ppvParsed = pRoot;
        return HTSRV_OK;
    }
    default: {
        HRLN_XML_SHEET sheet = nullptr;
        const HRESULT32 result = HRLN_HTSRV_g.pXML->CreateSheet(strText, 1, 0, &sheet, nullptr);
        if (HRLN_IS_ERROR(result) || sheet == nullptr) {
            if (sheet == nullptr) {
                HTSRV_Mem().Free(strText);
            } else {
                HRLN_HTSRV_g.pXML->DeleteSheet(sheet);
            }
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_HTTPSERVICE) : HTSRV_MALFORMED,
                      " Failed: Cannot Parse XML Document.\n");
        }
        *a_ppvParsed = sheet;
        return HTSRV_OK;
    }
    }
}

HRESULT32 HRLN_HTSRV_RR_UploadCompleteCB(void* a_pvCookie, ECB* a_pECB, uint32_t, HRESULT32 a_unResult, const char*, const char*)
{
    auto* pCtx = static_cast<READ_CTX*>(a_pvCookie);
    HRESULT32 result = a_unResult;
    void* pvParsed = nullptr;
    char* strText = nullptr;
    if (HRLN_IS_ERROR(pCtx->memoryRefused)) {
        // Refused memory is the server's want of room, whatever the upload made of it.
        result = pCtx->memoryRefused;
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Memory for the body refused\n");
    } else if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error signalled by upload handling\n");
    } else if (a_pECB == nullptr || HRLN_IS_ERROR(a_pECB->unError)) {
        result = a_pECB != nullptr ? a_pECB->unError : HTSRV_FAILED;
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error signalled by ECB\n");
    } else if (HRLN_IS_ERROR(pCtx->paramFailure)) {
        result = pCtx->paramFailure;
    } else {
        // A token of the request headers was checked before the body was
        // read (once: an accepted single-use token is spent).
        a_pECB->unBodyLength = pCtx->unBodyLength;
        result = ParseBody(pCtx, &pvParsed, &strText);
        if (!HRLN_IS_ERROR(result) && pCtx->tOptions.strTokenField != nullptr && !HeaderToken(pCtx)) {
            result = CheckedToken(pCtx, a_pECB, pvParsed);
        }
    }
    const HRLN_HTSRV_PFN_READ_COMPLETE pfnComplete = pCtx->pfnComplete;
    void* pvCookie = pCtx->pvCookie;
    const uint32_t unType = pCtx->unType;
    HRLN_HTSRV_FreeReadRequest(&pCtx->pParamList);
    HTSRV_Mem().Free(strText);
    FreeContext(pCtx);
    pfnComplete(pvCookie, a_pECB, result, unType, pvParsed);
    return HTSRV_OK;
}

}  // namespace

HRESULT32 HRLN_HTSRV_ReadRequest(ECB* a_pECB, uint32_t a_unType, const HRLN_HTSRV_READREQUEST_OPTIONS* a_pOptions,
                                 HRLN_HTSRV_PFN_READ_COMPLETE a_cbComplete, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pECB);
    HRLN_GUARD_FN(MODULE_HTTPSERVICE, a_cbComplete);
    if (a_unType == 0 || a_unType > HRLN_HTSRV_E_RequestType_Auto) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_NULL_PARAM, "Unknown content type: %d\n", static_cast<int>(a_unType));
    }
    uint32_t unType = a_unType;
    if (unType == HRLN_HTSRV_E_RequestType_Auto) {
        MSTR contentType = MSTR_EMPTY_VIEW();
        unType = 0;
        if (!HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, "content-type", &contentType)) && contentType.strContent != nullptr) {
            for (const CONTENT_TYPE& entry : CONTENT_TYPES) {
                if (HTSRV_Str().BeginsWith(&contentType, entry.strPrefix, HRLN_E_StringCompareMode_IgnoreCase) != 0) {
                    unType = entry.unType;
                    break;
                }
            }
        }
        if (unType == 0) {
            HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NOT_FOUND, " Failed: Determining upload type failed\n");
        }
        if (a_pOptions != nullptr && a_pOptions->unAllowedTypes != 0) {
            bool bAllowed = false;
            for (uint32_t i = 0; i < a_pOptions->unAllowedTypes && a_pOptions->aunAllowedTypes != nullptr; ++i) {
                bAllowed = bAllowed || a_pOptions->aunAllowedTypes[i] == unType;
            }
            if (!bAllowed) {
                HRLN_FAIL(HRLN_LVL_INFO, HTSRV_RESULT(ST_UNSUPPORTED_MEDIA_TYPE), " Failed: Client sent unsupported upload data!\n");
            }
        }
    }
    if (a_pOptions != nullptr && a_pOptions->pSchema != nullptr && unType != HRLN_HTSRV_E_RequestType_JSON) {
        HRLN_FAIL(HRLN_LVL_INFO, HTSRV_NOT_AVAILABLE, "JSON schema specified but no JSON payload found!\n");
    }
    auto* pCtx = static_cast<READ_CTX*>(HTSRV_Mem().NewZeroed(sizeof(READ_CTX)));
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "pCtxt");
    }
    if (a_pOptions != nullptr) {
        pCtx->tOptions = *a_pOptions;
    }
    pCtx->unType = unType;
    pCtx->pfnComplete = a_cbComplete;
    pCtx->pvCookie = a_pvCookie;
    pCtx->bAnonymous = a_pECB->hUser == 0;
    const HRLN_CONNID pConnId = a_pECB->ConnId;
    pCtx->pvConnection = pConnId != nullptr && pConnId->pH2Stream != nullptr && pConnId->pH2Conn != nullptr ? pConnId->pH2Conn
                                                                                                          : static_cast<const void*>(pConnId);
    if (HeaderToken(pCtx)) {
        // The head alone decides: a request without the token is refused as
        // such, before any byte of its body is read or memory taken for it,
        // answered as a refusal at the body's end is (the unread body then
        // ends the connection).
        const HRESULT32 refused = CheckedToken(pCtx, a_pECB, nullptr);
        if (HRLN_IS_ERROR(refused)) {
            HTSRV_Mem().Free(pCtx);
            a_cbComplete(a_pvCookie, a_pECB, refused, unType, nullptr);
            return HTSRV_OK;
        }
    }
    HRLN_HTSRV_UPLOAD_INIT init{};
    if (unType == HRLN_HTSRV_E_RequestType_Form) {
        init.unMode = HRLN_HTSRV_UPLOAD_PARAMS;
        init.pfnParams = HRLN_HTSRV_RR_ParamReceivedCB;
    } else {
        init.unMode = HRLN_HTSRV_UPLOAD_BLOCKS;
        init.pfnBlock = HRLN_HTSRV_RR_BlockReceivedCB;
    }
    init.pECB = a_pECB;
    init.pvCookie = pCtx;
    init.pfnComplete = HRLN_HTSRV_RR_UploadCompleteCB;
    // The body is held whole in memory: its own size, else the service's, and
    // never more than the cap.
    init.unMaxBodySize = pCtx->tOptions.unMaxSize != 0 ? pCtx->tOptions.unMaxSize : HRLN_HTSRV_g.unMaxPostSize;
    if (init.unMaxBodySize == 0 || init.unMaxBodySize > HTSRV_MEMORY_BODY_CAP) {
        init.unMaxBodySize = HTSRV_MEMORY_BODY_CAP;
    }
    if ((a_pECB->unFlags & HRLN_FLAG_CHUNKED_REQUEST) == 0 && a_pECB->unContentLength != 0 &&
        a_pECB->unContentLength <= init.unMaxBodySize && !GrowBody(pCtx, a_pECB->unContentLength + 1)) {
        // No room for the body its head announces: refused before it is read.
        const HRESULT32 refused = pCtx->memoryRefused;
        FreeContext(pCtx);
        a_cbComplete(a_pvCookie, a_pECB, refused, unType, nullptr);
        return HTSRV_OK;
    }
    HRLN_HTSRV_UPLOAD hUpload = 0;
    const HRESULT32 result = HRLN_HTSRV_InitPostReceiving(&init, &hUpload);
    if (HRLN_IS_ERROR(result)) {
        FreeContext(pCtx);
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Scheduling POST handling failed\n");
    }
    return result;
}

HRESULT32 HRLN_HTSRV_FreeReadRequest(HRLN_HTSRV_PARAM_LIST** a_ppList)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_ppList);
    HRLN_HTSRV_PARAM_LIST* pList = *a_ppList;
    *a_ppList = nullptr;
    if (pList == nullptr) {
        return HTSRV_OK;
    }
    for (uint32_t i = 0; i < pList->unCount; ++i) {
        HTSRV_Mem().Free(pList->aParams[i].strName);
        HTSRV_Mem().Free(pList->aParams[i].strValue);
    }
    HTSRV_Mem().Free(pList->aParams);
    HTSRV_Mem().Free(pList);
    return HTSRV_OK;
}
