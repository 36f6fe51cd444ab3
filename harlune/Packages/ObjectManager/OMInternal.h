// Package-internal state and helpers of the object model. Other packages see
// only OMUtils.h and the service table.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// ---- results -----------------------------------------------------------------------
constexpr HRESULT32 OMU_OK = HRLN_RESULT(ST_OK, MODULE_OM);
constexpr HRESULT32 OMU_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_OM);
constexpr HRESULT32 OMU_BAD_STATE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_OM);
constexpr HRESULT32 OMU_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_OM);
constexpr HRESULT32 OMU_NOT_IMPLEMENTED = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_OM);
constexpr HRESULT32 OMU_OUT_OF_RANGE = HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_OM);
constexpr HRESULT32 OMU_UNREACHABLE = HRLN_RESULT(ST_NOT_CONVERTIBLE, MODULE_OM);
constexpr HRESULT32 OMU_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_OM);
constexpr HRESULT32 OMU_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_OM);
constexpr HRESULT32 OMU_SHUTTING_DOWN = HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_OM);
constexpr HRESULT32 OMU_IGNORED = HRLN_RESULT(ST_IGNORED, MODULE_OM);
constexpr HRESULT32 OMU_TRUNCATED = HRLN_RESULT(ST_TRUNCATED, MODULE_OM);
constexpr HRESULT32 OMU_WALK_STOPPED = HRLN_RESULT(ST_WALK_STOPPED, MODULE_OM);

// Logs "\"<func>\" BAILED OUT <code>_err: (<cond>) was TRUE:\n    <msg>" and
// returns the code when the condition holds.
#define OMU_REFUSE_IF(cond, condText, level, result, msg)                                \
    do {                                                                                  \
        if (cond) {                                                                       \
            HRLN_BAILOUT(level, result, "(" condText ") was TRUE:\n    " msg "\n");        \
            return result;                                                                \
        }                                                                                 \
    } while (0)

// A callee's failure logged as " Failed: <msg>" and passed on under our module id.
#define OMU_PASS_FAILURE(level, callee, msg)                                              \
    do {                                                                                  \
        const HRESULT32 omuCallee_ = HRLN_RETAG(callee, MODULE_OM);                       \
        HRLN_BAILOUT(level, omuCallee_, " Failed: " msg "\n");                            \
        return omuCallee_;                                                                \
    } while (0)

// ---- package state ------------------------------------------------------------------
extern MCB* HRLN_OMU_g_pMCB;
extern uint32_t HRLN_OMU_g_bShutdown;
extern HRLN_OMU_TYPE_DESCRIPTOR HRLN_OMU_g_aTypes[HRLN_MAX_TYPES];

// Descriptor ops of a type id, or null beyond the table.
inline const HRLN_OMU_TYPE_OPS* OMU_TypeOps(uint32_t a_unDataType)
{
    return a_unDataType < HRLN_MAX_TYPES ? &HRLN_OMU_g_aTypes[a_unDataType].ops : nullptr;
}

HRESULT32 HRLN_OMU_BIT_RegisterBuiltinTypes();

// ---- services, reached only through these helpers (OMServices.cpp) ------------------
HRESULT32 OMU_BindServices(MCB* a_pMCB);
void OMU_ReleaseServices();
HRESULT32 OMU_BindLoadedService(HRLN_STRARG a_strServiceName, const void* a_pTable);

void* OMU_Alloc(size_t a_unSize);
void* OMU_AllocZeroed(size_t a_unSize);
void* OMU_ReAlloc(void* a_pBlock, size_t a_unSize);
void OMU_Free(void* a_pBlock);
char* OMU_DupText(const char* a_str, uint32_t a_unLength);

HRESULT32 OMU_AttributePoolCreate();
void OMU_AttributePoolDestroy();
HRLN_OMU_ATTRIBUTE* OMU_AttributeAlloc();
void OMU_AttributeFree(HRLN_OMU_ATTRIBUTE* a_pAttribute);

HRESULT32 OMU_StrCopy(const MSTR* a_pSrc, MSTR** a_ppDst);
HRESULT32 OMU_StrFromBuffer(const void* a_pData, uint32_t a_unLength, MSTR** a_ppDst);
void OMU_StrFree(MSTR** a_ppStr);
// 1 when both hold the same bytes (length and content), case-sensitive.
uint32_t OMU_StrEqual(const MSTR* a_pOne, const MSTR* a_pTwo);

// Stream records hold their length and buffer in plain fields.
size_t OMU_StreamRecordSize();
HRESULT32 OMU_StreamCopy(const STRM* a_pSrc, STRM* a_pDst);
void OMU_StreamFree(STRM* a_pStream);
const char* OMU_StreamBytes(const STRM* a_pStream, uint32_t* a_punLength);

void OMU_TimeNow(HRLN_TIME_PACKED* a_pTime);
void OMU_TimeEmpty(HRLN_TIME_PACKED* a_pTime);
bool OMU_TimeEqual(const HRLN_TIME_PACKED* a_pOne, const HRLN_TIME_PACKED* a_pTwo);

bool OMU_HaveXml();
HRESULT32 OMU_XmlTagName(void* a_hNode, const char** a_pstrName, uint32_t* a_punLength);

bool OMU_HaveConv();
HRESULT32 OMU_ConvTimeFromText(const char* a_str, uint32_t a_unLength, HRLN_TIME_PACKED* a_pTime, uint32_t* a_punType);
HRESULT32 OMU_ConvTimeToText(const HRLN_TIME_PACKED* a_pTime, char* a_pBuffer, uint32_t a_unSize, uint32_t a_unType);
HRESULT32 OMU_ConvHexToBin(const MSTR* a_pHex, MSTR** a_ppBin);
HRESULT32 OMU_ConvBinToHex(const MSTR* a_pBin, MSTR** a_ppHex);
HRESULT32 OMU_ConvTextToGuid(const char* a_str, uint32_t a_unLength, uint8_t* a_pGuid);
HRESULT32 OMU_ConvGuidToText(const uint8_t* a_pGuid, MSTR* a_pText);

// Base64 service, looked up on first use.
HRESULT32 OMU_Base64Encode(const void* a_pData, uint32_t a_unLength, char** a_pstrText, uint32_t* a_punTextLength);
HRESULT32 OMU_Base64Decode(const char* a_str, uint32_t a_unLength, uint8_t** a_ppData, uint32_t* a_punDataLength);

// Port helpers.
// Leading number of a text: OMU_OK when it fills the text, OMU_TRUNCATED when
// characters follow, an error when none starts it or it is out of range.
HRESULT32 OMU_ParseDouble(const char* a_str, uint32_t a_unLength, double* a_pdbl);

// ---- files, streams and services of the binary encoding (OMServices.cpp) -----------------
struct HRLN_FILESYS_FILE;
// FileSys is bound when it appears; without it every file operation fails.
HRESULT32 OMU_FileOpen(uintptr_t a_hUser, HRLN_STRARG a_strPath, const char* a_strMode, HRLN_FILESYS_FILE** a_ppFile);
// Bytes read or written, -1 on failure.
int32_t OMU_FileRead(HRLN_FILESYS_FILE* a_pFile, void* a_pvBuffer, uint32_t a_unSize);
int32_t OMU_FileWrite(HRLN_FILESYS_FILE* a_pFile, const void* a_pvData, uint32_t a_unSize);
HRESULT32 OMU_FileLength(HRLN_FILESYS_FILE* a_pFile, uint32_t* a_punLength);
void OMU_FileClose(HRLN_FILESYS_FILE* a_pFile, bool a_bFlush);

HRESULT32 OMU_StreamWrite(STRM* a_pStream, const void* a_pvData, uint32_t a_unLength);
// Asks the stream's producer for its next buffer: non-zero while more follow.
uint32_t OMU_StreamNextBuffer(STRM* a_pStream);
bool OMU_StreamIsEmpty(const STRM* a_pStream);

// The Timer service's 8-byte wire form of a packed time.
HRESULT32 OMU_TimeSerialize(const HRLN_TIME_PACKED* a_pTime, uint8_t* a_pbyOut);
HRESULT32 OMU_TimeDeserialize(const uint8_t* a_pbyIn, HRLN_TIME_PACKED* a_pTime);

// A service by name from the registry, for the object classes.
HRESULT32 OMU_LookUpService(const char* a_strName, const void** a_ppTable);
void OMU_FreeService(const char* a_strName, const void** a_ppTable);

constexpr uint32_t OMU_GUID_SIZE = 16;
// A view of the characters (no copy); a null pointer gives the null string.
void OMU_StrSetView(const char* a_str, uint32_t a_unLength, MSTR* a_pmstr);
