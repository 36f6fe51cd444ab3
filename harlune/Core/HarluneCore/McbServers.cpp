// Server records: the configured servers of one address family, opened and
// closed as listening sockets through the socket interface.
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/McbEntriesInternal.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/SockIF/SockIF.h"

namespace {

// The code carries the module next to the status, so results here are tested with HRLN_IS_SUCCESS,
// HRLN_IS_ERROR or HRLN_HAS_STATUS and not compared with a bare status.
constexpr HRESULT32 MCB_OK = HRLN_RESULT(ST_OK, MODULE_MCB);
constexpr HRESULT32 MCB_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_MCB); }
// Address texts are copied into a buffer of this size (terminator included).
constexpr uint32_t ADDRESS_TEXT_SIZE = 40;

// The precision of "%.*s" is read as an int, hence the cast; configured texts are printed by
// length and not by a terminator.
int Len(const MSTR* a_pmstr) { return static_cast<int>(MSTR_Len(a_pmstr)); }

HRLN_MCB_SERVER_INFO* InfoOf(HRLN_MCB_ENTRY* a_pEntry) { return static_cast<HRLN_MCB_SERVER_INFO*>(a_pEntry->pvEntry); }

HRESULT32 RequireSockIF()
{
    // HRLN_FAIL logs and leaves the function with the given code, so the line after the block is
    // reached only when the interface is there.
    if (HRLN_CORE_g_pSockIF == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, MCB_RESULT(ST_NOT_INITIALIZED), "HRLN_CORE_g_pSockIF was HRLN_NULL SockIf not available\n");
    }
    return MCB_OK;
}

// An operation on the configurations of a family, or on the one with the id.
template <class ACTION>
HRESULT32 ForSelectedServers(const char* a_strFamily, const char* a_strId, ACTION a_action)
{
    HRLN_GUARD_RUNNING(MODULE_MCB, HRLN_CORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_MCB, a_strFamily);
    // Checked before the lookup, so that the actions may call through HRLN_CORE_g_pSockIF without
    // testing it themselves.
    HRESULT32 result = RequireSockIF();
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_MCB_SERVER_INFO* pInfo = nullptr;
    uint32_t unIndex = 0;
    result = HRLN_MCB_FindServer(a_strFamily, a_strId, &pInfo, &unIndex);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Given server not found\n");
    }
    // The range is half open. An id found at index 2 gives 2 to 3, one turn; a null id gives 0 to
    // unServerConfigs, the whole family.
    const uint32_t unFirst = a_strId != nullptr ? unIndex : 0;
    const uint32_t unEnd = a_strId != nullptr ? unIndex + 1 : pInfo->unServerConfigs;
    for (uint32_t i = unFirst; i < unEnd; ++i) {
        const HRESULT32 resultOne = a_action(pInfo, i);
        // The first error ends the walk and nothing is rolled back: if the second of three servers
        // fails to open, the first stays up and the third is not tried.
        if (HRLN_IS_ERROR(resultOne)) {
            return resultOne;
        }
    }
    return MCB_OK;
}

// The address a server's socket listens on, over the configured one in
// a_strAddress: the runtime may bind "any address" to one of its own.
void ListeningAddress(HRLN_SOCKS_Socket* a_hSocket, char (&a_strAddress)[ADDRESS_TEXT_SIZE])
{
    // The caller must have filled a_strAddress already: without a socket, or when the query fails,
    // the text is left as it was and is still printed.
    HRLN_SOCKADDR local = {};
    uint16_t unLocalPort = 0;
    uint32_t unTextSize = sizeof(a_strAddress);
    if (a_hSocket != nullptr && HRLN_CORE_g_pSockIF != nullptr &&
        HRLN_IS_SUCCESS(HRLN_CORE_g_pSockIF->GetSocketInfo(a_hSocket, &local, &unLocalPort, nullptr, nullptr))) {
        HRLN_CORE_g_pSockIF->ntop(&local, &unTextSize, a_strAddress);
    }
}

// Closes one slot and leaves it null, which is how the other functions recognise a closed server.
// A second call for the same slot closes nothing and only logs that it was already down.
void CloseServerSocket(HRLN_MCB_SERVER_INFO* a_pInfo, uint32_t a_unIndex)
{
    const HRLN_CORE_SERVER_ENTRY& server = *a_pInfo->apConfigs[a_unIndex];
    // Remembered now, because the slot is cleared before the log line that needs the answer.
    const bool bOpen = a_pInfo->ahSockets[a_unIndex] != nullptr;
    char strAddress[ADDRESS_TEXT_SIZE];
    HRLN_strncpy(strAddress, MSTR_Raw(server.pmstrAddress), sizeof(strAddress), MSTR_Len(server.pmstrAddress));
    // Asked while the socket is still open; after SocketClose there would be nothing left to
    // query.
    ListeningAddress(a_pInfo->ahSockets[a_unIndex], strAddress);
    // HRLN_MCB_FreeServerInfo gets here without the check of RequireSockIF, so the interface may
    // be null. The slot is then cleared all the same.
    if (bOpen && HRLN_CORE_g_pSockIF != nullptr) {
        HRLN_CORE_g_pSockIF->SocketClose(a_pInfo->ahSockets[a_unIndex]);
    }
    a_pInfo->ahSockets[a_unIndex] = nullptr;
    HRLN_LOG(HRLN_LVL_MILESTONE, MODULE_MCB, "    Server %s: %.*s %s:%d (%.*s)\n", bOpen ? "DOWN" : "already shut down",
             Len(server.pmstrFamily), MSTR_Raw(server.pmstrFamily), strAddress, server.unPort, Len(server.pmstrId),
             MSTR_Raw(server.pmstrId));
}

// Opens one slot. An open one counts as success, so opening a family again only brings up the
// servers that are down. On failure the slot is null.
HRESULT32 OpenServerSocket(HRLN_MCB_SERVER_INFO* a_pInfo, uint32_t a_unIndex, uint32_t* a_punCreateFlags)
{
    const HRLN_CORE_SERVER_ENTRY& server = *a_pInfo->apConfigs[a_unIndex];
    if (a_pInfo->ahSockets[a_unIndex] != nullptr) {
        return MCB_OK;
    }
    // The alternate flag, once set by a server, stays for the rest of the call.
    if ((server.unFlags & HRLN_SERVER_FLAG_ALTERNATE) != 0) {
        *a_punCreateFlags = 1;
    }
    char strAddress[ADDRESS_TEXT_SIZE];
    HRLN_strncpy(strAddress, MSTR_Raw(server.pmstrAddress), sizeof(strAddress), MSTR_Len(server.pmstrAddress));
    // Only the first element is filled from the text; the second stays zeroed.
    HRLN_SOCKADDR aAddresses[2] = {};
    HRESULT32 result = HRLN_CORE_g_pSockIF->StringToAddr(strAddress, &aAddresses[0]);
    if (HRLN_IS_SUCCESS(result)) {
        const bool bSecure = (server.unFlags & HRLN_SERVER_FLAG_SECURE) != 0;
        // With port 0 no address list is handed over at all, although the address text was
        // converted.
        const HRLN_SOCKADDR* pAddresses = server.unPort != 0 ? aAddresses : nullptr;
        // Stays 0 if the option sets nothing, and the socket interface then receives a null
        // settings pointer.
        uintptr_t unTls = 0;
        HRLN_g_pMCB->GetConfigOption(HRLN_OPTION_TLS_SERVER_SETTINGS, &unTls, nullptr);
        // The call has separate places for a plain and a secure port with their addresses, and
        // each server fills just one pair. A secure server on 8443 passes plain port 0 with null
        // addresses and secure port 8443 with pAddresses; a plain server on 8080 does the reverse.
        result = HRLN_CORE_g_pSockIF->CreateServerSocket(
            0, bSecure ? 0 : server.unPort, bSecure ? server.unPort : 0, a_pInfo->pfnSocketCB, nullptr, HRLN_SOCK_STREAM,
            *a_punCreateFlags, bSecure ? nullptr : pAddresses, bSecure ? pAddresses : nullptr,
            reinterpret_cast<uintptr_t>(a_pInfo->pvSocketCookie), 0, reinterpret_cast<const void*>(unTls),
            &a_pInfo->ahSockets[a_unIndex]);
    }
    // Reported as success so that ForSelectedServers goes on to the family's remaining servers.
    // The null slot makes later close and listening calls treat this server as down. A plain
    // server with the same status falls through to the error below.
    if (HRLN_HAS_STATUS(result, ST_NOT_IMPLEMENTED) && (server.unFlags & HRLN_SERVER_FLAG_SECURE) != 0) {
        // Without a TLS service the secure servers stay down; the plain ones serve.
        a_pInfo->ahSockets[a_unIndex] = nullptr;
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_MCB, "    Server NOT UP, no TLS service: %.*s %s:%d (%.*s)\n",
                 Len(server.pmstrFamily), MSTR_Raw(server.pmstrFamily), strAddress, server.unPort, Len(server.pmstrId),
                 MSTR_Raw(server.pmstrId));
        return MCB_OK;
    }
    // The slot is cleared in case the failed call wrote to it; a leftover handle would pass for an
    // open server and later be closed.
    if (HRLN_IS_ERROR(result)) {
        a_pInfo->ahSockets[a_unIndex] = nullptr;
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RETAG(result, MODULE_MCB), " Failed: Creating server socket failed\n");
    }
    // Replaces the configured text by the address really bound, so the log line shows where the
    // server can be reached.
    ListeningAddress(a_pInfo->ahSockets[a_unIndex], strAddress);
    HRLN_LOG(HRLN_LVL_MILESTONE, MODULE_MCB, "    Server UP: %.*s %s:%d (%.*s)\n", Len(server.pmstrFamily),
             MSTR_Raw(server.pmstrFamily), strAddress, server.unPort, Len(server.pmstrId), MSTR_Raw(server.pmstrId));
    return MCB_OK;
}

}  // namespace

// Accepts null. The sockets go first because their handles live inside the block being freed;
// slots already null are skipped, so they produce no "already shut down" line.
void HRLN_MCB_FreeServerInfo(HRLN_MCB_SERVER_INFO* a_pInfo)
{
    if (a_pInfo == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < a_pInfo->unServerConfigs; ++i) {
        if (a_pInfo->ahSockets[i] != nullptr) {
            CloseServerSocket(a_pInfo, i);
        }
    }
    HRLN_g_pMCB->pMem->Free(a_pInfo);
}

// Finds the record by family and, when an id is given, the index of that server within it. Both
// output pointers may be null for a mere existence test by family. An id can only be matched when
// a_punIndex is given; otherwise the answer is ST_NOT_FOUND.
HRESULT32 HRLN_MCB_FindServer(const char* a_strFamily, const char* a_strId, HRLN_MCB_SERVER_INFO** a_ppInfo,
                              uint32_t* a_punIndex)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strFamily);
    for (HRLN_MCB_ENTRY* pEntry = HRLN_MCB_NextEntry(&HRLN_MCB_g_Servers, nullptr); pEntry != nullptr;
         pEntry = HRLN_MCB_NextEntry(&HRLN_MCB_g_Servers, pEntry)) {
        HRLN_MCB_SERVER_INFO* pInfo = InfoOf(pEntry);
        // The family is read from the first configuration below, so a record without any cannot be
        // compared and ends the search.
        if (pInfo == nullptr || pInfo->unServerConfigs == 0) {
            HRLN_FAIL(HRLN_LVL_WARNING, MCB_RESULT(ST_NOT_INITIALIZED),
                      "pInfo->unServerConfigs != 0 was FALSE:\n    Found server with empty config\n");
        }
        // Looking at the first configuration is enough: HRLN_MCB_RegisterServer puts only servers
        // of one family into a record.
        if (!HRLN_CORE_MstrIs(pInfo->apConfigs[0]->pmstrFamily, a_strFamily)) {
            continue;
        }
        // Set before the id is looked up, so a caller gets the family's record even when the id is
        // unknown.
        if (a_ppInfo != nullptr) {
            *a_ppInfo = pInfo;
        }
        if (a_strId == nullptr) {
            return MCB_OK;
        }
        for (uint32_t i = 0; i < pInfo->unServerConfigs && a_punIndex != nullptr; ++i) {
            if (HRLN_CORE_MstrIs(pInfo->apConfigs[i]->pmstrId, a_strId)) {
                *a_punIndex = i;
                return MCB_OK;
            }
        }
        // No need to look at further records: registration refuses a second one for the same
        // family.
        return MCB_RESULT(ST_NOT_FOUND);
    }
    return MCB_RESULT(ST_NOT_FOUND);
}

// Builds the record of a family from the configured servers and enters it under a_strName. No
// socket is opened here; that is left to HRLN_MCB_OpenServer. On success the table entry owns the
// record, on failure everything acquired on the way is given back.
HRESULT32 HRLN_MCB_RegisterServer(const char* a_strName, const char* a_strFamily, HRLN_PFN_SERVER_SOCKET_CB a_pfnSocketCB,
                                  uintptr_t a_unCookieWord, void* a_pvSocketCookie, HRLN_PFN_ENTRY_UNLOAD a_pfnUnload,
                                  uintptr_t a_hModule)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strName);
    HRLN_GUARD_PTR(MODULE_MCB, a_strFamily);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Registering Server: %s\n", a_strName);
    // This test is by family, so a second name for a family already served is refused; a repeated
    // name is caught later by HRLN_MCB_AddEntry.
    if (HRLN_IS_SUCCESS(HRLN_MCB_FindServer(a_strFamily, nullptr, nullptr, nullptr))) {
        HRLN_FAIL(HRLN_LVL_ERROR, MCB_RESULT(ST_ALREADY_REGISTERED), "Server already registered: %s\n", a_strName);
    }
    // The query lets the host's ports take their place in the servers.
    HRLN_CORE_SERVER_ENTRY* aServers = nullptr;
    uint32_t unServers = 0;
    HRESULT32 result = HRLN_GetOption(HRLN_g_pMCB, HRLN_OPTION_SERVERS, &aServers, &unServers);
    if (HRLN_IS_ERROR(result) || aServers == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, MCB_RESULT(ST_NOT_FOUND), " Failed: No servers configured\n");
    }
    // Counted first because the block is sized once and cannot grow; the filling loop below must
    // use the same test, or it would run past the arrays.
    uint32_t unCount = 0;
    for (uint32_t i = 0; i < unServers; ++i) {
        unCount += HRLN_CORE_MstrIs(aServers[i].pmstrFamily, a_strFamily) ? 1 : 0;
    }
    if (unCount == 0) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_MCB, "No servers configured for address family %s\n", a_strFamily);
        return MCB_RESULT(ST_NOT_FOUND);
    }
    // One block for the record and its two arrays.
    const size_t unSize = sizeof(HRLN_MCB_SERVER_INFO) + unCount * (sizeof(HRLN_CORE_SERVER_ENTRY*) + sizeof(HRLN_SOCKS_Socket*));
    // Zeroed memory matters: null sockets mean closed servers, and unServerConfigs must start at 0
    // because it serves as the fill index.
    auto* pInfo = static_cast<HRLN_MCB_SERVER_INFO*>(HRLN_g_pMCB->pMem->NewZeroed(static_cast<uint32_t>(unSize)));
    if (pInfo == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_MCB, "pInfo");
        HRLN_FAIL(HRLN_LVL_ERROR, MCB_RESULT(ST_NO_MEMORY), " Failed: Creating ServerInfo structure failed\n");
    }
    pInfo->pfnSocketCB = a_pfnSocketCB;
    pInfo->pvSocketCookie = a_pvSocketCookie;
    // The arrays follow the record directly. With three servers and 8-byte pointers, apConfigs
    // takes the 24 bytes after the record and ahSockets the next 24, so one Free releases all of
    // it.
    pInfo->apConfigs = reinterpret_cast<HRLN_CORE_SERVER_ENTRY**>(pInfo + 1);
    pInfo->ahSockets = reinterpret_cast<HRLN_SOCKS_Socket**>(pInfo->apConfigs + unCount);
    for (uint32_t i = 0; i < unServers; ++i) {
        if (HRLN_CORE_MstrIs(aServers[i].pmstrFamily, a_strFamily)) {
            // Only the address is kept, so the array behind the servers option must stay in place
            // as long as the record is in use.
            pInfo->apConfigs[pInfo->unServerConfigs++] = &aServers[i];
        }
    }
    // The module handle is taken before the entry exists, and is released again if the entry
    // cannot be added.
    result = HRLN_MCB_RegisterModuleHandle(a_hModule);
    if (HRLN_IS_SUCCESS(result)) {
        HRLN_MCB_ENTRY contents{};
        contents.pfnUnload = a_pfnUnload;
        contents.unType = HRLN_MODULE_TYPE_SERVER;
        contents.hModule = a_hModule;
        contents.pvEntry = pInfo;
        contents.pvCookie = reinterpret_cast<void*>(a_unCookieWord);
        result = HRLN_MCB_AddEntry(&HRLN_MCB_g_Servers, a_strName, contents, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_MCB_ClearModuleHandle(a_hModule);
        }
    }
    if (HRLN_IS_ERROR(result)) {
        // A plain Free is enough, since no socket can be open yet.
        HRLN_g_pMCB->pMem->Free(pInfo);
    }
    return result;
}

// Looks the server up by its registered name, not its family. The order is fixed: the unload
// callback first, while record and name are still valid, then the record with its sockets, and the
// entry last.
HRESULT32 HRLN_MCB_UnregisterServer(const char* a_strName)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strName);
    HRLN_MCB_ENTRY* pEntry = HRLN_MCB_FindEntry(&HRLN_MCB_g_Servers, a_strName);
    if (pEntry == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, MCB_RESULT(ST_NOT_FOUND), " Failed: Server not found\n");
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Unregistering server %s\n", a_strName);
    if (pEntry->pfnUnload != nullptr) {
        HRLN_PFN_ENTRY_UNLOAD pfnUnload = pEntry->pfnUnload;
        // Cleared before the call, so that the callback cannot be started a second time through
        // this entry.
        pEntry->pfnUnload = nullptr;
        pfnUnload(0, 1, pEntry->strName);
    }
    HRLN_MCB_FreeServerInfo(InfoOf(pEntry));
    // The counter is unsigned; without the test a decrement at 0 would wrap to 4294967295.
    if (HRLN_MCB_g_Servers.unToUnload > 0) {
        --HRLN_MCB_g_Servers.unToUnload;
    }
    HRLN_MCB_ClearEntry(pEntry);
    return MCB_OK;
}

HRESULT32 HRLN_MCB_OpenServer(const char* a_strFamily, const char* a_strId)
{
    // Lives outside the action so that it carries over from server to server. If only the second
    // of three closed servers has the alternate flag, the first is created with 0 and the other
    // two with 1. The next call starts at 0 again.
    uint32_t unCreateFlags = 0;
    return ForSelectedServers(a_strFamily, a_strId, [&](HRLN_MCB_SERVER_INFO* a_pInfo, uint32_t a_unIndex) {
        return OpenServerSocket(a_pInfo, a_unIndex, &unCreateFlags);
    });
}

HRESULT32 HRLN_MCB_CloseServer(const char* a_strFamily, const char* a_strId)
{
    return ForSelectedServers(a_strFamily, a_strId, [](HRLN_MCB_SERVER_INFO* a_pInfo, uint32_t a_unIndex) {
        // Closing reports no error, so one call reaches every selected server.
        CloseServerSocket(a_pInfo, a_unIndex);
        return MCB_OK;
    });
}

namespace {

// Switches the listening interest of the selected servers' sockets.
HRESULT32 SwitchListening(const char* a_strFamily, const char* a_strId, HRESULT32 (*HRLN_SOCKIF_IF::*a_pfnSwitch)(HRLN_SOCK_HANDLE))
{
    // Servers without a socket count as done; otherwise a secure server left down for lack of a
    // TLS service would stop the switch for those after it.
    return ForSelectedServers(a_strFamily, a_strId, [a_pfnSwitch](HRLN_MCB_SERVER_INFO* a_pInfo, uint32_t a_unIndex) {
        return a_pInfo->ahSockets[a_unIndex] != nullptr
                   ? HRLN_RETAG((HRLN_CORE_g_pSockIF->*a_pfnSwitch)(a_pInfo->ahSockets[a_unIndex]), MODULE_MCB)
                   : MCB_OK;
    });
}

}  // namespace

HRESULT32 HRLN_MCB_EnableServer(const char* a_strFamily, const char* a_strId)
{
    return SwitchListening(a_strFamily, a_strId, &HRLN_SOCKIF_IF::EnableListening);
}

HRESULT32 HRLN_MCB_DisableServer(const char* a_strFamily, const char* a_strId)
{
    // The socket stays open and in its slot, so HRLN_MCB_EnableServer can resume on it without
    // opening the server again.
    return SwitchListening(a_strFamily, a_strId, &HRLN_SOCKIF_IF::DisableListening);
}
