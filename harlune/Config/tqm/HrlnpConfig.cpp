// The platform's part of the server configuration.
#include "harlune/Config/tqm/HrlnpConfig.h"

#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"

namespace {

// Loads and stores the server's XML configuration, builds a fallback server list and lets the
// host's values override configured options. A read goes from the system root to a path and then
// to a whole-file read; option queries go through one switch that rewrites the caller's answer in
// place. Host values come through one shared interface pointer, so HRLNP_SetHostConfig has to run
// before ports or parameter texts are asked for; until then ports are 0. Memory and string
// services are reached through HRLN_g_pMCB, which must be set up before files are read or servers
// added.
constexpr HRESULT32 PORT_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_PORT); }
constexpr HRESULT32 PORT_OK = HRLN_RESULT(ST_OK, MODULE_PORT);

constexpr const char* CONFIG_FILE_NAME = "WebCfg.xml";
// Includes the terminating NUL: "WebCfg.xml" takes 10 characters, so a root of up to 501 fits and
// one of 502 gives ST_TOO_SMALL.
constexpr uint32_t CONFIG_PATH_SIZE = 512;
// The built-in configuration: empty, so that a missing or broken WebCfg.xml
// stops the server instead of starting it with settings nobody chose.
constexpr const char* BUILTIN_CONFIG_TEXT = "";
constexpr uint16_t PARAM_CERT_COMMON_NAME = 7694;
constexpr uint16_t PARAM_CERT_SERIAL_NUMBER = 7758;

// Borrowed, not copied: the interface passed to HRLNP_SetHostConfig must stay valid for as long as
// it is set here.
const HRLNP_HOST_CONFIG_IF* HRLNP_g_pHostConfig = nullptr;

const HRLN_MEM_IF* Mem() { return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pMem : nullptr; }
const HRLN_STRING_IF* Str() { return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pString : nullptr; }

// Numbers and pointers are both answered as one pointer-sized word, so a_pOption must point to
// storage that wide, even for a 16-bit port.
void WriteWord(void* a_pOption, uintptr_t a_unValue)
{
    *static_cast<uintptr_t*>(a_pOption) = a_unValue;
}

// "<root>WebCfg.xml" of the configured system root.
HRESULT32 ConfigFilePath(char* a_strPath, uint32_t a_unSize)
{
    const char* strRoot = nullptr;
    if (HRLN_g_pMCB == nullptr || HRLN_g_pMCB->GetSystemRootDirectory == nullptr ||
        HRLN_IS_ERROR(HRLN_g_pMCB->GetSystemRootDirectory(&strRoot))) {
        return PORT_RESULT(ST_NOT_INITIALIZED);
    }
    // Root and name are joined without a separator, so the root has to bring its own trailing one.
    const int nLength = std::snprintf(a_strPath, a_unSize, "%s%s", strRoot != nullptr ? strRoot : "", CONFIG_FILE_NAME);
    // snprintf returns the length it needed without the NUL, so a result equal to the buffer size
    // already means the path was cut.
    return nLength < 0 || static_cast<uint32_t>(nLength) >= a_unSize ? PORT_RESULT(ST_TOO_SMALL) : PORT_OK;
}

// A new string for an option the host answers; the caller frees it.
void AnswerNewString(void* a_pOption, const char* a_strText, uint32_t a_unLength)
{
    // Without a string service the option is answered with a null pointer; no error reaches the
    // caller.
    MSTR* pmstrNew = nullptr;
    if (Str() != nullptr) {
        Str()->CreateFromBuffer(a_strText, a_unLength, &pmstrNew);
    }
    WriteWord(a_pOption, reinterpret_cast<uintptr_t>(pmstrNew));
}

// The drive's own name or serial number; the configured text when the drive has none.
void AnswerParamText(void* a_pOption, uint16_t a_unParam)
{
    char strText[256] = "";
    if (HRLNP_g_pHostConfig != nullptr && HRLNP_g_pHostConfig->pfnParamText != nullptr &&
        HRLNP_g_pHostConfig->pfnParamText(a_unParam, strText, sizeof(strText))) {
        AnswerNewString(a_pOption, strText, HRLN_strlen(strText));
        return;
    }
    // On entry the option still holds the configured string, so it has to be read before the
    // answer overwrites it.
    const MSTR* pmstrConfigured = *static_cast<const MSTR* const*>(a_pOption);
    const bool bConfigured = pmstrConfigured != nullptr && pmstrConfigured->strContent != nullptr;
    // The configured text is copied too, so the caller frees the answer the same way whichever
    // source it came from. An unset text is passed on as an empty one.
    AnswerNewString(a_pOption, bConfigured ? pmstrConfigured->strContent : "", bConfigured ? pmstrConfigured->unLength : 0);
}

void AnswerNotice(void* a_pOption)
{
    HRLN_TIME now{};
    HRLNP_TIME_GetSystemTime(&now);
    char strNotice[80];
    // The year is stored as an offset from 1600: an nYear of 425 prints as 2025. Even the longest
    // int leaves the text well under 80 characters, so nLength is also the length actually stored.
    const int nLength = std::snprintf(strNotice, sizeof(strNotice), "Drive web server certificate, issued %d",
                                      now.nYear + 1600);
    AnswerNewString(a_pOption, strNotice, nLength > 0 ? static_cast<uint32_t>(nLength) : 0);
}

// The address list of a family refilled with every address of the host.
void AnswerAllAddresses(void* a_pOption, uint32_t* a_punLength, MSTR** a_apmstrList, uint32_t* a_punCount)
{
    // Goes in as the capacity of the list and comes back as the number of addresses filled in. If
    // filling fails, the earlier count stays and is what the caller is told.
    uint32_t unCount = HRLN_CFG_MAX_ADDRESSES;
    if (HRLN_IS_SUCCESS(HRLN_CORE_FillAllAddresses(a_apmstrList, &unCount))) {
        *a_punCount = unCount;
    }
    WriteWord(a_pOption, reinterpret_cast<uintptr_t>(a_apmstrList));
    if (a_punLength != nullptr) {
        *a_punLength = *a_punCount;
    }
}

// The host's ports go to the first primary server of each family, wherever it
// stands in the list: an HTTPS listener never gets the HTTP port.
void ApplyHostPorts(HRLN_CORE_SERVER_ENTRY* a_aServers, uint32_t a_unCount)
{
    struct PRIMARY {
        const char* strFamily;
        const char* strId;
        uint16_t (*pfnPort)();
    };
    // Holds functions rather than values, so the ports are asked for at each call and follow the
    // host's current setting.
    static constexpr PRIMARY PRIMARIES[] = {
        {"HTTP", "primary-http", HRLNP_GetHostHttpPort},
        {"HTTPS", "primary-https", HRLNP_GetHostHttpsPort},
    };
    for (const PRIMARY& primary : PRIMARIES) {
        for (uint32_t i = 0; i < a_unCount; ++i) {
            if (HRLN_CORE_MstrIs(a_aServers[i].pmstrFamily, primary.strFamily) &&
                HRLN_CORE_MstrIs(a_aServers[i].pmstrId, primary.strId)) {
                // This also replaces a port from the file, and with 0 when no host is set.
                a_aServers[i].unPort = primary.pfnPort();
                // Stopping at the first match protects later entries with the same id: the
                // loopback server from HRLNP_DefaultServers is also "primary-http" and must keep
                // its own port.
                break;
            }
        }
    }
}

// Appends one entry. The caller must make sure that aServers has a free slot and that the string
// service exists.
HRESULT32 AddServer(HRLN_CORE_SERVER_CONFIG* a_pConfig, const char* a_strFamily, const char* a_strId,
                    const char* a_strAddress, uint16_t a_unPort, uint16_t a_unFlags)
{
    HRLN_CORE_SERVER_ENTRY& server = a_pConfig->aServers[a_pConfig->unServerCount];
    // Clearing the slot first lets the null check below detect a string that was not created.
    server = HRLN_CORE_SERVER_ENTRY{};
    server.unPort = a_unPort;
    server.unFlags = a_unFlags;
    Str()->CreateFromBuffer(a_strAddress, HRLN_strlen(a_strAddress), &server.pmstrAddress);
    Str()->CreateFromBuffer(a_strId, HRLN_strlen(a_strId), &server.pmstrId);
    Str()->CreateFromBuffer(a_strFamily, HRLN_strlen(a_strFamily), &server.pmstrFamily);
    // Counted before the check, so a partly filled entry belongs to the list even when the call
    // fails.
    ++a_pConfig->unServerCount;
    if (server.pmstrAddress == nullptr || server.pmstrId == nullptr || server.pmstrFamily == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_PORT, "pServer");
    }
    return PORT_OK;
}

}  // namespace

void HRLNP_SetHostConfig(const HRLNP_HOST_CONFIG_IF* a_pHost)
{
    HRLNP_g_pHostConfig = a_pHost;
}

uint16_t HRLNP_GetHostHttpPort()
{
    return HRLNP_g_pHostConfig != nullptr && HRLNP_g_pHostConfig->pfnHttpPort != nullptr ? HRLNP_g_pHostConfig->pfnHttpPort() : 0;
}

uint16_t HRLNP_GetHostHttpsPort()
{
    return HRLNP_g_pHostConfig != nullptr && HRLNP_g_pHostConfig->pfnHttpsPort != nullptr ? HRLNP_g_pHostConfig->pfnHttpsPort()
                                                                                          : 0;
}

HRESULT32 HRLN_ReadXMLFile(char** a_pstrText, const char* a_strPath)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pstrText);
    *a_pstrText = nullptr;
    HRLN_GUARD_PTR(MODULE_PORT, a_strPath);
    // Must come before the open, so that the open sees the recovered file. The result is ignored
    // because the open itself decides whether there is a file to read.
    HRLNP_RecoverFile(a_strPath);  // a commit cut short between its steps
    HRLNP_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(HRLNP_fopen(a_strPath, "rb", &pFile)) || pFile == nullptr) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_NOT_FOUND), "Cannot find persistent XML File: %s.", a_strPath);
    }
    uint32_t unSize = 0;
    HRESULT32 result = HRLNP_filelength(pFile, &unSize);
    char* strText = nullptr;
    if (HRLN_IS_SUCCESS(result) && unSize < UINT32_MAX) {
        // One byte more than the file for the NUL: 100 bytes of file take 101. The bound above
        // keeps this sum from wrapping to 0.
        strText = static_cast<char*>(Mem()->New(unSize + 1));
        result = strText != nullptr ? PORT_OK : PORT_RESULT(ST_NO_MEMORY);
    }
    uint32_t unRead = 0;
    // A read may deliver less than asked, so each round continues behind the last byte: after 2048
    // of 3000 bytes the next asks for 952. An empty file skips the loop and yields an empty text.
    while (HRLN_IS_SUCCESS(result) && unRead < unSize) {
        const int32_t nBytes = HRLNP_fread(strText + unRead, 1, unSize - unRead, pFile);
        if (nBytes <= 0) {
            // A file that ends before its size is not the file that was measured.
            result = PORT_RESULT(ST_MISSING);
            break;
        }
        unRead += static_cast<uint32_t>(nBytes);
    }
    // Closed before the result is checked, so success and failure share this one close.
    HRLNP_fclose(pFile);
    if (HRLN_IS_ERROR(result)) {
        Mem()->Free(strText);
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Reading %s failed\n", a_strPath);
    }
    strText[unSize] = '\0';
    *a_pstrText = strText;
    return PORT_OK;
}

HRESULT32 HRLNP_ReadConfigXML(char** a_pstrXMLDoc, uint32_t a_unFromFile)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pstrXMLDoc);
    *a_pstrXMLDoc = nullptr;
    if (a_unFromFile == 0) {
        *a_pstrXMLDoc = Mem()->NewString(BUILTIN_CONFIG_TEXT);
        // Even a successful copy is reported as ST_IGNORED, which tells the built-in text apart
        // from one read from the file.
        return *a_pstrXMLDoc != nullptr ? PORT_RESULT(ST_IGNORED) : PORT_RESULT(ST_NO_MEMORY);
    }
    char strPath[CONFIG_PATH_SIZE];
    const HRESULT32 result = ConfigFilePath(strPath, sizeof(strPath));
    return HRLN_IS_ERROR(result) ? result : HRLN_ReadXMLFile(a_pstrXMLDoc, strPath);
}

void HRLNP_FreeConfigXML(char** a_pstrXMLDoc)
{
    // The pointer is cleared afterwards, so a second call with the same variable does nothing.
    if (a_pstrXMLDoc != nullptr && *a_pstrXMLDoc != nullptr && Mem() != nullptr) {
        Mem()->Free(*a_pstrXMLDoc);
    }
    if (a_pstrXMLDoc != nullptr) {
        *a_pstrXMLDoc = nullptr;
    }
}

HRESULT32 HRLNP_WriteConfigXML(const char* a_strWebCfgXML, const char* a_strFileName)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strWebCfgXML);
    HRLN_GUARD_PTR(MODULE_PORT, a_strFileName);
    const HRESULT32 result = HRLNP_ReplaceFileData(a_strFileName, a_strWebCfgXML, HRLN_strlen(a_strWebCfgXML));
    // Failures to create the new copy are folded into ST_WRITE_FAILED, as is ST_WRONG_STATE below;
    // other errors keep their own status.
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND) || HRLN_HAS_STATUS(result, ST_READ_ONLY) || HRLN_HAS_STATUS(result, ST_DISK_FULL)) {
        HRLN_FAIL(HRLN_LVL_WARNING, PORT_RESULT(ST_WRITE_FAILED), "Cannot open config XML file %s.new for writing.\n", a_strFileName);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_HAS_STATUS(result, ST_WRONG_STATE) ? PORT_RESULT(ST_WRITE_FAILED) : result,
                  "Cannot write config XML file.\n");
    }
    return result;
}

HRESULT32 HRLNP_DefaultServers(HRLN_CORE_SERVER_CONFIG* a_pConfig)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pConfig);
    // Each port is asked for once, so the server entries and the two port fields set at the end
    // agree.
    const uint16_t unHttp = HRLNP_GetHostHttpPort();
    const uint16_t unHttps = HRLNP_GetHostHttpsPort();
    // Replaces the list instead of extending it; aServers needs room for three entries.
    a_pConfig->unServerCount = 0;
    HRESULT32 result = AddServer(a_pConfig, "HTTP", "primary-http", "0.0.0.0", unHttp, 0);
    if (HRLN_IS_SUCCESS(result)) {
        result = AddServer(a_pConfig, "HTTPS", "primary-https", "0.0.0.0", unHttps, HRLN_SERVER_FLAG_SECURE);
    }
    if (HRLN_IS_SUCCESS(result)) {
        // Has to follow the other HTTP entry: ApplyHostPorts gives the host's port to the first
        // "primary-http" it finds.
        result = AddServer(a_pConfig, "HTTP", "primary-http", "localhost", HRLNP_LOOPBACK_SERVER_PORT, 0);
    }
    a_pConfig->unPortNr = unHttp;
    a_pConfig->unSSLPortNumber = unHttps;
    return result;
}

// a_pOption is both input and output: several cases read the configured value from it before
// replacing it.
HRESULT32 HRLNP_GetConfigOption(uint32_t a_unOptionCode, void* a_pOption, uint32_t* a_punLength)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pOption);
    HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    // Static because their addresses are handed out as answers. The caller must not free these,
    // unlike the new strings given for the certificate options.
    static const MSTR EMPTY_TEXT = MSTR_View("", 0);
    static const MSTR DEFAULT_DOCUMENT = MSTR_View("index.html");
    switch (a_unOptionCode) {
    case HRLN_OPTION_PORTNR:
        WriteWord(a_pOption, HRLNP_GetHostHttpPort());
        break;
    case HRLN_OPTION_SSL_PORTNUMBER:
        WriteWord(a_pOption, HRLNP_GetHostHttpsPort());
        break;
    case HRLN_OPTION_ALTERNATE_PORTNR:
    case HRLN_OPTION_ALTERNATE_SSL_PORTNR:
        WriteWord(a_pOption, 0);
        break;
    case HRLN_OPTION_HTTP_ADDRESSES:
        AnswerAllAddresses(a_pOption, a_punLength, cfg.apmstrHttpAddresses, &cfg.unHttpAddressCount);
        break;
    case HRLN_OPTION_HTTPS_ADDRESSES:
        AnswerAllAddresses(a_pOption, a_punLength, cfg.apmstrHttpsAddresses, &cfg.unHttpsAddressCount);
        break;
    case HRLN_OPTION_WEBSITE_PREFIX:
        WriteWord(a_pOption, reinterpret_cast<uintptr_t>(&EMPTY_TEXT));
        break;
    case HRLN_OPTION_DEFAULT_DOCUMENT:
        WriteWord(a_pOption, reinterpret_cast<uintptr_t>(&DEFAULT_DOCUMENT));
        break;
    case HRLN_OPTION_CERT_COMMON_NAME:
        AnswerParamText(a_pOption, PARAM_CERT_COMMON_NAME);
        break;
    case HRLN_OPTION_CERT_SERIAL_NUMBER:
        AnswerParamText(a_pOption, PARAM_CERT_SERIAL_NUMBER);
        break;
    case HRLN_OPTION_CERT_ORG_UNIT:
        AnswerNotice(a_pOption);
        break;
    case HRLN_OPTION_SERVERS:
        // Here the option holds a pointer to the server array and a_punLength its entry count.
        // Ports are changed in the array itself, and without a length no entry is touched.
        ApplyHostPorts(*static_cast<HRLN_CORE_SERVER_ENTRY**>(a_pOption), a_punLength != nullptr ? *a_punLength : 0);
        break;
    // Options the host has no say in keep the configured answer.
    default:
        break;
    }
    // Also returned when an address list could not be filled or a string not created, so the
    // caller has to look at the answer itself.
    return PORT_OK;
}
