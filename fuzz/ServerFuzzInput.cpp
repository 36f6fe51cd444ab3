#include "fuzz/ServerFuzzInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "backend/Drv/Services/CciAppParseSrv/CciParserSrv.h"
#include "backend/cci/src/CciCommandTable.h"
#include "harlune/Core/HTTPService/HTTPServiceInternal.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/Services/CertSrvc/CertSrvc.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"
#include "host/tools/InprocStart.h"

void websrv2_inproc_test_apps(MCB* a_pMCB, bool a_bStart);

namespace {

std::unique_ptr<InprocServer> g_pServer;
uint16_t g_unPort = 0;
std::string g_strToken;  // a multi-use CSRF token of the test session, for uploads
const HRLN_CERT_IF* g_pCert = nullptr;
const CCIPARSER_IF* g_pParser = nullptr;
const HRLN_JSON_IF* g_pJson = nullptr;
std::filesystem::path g_factory;  // the server's copy of the factory content

// How many turns of the loop may pass without a byte moving before the client
// gives up (the server waits for a time-out then: the input is done).
constexpr int IDLE_TURNS = 40;
constexpr int SHUT_AFTER = 4;
constexpr size_t MAX_ANSWER = 1 << 20;

// Writes the request, closes the writing side and reads until the server
// closes; the bytes answered.
std::string Exchange(const std::string& a_strRequest)
{
    std::string strAnswer;
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        std::abort();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(g_unPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
        std::abort();
    }
    size_t unSent = 0;
    bool bShut = false;
    for (int nIdle = 0; nIdle < IDLE_TURNS;) {
        g_pServer->turn(nIdle == 0 ? 0 : 1);
        bool bMoved = false;
        if (unSent < a_strRequest.size()) {
            const ssize_t nSent = send(nSocket, a_strRequest.data() + unSent, a_strRequest.size() - unSent, MSG_NOSIGNAL);
            if (nSent > 0) {
                unSent += static_cast<size_t>(nSent);
                bMoved = true;
            } else if (nSent < 0 && errno != EAGAIN && errno != ENOTCONN) {
                unSent = a_strRequest.size();  // refused midway: the server closed
            }
        } else if (!bShut && (!strAnswer.empty() || nIdle >= SHUT_AFTER)) {
            // The end of the input, once the server answered or waits for more.
            shutdown(nSocket, SHUT_WR);
            bShut = true;
        }
        char abyBuffer[16384];
        const ssize_t nRead = recv(nSocket, abyBuffer, sizeof(abyBuffer), 0);
        if (nRead == 0 || (nRead < 0 && errno != EAGAIN && errno != ENOTCONN)) {
            break;
        }
        if (nRead > 0) {
            if (strAnswer.size() < MAX_ANSWER) {
                strAnswer.append(abyBuffer, static_cast<size_t>(nRead));
            }
            bMoved = true;
        }
        nIdle = bMoved ? 0 : nIdle + 1;
    }
    close(nSocket);
    // The server sees the close (or reset) and frees the connection before the next input.
    for (int i = 0; i < 3; ++i) {
        g_pServer->turn(0);
    }
    return strAnswer;
}

std::string Head(const char* a_strTarget, const std::string& a_strFields)
{
    return std::string(a_strTarget) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a_strFields + "\r\n";
}

std::string Bytes(const uint8_t* a_pData, size_t a_unSize)
{
    return std::string(reinterpret_cast<const char*>(a_pData), a_unSize);
}

// A header value cannot hold a line break; the rest of the bytes stay.
std::string FieldValue(const uint8_t* a_pData, size_t a_unSize)
{
    std::string strValue = Bytes(a_pData, a_unSize);
    for (char& c : strValue) {
        c = c == '\r' || c == '\n' ? ' ' : c;
    }
    return strValue;
}

std::string Request(ServerFuzzTarget a_eTarget, const uint8_t* a_pData, size_t a_unSize)
{
    const std::string strLength = "Content-Length: " + std::to_string(a_unSize) + "\r\n";
    switch (a_eTarget) {
    case ServerFuzzTarget::WsFrames:
        return Head("GET /wsecho", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: chat\r\n") +
               Bytes(a_pData, a_unSize);
    case ServerFuzzTarget::Multipart: {
        // The session's token as the first part; the input is the rest of the body.
        const std::string strToken =
            "--XyZ\r\nContent-Disposition: form-data; name=\"MultiUseToken\"\r\n\r\n" + g_strToken + "\r\n";
        return Head("POST /e2e/upload", "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                                            std::to_string(strToken.size() + a_unSize) + "\r\n") +
               strToken + Bytes(a_pData, a_unSize);
    }
    case ServerFuzzTarget::ChunkedBody: {
        // The first byte picks the reader: the request block's body, or the
        // service's reader of a URL-encoded form, a JSON or an XML body.
        static const char* const s_astrTypes[] = {"application/octet-stream", "application/x-www-form-urlencoded",
                                                  "application/json", "text/xml"};
        const size_t unPick = a_unSize == 0 ? 0 : a_pData[0] % std::size(s_astrTypes);
        const size_t unSkip = a_unSize == 0 ? 0 : 1;
        return Head(unPick == 0 ? "POST /h2echo" : "POST /e2e/rest/auto",
                    std::string("Transfer-Encoding: chunked\r\nContent-Type: ") + s_astrTypes[unPick] + "\r\n") +
               Bytes(a_pData + unSkip, a_unSize - unSkip);
    }
    case ServerFuzzTarget::SessionCookie:
        return Head("GET /e2e/echo?a=1", "Cookie: " + FieldValue(a_pData, a_unSize) + "\r\n");
    case ServerFuzzTarget::Login: {
        // The first byte: bit 0 a JSON body, bit 1 the server's own Origin.
        const uint8_t byPick = a_unSize == 0 ? 0 : a_pData[0];
        const size_t unSkip = a_unSize == 0 ? 0 : 1;
        const std::string strType = (byPick & 1) != 0 ? "application/json" : "application/x-www-form-urlencoded";
        const std::string strOrigin = (byPick & 2) != 0 ? "Origin: http://127.0.0.1\r\n" : "";
        return Head("POST /FormLogin", "Content-Type: " + strType + "\r\n" + strOrigin + "Content-Length: " +
                                           std::to_string(a_unSize - unSkip) + "\r\n") +
               Bytes(a_pData + unSkip, a_unSize - unSkip);
    }
    default:
        return {};
    }
}

// The kinds a certificate upload or import names.
constexpr uint32_t CERT_KINDS[] = {HRLN_CERT_KIND_PEM,        HRLN_CERT_KIND_DER,         HRLN_CERT_KIND_PUBKEY_DER,
                                   HRLN_CERT_KIND_PRIVKEY_DER, HRLN_CERT_KIND_PUBKEY_PEM,  HRLN_CERT_KIND_PRIVKEY_PEM,
                                   HRLN_CERT_KIND_PKCS12,      HRLN_CERT_KIND_DH_PARAMS};

void ImportCertificate(const uint8_t* a_pData, size_t a_unSize)
{
    if (a_unSize < 2) {
        return;
    }
    uint32_t unKind = CERT_KINDS[a_pData[0] % std::size(CERT_KINDS)];
    const bool bPassword = (a_pData[1] & 1) != 0;
    const char* pBytes = reinterpret_cast<const char*>(a_pData + 2);
    const auto unBytes = static_cast<uint32_t>(a_unSize - 2);
    // The store's upload looks at the content of a file named as DER.
    if (unKind == HRLN_CERT_KIND_DER) {
        HRLN_CERTSTORE_STORE_GetFileType("upload.DER", pBytes, unBytes, &unKind);
    }
    const MSTR mstrData = MSTR_View(pBytes, unBytes);
    const MSTR mstrPassword = MSTR_View("secret", 6);
    CertHandle hCert = nullptr;
    const HRESULT32 result =
        g_pCert->ImportCert(nullptr, &mstrData, nullptr, unKind, bPassword ? HRLN_STRARG(&mstrPassword) : HRLN_STRARG(), &hCert);
    if (!HRLN_IS_ERROR(result) && hCert != nullptr) {
        MSTR* pmstrOut = nullptr;
        if (!HRLN_IS_ERROR(g_pCert->ExportCert(hCert, HRLN_CERT_KIND_PEM, HRLN_STRARG(), &pmstrOut))) {
            HRLN_MSTR_Free(&pmstrOut);
        }
    }
    if (hCert != nullptr) {
        g_pCert->FreeCert(&hCert);
    }
}

// Whether a redirect target stays on this device: a path of this server, or
// an http(s) URL whose authority is this device's address (with a port or
// none), with no user part and no backslash. Written apart from the
// whitelist's own code: it is the login target's judge of an open redirect.
bool StaysHere(std::string_view a_target)
{
    for (const char ch : a_target) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F || ch == '\\') {
            return false;
        }
    }
    if (a_target.empty() || a_target[0] == '/') {
        return a_target.substr(0, 2) != "//";
    }
    const size_t unScheme = a_target.find("://");
    if (unScheme == std::string_view::npos) {
        return false;
    }
    std::string scheme(a_target.substr(0, unScheme));
    for (char& ch : scheme) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    std::string_view authority = a_target.substr(unScheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    const std::string_view device = "127.0.0.1";
    if (authority.substr(0, device.size()) != device) {
        return false;
    }
    const std::string_view port = authority.substr(device.size());
    return port.empty() || (port[0] == ':' && port.find_first_not_of("0123456789", 1) == std::string_view::npos);
}

// The login's answer: a refused login is sent back to its (checked) target.
void JudgeLoginAnswer(const std::string& a_strAnswer)
{
    const std::string strHead = a_strAnswer.substr(0, a_strAnswer.find("\r\n\r\n"));
    std::string strLower = strHead;
    for (char& ch : strLower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    for (size_t unAt = strLower.find("\r\nlocation:"); unAt != std::string::npos; unAt = strLower.find("\r\nlocation:", unAt + 1)) {
        const size_t unValue = strHead.find_first_not_of(' ', unAt + 11);
        const size_t unEnd = strHead.find("\r\n", unAt + 2);
        const std::string_view location = std::string_view(strHead).substr(unValue, unEnd - unValue);
        if (!StaysHere(location)) {
            std::fprintf(stderr, "open redirect: Location %.*s\n", static_cast<int>(location.size()), location.data());
            std::abort();
        }
    }
}

// The redirect whitelist alone, as the login, IsSafeRedirect and SendRedirect ask it.
void JudgeWhitelist(const uint8_t* a_pData, size_t a_unSize)
{
    static const char* const s_astrUrls[] = {"[HOSTHEADER]", "http://127.0.0.1:5001/", "https://127.0.0.1:5443/"};
    static MSTR s_mstrAny = MSTR_View("0.0.0.0");
    static HRLN_CORE_SERVER_ENTRY s_aServers[2] = {};
    s_aServers[0].pmstrAddress = &s_mstrAny;
    s_aServers[0].unPort = 5001;
    s_aServers[1].pmstrAddress = &s_mstrAny;
    s_aServers[1].unPort = 5443;
    s_aServers[1].unFlags = HRLN_SERVER_FLAG_SECURE;
    const HRLN_CORE_OWN_SERVERS own = {s_aServers, 2, "127.0.0.1"};
    const MSTR target = MSTR_View(reinterpret_cast<const char*>(a_pData), static_cast<uint32_t>(a_unSize));
    if (!HRLN_IS_ERROR(HRLN_HTSRV_internal_VerifyRedirect(own, &target, s_astrUrls, nullptr, 3)) &&
        !StaysHere(std::string_view(target.strContent, target.unLength))) {
        std::fprintf(stderr, "open redirect: the whitelist let %.*s through\n", static_cast<int>(a_unSize), target.strContent);
        std::abort();
    }
}

// The gateway's order: a body that parses as JSON is a JSON request, any other
// a URL-encoded one; the command's own arguments, then the keys its flags name.
void ParseCciRequest(const uint8_t* a_pData, size_t a_unSize)
{
    const std::string_view body(reinterpret_cast<const char*>(a_pData), a_unSize);
    CciCommand command;
    CciRequestTexts texts;
    webstl::vector<uint16_t> filter;
    g_pParser->ParseFilter(body, &filter);
    webstl::string uid;
    g_pParser->GetUid(body, &uid);
    g_pParser->CheckFileName(body);
    CciParser_TraceText(body);
    HRLN_JSON_PARAM* pRoot = nullptr;
    const MSTR mstrBody = MSTR_View(body.data(), static_cast<uint32_t>(body.size()));
    if (!HRLN_IS_ERROR(g_pJson->Parse(&mstrBody, &pRoot)) && pRoot != nullptr) {
        MSTR mstrName{};
        uint16_t unFlags = 0;
        uint32_t unOpcode = CCI_OP_NONE;
        if (!HRLN_IS_ERROR(g_pJson->GetParamAs(pRoot, "Command", HRLN_VT_BYTESTRING, &mstrName)) && mstrName.strContent != nullptr) {
            unOpcode = cciLookupCommand(mstrName.strContent, mstrName.unLength, &unFlags);
        }
        int32_t nAsync = 0;
        g_pJson->GetParamAs(pRoot, "Async", HRLN_VT_I4, &nAsync);
        uint32_t unHandled = 0;
        if (unOpcode != CCI_OP_NONE &&
            !HRLN_IS_ERROR(g_pParser->ProcessMainCommand(unOpcode, pRoot, &command, &texts, "", &unHandled)) && unHandled == 0) {
            g_pParser->ProcessKeys(unFlags, pRoot, &command, &texts);
        }
        g_pJson->DeleteParam(&pRoot);
        return;
    }
    if (HRLN_IS_ERROR(g_pParser->CheckOptionalUid(body))) {
        return;
    }
    // The command's name as the gateway reads it: the query search of the HTTP service.
    const MSTR mstrText = MSTR_View(body.data(), static_cast<uint32_t>(body.size()));
    MSTR mstrName = MSTR_EMPTY_VIEW();
    HRLN_HTSRV_GetURLParam(&mstrText, "Command", &mstrName);
    const std::string_view name(mstrName.strContent != nullptr ? mstrName.strContent : "", mstrName.unLength);
    int32_t nAsync = 0;
    g_pParser->ProcessMainCommandUrl(nullptr, &command, name, body, &texts, &nAsync, "");
}

// The split moves on at every step and the search finds the first
// parameter's value by its name; further names are searched too (the search
// may meet a name earlier, behind a delimiter inside a longer name, or not
// where an empty field moved the split by one character). A bounded number of
// names is searched, so the check stays linear in the input.
void SplitAndSearch(const uint8_t* a_pData, size_t a_unSize)
{
    static const HTSRV_DELIMITERS* const s_apSets[] = {&HTSRV_QUERY_SET, &HTSRV_COOKIE_SET, &HTSRV_HEADER_SET,
                                                       &HTSRV_LINE_BODY_SET};
    constexpr size_t MAX_SEARCHED = 16;
    if (a_unSize == 0) {
        return;
    }
    const HTSRV_DELIMITERS& set = *s_apSets[a_pData[0] % std::size(s_apSets)];
    const char* pText = reinterpret_cast<const char*>(a_pData + 1);
    const auto unText = static_cast<uint32_t>(a_unSize - 1);
    std::vector<std::pair<std::string_view, std::string_view>> searched;
    std::unordered_set<std::string_view> names;
    HTSRV_CURSOR cursor{pText, pText + unText};
    for (HRESULT32 step = HTSRV_OK; step != HTSRV_END && cursor.p < cursor.pEnd;) {
        const char* pBefore = cursor.p;
        const bool bAfterEmptyName = HRLN_HAS_STATUS(step, ST_NOT_FOUND);
        MSTR name = MSTR_EMPTY_VIEW();
        MSTR value = MSTR_EMPTY_VIEW();
        step = HRLN_HTSRV_GetParamFromString(&cursor, set, &name, &value);
        if (cursor.p <= pBefore && step != HTSRV_END) {
            std::abort();  // no progress: the split would never end
        }
        const std::string_view nameText(name.strContent, name.unLength);
        if (!HRLN_IS_ERROR(step) && !bAfterEmptyName && name.unLength != 0 && nameText[0] != '\n' && searched.size() < MAX_SEARCHED &&
            names.insert(nameText).second) {
            searched.emplace_back(nameText, std::string_view(value.strContent, value.unLength));
        }
    }
    for (size_t i = 0; i < searched.size(); ++i) {
        MSTR found = MSTR_EMPTY_VIEW();
        const MSTR mstrName = MSTR_View(searched[i].first.data(), static_cast<uint32_t>(searched[i].first.size()));
        const HRESULT32 result = HRLN_HTSRV_SearchParameter(pText, unText, &mstrName, set, &found);
        if (i == 0 && searched[0].first.data() == pText &&
            (HRLN_IS_ERROR(result) || std::string_view(found.strContent, found.unLength) != searched[0].second)) {
            std::abort();
        }
    }
}

// A copy of the factory content whose one server is plain HTTP on the given
// loopback port: the shipped ports may be taken by another server on this machine.
bool MakeFactory(uint16_t a_unPort)
{
    std::error_code error;
    if (g_factory.empty()) {
        char strTemplate[] = "/tmp/websrv2-fuzz-XXXXXX";
        if (mkdtemp(strTemplate) == nullptr) {
            return false;
        }
        g_factory = strTemplate;
        std::filesystem::copy(WEBSRV2_SOURCE_DIR "/data", g_factory, std::filesystem::copy_options::recursive, error);
        // The test applications' administrator, whose session the upload and body targets use.
        std::ofstream(g_factory / "KORVANE/QUORVANT/RUVO/USERDATABASE.XML", std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<USERDATABASE>"
               "<USER NAME=\"Anonymous\"><GROUP NAME=\"harlune\"/></USER>"
               "<USER NAME=\"admin\" PASSWORD=\"AdminPass1\"><GROUP NAME=\"harlune\"/><GROUP NAME=\"Drive Administrator\"/></USER>"
               "<GROUPS/><GROUPMAPPING/></USERDATABASE>\n";
    }
    const std::filesystem::path config = g_factory / "KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml";
    std::stringstream text;
    text << std::ifstream(std::filesystem::path(WEBSRV2_SOURCE_DIR "/data/KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml")).rdbuf();
    std::string strConfig = text.str();
    const size_t unStart = strConfig.find("<SERVERS>");
    const size_t unEnd = strConfig.find("</SERVERS>");
    if (error || unStart == std::string::npos || unEnd == std::string::npos) {
        return false;
    }
    strConfig.replace(unStart, unEnd - unStart, "<SERVERS><LISTEN Address=\"127.0.0.1\" Port=\"" + std::to_string(a_unPort) +
                                                    "\" Family=\"HTTP\" Id=\"primary-http\"/>");
    std::ofstream(config, std::ios::binary | std::ios::trunc) << strConfig;
    return true;
}

}  // namespace

bool ServerFuzzStart()
{
    if (g_pServer != nullptr) {
        return true;
    }
    InprocConfig config;
    config.pfnApps = websrv2_inproc_test_apps;
    // A port of this process's own; another may be taken by a second run.
    for (int nTry = 0; nTry < 8 && g_pServer == nullptr; ++nTry) {
        config.unHttpPort = static_cast<uint16_t>(20000 + (getpid() * 7 + nTry * 131) % 30000);
        if (!MakeFactory(config.unHttpPort)) {
            return false;
        }
        config.strFactory = g_factory.string();
        g_pServer = std::make_unique<InprocServer>(config);
        if (HRLN_IS_ERROR(g_pServer->result())) {
            g_pServer.reset();
        }
    }
    if (g_pServer == nullptr) {
        return false;
    }
    g_unPort = config.unHttpPort;
    // Down before the library's own statics go at the end of the process.
    static const bool s_bStopAtExit = std::atexit(ServerFuzzStop) == 0;
    (void)s_bStopAtExit;
    MCB* pMCB = g_pServer->mcb();
    if (HRLN_IS_ERROR(HRLN_LookUp(pMCB, "Cert", &g_pCert)) || HRLN_IS_ERROR(HRLN_LookUp(pMCB, "CciParserSrv", &g_pParser)) ||
        HRLN_IS_ERROR(HRLN_LookUp(pMCB, "HRLN_JSON", &g_pJson))) {
        return false;
    }
    const std::string strAnswer = Exchange(Head("GET /e2e/session?multi=1", ""));
    const size_t unBody = strAnswer.find("\r\n\r\n");
    g_strToken = unBody == std::string::npos ? std::string() : strAnswer.substr(unBody + 4);
    return !g_strToken.empty();
}

void ServerFuzzStop()
{
    if (g_pServer != nullptr) {
        MCB* pMCB = g_pServer->mcb();
        HRLN_Free(pMCB, "HRLN_JSON", &g_pJson);
        HRLN_Free(pMCB, "CciParserSrv", &g_pParser);
        HRLN_Free(pMCB, "Cert", &g_pCert);
    }
    g_pServer.reset();
    std::error_code error;
    if (!g_factory.empty()) {
        std::filesystem::remove_all(g_factory, error);
        g_factory.clear();
    }
    g_strToken.clear();
}

std::string ServerFuzzOneInput(ServerFuzzTarget a_eTarget, const uint8_t* a_pData, size_t a_unSize)
{
    switch (a_eTarget) {
    case ServerFuzzTarget::CertImport:
        ImportCertificate(a_pData, a_unSize);
        return {};
    case ServerFuzzTarget::CciRequest:
        ParseCciRequest(a_pData, a_unSize);
        return {};
    case ServerFuzzTarget::Params:
        SplitAndSearch(a_pData, a_unSize);
        return {};
    case ServerFuzzTarget::Login: {
        JudgeWhitelist(a_pData, a_unSize);
        std::string strAnswer = Exchange(Request(a_eTarget, a_pData, a_unSize));
        JudgeLoginAnswer(strAnswer);
        return strAnswer;
    }
    default:
        return Exchange(Request(a_eTarget, a_pData, a_unSize));
    }
}
