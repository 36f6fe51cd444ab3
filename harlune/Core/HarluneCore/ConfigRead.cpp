// Reading WebCfg.xml at core start: the document, the server options, the
// listening servers (with LOCALLINK files), the address lists and the TLS
// store settings.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "harlune/Config/tqm/HrlnpConfig.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/SockIF/SockIF.h"
#include "harlune/Core/Services/XML/XML.h"

// Turns the text of WebCfg.xml into a parsed document and the global server record, with a
// built-in text standing in when the file cannot be read or parsed. The read runs from the plain
// options to the LISTEN entries and their linked files, then to the ports and address lists
// derived from those entries, and last to the certificate and TLS settings. Option texts in the
// record point into the document, while server entries and address lists own copies, so the two
// are freed by separate functions. The reset must come first, and the XML service must be held
// before the read.
const HRLN_XML_IF* HRLN_CORE_g_pXML = nullptr;
const HRLN_OMUTILS_IF* HRLN_CORE_g_pOMUtils = nullptr;
const HRLN_SOCKIF_IF* HRLN_CORE_g_pSockIF = nullptr;
const void* HRLN_CORE_g_pAuthentication = nullptr;
bool HRLN_CORE_g_bShuttingDown = false;
bool HRLN_CORE_g_bStopped = false;
HRLN_CORE_SERVER_CONFIG HRLN_CORE_g_ServerConfig;
char* HRLN_CORE_g_strXMLDoc = nullptr;
HRLN_XML_PT_internalSheet* HRLN_CORE_g_xmlConfigSheet = nullptr;
HRLN_XML_PT_internalNode* HRLN_CORE_g_xmlRoot = nullptr;
// A successful read raises this twice, once when the old document is dropped and once when the new
// one is parsed. Compare it for equality with a remembered value and do not count loads with it.
uint32_t HRLN_CORE_g_unConfigLoad = 0;
char HRLN_CORE_g_strLanguage[HRLN_CFG_LANGUAGE_SIZE];

namespace {

constexpr HRESULT32 CORE_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr HRESULT32 CORE_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CORE); }

// Both helpers dereference their service without a check. HRLN_CORE_ReadAndParseConfiguration
// tests the pointers before anything here uses them; a new entry point that uses the helpers needs
// the same test.
const HRLN_STRING_IF& Str() { return *HRLN_g_pMCB->pString; }
const HRLN_XML_IF& Xml() { return *HRLN_CORE_g_pXML; }

// The option keys whose port settings moved into the SERVERS section.
constexpr const char* OBSOLETE_PORT_KEYS[] = {"PORTNUMBER", "ALTERNATE_PORTNUMBER", "SSLPORTNUMBER",
                                              "ALTERNATE_SSL_PORTNUMBER"};
// Certificate defaults in the order of their option codes (0x000E0012 on).
constexpr const char* CERT_DEFAULT_KEYS[HRLN_CFG_CERT_DEFAULTS] = {
    "DefaultKeyLength", "DefaultHash", "DefaultCountry", "DefaultProvince", "DefaultCommonName",
    "DefaultLocality", "DefaultOrganization", "DefaultOrgUnit", "DefaultEmail", "DefaultPassword",
    "DefaultCA", "DefaultDC", "DefaultSelfSignedValidityDuration", "DefaultCASignedValidityDuration",
    "DefaultSerialNumber"};

// The length must be exactly 4, so "TRUE" and "True" count, while "1", "yes" and "true" with a
// trailing blank are all false. An absent attribute arrives as an empty view and is false too.
bool IsTrue(const MSTR& a_mstr)
{
    return a_mstr.unLength == 4 && HRLN_strnicmp(a_mstr.strContent, "true", 4) == 0;
}

// Null means that no such child was found: the search status is dropped and the preset null is the
// answer.
HRLN_XML_NODE FirstChild(HRLN_XML_NODE a_nde, const char* a_strTag, uint32_t a_unFlags = 0)
{
    HRLN_XML_NODE ndeFound = nullptr;
    Xml().FindNodeByTagname(a_nde, HRLN_XML_NAV_FIRST_CHILD | a_unFlags, a_strTag, &ndeFound);
    return ndeFound;
}

HRLN_XML_NODE NextSibling(HRLN_XML_NODE a_nde, const char* a_strTag)
{
    HRLN_XML_NODE ndeFound = nullptr;
    Xml().FindNodeByTagname(a_nde, HRLN_XML_NAV_NEXT_SIBLING, a_strTag, &ndeFound);
    return ndeFound;
}

// The VALUE of the first option element of that name; absent or empty counts as absent.
bool GetOption(HRLN_XML_NODE a_ndeOptions, const char* a_strKey, MSTR* a_pmstrValue)
{
    // Only the first element of that name is looked at, so an empty first one hides a filled
    // second one. The output is written last and only on success, which lets callers keep their
    // defaults when this answers false.
    HRLN_XML_NODE ndeOption = FirstChild(a_ndeOptions, a_strKey);
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (ndeOption == nullptr || HRLN_IS_ERROR(Xml().QueryAttributeByName(ndeOption, "VALUE", 1, &mstrValue)) ||
        mstrValue.unLength == 0) {
        return false;
    }
    *a_pmstrValue = mstrValue;
    return true;
}

// The caller owns the copy. A failed creation shows as null, not as a status, so callers test the
// pointer. A view without content is copied as an empty text.
MSTR* CopyOf(const MSTR& a_mstr)
{
    MSTR* pmstrCopy = nullptr;
    Str().CreateFromBuffer(a_mstr.strContent != nullptr ? a_mstr.strContent : "", a_mstr.unLength, &pmstrCopy);
    return pmstrCopy;
}

// Also takes half-filled entries from a failed read. The host names must go before the entry is
// cleared, because clearing it loses their count.
void FreeServer(HRLN_CORE_SERVER_ENTRY* a_pServer)
{
    Str().Free(&a_pServer->pmstrAddress);
    Str().Free(&a_pServer->pmstrId);
    Str().Free(&a_pServer->pmstrFamily);
    for (uint32_t i = 0; i < a_pServer->unHostnameCount; ++i) {
        Str().Free(&a_pServer->aHostnames[i].pmstrHostname);
    }
    *a_pServer = HRLN_CORE_SERVER_ENTRY{};
}

// Goes over the whole array and not just the count: when HRLN_CORE_FillAllAddresses fails halfway,
// strings already stand in slots that the count does not cover.
void FreeAddressList(MSTR** a_apmstrList, uint32_t* a_punCount)
{
    for (uint32_t i = 0; i < HRLN_CFG_MAX_ADDRESSES; ++i) {
        Str().Free(&a_apmstrList[i]);
    }
    *a_punCount = 0;
}

// ---- LISTEN entries ---------------------------------------------------------------

// A port in decimal digits, 1 to 65535.
bool ParsePort(const MSTR& a_mstrPort, uint32_t* a_punPort)
{
    uint32_t unPort = 0;
    for (uint32_t i = 0; i < a_mstrPort.unLength; ++i) {
        const char ch = a_mstrPort.strContent[i];
        // At most five digits are taken, which keeps the sum at 99999 or less, so it cannot
        // overflow. "65536" passes this loop and is refused by the range test below, "000080" is
        // refused here for its sixth digit, and an empty text ends as 0 and is refused too.
        if (!HRLN_IsDigit(ch) || i >= 5) {
            return false;
        }
        unPort = unPort * 10 + static_cast<uint32_t>(ch - '0');
    }
    *a_punPort = unPort;
    return unPort >= 1 && unPort <= 0xFFFF;
}

// Reads one required attribute; a missing or empty one ends the read.
HRESULT32 RequiredAttribute(HRLN_XML_NODE a_nde, const char* a_strName, const char* a_strWhat, MSTR* a_pmstrValue)
{
    Xml().QueryAttributeByName(a_nde, a_strName, 1, a_pmstrValue);
    if (a_pmstrValue->unLength == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_MALFORMED), "MSTR_Len(&mstrTemp) == 0 was TRUE:\n    %s attribute missing!\n",
                  a_strWhat);
    }
    return CORE_OK;
}

HRESULT32 ReadHostnames(HRLN_XML_NODE a_ndeListen, HRLN_CORE_SERVER_ENTRY* a_pServer)
{
    // Reading stops once the array is full, so HOST elements after that point are not looked at.
    for (HRLN_XML_NODE ndeHost = FirstChild(a_ndeListen, "HOST");
         ndeHost != nullptr && a_pServer->unHostnameCount < HRLN_CFG_MAX_HOSTNAMES; ndeHost = NextSibling(ndeHost, "HOST")) {
        MSTR mstrName = MSTR_EMPTY_VIEW();
        Xml().QueryAttributeByName(ndeHost, "FQDN", 1, &mstrName);
        if (mstrName.unLength == 0) {
            HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_MALFORMED),
                      "MSTR_Len(&pCurrent->aHostnames[pCurrent->unHostnameCount].mstrHostname) == 0 was TRUE:\n"
                      "    Hostname empty!\n");
        }
        if (mstrName.unLength == 1 && mstrName.strContent[0] == '*') {
            // Any host: no host check for this server.
            for (uint32_t i = 0; i < a_pServer->unHostnameCount; ++i) {
                Str().Free(&a_pServer->aHostnames[i].pmstrHostname);
            }
            a_pServer->unHostnameCount = 0;
            break;
        }
        MSTR mstrIgnoreCase = MSTR_EMPTY_VIEW();
        Xml().QueryAttributeByName(ndeHost, "IgnoreCase", 1, &mstrIgnoreCase);
        HRLN_CORE_HOSTNAME& host = a_pServer->aHostnames[a_pServer->unHostnameCount];
        host.bIgnoreCase = IsTrue(mstrIgnoreCase) ? 1 : 0;
        host.pmstrHostname = CopyOf(mstrName);
        // The count goes up only after the copy has succeeded, so FreeServer does not reach a slot
        // whose copy failed.
        if (host.pmstrHostname == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_CORE, "mstrHostname");
        }
        ++a_pServer->unHostnameCount;
    }
    return CORE_OK;
}

// Checks the four required attributes first and touches the entry only when all of them are good.
// On an early failure the slot still holds what it held before, and SearchServers hands it to
// FreeServer all the same, so slots must be empty or valid when the search starts.
HRESULT32 ReadListen(HRLN_XML_NODE a_ndeListen, HRLN_CORE_SERVER_ENTRY* a_pServer)
{
    MSTR mstrAddress, mstrPort, mstrFamily, mstrId;
    HRESULT32 result = RequiredAttribute(a_ndeListen, "Address", "Address", &mstrAddress);
    if (HRLN_IS_SUCCESS(result)) {
        result = RequiredAttribute(a_ndeListen, "Port", "Port", &mstrPort);
    }
    uint32_t unPort = 0;
    if (HRLN_IS_SUCCESS(result) && !ParsePort(mstrPort, &unPort)) {
        // A port the socket layer would cut to 16 bits is refused like a missing one.
        HRLN_BAILOUT(HRLN_LVL_WARNING, CORE_RESULT(ST_MALFORMED), "Port attribute invalid: %.*s\n",
                     static_cast<int>(mstrPort.unLength), mstrPort.strContent);
        result = CORE_RESULT(ST_MALFORMED);
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = RequiredAttribute(a_ndeListen, "Family", "Family", &mstrFamily);
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = RequiredAttribute(a_ndeListen, "Id", "ID", &mstrId);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    MSTR mstrSsl = MSTR_EMPTY_VIEW(), mstrAlternate = MSTR_EMPTY_VIEW();
    Xml().QueryAttributeByName(a_ndeListen, "IsSslServer", 1, &mstrSsl);
    Xml().QueryAttributeByName(a_ndeListen, "IsAlternate", 1, &mstrAlternate);
    *a_pServer = HRLN_CORE_SERVER_ENTRY{};
    a_pServer->unPort = static_cast<uint16_t>(unPort);
    a_pServer->unFlags = static_cast<uint16_t>((IsTrue(mstrSsl) ? HRLN_SERVER_FLAG_SECURE : 0) |
                                               (IsTrue(mstrAlternate) ? HRLN_SERVER_FLAG_ALTERNATE : 0));
    a_pServer->pmstrAddress = CopyOf(mstrAddress);
    a_pServer->pmstrId = CopyOf(mstrId);
    a_pServer->pmstrFamily = CopyOf(mstrFamily);
    // The three copies are tested together. Those that succeeded stay in the entry, and
    // SearchServers frees them when it sees the error.
    if (a_pServer->pmstrAddress == nullptr || a_pServer->pmstrId == nullptr || a_pServer->pmstrFamily == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "pCurrent");
    }
    return ReadHostnames(a_ndeListen, a_pServer);
}

// The LOCALLINK files of the servers being read, outermost first. A file that
// links back to one of them, or a chain deeper than this, would be loaded
// again and again until the heap ran out: it is refused, and so is the start.
constexpr uint32_t MAX_LINK_DEPTH = 8;
// Works as a stack: ReadLinkedServers pushes a link before the inner search and pops it
// afterwards, so two LISTEN elements side by side may name the same file. One chain is handed by
// reference through the whole recursion.
struct LINK_CHAIN {
    MSTR amstrLinks[MAX_LINK_DEPTH];
    uint32_t unDepth = 0;
    // Stays set once a link is refused. ReadServerOptions drops the status of the search, so this
    // flag is how it tells a refused link, which ends the start, from an ordinary failure, which
    // leads to the built-in servers.
    bool bRefused = false;
};

// Whether the link may be followed from where the chain stands.
bool LinkAllowed(LINK_CHAIN& a_chain, const MSTR& a_mstrLink)
{
    for (uint32_t i = 0; i < a_chain.unDepth; ++i) {
        const MSTR& mstrOuter = a_chain.amstrLinks[i];
        // Compares the link texts without regard to case, not the files they lead to. The same
        // file reached under a differently spelled path is not recognised here; the depth limit is
        // what ends such a loop.
        if (mstrOuter.unLength == a_mstrLink.unLength &&
            HRLN_strnicmp(mstrOuter.strContent, a_mstrLink.strContent, a_mstrLink.unLength) == 0) {
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_CORE, "LOCALLINK %.*s links back to a file that links to it\n",
                     static_cast<int>(a_mstrLink.unLength), a_mstrLink.strContent);
            a_chain.bRefused = true;
            return false;
        }
    }
    // With eight files open the depth is 8 and a ninth nested link is refused. This test also
    // keeps the push in ReadLinkedServers inside the array.
    if (a_chain.unDepth == MAX_LINK_DEPTH) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_CORE, "LOCALLINK %.*s is nested deeper than %u files\n",
                 static_cast<int>(a_mstrLink.unLength), a_mstrLink.strContent, MAX_LINK_DEPTH);
        a_chain.bRefused = true;
        return false;
    }
    return true;
}

HRESULT32 SearchServers(HRLN_XML_NODE a_ndeParent, HRLN_CORE_SERVER_ENTRY* a_aEntries, uint32_t* a_punCount,
                        LINK_CHAIN& a_chain);

// A LISTEN with LOCALLINK stands for the SERVERS of the linked file. Answers
// false when the link could not be followed (the element is read as it is).
bool ReadLinkedServers(HRLN_XML_NODE a_ndeListen, HRLN_CORE_SERVER_ENTRY* a_aEntries, uint32_t* a_punCount,
                       HRESULT32* a_pResult, LINK_CHAIN& a_chain)
{
    MSTR mstrLink = MSTR_EMPTY_VIEW();
    // The link is read here for the chain check and once more by HRLN_CORE_GetLinkedNode, which
    // loads the file. The check has to come before the load, or a circular link would be opened
    // before it is noticed.
    Xml().QueryAttributeByName(a_ndeListen, "LOCALLINK", 1, &mstrLink);
    if (mstrLink.unLength != 0 && !LinkAllowed(a_chain, mstrLink)) {
        *a_pResult = CORE_RESULT(ST_MALFORMED);
        // True means that the element is dealt with, not that it went well: the caller must look
        // at the result as well.
        return true;
    }
    HRLN_XML_NODE ndeLinked = nullptr;
    // This also covers the ordinary LISTEN without a LOCALLINK, for which the call answers not
    // found. The caller then reads the element's own attributes.
    if (HRLN_IS_ERROR(HRLN_CORE_GetLinkedNode(a_ndeListen, &ndeLinked))) {
        return false;
    }
    // The view stays valid: the document that holds it outlives the inner read.
    a_chain.amstrLinks[a_chain.unDepth++] = mstrLink;
    *a_pResult = SearchServers(ndeLinked, a_aEntries, a_punCount, a_chain);
    --a_chain.unDepth;
    if (HRLN_IS_ERROR(*a_pResult)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, *a_pResult, " Failed: Recursively searching servers failed\n");
    }
    // The linked document belongs to this function once it is loaded. It can go now, whether or
    // not the inner search succeeded, because server entries hold copies and no views of it.
    // HRLN_CORE_GetLinkedNode made it writable, so the test lets it be deleted.
    HRLN_XML_SHEET shtLinked = Xml().GetNodeSheet(ndeLinked);
    if (Xml().IsReadOnly(shtLinked) == 0) {
        Xml().DeleteSheet(shtLinked);
    }
    return true;
}

// The count is the room on entry and the number of filled entries on success. It is set to 0 at
// once, so on every error the caller sees no servers, and the entries filled by this call have
// been freed. ReadLinkedServers calls back into this function with the rest of the array for a
// linked file.
HRESULT32 SearchServers(HRLN_XML_NODE a_ndeParent, HRLN_CORE_SERVER_ENTRY* a_aEntries, uint32_t* a_punCount,
                        LINK_CHAIN& a_chain)
{
    const uint32_t unRoom = *a_punCount;
    *a_punCount = 0;
    HRLN_XML_NODE ndeServers = FirstChild(a_ndeParent, "SERVERS");
    uint32_t unCount = 0;
    if (ndeServers != nullptr) {
        // Counts every child element, not just LISTEN, so other elements in SERVERS also use up
        // room in the test below. A missing section and an empty one both give 0.
        Xml().GetChildCount(ndeServers, HRLN_XML_KIND_ELEMENT, &unCount);
    }
    if (unCount == 0) {
        HRLN_FAIL(HRLN_LVL_DEBUG, CORE_RESULT(ST_NOT_FOUND), "(unCount == 0) was TRUE:\n    No servers configured\n");
    }
    if (unCount > unRoom) {
        HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_NO_MEMORY),
                  "(unCount > (*a_punNumServers)) was TRUE:\n    Too many servers configured\n");
    }
    HRLN_XML_NODE ndeListen = FirstChild(ndeServers, "LISTEN");
    if (ndeListen == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_NOT_INITIALIZED), "ndeWork was HRLN_NULL No LISTEN tag present\n");
    }
    uint32_t unFilled = 0;
    HRESULT32 result = CORE_OK;
    for (; ndeListen != nullptr && unFilled < unRoom && HRLN_IS_SUCCESS(result); ndeListen = NextSibling(ndeListen, "LISTEN")) {
        // A linked file gets only the places that are left. With room for 5 and 2 filled, it is
        // given 3 places from index 2 on; if it fills 2 of them, the next LISTEN goes to index 4.
        uint32_t unLinked = unRoom - unFilled;
        if (ReadLinkedServers(ndeListen, a_aEntries + unFilled, &unLinked, &result, a_chain)) {
            // A failed linked read adds nothing, because the inner call has already freed its
            // entries. Counting them here would hand them to FreeServer a second time.
            unFilled += HRLN_IS_SUCCESS(result) ? unLinked : 0;
            continue;
        }
        result = ReadListen(ndeListen, &a_aEntries[unFilled]);
        ++unFilled;  // a half-filled entry is freed with the others below
    }
    if (HRLN_IS_ERROR(result)) {
        // One bad LISTEN discards all servers read so far: the list is taken whole or not at all.
        for (uint32_t i = 0; i < unFilled; ++i) {
            FreeServer(&a_aEntries[i]);
        }
        return result;
    }
    *a_punCount = unFilled;
    return CORE_OK;
}

// ---- ports and address lists --------------------------------------------------------

HRESULT32 FillAddressList(const char* a_strFamily, MSTR** a_apmstrList, uint32_t* a_punCount)
{
    // Appends from the given count on and assigns without freeing, so the slots from there must
    // not hold strings. The server entries must already stand in the record.
    const HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    for (uint32_t i = 0; i < cfg.unServerCount; ++i) {
        const HRLN_CORE_SERVER_ENTRY& server = cfg.aServers[i];
        if (!HRLN_CORE_MstrIs(server.pmstrFamily, a_strFamily)) {
            continue;
        }
        // One server on the any address settles the whole list: HRLN_CORE_FillAllAddresses writes
        // from slot 0 and frees what was gathered before, and the remaining servers are not looked
        // at. If 2 addresses were gathered and the host has 3, the list ends with those 3.
        if (Str().IsAnyAddress(server.pmstrAddress)) {
            // Listening on every address: the list is every address of the host.
            uint32_t unCount = HRLN_CFG_MAX_ADDRESSES;
            const HRESULT32 result = HRLN_CORE_FillAllAddresses(a_apmstrList, &unCount);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Filling in all addresses failed\n");
            }
            *a_punCount = unCount;
            return CORE_OK;
        }
        if (*a_punCount < HRLN_CFG_MAX_ADDRESSES) {
            // The list needs its own copy, because address lists and server entries are freed
            // separately.
            a_apmstrList[*a_punCount] = CopyOf(*server.pmstrAddress);
            if (a_apmstrList[*a_punCount] == nullptr) {
                HRLN_FAIL_MEMORY(MODULE_CORE, "mstrAddress");
            }
            ++*a_punCount;
        }
    }
    return CORE_OK;
}

// Derives the four port fields and both address lists from the server entries, so it can run only
// after the entries and their count are in the record.
HRESULT32 FillPortsAndAddresses()
{
    HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    struct PORT_SOURCE {
        const char* strFamily;
        const char* strId;
        // A pointer to the member lets one loop write all four ports. A new port needs just a new
        // row in the table.
        uint16_t HRLN_CORE_SERVER_CONFIG::*pPort;
    };
    static constexpr PORT_SOURCE PORTS[] = {
        {"HTTP", "primary-http", &HRLN_CORE_SERVER_CONFIG::unPortNr},
        {"HTTP", "alternate-http", &HRLN_CORE_SERVER_CONFIG::unAlternatePortNr},
        {"HTTPS", "primary-https", &HRLN_CORE_SERVER_CONFIG::unSSLPortNumber},
        {"HTTPS", "alternate-https", &HRLN_CORE_SERVER_CONFIG::unAlternateSSLPortNr},
    };
    for (uint32_t i = 0; i < cfg.unServerCount; ++i) {
        for (const PORT_SOURCE& port : PORTS) {
            // Family and Id must both match exactly, case included. HTTPS with alternate-https and
            // port 8443 sets unAlternateSSLPortNr to 8443. When two entries carry the same pair
            // the later one wins, and a pair without an entry leaves its port as it was.
            if (HRLN_CORE_MstrIs(cfg.aServers[i].pmstrFamily, port.strFamily) && HRLN_CORE_MstrIs(cfg.aServers[i].pmstrId, port.strId)) {
                cfg.*port.pPort = cfg.aServers[i].unPort;
            }
        }
    }
    HRESULT32 result = FillAddressList("HTTP", cfg.apmstrHttpAddresses, &cfg.unHttpAddressCount);
    if (HRLN_IS_SUCCESS(result)) {
        result = FillAddressList("HTTPS", cfg.apmstrHttpsAddresses, &cfg.unHttpsAddressCount);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Filling ports and addresses failed\n");
    }
    return result;
}

// ---- options --------------------------------------------------------------------------

HRESULT32 ReadWebsitePrefix(HRLN_XML_NODE a_ndeOptions)
{
    MSTR mstrPrefix;
    if (!GetOption(a_ndeOptions, "WEBSITE_PREFIX", &mstrPrefix)) {
        return CORE_OK;
    }
    // Application paths are joined behind it: it must be a whole path element.
    if (mstrPrefix.strContent[0] != '/') {
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_MALFORMED),
                  "strAttribValue[0] != '/' was TRUE:\n"
                  "    The website prefix needs to be an absolute path element starting with a /\n");
    }
    if (mstrPrefix.strContent[mstrPrefix.unLength - 1] != '/') {
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_MALFORMED),
                  "strAttribValue[unAttribValueLength-1] != '/' was TRUE:\n"
                  "    The website prefix needs to be terminated with a /\n");
    }
    HRLN_CORE_g_ServerConfig.mstrWebsitePrefix = mstrPrefix;
    return CORE_OK;
}

HRESULT32 ReadOptions(HRLN_XML_NODE a_ndeOptions)
{
    HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    MSTR mstrValue;
    if (GetOption(a_ndeOptions, "LANGUAGE", &mstrValue)) {
        HRLN_CORE_SetLanguage(&mstrValue);
    }
    for (const char* strKey : OBSOLETE_PORT_KEYS) {
        // The value is not used; the key is looked up only to tell the operator that it has no
        // effect.
        if (GetOption(a_ndeOptions, strKey, &mstrValue)) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CORE,
                     "Serveroption %s is no longer used. Configure your Servers in the <SERVERS> section!\n", strKey);
        }
    }
    HRESULT32 result = ReadWebsitePrefix(a_ndeOptions);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    double dZone = 0;
    // The range is tested before the cast because converting a double that does not fit is
    // undefined. The limits are open at -32769 and 32768, since the fraction is cut off: 32767.9
    // becomes 32767, and 32768 is ignored.
    if (GetOption(a_ndeOptions, "TIMEZONE", &mstrValue) && HRLN_IS_SUCCESS(Str().ToDouble(&mstrValue, &dZone, nullptr)) &&
        dZone > INT16_MIN - 1.0 && dZone < INT16_MAX + 1.0) {
        cfg.nTimeZone = static_cast<int16_t>(dZone);  // minutes; a fraction is cut off
    }
    if (GetOption(a_ndeOptions, "IS_DST", &mstrValue)) {
        // Any value other than "true" switches this off; only an absent or empty option leaves the
        // field alone.
        cfg.unDaylightSaving = IsTrue(mstrValue) ? 1 : 0;
    }
    if (GetOption(a_ndeOptions, "SERVER_TIME_ZONE", &mstrValue)) {
        cfg.mstrServerTimeZone = mstrValue;
    }
    uint32_t unNumber = 0;
    if (GetOption(a_ndeOptions, "DST_MINUTES", &mstrValue) && HRLN_IS_SUCCESS(Str().ToULong(&mstrValue, &unNumber, nullptr))) {
        cfg.unDstMinutes = unNumber;
    }
    return CORE_OK;
}

// Only reports the keys. Their values are not taken over, and the read goes on.
void RefuseAddressKeys(HRLN_XML_NODE a_ndeOptions)
{
    for (const char* strKey : {"HTTP_ADDRESSES", "HTTPS_ADDRESSES"}) {
        MSTR mstrValue;
        if (GetOption(a_ndeOptions, strKey, &mstrValue)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, CORE_RESULT(ST_MALFORMED),
                         "Address configuration with %.*s is no longer allowed. Configure your Servers in the <SERVERS> section!\n",
                         static_cast<int>(std::strlen(strKey)), strKey);
        }
    }
}

// Store and template of a SERVER-CERTIFICATES or TC-CERTIFICATES element.
HRESULT32 CfgGetStoreInfo(HRLN_XML_NODE a_ndeParent, const char* a_strElement, HRLN_XML_NODE* a_pndeElement,
                          MSTR* a_pmstrStore, MSTR* a_pmstrTemplate)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrStore);
    HRLN_XML_NODE ndeElement = FirstChild(a_ndeParent, a_strElement, HRLN_XML_NAV_IGNORE_CASE);
    if (a_pndeElement != nullptr) {
        *a_pndeElement = ndeElement;
    }
    // A missing element is a success that leaves the store and the template alone, so the caller's
    // built-in names stay in force. The caller can tell this case by the null element.
    if (ndeElement == nullptr) {
        return CORE_OK;
    }
    // The status decides here and not the length: an empty Store is accepted, and ReadTlsSettings
    // takes it as switching the store off.
    if (HRLN_IS_ERROR(Xml().QueryAttributeByName(ndeElement, "Store", 1, a_pmstrStore))) {
        HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_NOT_FOUND), "missing 'Store' attribute for '%.*s'",
                  static_cast<int>(std::strlen(a_strElement)), a_strElement);
    }
    if (a_pmstrTemplate != nullptr) {
        HRLN_CORE_CfgGetAttribute(ndeElement, "Template", 1, a_pmstrTemplate);
    }
    return CORE_OK;
}

void ReadTlsSettings(HRLN_XML_NODE a_ndeOptions)
{
    HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    HRLN_CORE_TLS_SETTINGS& tls = cfg.tlsSettings;
    // The built-in names are set before anything is looked up, so that each early way out below
    // leaves usable settings.
    tls.mstrServerStore = MSTR_View("SERVERCERTS");
    tls.mstrTrustedClientsStore = MSTR_View("TrustedClients");
    tls.mstrServerCertificate = MSTR_View("QUORVANT.P12");
    cfg.mstrServerCertTemplate = MSTR_View("", 0);
    HRLN_XML_NODE ndeServer = FirstChild(a_ndeOptions, "SSL-SERVER", HRLN_XML_NAV_IGNORE_CASE);
    if (ndeServer == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_FILE, CORE_RESULT(ST_MISSING), "ndeServer was HRLN_NULL No SSL-SERVER config.\n");
        return;
    }
    HRLN_XML_NODE ndeCertificates = nullptr;
    if (HRLN_IS_SUCCESS(CfgGetStoreInfo(ndeServer, "SERVER-CERTIFICATES", &ndeCertificates, &tls.mstrServerStore,
                                        &cfg.mstrServerCertTemplate))) {
        if (tls.mstrServerStore.unLength == 0) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "HRLN_SSL_g_bHasServerStore disabled in WebCfg (empty string)\n");
        } else if (ndeCertificates != nullptr) {
            // The keep flag is 0 here, unlike for the template: an absent or empty GenericCert is
            // passed on to the setting and does not leave the built-in name.
            HRLN_CORE_CfgGetAttribute(ndeCertificates, "GenericCert", 0, &tls.mstrServerCertificate);
        }
        // Reached only when the server store was read without error. If SERVER-CERTIFICATES is
        // refused for its missing Store, TC-CERTIFICATES is not read and the built-in client store
        // remains.
        if (HRLN_IS_SUCCESS(CfgGetStoreInfo(ndeServer, "TC-CERTIFICATES", nullptr, &tls.mstrTrustedClientsStore, nullptr)) &&
            tls.mstrTrustedClientsStore.unLength == 0) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "HRLN_SSL_g_bHasTCStore disabled in WebCfg (empty string)\n");
        }
    }
}

// Fills the record in a fixed order: ports and address lists need the servers, and the built-in
// servers come last, when it is certain that none were configured.
HRESULT32 ReadServerOptions(HRLN_XML_NODE a_ndeOptions)
{
    HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    HRESULT32 result = ReadOptions(a_ndeOptions);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    uint32_t unCount = HRLN_CFG_MAX_SERVERS;
    LINK_CHAIN chain;
    // The status is dropped on purpose. A failed search leaves the count at 0, which leads to the
    // built-in servers at the end; a refused link is caught by the flag instead.
    SearchServers(a_ndeOptions, cfg.aServers, &unCount, chain);
    if (chain.bRefused) {
        // Not the built-in servers on every address in place of the configured ones.
        HRLN_FAIL(HRLN_LVL_ERROR, CORE_RESULT(ST_MALFORMED), " Failed: Reading the servers' LOCALLINK files failed\n");
    }
    // Stored before the ports are filled, so that HRLN_MCB_FreeServerConfiguration finds the
    // entries even when the next step fails.
    cfg.unServerCount = unCount;
    RefuseAddressKeys(a_ndeOptions);
    if (cfg.unServerCount > 0) {
        result = FillPortsAndAddresses();
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    MSTR mstrValue;
    if (GetOption(a_ndeOptions, "DEFAULTDOCUMENT", &mstrValue)) {
        cfg.mstrDefaultDocument = mstrValue;
    }
    for (uint32_t i = 0; i < HRLN_CFG_CERT_DEFAULTS; ++i) {
        if (GetOption(a_ndeOptions, CERT_DEFAULT_KEYS[i], &mstrValue)) {
            cfg.amstrCertDefaults[i] = mstrValue;
        }
    }
    ReadTlsSettings(a_ndeOptions);
    uint32_t unRedirect = 0;
    if (GetOption(a_ndeOptions, "HTTPS-REDIRECT", &mstrValue) && HRLN_IS_SUCCESS(Str().ToULong(&mstrValue, &unRedirect, nullptr))) {
        cfg.unHttpsRedirect = unRedirect;
    }
    if (cfg.unServerCount == 0) {
        HRLNP_DefaultServers(&cfg);
    }
    return CORE_OK;
}

HRESULT32 ParseConfigText()
{
    HRLN_XML_SHEET sht = nullptr;
    // The document refers into this text, so the text must stay in its global for as long as the
    // document lives.
    HRESULT32 result = Xml().CreateSheet(HRLN_CORE_g_strXMLDoc, 0, 0, &sht, nullptr);
    if (HRLN_IS_ERROR(result)) {
        // The built-in text stands in for a file that does not parse.
        HRLN_CORE_g_ServerConfig.unFailSaveWebCfg = 1;
        // The text that failed is released before the built-in one takes its pointer. The second
        // parse is the last try: if it fails too, no document is published.
        HRLNP_FreeConfigXML(&HRLN_CORE_g_strXMLDoc);
        HRLNP_ReadConfigXML(&HRLN_CORE_g_strXMLDoc, 0);
        result = Xml().CreateSheet(HRLN_CORE_g_strXMLDoc, 0, 0, &sht, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Cannot read default Config.\n");
        }
    }
    // The globals are set only after a successful parse, so a failed one leaves both null, as its
    // caller had set them.
    HRLN_CORE_g_xmlConfigSheet = sht;
    HRLN_CORE_g_xmlRoot = Xml().GetRootNode(sht);
    ++HRLN_CORE_g_unConfigLoad;
    Xml().SetReadOnly(sht, 1);
    return CORE_OK;
}

void FreeConfigurationDocument()
{
    // The service is tested as well because Xml() would dereference null when the XML service was
    // not found. The document goes before the text it refers to.
    if (HRLN_CORE_g_xmlConfigSheet != nullptr && HRLN_CORE_g_pXML != nullptr) {
        Xml().DeleteSheet(HRLN_CORE_g_xmlConfigSheet);
    }
    HRLN_CORE_g_xmlConfigSheet = nullptr;
    HRLN_CORE_g_xmlRoot = nullptr;
    ++HRLN_CORE_g_unConfigLoad;
    HRLNP_FreeConfigXML(&HRLN_CORE_g_strXMLDoc);
}

}  // namespace

// Puts the state back without freeing anything: document, text and owned strings of an earlier run
// would be lost. Both free functions must have run before a second start.
void HRLN_CORE_ResetConfiguration(const char* a_strSystemRoot, const char* a_strWWWRoot)
{
    HRLN_CORE_g_pXML = nullptr;
    HRLN_CORE_g_pOMUtils = nullptr;
    HRLN_CORE_g_pSockIF = nullptr;
    HRLN_CORE_g_pAuthentication = nullptr;
    HRLN_CORE_g_bShuttingDown = false;
    HRLN_CORE_g_bStopped = false;
    HRLN_CORE_g_strXMLDoc = nullptr;
    HRLN_CORE_g_xmlConfigSheet = nullptr;
    HRLN_CORE_g_xmlRoot = nullptr;
    HRLN_CORE_g_strLanguage[0] = '\0';
    HRLN_CORE_g_ServerConfig = HRLN_CORE_SERVER_CONFIG{};
    HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    // Defaults are put in after the record is cleared and before any option is read, because
    // ReadOptions leaves a field alone when its option is absent.
    cfg.unDstMinutes = 60;
    cfg.mstrServerTimeZone = MSTR_View("", 0);
    cfg.mstrWebsitePrefix = MSTR_View("", 0);
    cfg.mstrDefaultDocument = MSTR_View("", 0);
    for (MSTR& mstr : cfg.amstrCertDefaults) {
        mstr = MSTR_View("", 0);
    }
    HRLN_CORE_CopyRoot(a_strSystemRoot != nullptr ? a_strSystemRoot : "", cfg.strSystemRoot, true);
    HRLN_CORE_CopyRoot(a_strWWWRoot != nullptr ? a_strWWWRoot : "", cfg.strWWWRoot, true);
}

HRESULT32 HRLN_CORE_ReadAndParseConfiguration()
{
    if (HRLN_CORE_g_pXML == nullptr || HRLN_g_pMCB == nullptr || HRLN_g_pMCB->pString == nullptr) {
        return CORE_RESULT(ST_NOT_INITIALIZED);
    }
    char* strText = nullptr;
    // A failed read is only reported. The text is then expected to be null, and the next step
    // takes the built-in one and sets the flag for it.
    if (HRLN_IS_ERROR(HRLNP_ReadConfigXML(&strText, 1))) {
        HRLN_BAILOUT(HRLN_LVL_FILE, CORE_RESULT(ST_NOT_FOUND), " Failed: Reading XML file failed\n");
    }
    if (strText == nullptr) {
        HRLN_CORE_g_ServerConfig.unFailSaveWebCfg = 1;
        HRLNP_ReadConfigXML(&strText, 0);
    }
    // The old document refers into the old text: both go before the new one is parsed.
    if (HRLN_CORE_g_xmlConfigSheet != nullptr && HRLN_IS_ERROR(Xml().DeleteSheet(HRLN_CORE_g_xmlConfigSheet))) {
        HRLNP_FreeConfigXML(&strText);
        HRLN_FAIL(HRLN_LVL_ERROR, CORE_RESULT(ST_FAILED), " Failed: Error deleting WebCfg XML DOM.\n");
    }
    HRLN_CORE_g_xmlConfigSheet = nullptr;
    HRLN_CORE_g_xmlRoot = nullptr;
    ++HRLN_CORE_g_unConfigLoad;
    HRLNP_FreeConfigXML(&HRLN_CORE_g_strXMLDoc);
    HRLN_CORE_g_strXMLDoc = strText;
    HRESULT32 result = ParseConfigText();
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The document is already published here, so it stays loaded even when the options section is
    // missing and an error is returned.
    HRLN_XML_NODE ndeOptions = FirstChild(HRLN_CORE_g_xmlRoot, "SERVEROPTIONS");
    if (ndeOptions == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CORE_RESULT(ST_NOT_INITIALIZED),
                  "ndeServerOptions was HRLN_NULL No server options section found, using defaults.\n");
    }
    return ReadServerOptions(ndeOptions);
}

void HRLN_CORE_FreeConfiguration()
{
    FreeConfigurationDocument();
}

// Frees the owned strings only; the option texts are views and go with the document. The server
// loop trusts the count, so entries beyond it must not own strings.
void HRLN_MCB_FreeServerConfiguration()
{
    HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    FreeAddressList(cfg.apmstrHttpAddresses, &cfg.unHttpAddressCount);
    FreeAddressList(cfg.apmstrHttpsAddresses, &cfg.unHttpsAddressCount);
    for (uint32_t i = 0; i < cfg.unServerCount; ++i) {
        FreeServer(&cfg.aServers[i]);
    }
    cfg.unServerCount = 0;
}

HRESULT32 HRLN_CORE_FillAllAddresses(MSTR** a_apmstrList, uint32_t* a_punCount)
{
    HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_CORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CORE, a_apmstrList);
    HRLN_GUARD_PTR(MODULE_CORE, a_punCount);
    // The full room is required even when the host has few addresses, because the loop at the end
    // clears every slot up to the maximum.
    if (*a_punCount < HRLN_CFG_MAX_ADDRESSES) {
        HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_TOO_SMALL),
                  "*a_punNumAddr < HRLN_ARRAY_ELEMENTS(ssAllAddresses) was TRUE:\n    Address buffer too small\n");
    }
    // Looks the service up on first need and keeps it for later calls, so this works even when the
    // start has not stored it yet.
    if (HRLN_CORE_g_pSockIF == nullptr && HRLN_IS_ERROR(HRLN_LookUp(HRLN_g_pMCB, "SockIF", &HRLN_CORE_g_pSockIF))) {
        HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_NOT_INITIALIZED), "Service '%s' not found.\n", "SockIF");
    }
    HRLN_SOCKADDR aAddresses[HRLN_CFG_MAX_ADDRESSES] = {};
    uint32_t unFound = HRLN_CFG_MAX_ADDRESSES;
    HRESULT32 result = HRLN_CORE_g_pSockIF->GetAllAddresses(&unFound, aAddresses);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_CORE), " Failed: Fetching all addresses of host failed\n");
    }
    uint32_t unCount = 0;
    for (uint32_t i = 0; i < unFound && i < HRLN_CFG_MAX_ADDRESSES; ++i) {
        char strAddress[48];
        // Set anew for each address, since ntop gets a pointer to it and may change it.
        uint32_t unLength = sizeof(strAddress);
        result = HRLN_CORE_g_pSockIF->ntop(&aAddresses[i], &unLength, strAddress);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_CORE), " Failed: Converting address to string failed\n");
        }
        // The list may come from an earlier call, so the old string is released before its slot is
        // filled again. If a later address fails, the new strings stay in the caller's list and
        // the count is left unchanged.
        Str().Free(&a_apmstrList[unCount]);
        if (HRLN_IS_ERROR(Str().CreateFromBuffer(strAddress, HRLN_strlen(strAddress), &a_apmstrList[unCount]))) {
            HRLN_FAIL_MEMORY(MODULE_CORE, "mstrAddress");
        }
        ++unCount;
    }
    // Drops what a longer earlier list left behind: if it held 4 addresses and the host now has 2,
    // slots 2 and 3 are freed here.
    for (uint32_t i = unCount; i < HRLN_CFG_MAX_ADDRESSES; ++i) {
        Str().Free(&a_apmstrList[i]);
    }
    *a_punCount = unCount;
    return CORE_OK;
}

void HRLN_CORE_CfgGetAttribute(HRLN_XML_PT_internalNode* a_ndeNode, const char* a_strName, uint32_t a_unKeep,
                               MSTR* a_pmstrValue)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    Xml().QueryAttributeByName(a_ndeNode, a_strName, 1, &mstrValue);
    // Only bit 0 of the flags is looked at. Without it an empty result also overwrites the output.
    if ((a_unKeep & 1) != 0 && Str().IsEmpty(&mstrValue)) {
        return;
    }
    Str().Clone(&mstrValue, a_pmstrValue);
}

uintptr_t HRLN_CORE_SystemUserHandle()
{
    using PFN_GET_SYSTEM_USER = HRESULT32 (*)(uintptr_t* a_phUser);
    uintptr_t hSystemUser = 0;
    // The service is held as an untyped pointer, so the function is taken by its position in the
    // table, slot 3, and its signature is fixed by the cast alone. A failed call is treated like a
    // missing service.
    if (HRLN_CORE_g_pAuthentication != nullptr &&
        HRLN_IS_SUCCESS(HRLN_SlotOf<PFN_GET_SYSTEM_USER>(HRLN_CORE_g_pAuthentication, 3)(&hSystemUser))) {
        return hSystemUser;
    }
    return static_cast<uintptr_t>(-3);
}

// The caller gets the root of a separate document and has to delete that document, which it
// reaches through GetNodeSheet. The root is null whenever the element names no file.
HRESULT32 HRLN_CORE_GetLinkedNode(HRLN_XML_PT_internalNode* a_ndeNode, HRLN_XML_PT_internalNode** a_pndeRoot)
{
    *a_pndeRoot = nullptr;
    MSTR mstrLink = MSTR_EMPTY_VIEW();
    Xml().QueryAttributeByName(a_ndeNode, "LOCALLINK", 1, &mstrLink);
    // No message here: every LISTEN without a link passes this way, and for those it is the normal
    // answer.
    if (mstrLink.unLength == 0) {
        return CORE_RESULT(ST_NOT_FOUND);
    }
    HRLN_XML_SHEET sht = nullptr;
    const HRESULT32 result = Xml().LoadXMLFile(&mstrLink, 0, HRLN_CORE_SystemUserHandle(), &sht);
    if (HRLN_IS_ERROR(result) || sht == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_CORE), " Failed: Error loading external XML configuration file.\n");
    }
    // Writable: a package may change and save its linked section, and it is
    // deleted when given back.
    Xml().SetReadOnly(sht, 0);
    *a_pndeRoot = Xml().GetRootNode(sht);
    return CORE_OK;
}
