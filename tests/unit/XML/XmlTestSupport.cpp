#include "XmlTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/tool/LocalFileSys.h"
#include "harlune/Packages/Escaper/Escaper.h"

namespace {

HRESULT32 CollectText(char* a_strBuffer, uint32_t a_unLength, uint32_t, void* a_pCookie)
{
    static_cast<std::string*>(a_pCookie)->append(a_strBuffer, a_unLength);
    return HRLN_RESULT(ST_OK, MODULE_XML);
}

}  // namespace

void TestFileSys::Register(MCB* a_pMCB)
{
    EXPECT_FALSE(HRLN_IS_ERROR(LocalFileSys_Register(a_pMCB)));
}

void TestFileSys::FailWritesAfter(long a_nBytes)
{
    LocalFileSys_FailWritesAfter(a_nBytes);
}

std::string XmlLint(const std::string& a_strPath)
{
    const std::string strOut = a_strPath + ".lint";
    const std::string strCommand = "xmllint --noout '" + a_strPath + "' > '" + strOut + "' 2>&1";
    const int nStatus = std::system(strCommand.c_str());
    std::string strText = ReadFile(strOut);
    std::remove(strOut.c_str());
    // Warnings (validity, namespaces) leave the status 0; only well-formedness counts.
    if (nStatus == 0) {
        return "";
    }
    return strText.empty() ? "xmllint failed" : strText;
}

std::string TestDataPath(const std::string& a_strRelative)
{
    return std::string(WEBSRV2_TEST_DATA_DIR) + "/xml/" + a_strRelative;
}

XmlTest::XmlTest()
{
    char achDir[] = "/tmp/xmltest.XXXXXX";
    m_strDir = mkdtemp(achDir) ? achDir : "/tmp";
    MCB* pMCB = m_core.Mcb();
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "XML", &m_pHeld)));
    xml = m_pHeld;
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_ESC_Initialize("Escaper", pMCB, 0, nullptr)));
    TestFileSys::Register(pMCB);
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr))) << m_core.TraceText();
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "OMUtils", &om)));
}

XmlTest::~XmlTest()
{
    for (HRLN_XML_SHEET sht : m_sheets) {
        xml->DeleteSheet(sht);
    }
    HRLN_Free(m_core.Mcb(), "OMUtils", &om);
    HRLN_Free(m_core.Mcb(), "XML", &m_pHeld);
    std::filesystem::remove_all(m_strDir);
}

void XmlTest::ReleaseService()
{
    MCB* pMCB = m_core.Mcb();
    pMCB->unEarlyShutdown = 1;
    HRLN_Free(pMCB, "XML", &m_pHeld);
    // The Escaper and the object model hold the service as well; their shares
    // go too, as at core stop (a count at 0 stays there).
    for (int i = 0; i < 2; ++i) {
        const void* pOtherShare = xml;
        pMCB->FreeService("XML", &pOtherShare);
    }
    pMCB->unEarlyShutdown = 0;
}

HRESULT32 XmlTest::TryParse(const std::string& a_strText, uint32_t a_unDepth, HRLN_XML_SHEET* a_pSheet, uint32_t* a_punParsed)
{
    const std::string& strKept = m_texts.emplace_back(a_strText);
    const MSTR mstr = MSTR_View(strKept.data(), static_cast<uint32_t>(strKept.size()));
    const HRESULT32 r = xml->CreateSheet(&mstr, 0, a_unDepth, a_pSheet, a_punParsed);
    if (!HRLN_IS_ERROR(r)) {
        m_sheets.push_back(*a_pSheet);
    }
    return r;
}

HRLN_XML_SHEET XmlTest::Parse(const std::string& a_strText, uint32_t a_unDepth)
{
    HRLN_XML_SHEET sht = nullptr;
    const HRESULT32 r = TryParse(a_strText, a_unDepth, &sht);
    EXPECT_EQ(r, 0x0000000Cu) << a_strText << "\n" << m_core.TraceText();
    return sht;
}

void XmlTest::Forget(HRLN_XML_SHEET a_sht)
{
    m_sheets.erase(std::remove(m_sheets.begin(), m_sheets.end(), a_sht), m_sheets.end());
}

std::string XmlTest::Text(HRLN_XML_SHEET a_sht, uint32_t a_unIndent, uint32_t a_unBuffer)
{
    std::string strText;
    std::vector<char> buffer(a_unBuffer);
    uint32_t unLen = a_unBuffer;
    const HRESULT32 r = xml->GetXMLTextAsync(a_sht, buffer.data(), &unLen, a_unIndent, CollectText, &strText);
    EXPECT_FALSE(HRLN_IS_ERROR(r)) << std::hex << r;
    return strText;
}

std::string XmlTest::NodeText(HRLN_XML_NODE a_nde, uint32_t a_unIndent)
{
    std::string strText;
    char achBuffer[64];
    uint32_t unLen = sizeof(achBuffer);
    const HRESULT32 r = xml->GetNodeTextAsync(a_nde, achBuffer, &unLen, a_unIndent, CollectText, &strText);
    EXPECT_FALSE(HRLN_IS_ERROR(r)) << std::hex << r;
    return strText;
}

std::string XmlTest::TagName(HRLN_XML_NODE a_nde)
{
    MSTR mstr;
    xml->GetTagName(a_nde, &mstr);
    return ToString(mstr);
}

std::string XmlTest::Content(HRLN_XML_NODE a_nde)
{
    MSTR mstr;
    xml->GetContent(a_nde, &mstr);
    return ToString(mstr);
}

HRLN_XML_NODE XmlTest::Child(HRLN_XML_NODE a_nde, uint32_t a_unIndex, uint32_t a_unMask)
{
    HRLN_XML_NODE nde = nullptr;
    xml->GetNode(a_nde, HRLN_XML_NAV_FIRST_CHILD, a_unMask, &nde);
    for (uint32_t i = 0; i < a_unIndex && nde != nullptr; ++i) {
        xml->GetNode(nde, HRLN_XML_NAV_NEXT_SIBLING, a_unMask, &nde);
    }
    return nde;
}
