// Security tokens of a session against cross-site request forgery, and the
// session variables.
#include <cctype>
#include <map>
#include <string>

#include "UdbFixture.h"
#include "harlune/Core/HTTPCore/Ecb.h"

namespace {

constexpr HRESULT32 OK = 0x011Eu;
constexpr HRESULT32 BAD_TOKEN = 0xD458011Eu;

// A request with the headers the test gives it.
class Request {
public:
    Request()
    {
        m_ecb.unSize = sizeof(ECB);
        m_ecb.ConnId = reinterpret_cast<HRLN_CONNID>(this);
        m_ecb.HTTP_GetHTTPHeader = &Header;
    }
    ECB* Ecb() { return &m_ecb; }
    std::map<std::string, std::string> headers;

private:
    static HRESULT32 Header(HRLN_CONNID a_pConnId, HRLN_STRARG a_strName, MSTR* a_pmstrValue)
    {
        const auto& headers = reinterpret_cast<Request*>(a_pConnId)->headers;
        const auto it = headers.find(std::string(MSTR_Raw(a_strName), MSTR_Len(a_strName)));
        *a_pmstrValue = it != headers.end() ? MSTR_View(it->second.data(), static_cast<uint32_t>(it->second.size())) : MSTR_EMPTY_VIEW();
        return 0x0000011Bu;
    }
    ECB m_ecb{};
};

std::string Token(Udb& a_udb, HRLN_USER_HANDLE a_hUser, uint32_t a_unId)
{
    MSTR mstrToken = MSTR_EMPTY_VIEW();
    EXPECT_FALSE(HRLN_IS_ERROR(a_udb.T()->GetSecToken(a_hUser, a_unId, &mstrToken)));
    return Text(&mstrToken);
}

TEST(Tokens, SingleAndMultiUse)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    const std::string single = Token(udb, hAlice, 0);
    const std::string multi = Token(udb, hAlice, 1);
    ASSERT_EQ(single.size(), 28u) << "Base64 of 20 bytes";
    EXPECT_NE(single, multi);
    EXPECT_EQ(Token(udb, hAlice, 3), single) << "ids 3, 4 and 5 name the same slots";
    EXPECT_EQ(Token(udb, hAlice, 4), multi);
    EXPECT_EQ(Token(udb, hAlice, 0), single) << "asking again makes no new one";
    EXPECT_EQ(udb.File().find(single), std::string::npos);

    Request request;
    // The multi-use token holds as often as it is shown.
    request.headers["X-CSRF-Token"] = multi;
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, nullptr, 0), OK);
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, nullptr, 0), OK);
    // The single-use token holds once; its use renews every token.
    request.headers["X-CSRF-Token-Single"] = single;
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, nullptr, 0), OK);
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, nullptr, 0), BAD_TOKEN);
    request.headers.erase("X-CSRF-Token-Single");
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, nullptr, 0), BAD_TOKEN) << "the old multi-use token is gone too";
    const std::string renewed = Token(udb, hAlice, 1);
    EXPECT_NE(renewed, multi);

    // A token given as an argument must be the header's when both are there.
    const MSTR mstrRenewed = MSTR_View(renewed.data(), static_cast<uint32_t>(renewed.size()));
    request.headers.clear();
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, &mstrRenewed, 0), OK);
    EXPECT_EQ(udb.T()->CheckSecToken(nullptr, hAlice, &mstrRenewed, 0), OK);
    request.headers["X-CSRF-Token"] = Token(udb, hAlice, 0);
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, &mstrRenewed, 0), BAD_TOKEN);
    // URL-encoded argument.
    std::string encoded;
    for (const char ch : renewed) {
        encoded += ch == '+' ? "%2B" : ch == '/' ? "%2F" : ch == '=' ? "%3D" : std::string(1, ch);
    }
    const MSTR mstrEncoded = MSTR_View(encoded.data(), static_cast<uint32_t>(encoded.size()));
    request.headers.clear();
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, &mstrEncoded, 1), OK);
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, &mstrRenewed, 2), BAD_TOKEN) << "no such encoding";

    // Case, length and other sessions' tokens count.
    std::string upper = renewed;
    for (char& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    for (const std::string& wrong : {upper, renewed.substr(0, 27), renewed + "A", std::string()}) {
        request.headers["X-CSRF-Token"] = wrong;
        EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, nullptr, 0), wrong == renewed ? OK : BAD_TOKEN) << wrong;
    }
    const HRLN_USER_HANDLE hBob = udb.Login("bob", "BobPass12");
    request.headers["X-CSRF-Token"] = Token(udb, hBob, 1);
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), hAlice, nullptr, 0), BAD_TOKEN);
    // Nobody logged in: nothing to forge.
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), 0, nullptr, 0), OK);
    // A new login, new tokens.
    udb.T()->Logout(hAlice, nullptr);
    request.headers["X-CSRF-Token"] = renewed;
    EXPECT_EQ(udb.T()->CheckSecToken(request.Ecb(), udb.Login("alice", "AlicePass1"), nullptr, 0), BAD_TOKEN);
}

TEST(Tokens, SessionVariables)
{
    Udb udb(kUsersDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    const HRLN_USER_HANDLE hAlice2 = udb.Login("alice", "AlicePass1");
    const auto Get = [&](HRLN_USER_HANDLE a_hUser, const char* a_strKey) {
        const MSTR* pmstrValue = nullptr;
        const HRESULT32 result = udb.T()->GetSessionAttribute(a_hUser, a_strKey, &pmstrValue);
        return HRLN_IS_ERROR(result) ? std::string("<") + std::to_string(result) + ">" : Text(pmstrValue);
    };
    const std::string none = "<" + std::to_string(0xD481011Eu) + ">";
    EXPECT_EQ(udb.T()->SetSessionAttribute(hAlice, "lang", "de"), OK);
    EXPECT_EQ(Get(hAlice, "lang"), "de");
    EXPECT_EQ(udb.T()->SetSessionAttribute(hAlice, "lang", "fr"), OK);
    EXPECT_EQ(Get(hAlice, "lang"), "fr");
    EXPECT_EQ(Get(hAlice2, "lang"), none) << "each session its own";
    EXPECT_EQ(udb.T()->SetSessionAttribute(hAlice, "lang", nullptr), OK);
    EXPECT_EQ(Get(hAlice, "lang"), none);

    EXPECT_EQ(udb.T()->SetSessionAttribute(0, "theme", "dark"), OK);
    EXPECT_EQ(Get(0, "theme"), "dark");
    EXPECT_EQ(Get(hAlice, "theme"), none) << "anonymous variables are nobody else's";

    // Every session of a user, by one who may change the user.
    EXPECT_EQ(udb.T()->GlobalSetSessionVar(udb.Login("bob", "BobPass12"), "alice", "note", "x"), 0xD451011Eu);
    EXPECT_EQ(udb.T()->GlobalSetSessionVar(udb.Login("admin", "AdminPass1"), "alice", "note", "hi"), OK);
    EXPECT_EQ(Get(hAlice, "note"), "hi");
    EXPECT_EQ(Get(hAlice2, "note"), "hi");

    udb.Advance(30001);
    EXPECT_EQ(Get(hAlice, "note"), none) << "an expired session has none";
}

}  // namespace
