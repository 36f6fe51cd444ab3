// The library services the host side of the module uses itself: acquired when
// the background task has started the library, released before it stops it.
// Also the library's start parameters and the few operations the host makes
// through these services (session variables, Base64, certificate renewal).
//
// The held services are module-wide: the hook callbacks reach them without an
// object. Each is null while the server is off.
#pragma once

#include <cstdint>

#include "harlune/Config/tqm/Startup/CoreStart.h"
#include "harlune/Core/HarluneCore/HrlnTypes.h"

struct HRLN_SSL_IF;
struct HRLN_HOOK_IF;
struct HRLN_STRING_IF;
struct HRLN_AUTHENTICATION_IF;
struct HRLN_SOCKIF_IF;
struct HRLN_BASE64_IF;
struct HRLN_MEM_IF;

class CWebServerHRServices {
public:
    static constexpr const char* SYSTEM_ROOT = "KORVANE/QUORVANT/WEBAPP/WEBCONF";
    static constexpr const char* WWW_ROOT = "KORVANE/QUORVANT/WEBAPP";
    // The library's milestones and worse: start-up, warnings, errors and one
    // record a request (its access line). Its file and information records
    // (a second one every request) come when the console raises the level.
    static constexpr uint32_t INITIAL_LOG_THRESHOLD = 550;
    // The host's own module id in result codes.
    static constexpr uint16_t MODULE_HOST = 0x0115;

    CWebServerHRServices() = default;
    virtual ~CWebServerHRServices() = default;
    CWebServerHRServices(const CWebServerHRServices&) = delete;
    CWebServerHRServices& operator=(const CWebServerHRServices&) = delete;

    void fillLibraryInitParams();
    const HRLN_CORE_CONFIG& getLibraryInitParams() const { return m_config; }

    // Acquires every service in its order (each one tried). Answers 0, or the
    // registry's code for the first service the server cannot run without
    // that could not be acquired.
    HRESULT32 initServices();
    // Releases every held service in the release order.
    void cleanUpServices();
    // Acquire and release of one service by name; a release of a service not
    // held logs it and answers 0xE6830115.
    static HRESULT32 acquire(const char* a_strName);
    static HRESULT32 release(const char* a_strName);

    static const HRLN_SSL_IF* getSSLIF();
    static const HRLN_HOOK_IF* getHookService();
    static const void* getUserDBService();
    static const HRLN_STRING_IF* getStringService();
    static const HRLN_AUTHENTICATION_IF* getAuthService();
    static const HRLN_SOCKIF_IF* getSocketService();
    static const void* getAuthFormService();
    static const HRLN_MEM_IF* getMemService();

    // Writes a session variable of a user's session; a failure is traced.
    static void setSessionVar(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strName, HRLN_STRARG a_strValue);
    // Base64 text of the data into the target, cut to a_unTargetSize - 1
    // characters and always terminated.
    static void base64Encode(const void* a_pvData, uint32_t a_unLength, char* a_strTarget, uint32_t a_unTargetSize);
    // The library's log output: one host trace per record.
    static void debugPrint(const char* a_strText, int32_t a_nLength, void* a_pvCookie);
    // Has the TLS service make the server certificates anew (long background).
    static void ReinitSSLCertificates();

private:
    HRLN_CORE_CONFIG m_config{};
};
