// The services the object model uses, bound at start, when they appear or on
// first use, and the only place that calls through their tables.
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Base64/Base64.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"

#include <cstring>

namespace {

// Handed to MemPoolFixConstruct together with the size of one HRLN_OMU_ATTRIBUTE when
// OMU_AttributePoolCreate makes the pool.
constexpr uint32_t ATTRIBUTE_POOL_SIZE = 10000;

// These table pointers stay null until the service lookup fills them through s_aServices. FileSys
// and ConvSrvc may turn up late, so a caller has to expect them missing.
const HRLN_MEM_IF* s_pMem = nullptr;
const HRLN_STRING_IF* s_pString = nullptr;
const HRLN_STREAM_IF* s_pStream = nullptr;
const HRLN_TIMER_IF* s_pTimer = nullptr;
const HRLN_XML_IF* s_pXML = nullptr;
const HRLN_FILESYS_IF* s_pFileSys = nullptr;
const HRLN_CONVSRVC_IF* s_pConv = nullptr;
const HRLN_BASE64_IF* s_pBase64 = nullptr;
// The handle and s_bPoolMade answer different questions: OMU_AttributeAlloc goes by the flag,
// while OMU_AttributeFree looks at the handle alone and keeps working once the flag is down.
HRLN_MEM_POOL s_hAttributePool = 0;
bool s_bPoolMade = false;

// Mem, String and Stream stay until the core stops: values still held elsewhere
// are released with them. The rest goes at the first clean-up call.
enum : size_t { OMU_DEP_RELEASED = 3, OMU_DEP_BASE64 = 7 };
// The order is part of the contract. OMU_ReleaseServices skips the first OMU_DEP_RELEASED entries
// (0 to 2) and NeedBase64 picks entry 7 by index. A service that must outlive the first clean-up
// belongs in front, with OMU_DEP_RELEASED raised; an entry added before Base64 moves
// OMU_DEP_BASE64 too.
const HRLN_SERVICE_DEP s_aServices[] = {
    HRLN_Dep("Mem", &s_pMem),
    HRLN_Dep("String", &s_pString),
    HRLN_Dep("Stream", &s_pStream),
    HRLN_Dep("XML", &s_pXML),
    HRLN_Dep("Timer", &s_pTimer),
    HRLN_Dep("ConvSrvc", &s_pConv, HRLN_DEP_WHEN_REGISTERED),
    // Files of the binary encoding's contexts.
    HRLN_Dep("FileSys", &s_pFileSys, HRLN_DEP_WHEN_REGISTERED),
    // Base64 starts after the object model and uses it: looked up on first use.
    HRLN_Dep("HRLN_Base64", &s_pBase64, HRLN_DEP_ON_USE),
};
// Ties index 7 to a list of eight entries. It catches an added or removed entry, but not two
// entries that swap places.
static_assert(std::size(s_aServices) == OMU_DEP_BASE64 + 1);

}  // namespace

// ---- binding ---------------------------------------------------------------------------

HRESULT32 OMU_BindServices(MCB* a_pMCB)
{
    // A new start holds nothing of an earlier core.
    s_hAttributePool = 0;
    // With the flag down, OMU_AttributeAlloc answers null until OMU_AttributePoolCreate has run
    // for this core, instead of using a stale handle.
    s_bPoolMade = false;
    return HRLN_SVC_LookUp(a_pMCB, s_aServices, "HRLN_InitializeOMUtils", HRLN_OMU_ServiceLoadedCB);
}

// Enters the table of one service into the pointer its list entry names. A null answer from
// HRLN_SVC_Bind becomes OMU_BAD_STATE.
HRESULT32 OMU_BindLoadedService(HRLN_STRARG a_strServiceName, const void* a_pTable)
{
    return HRLN_SVC_Bind(s_aServices, a_strServiceName, a_pTable) != nullptr ? OMU_OK : OMU_BAD_STATE;
}

void OMU_ReleaseServices()
{
    // Covers entries 3 to 7: XML, Timer, ConvSrvc, FileSys and Base64. OMU_Free, OMU_StrFree and
    // OMU_StreamFree therefore still have their tables for values released later.
    HRLN_SVC_FreeAll(HRLN_OMU_g_pMCB, HRLN_SERVICE_DEPS(s_aServices).subspan(OMU_DEP_RELEASED));
}

// ---- memory ------------------------------------------------------------------------------

void* OMU_Alloc(size_t a_unSize)
{
    // The upper limit protects the cast below: on a 64-bit host a request of 0x100000008 bytes
    // would otherwise shrink to 8. A size of 0 is refused as well, so callers see the same null as
    // when memory runs out.
    if (s_pMem == nullptr || a_unSize == 0 || a_unSize > UINT32_MAX) {
        return nullptr;
    }
    return s_pMem->New(static_cast<uint32_t>(a_unSize));
}

// Same limits as OMU_Alloc. The copy helpers of the built-in types rely on the zero fill: a slot
// not yet written reads as null, and a half-filled block can be released.
void* OMU_AllocZeroed(size_t a_unSize)
{
    if (s_pMem == nullptr || a_unSize == 0 || a_unSize > UINT32_MAX) {
        return nullptr;
    }
    return s_pMem->NewZeroed(static_cast<uint32_t>(a_unSize));
}

void* OMU_ReAlloc(void* a_pBlock, size_t a_unSize)
{
    // A refusal leaves a_pBlock untouched and still owned by the caller, so the result must not
    // overwrite the only pointer to it. Size 0 does not free the block.
    if (s_pMem == nullptr || a_unSize == 0 || a_unSize > UINT32_MAX) {
        return nullptr;
    }
    return s_pMem->ReAlloc(a_pBlock, static_cast<uint32_t>(a_unSize));
}

// Null is accepted, which lets cleanup code free a word that an earlier step may already have
// cleared.
void OMU_Free(void* a_pBlock)
{
    if (s_pMem != nullptr && a_pBlock != nullptr) {
        s_pMem->Free(a_pBlock);
    }
}

// a_unLength may be HRLN_LEN_NUL_TERMINATED, as the string array copy passes it. The copy is given
// back with OMU_Free.
char* OMU_DupText(const char* a_str, uint32_t a_unLength)
{
    if (s_pMem == nullptr || a_str == nullptr) {
        return nullptr;
    }
    return s_pMem->NewStringFromBuffer(a_str, a_unLength);
}

HRESULT32 OMU_AttributePoolCreate()
{
    // Uses s_pMem without a test, so OMU_BindServices has to succeed first.
    const HRESULT32 hr =
        s_pMem->MemPoolFixConstruct("OMUTILS_Attributes", ATTRIBUTE_POOL_SIZE, sizeof(HRLN_OMU_ATTRIBUTE), &s_hAttributePool);
    s_bPoolMade = HRLN_IS_SUCCESS(hr);
    // A status that is no error is flattened to OMU_OK; an error is retagged to this package's
    // module.
    return HRLN_IS_ERROR(hr) ? HRLN_RETAG(hr, MODULE_OM) : OMU_OK;
}

void OMU_AttributePoolDestroy()
{
    // The flag makes a second call, or a call without a pool, do nothing.
    if (s_bPoolMade && s_pMem != nullptr) {
        s_pMem->MemPoolFixDestruct(&s_hAttributePool);
    }
    s_bPoolMade = false;
}

// Null means that no pool exists or that the pool call gave nothing; callers treat both alike.
HRLN_OMU_ATTRIBUTE* OMU_AttributeAlloc()
{
    if (!s_bPoolMade) {
        return nullptr;
    }
    return static_cast<HRLN_OMU_ATTRIBUTE*>(s_pMem->MemPoolFixAlloc(s_hAttributePool));
}

void OMU_AttributeFree(HRLN_OMU_ATTRIBUTE* a_pAttribute)
{
    if (a_pAttribute != nullptr && s_pMem != nullptr) {
        // The pool's elements are ordinary blocks: they can go back after the pool.
        s_pMem->MemPoolFixFree(s_hAttributePool != 0 ? s_hAttributePool : sizeof(HRLN_OMU_ATTRIBUTE), a_pAttribute);
    }
}

// ---- counted strings ---------------------------------------------------------------------

HRESULT32 OMU_StrCopy(const MSTR* a_pSrc, MSTR** a_ppDst)
{
    if (s_pString == nullptr) {
        return OMU_BAD_STATE;
    }
    return HRLN_RETAG(s_pString->Copy(a_pSrc, a_ppDst), MODULE_OM);
}

HRESULT32 OMU_StrFromBuffer(const void* a_pData, uint32_t a_unLength, MSTR** a_ppDst)
{
    if (s_pString == nullptr) {
        return OMU_BAD_STATE;
    }
    return HRLN_RETAG(
        s_pString->CreateFromBuffer(a_pData != nullptr ? static_cast<const char*>(a_pData) : "", a_unLength, a_ppDst),
        MODULE_OM);
}

// Takes the address of the pointer so that it can be cleared on every path; a second call on the
// same variable then finds null and does nothing.
void OMU_StrFree(MSTR** a_ppStr)
{
    if (*a_ppStr != nullptr && s_pString != nullptr) {
        s_pString->Free(a_ppStr);
    }
    *a_ppStr = nullptr;
}

uint32_t OMU_StrEqual(const MSTR* a_pOne, const MSTR* a_pTwo)
{
    // Without the String service even a string compared with itself counts as different;
    // HRLN_OMU_BIT_BinaryStringCompare settles equal pointers before it gets here.
    if (s_pString == nullptr) {
        return 0;
    }
    return s_pString->Strcmp(a_pOne, a_pTwo, HRLN_E_StringCompareMode_Binary) == 0 ? 1 : 0;
}

// ---- time ------------------------------------------------------------------------------------

void OMU_TimeNow(HRLN_TIME_PACKED* a_pTime)
{
    *a_pTime = HRLN_TIME_PACKED{};
    // The record was zeroed first, so without Timer the caller gets zero bytes rather than
    // leftovers.
    if (s_pTimer != nullptr) {
        s_pTimer->GetSystemTimeP(a_pTime);
    }
}

void OMU_TimeEmpty(HRLN_TIME_PACKED* a_pTime)
{
    *a_pTime = HRLN_TIME_PACKED{};
    if (s_pTimer != nullptr) {
        s_pTimer->InitP(a_pTime);
    }
}

bool OMU_TimeEqual(const HRLN_TIME_PACKED* a_pOne, const HRLN_TIME_PACKED* a_pTwo)
{
    int32_t nResult = 0;
    // When Timer is missing or CompareP reports an error, the raw bytes decide: such times are
    // equal only if every byte matches.
    if (s_pTimer == nullptr || HRLN_IS_ERROR(s_pTimer->CompareP(a_pOne, a_pTwo, &nResult))) {
        return std::memcmp(a_pOne, a_pTwo, sizeof(HRLN_TIME_PACKED)) == 0;
    }
    return nResult == 0;
}

// ---- numbers ---------------------------------------------------------------------------------

HRESULT32 OMU_ParseDouble(const char* a_str, uint32_t a_unLength, double* a_pdbl)
{
    *a_pdbl = 0.0;
    // Empty text is answered here with 0.0 and OMU_NOT_FOUND, before HRLN_strtod sees it.
    if (a_unLength == 0) {
        return OMU_NOT_FOUND;
    }
    const HRESULT32 hr = HRLN_strtod(a_str, a_unLength, a_pdbl, nullptr);
    // Narrows the parser's status to four answers. *a_pdbl is not reset on a failure, so it holds
    // whatever HRLN_strtod left there and the status has to be checked.
    switch (HRLN_STATUS(hr)) {
    case ST_OK: return OMU_OK;
    case ST_IGNORED: return OMU_TRUNCATED;
    case ST_OUT_OF_RANGE: return OMU_OUT_OF_RANGE;
    default: return OMU_NOT_FOUND;
    }
}

// ---- streams ------------------------------------------------------------------------------------

size_t OMU_StreamRecordSize()
{
    // HRLN_OMU_BIT_StreamInit sizes a new record with this before OMU_StreamCopy fills it.
    return sizeof(STRM);
}

HRESULT32 OMU_StreamCopy(const STRM* a_pSrc, STRM* a_pDst)
{
    if (s_pStream == nullptr) {
        return OMU_BAD_STATE;
    }
    return HRLN_RETAG(s_pStream->Copy(a_pSrc, a_pDst), MODULE_OM);
}

// Frees what the stream holds; the STRM record stays with whoever allocated it.
void OMU_StreamFree(STRM* a_pStream)
{
    if (s_pStream != nullptr) {
        s_pStream->FreeStream(a_pStream);
    }
}

// The returned pointer is borrowed from the stream and ends with it. A null pointer comes with
// length 0, whatever unStreamSize says.
const char* OMU_StreamBytes(const STRM* a_pStream, uint32_t* a_punLength)
{
    *a_punLength = a_pStream->strStream != nullptr ? a_pStream->unStreamSize : 0;
    return a_pStream->strStream;
}

// ---- XML ---------------------------------------------------------------------------------------

bool OMU_HaveXml()
{
    // Ask this before OMU_XmlTagName, which uses the table without a test of its own.
    return s_pXML != nullptr;
}

HRESULT32 OMU_XmlTagName(void* a_hNode, const char** a_pstrName, uint32_t* a_punLength)
{
    // The outputs are set from this view even if GetTagName fails, so callers look at the status
    // first. Use the length and do not count on a terminator.
    MSTR name = MSTR_EMPTY_VIEW();
    const HRESULT32 hr = s_pXML->GetTagName(static_cast<HRLN_XML_NODE>(a_hNode), &name);
    *a_pstrName = name.strContent;
    *a_punLength = name.strContent != nullptr ? name.unLength : 0;
    return HRLN_RETAG(hr, MODULE_OM);
}

// ---- Base64 --------------------------------------------------------------------------------------

namespace {

// Run before each Base64 call because the service is not bound at start. Encode and decode
// dereference s_pBase64 right afterwards, so an error here must stop them.
HRESULT32 NeedBase64()
{
    if (HRLN_OMU_g_pMCB == nullptr) {
        return OMU_BAD_STATE;
    }
    return HRLN_RETAG(HRLN_SVC_LookUpOne(HRLN_OMU_g_pMCB, s_aServices[OMU_DEP_BASE64], __func__), MODULE_OM);
}

}  // namespace

HRESULT32 OMU_Base64Encode(const void* a_pData, uint32_t a_unLength, char** a_pstrText, uint32_t* a_punTextLength)
{
    const HRESULT32 hr = NeedBase64();
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    return HRLN_RETAG(s_pBase64->Encode(a_pData, a_unLength, a_pstrText, a_punTextLength), MODULE_OM);
}

HRESULT32 OMU_Base64Decode(const char* a_str, uint32_t a_unLength, uint8_t** a_ppData, uint32_t* a_punDataLength)
{
    const HRESULT32 hr = NeedBase64();
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    return HRLN_RETAG(s_pBase64->Decode(a_str, a_unLength, a_ppData, a_punDataLength), MODULE_OM);
}

// ---- conversion service ------------------------------------------------------------------------

bool OMU_HaveConv()
{
    // ConvSrvc is bound when it registers, so the answer can change while running. The OMU_Conv
    // wrappers use the table untested and need a true answer first.
    return s_pConv != nullptr;
}

HRESULT32 OMU_ConvTimeFromText(const char* a_str, uint32_t a_unLength, HRLN_TIME_PACKED* a_pTime, uint32_t* a_punType)
{
    return HRLN_RETAG(s_pConv->GetTimeFromString(a_str, a_unLength, 1, a_pTime, nullptr, a_punType), MODULE_OM);
}

HRESULT32 OMU_ConvTimeToText(const HRLN_TIME_PACKED* a_pTime, char* a_pBuffer, uint32_t a_unSize, uint32_t a_unType)
{
    return HRLN_RETAG(s_pConv->GetStringFromUtc(a_pTime, a_pBuffer, a_unSize, a_unType), MODULE_OM);
}

HRESULT32 OMU_ConvHexToBin(const MSTR* a_pHex, MSTR** a_ppBin)
{
    return HRLN_RETAG(s_pConv->HexToBinBuffer(a_pHex, a_ppBin), MODULE_OM);
}

HRESULT32 OMU_ConvBinToHex(const MSTR* a_pBin, MSTR** a_ppHex)
{
    return HRLN_RETAG(s_pConv->BinBufferToHex(a_pBin, a_ppHex), MODULE_OM);
}

HRESULT32 OMU_ConvTextToGuid(const char* a_str, uint32_t a_unLength, uint8_t* a_pGuid)
{
    // A view over the caller's characters, with no copy made; the text has to last only until
    // Str2GUID returns.
    const MSTR text = MSTR_View(a_str, a_unLength);
    HRLN_GUID guid = {};
    const HRESULT32 hr = s_pConv->Str2GUID(&text, &guid);
    // The bytes go out before the status is known, so a_pGuid is overwritten on failure too.
    // Copying bytewise keeps the caller's buffer free of any alignment demand.
    std::memcpy(a_pGuid, &guid, sizeof(guid));
    return HRLN_RETAG(hr, MODULE_OM);
}

HRESULT32 OMU_ConvGuidToText(const uint8_t* a_pGuid, MSTR* a_pText)
{
    HRLN_GUID guid = {};
    // Copied into a real HRLN_GUID because a byte pointer need not be aligned for one.
    std::memcpy(&guid, a_pGuid, sizeof(guid));
    return HRLN_RETAG(s_pConv->GUID2Str(&guid, a_pText), MODULE_OM);
}

// ---- files ---------------------------------------------------------------------------------

HRESULT32 OMU_FileOpen(uintptr_t a_hUser, HRLN_STRARG a_strPath, const char* a_strMode, HRLN_FILESYS_FILE** a_ppFile)
{
    *a_ppFile = nullptr;
    // FileSys may not have registered yet; the caller then gets a null file and OMU_BAD_STATE.
    if (s_pFileSys == nullptr) {
        return OMU_BAD_STATE;
    }
    return HRLN_RETAG(s_pFileSys->FileOpenEx(a_strPath, a_strMode, 0, a_hUser, a_ppFile), MODULE_OM);
}

int32_t OMU_FileRead(HRLN_FILESYS_FILE* a_pFile, void* a_pvBuffer, uint32_t a_unSize)
{
    // With an element size of 1 the answer counts bytes. Without the service it is -1, which
    // differs from 0 bytes read.
    return s_pFileSys != nullptr ? s_pFileSys->fread(a_pvBuffer, 1, a_unSize, a_pFile) : -1;
}

int32_t OMU_FileWrite(HRLN_FILESYS_FILE* a_pFile, const void* a_pvData, uint32_t a_unSize)
{
    return s_pFileSys != nullptr ? s_pFileSys->fwrite(a_pvData, 1, a_unSize, a_pFile) : -1;
}

HRESULT32 OMU_FileLength(HRLN_FILESYS_FILE* a_pFile, uint32_t* a_punLength)
{
    *a_punLength = 0;
    return s_pFileSys != nullptr ? HRLN_RETAG(s_pFileSys->GetFileLength(a_pFile, a_punLength), MODULE_OM) : OMU_BAD_STATE;
}

void OMU_FileClose(HRLN_FILESYS_FILE* a_pFile, bool a_bFlush)
{
    if (s_pFileSys != nullptr && a_pFile != nullptr) {
        if (a_bFlush) {
            // Has to come before fclose, after which the handle can no longer be used.
            s_pFileSys->fflush(a_pFile);
        }
        s_pFileSys->fclose(a_pFile);
    }
}

// ---- streams of the encoding -----------------------------------------------------------------

HRESULT32 OMU_StreamWrite(STRM* a_pStream, const void* a_pvData, uint32_t a_unLength)
{
    if (s_pStream == nullptr) {
        return OMU_BAD_STATE;
    }
    return HRLN_RETAG(s_pStream->Write(a_pStream, a_pvData, a_unLength), MODULE_OM);
}

uint32_t OMU_StreamNextBuffer(STRM* a_pStream)
{
    return s_pStream != nullptr ? s_pStream->NextBuffer(a_pStream) : 0;
}

bool OMU_StreamIsEmpty(const STRM* a_pStream)
{
    // A missing service reads as an empty stream, so a loop that runs until the stream is empty
    // ends.
    return s_pStream == nullptr || s_pStream->IsEmpty(a_pStream) != 0;
}

// ---- packed times on the wire -----------------------------------------------------------------

HRESULT32 OMU_TimeSerialize(const HRLN_TIME_PACKED* a_pTime, uint8_t* a_pbyOut)
{
    // Both are needed: Timer writes the record, and the stream puts it into wire order.
    if (s_pTimer == nullptr || s_pStream == nullptr) {
        return OMU_BAD_STATE;
    }
    STRM stream = {};
    // Fixes the wire side to little endian whatever the host uses, so the bytes read the same on
    // another machine.
    s_pStream->InitStreamEx(&stream, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
    HRESULT32 hr = s_pTimer->SerializeP(a_pTime, &stream);
    // Only a stream of exactly sizeof(HRLN_TIME_PACKED) bytes is copied, which is also the room
    // a_pbyOut must offer. Any other size becomes OMU_BAD_STATE and leaves a_pbyOut as it was.
    if (HRLN_IS_SUCCESS(hr) && stream.unStreamSize == sizeof(HRLN_TIME_PACKED)) {
        std::memcpy(a_pbyOut, stream.strStream, sizeof(HRLN_TIME_PACKED));
    } else if (HRLN_IS_SUCCESS(hr)) {
        hr = OMU_BAD_STATE;
    }
    // Runs on success and failure alike, and after the memcpy, because strStream belongs to the
    // stream.
    s_pStream->FreeStream(&stream);
    return HRLN_RETAG(hr, MODULE_OM);
}

HRESULT32 OMU_TimeDeserialize(const uint8_t* a_pbyIn, HRLN_TIME_PACKED* a_pTime)
{
    if (s_pTimer == nullptr || s_pStream == nullptr) {
        return OMU_BAD_STATE;
    }
    // Attach takes a pointer to non-const bytes, so the input is copied to a local array that
    // outlives the stream using it.
    uint8_t abyBytes[sizeof(HRLN_TIME_PACKED)];
    std::memcpy(abyBytes, a_pbyIn, sizeof(abyBytes));
    STRM stream = {};
    s_pStream->InitStreamEx(&stream, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
    HRESULT32 hr = s_pStream->Attach(&stream, reinterpret_cast<char*>(abyBytes), sizeof(abyBytes), HRLN_ENDIAN_LITTLE_ENDIAN, 0);
    if (HRLN_IS_SUCCESS(hr)) {
        hr = s_pTimer->DeSerializeP(&stream, a_pTime);
    }
    // Reached also when Attach failed, so the initialised stream is given back on both paths.
    s_pStream->FreeStream(&stream);
    return HRLN_RETAG(hr, MODULE_OM);
}

// ---- services by name ---------------------------------------------------------------------------

HRESULT32 OMU_LookUpService(const char* a_strName, const void** a_ppTable)
{
    *a_ppTable = nullptr;
    if (HRLN_OMU_g_pMCB == nullptr) {
        return OMU_BAD_STATE;
    }
    // Unlike the wrappers above, this passes the core's status on without retagging. A table
    // obtained here goes back through OMU_FreeService under the same name.
    return HRLN_OMU_g_pMCB->LookUpService(a_strName, a_ppTable);
}

void OMU_FreeService(const char* a_strName, const void** a_ppTable)
{
    // A null table means nothing is held, so the core is not called. The pointer is cleared either
    // way, which makes a repeated call do nothing.
    if (*a_ppTable != nullptr && HRLN_OMU_g_pMCB != nullptr) {
        HRLN_OMU_g_pMCB->FreeService(a_strName, a_ppTable);
    }
    *a_ppTable = nullptr;
}

void OMU_StrSetView(const char* a_str, uint32_t a_unLength, MSTR* a_pmstr)
{
    // Without the String service a_pmstr keeps its old content, so callers should set it to a
    // defined state beforehand.
    if (s_pString != nullptr) {
        s_pString->SetStringFromBuffer(a_str, a_unLength, a_pmstr);
    }
}
