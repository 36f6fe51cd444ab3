#include "harlune/Packages/JSON/tool/JsonToolCore.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "harlune/Core/HarluneCore/CoreServices.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/IOStream/IOStream.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

void TraceToStderr(const char* a_strText, int32_t a_nLength, void*)
{
    std::fwrite(a_strText, 1, a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength), stderr);
}

// ---- files of the host, for the driver ------------------------------------------------
// A file handle of this table is the C library's FILE.
FILE* File(HRLN_FILESYS_FILE* a_hFile)
{
    return reinterpret_cast<FILE*>(a_hFile);
}

// "kind:name" paths of the server's storage are plain names here.
std::string LocalPath(const char* a_strPath, const char* a_strKind)
{
    return a_strKind != nullptr && *a_strKind != '\0' ? std::string(a_strKind) + ":" + a_strPath : std::string(a_strPath);
}

HRESULT32 LocalOpenEx(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t, HRLN_USER_HANDLE, HRLN_FILESYS_FILE** a_phFile)
{
    const std::string strPath(MSTR_Raw(a_strPath), MSTR_Len(a_strPath));
    FILE* f = std::fopen(strPath.c_str(), a_strMode);
    *a_phFile = reinterpret_cast<HRLN_FILESYS_FILE*>(f);
    return f != nullptr ? HRLN_RESULT(ST_OK, MODULE_FILESYS) : HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
}

HRESULT32 LocalOpen(HRLN_STRARG a_strPath, const char* a_strMode, HRLN_USER_HANDLE a_hUser, HRLN_FILESYS_FILE** a_phFile)
{
    return LocalOpenEx(a_strPath, a_strMode, 0, a_hUser, a_phFile);
}

int32_t LocalRead(void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile)
{
    const size_t n = std::fread(a_pvBuffer, a_unSize, a_unCount, File(a_hFile));
    return n < a_unCount && std::ferror(File(a_hFile)) ? -1 : static_cast<int32_t>(n);
}

int32_t LocalWrite(const void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile)
{
    return std::fwrite(a_pvBuffer, a_unSize, a_unCount, File(a_hFile)) == a_unCount ? static_cast<int32_t>(a_unCount) : -1;
}

int32_t LocalClose(HRLN_FILESYS_FILE* a_hFile)
{
    return std::fclose(File(a_hFile)) == 0 ? 0 : -1;
}

HRESULT32 LocalLength(HRLN_FILESYS_FILE* a_hFile, uint32_t* a_punLength)
{
    struct stat st = {};
    const bool bOk = fstat(fileno(File(a_hFile)), &st) == 0;
    *a_punLength = bOk ? static_cast<uint32_t>(st.st_size) : 0;
    return bOk ? HRLN_RESULT(ST_OK, MODULE_FILESYS) : HRLN_RESULT(ST_PLATFORM, MODULE_FILESYS);
}

HRESULT32 LocalDelete(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE)
{
    return std::remove(LocalPath(a_strPath, a_strKind).c_str()) == 0 ? HRLN_RESULT(ST_OK, MODULE_FILESYS)
                                                                       : HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
}

HRESULT32 LocalRename(const char* a_strSource, const char* a_strSourceKind, HRLN_USER_HANDLE, const char* a_strDestination,
                      const char* a_strDestinationKind, HRLN_USER_HANDLE)
{
    return std::rename(LocalPath(a_strSource, a_strSourceKind).c_str(), LocalPath(a_strDestination, a_strDestinationKind).c_str()) == 0
               ? HRLN_RESULT(ST_OK, MODULE_FILESYS)
               : HRLN_RESULT(ST_PLATFORM, MODULE_FILESYS);
}

HRESULT32 LocalFilesCleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_FILESYS);
}

const HRLN_FILESYS_IF& LocalFiles()
{
    static const HRLN_FILESYS_IF s_table = [] {
        HRLN_FILESYS_IF t{};
        t.unSize = sizeof(HRLN_FILESYS_IF);
        t.FileOpen = LocalOpen;
        t.FileOpenEx = LocalOpenEx;
        t.fread = LocalRead;
        t.fwrite = LocalWrite;
        t.fclose = LocalClose;
        t.GetFileLength = LocalLength;
        t.DeleteFile = LocalDelete;
        t.Rename = LocalRename;
        return t;
    }();
    return s_table;
}

}  // namespace

HRESULT32 JsonTool_RegisterServices(MCB* a_pMCB, bool a_bLocalFiles)
{
    struct PACKAGE {
        const char* strName;
        HRLN_PFN_SERVICE_INIT pfnInit;
    };
    const PACKAGE aPackages[] = {
        {"XML", HRLN_XML_InitializeXMLService},  {"Escaper", HRLN_ESC_Initialize},       {"OMUtils", HRLN_InitializeOMUtils},
        {"HRLN_IOStream", HRLN_IOSTREAM_Initialize}, {"ConvSrvc", InitializeConvSrvc},   {"HRLN_JSON", HRLN_JSON_Initialize},
        {"HRLN_JsonSchema", HRLN_JSONS_Initialize},
    };
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_JSON);
    for (const PACKAGE& package : aPackages) {
        if (HRLN_IS_ERROR(result = a_pMCB->PreRegisterService(package.strName, package.pfnInit))) {
            return result;
        }
    }
    if (a_bLocalFiles) {
        result = a_pMCB->RegisterService("FileSys", &LocalFiles(), LocalFilesCleanup, 0);
    }
    return result;
}

JsonToolCore::JsonToolCore(uint32_t a_unTraceLevel)
{
    HRLN_MCB_InitFirstPart(TraceToStderr, nullptr, a_unTraceLevel);
    m_pMCB = HRLN_MCB_Build();
    if (HRLN_IS_ERROR(HRLN_CORE_StartCoreServices(m_pMCB)) || HRLN_IS_ERROR(JsonTool_RegisterServices(m_pMCB, true))) {
        return;
    }
    if (HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "HRLN_JSON", &m_pJson))) {
        m_pJson = nullptr;
    }
    if (HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "HRLN_JsonSchema", &m_pSchema))) {
        m_pSchema = nullptr;
    }
}

JsonToolCore::~JsonToolCore()
{
    HRLN_Free(m_pMCB, "HRLN_JsonSchema", &m_pSchema);
    HRLN_Free(m_pMCB, "HRLN_JSON", &m_pJson);
    HRLN_CORE_StopCoreServices(m_pMCB);
    HRLN_MCB_Destroy();
}
