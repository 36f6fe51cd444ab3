// Operations of packages that are not built yet. Each answers 0xE6B20000 plus
// its package's module id ("not implemented"); handle outputs are cleared. The
// README lists them under what the system does not do yet; the change that
// builds a package removes its entries here.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/SockSSL/SSL.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {
constexpr HRESULT32 FILESYS_NOT_BUILT = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_FILESYS);
}  // namespace

// Secure file system: catalogue-checked open of a URL path.
HRESULT32 HRLN_FILESYS_FileOpen(HRLN_STRARG, const char*, HRLN_USER_HANDLE, HRLN_FILESYS_FILE** a_pFileHandle)
{
    if (a_pFileHandle != nullptr) {
        *a_pFileHandle = nullptr;
    }
    return FILESYS_NOT_BUILT;
}

// Developer file system: open of a local path.
HRESULT32 HRLN_FILESYS_DevFileOpen(const char*, const char*, HRLN_FILESYS_FILE** a_pFileHandle)
{
    if (a_pFileHandle != nullptr) {
        *a_pFileHandle = nullptr;
    }
    return FILESYS_NOT_BUILT;
}

// Developer file system: delete for members of "Drive Administrator".
HRESULT32 HRLN_FILESYS_DevDeleteFile(const char*, HRLN_USER_HANDLE, uintptr_t)
{
    return FILESYS_NOT_BUILT;
}

// Developer file system: rename for members of "Drive Administrator".
HRESULT32 HRLN_FILESYS_DevRenameFile(const char*, const char*, HRLN_USER_HANDLE)
{
    return FILESYS_NOT_BUILT;
}

// Developer file system: directory search without catalogue.
HRESULT32 HRLN_FILESYS_DevFindFirst(const char*, const char*, uintptr_t, uintptr_t, HRLNP_FINDDATA*, HRLN_FILESYS_FIND** a_ppFindHandle)
{
    if (a_ppFindHandle != nullptr) {
        *a_ppFindHandle = nullptr;
    }
    return FILESYS_NOT_BUILT;
}

// Developer file system: next entry of a search.
HRESULT32 HRLN_FILESYS_DevFindNext(HRLN_FILESYS_FIND*, uintptr_t, HRLNP_FINDDATA*)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: catalogue-checked directory search.
HRESULT32 HRLN_FILESYS_FindFirst(const char*, const char*, HRLN_USER_HANDLE, HRLNP_FINDDATA*, HRLN_FILESYS_FIND** a_ppFindHandle)
{
    if (a_ppFindHandle != nullptr) {
        *a_ppFindHandle = nullptr;
    }
    return FILESYS_NOT_BUILT;
}

// Secure file system: next entry with its access marks.
HRESULT32 HRLN_FILESYS_FindNext(HRLN_FILESYS_FIND*, uintptr_t, HRLNP_FINDDATA*)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: end of a search.
HRESULT32 HRLN_FILESYS_FindClose(HRLN_FILESYS_FIND*)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: delete with write access and ETag catalogue update.
HRESULT32 HRLN_FILESYS_DeleteFile(const char*, const char*, HRLN_USER_HANDLE)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: rights of a directory entry.
HRESULT32 HRLN_FILESYS_GetFindRightsInfo(HRLN_FILESYS_FIND*, HRLN_USER_HANDLE, uint32_t*, uint32_t*, uint32_t*, MSTR*, uint32_t*,
                                         uint32_t*)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: rights found when a file was opened.
HRESULT32 HRLN_FILESYS_GetFileRightsInfo(HRLN_FILESYS_FILE*, uint32_t*, uint32_t*, uint32_t*, MSTR*)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: locking a path.
HRESULT32 HRLN_FILESYS_SetLocked(const char*)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: local path after alias, catalogue and rights.
HRESULT32 HRLN_FILESYS_GetLocalPath(const char*, const char*, HRLN_USER_HANDLE, uint32_t, uint32_t, char*)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: shadow files of the catalogue.
HRESULT32 HRLN_FILESYS_RegisterShadowFile(const char*, const char*, uint32_t)
{
    return FILESYS_NOT_BUILT;
}

// Secure file system: method rights of a request.
HRESULT32 HRLN_FILESYS_AuthorizeECB(ECB*)
{
    return FILESYS_NOT_BUILT;
}

// OMUtils: properties (slots 19-29), the binary encoding with its contexts and
// primitives (60-62, 85-126), complex types and objects (78-84).
HRESULT32 HRLN_OMU_NotBuilt(...)
{
    return HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_OM);
}

// "SSL" (TLS service): registered so that the socket layer starts; it makes no
// TLS connection, so a TLS listener is refused when its configuration is set.
namespace {
constexpr HRESULT32 SSL_NOT_BUILT = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_TLS);

HRESULT32 SslSockCB(HRLN_SL_Entry*, uint32_t, void*, uint32_t)
{
    return SSL_NOT_BUILT;
}
int32_t SslSend(void*, const void*, int32_t)
{
    return -1;
}
int32_t SslReceive(void*, void*, int32_t, uint32_t)
{
    return -1;
}
HRESULT32 SslCreateConnCtx(int32_t, HRLN_SL_PFN_SOCKCB, HRLN_SL_PFN_ENTRY_CB, HRLN_SL_PFN_ENTRY_CB,
                           HRLN_SL_PFN_MODIFY_EVENT_CB, HRLN_SL_PFN_CLOSE_REQUEST_CB, void*, uint16_t, HRLN_SL_Entry*,
                           uint32_t, const void*, void** a_ppBlock)
{
    if (a_ppBlock != nullptr) {
        *a_ppBlock = nullptr;
    }
    return SSL_NOT_BUILT;
}
HRESULT32 SslDeleteConnCtx(void** a_ppBlock)
{
    if (a_ppBlock != nullptr) {
        *a_ppBlock = nullptr;
    }
    return SSL_NOT_BUILT;
}
HRESULT32 SslReinit(uint32_t)
{
    return SSL_NOT_BUILT;
}
HRESULT32 SslServerConfig(const void*, uint16_t, const void*)
{
    return SSL_NOT_BUILT;
}
HRESULT32 SslClientConfig(const void*, uint32_t, const void*)
{
    return SSL_NOT_BUILT;
}
HRESULT32 SslSetAlpn(uint32_t, const char* const*)
{
    return SSL_NOT_BUILT;
}
HRESULT32 SslNotifyShutdown()
{
    return SSL_NOT_BUILT;
}

constexpr HRLN_SSL_IF HRLN_SSL_g_Placeholder = {
    sizeof(HRLN_SSL_IF), nullptr, SslSockCB, SslSend, SslReceive, SslCreateConnCtx, SslDeleteConnCtx, nullptr,
    SslReinit, nullptr, nullptr, nullptr, SslServerConfig, SslClientConfig, SslSetAlpn, SslNotifyShutdown,
};

HRESULT32 SslCleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_TLS);  // holds nothing
}
}  // namespace

HRESULT32 HRLN_SSL_InitService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    return a_pMCB->RegisterService(a_strServiceName, &HRLN_SSL_g_Placeholder, SslCleanup, a_hModule);
}
