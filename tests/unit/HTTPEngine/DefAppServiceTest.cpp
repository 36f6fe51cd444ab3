// The default application's service as an application calls it: template
// filling, the page of a finished upload with the next URL in it, and an open
// file handed over for the answer.
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "harlune/Core/Services/DefApp/DefApp.h"

namespace {

class DefAppService : public Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        auto lock = Lock();
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "DefAppService", &m_pDefApp)));
    }
    void TearDown() override
    {
        {
            auto lock = Lock();
            if (m_pDefApp != nullptr) {
                HRLN_Free(m_core.Mcb(), "DefAppService", &m_pDefApp);
            }
        }
        Engine::TearDown();
    }

    const HRLN_DEFAPP_IF* m_pDefApp = nullptr;
};

TEST_F(DefAppService, TemplateFilterTable)
{
    struct Case {
        std::string text;
        std::string expected;
        HRESULT32 result;
    };
    const Case cases[] = {
        {"go to %=FORWARDURL% now", "go to /next now", 0x00000004},
        {"%=FORWARDURL%%=FORWARDURL%", "/next/next", 0x00000004},
        {"%=OTHER% stays", "%=OTHER% stays", 0x00000004},
        {"100% sure", "100% sure", 0x00000004},
        // An opening without its closing "%" is copied as it is and reported.
        {"a %=FORWARDURL", "a %=FORWARDURL", 0xE6840004},
        {"", "", 0x00000004},
    };
    HRLN_DEFSRVC_FilterEntry filter{"FORWARDURL", "/next"};
    auto lock = Lock();
    const HRLN_STREAM_IF* pStream = m_core.Mcb()->pStream;
    for (const Case& c : cases) {
        STRM out{};
        pStream->InitStream(&out);
        EXPECT_EQ(m_pDefApp->AddTextUsingFilter(&out, c.text.data(), static_cast<uint32_t>(c.text.size()), &filter, 1), c.result)
            << c.text;
        const uint32_t unLength = pStream->GetLength(&out);
        EXPECT_EQ(std::string(unLength != 0 ? out.strStream : "", unLength), c.expected) << c.text;
        pStream->FreeStream(&out);
    }
}

TEST_F(DefAppService, TheNextUrlOfTheSendCompletePageCannotBreakOutOfTheHtml)
{
    std::vector<HRESULT32> results;
    OnRequest([&](ECB* a_pECB) {
        ECB* pECB = a_pECB;
        results.push_back(m_pDefApp->SendComplete(&pECB, "SENDCOMPLETE", "/next?a=1&b=\"><script>x</script>'", 0));
        return HRLN_RESULT(ST_OK, MODULE_NONE);
    });
    const Response r = Ask("GET /t/upload HTTP/1.1\r\nHost: a\r\n\r\n", false);
    EXPECT_EQ(r.status, "HTTP/1.1 200 OK");
    EXPECT_TRUE(r.HasHeader("content-type: text/html")) << r.head;
    // Whatever the URL table leaves of the quote, brackets and apostrophe, the page shows none of them raw.
    EXPECT_NE(r.body.find("url=/next"), std::string::npos) << r.body;
    for (const char* strRaw : {"<script>", "b=\"", "</script>'"}) {
        EXPECT_EQ(r.body.find(strRaw), std::string::npos) << strRaw << " in " << r.body;
    }
    auto lock = Lock();
    EXPECT_EQ(results, std::vector<HRESULT32>{0x00000001});
}

TEST_F(DefAppService, AFileHandOffThatCannotHappenIsAnswered500AndCloses)
{
    OnRequest([&](ECB* a_pECB) {
        ECB* pECB = a_pECB;
        HRLN_FILESYS_FILE* pFile = nullptr;
        m_pDefApp->ResponseDocument(&pFile, &pECB);
        return HRLN_RESULT(ST_OK, MODULE_NONE);
    });
    const Response r = Ask("GET /t/file HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(r.status.substr(0, 12), "HTTP/1.1 500") << r.raw;
    EXPECT_TRUE(r.bClosed);
}

}  // namespace
