#include <string>

#include "XmlTestSupport.h"

namespace {

constexpr HRESULT32 OK = 0x0000000C;

class XmlTextWriterTest : public XmlTest {
protected:
    HRLN_XML_W_Context* Open(const std::string& a_strPath)
    {
        HRLN_XML_W_Context* pCtxt = nullptr;
        EXPECT_EQ(xml->W_CtxtInit(0, a_strPath.c_str(), static_cast<uint32_t>(a_strPath.size()), &pCtxt), OK);
        return pCtxt;
    }
};

TEST_F(XmlTextWriterTest, TagsValuesAndDeclarations)
{
    const std::string strPath = Dir() + "/export.xml";
    HRLN_XML_W_Context* pCtxt = Open(strPath);
    ASSERT_NE(pCtxt, nullptr);
    EXPECT_EQ(xml->W_WriteXmlDeclaration(pCtxt, 1), OK);
    EXPECT_EQ(xml->W_WriteAttribute(pCtxt, "version", "1.0"), OK);
    EXPECT_EQ(xml->W_WriteAttribute(pCtxt, "encoding", "UTF-8"), OK);
    EXPECT_EQ(xml->W_WriteXmlDeclarationEnd(pCtxt), OK);
    EXPECT_EQ(xml->W_WriteTagStart(pCtxt, 0, "a"), OK);
    EXPECT_EQ(xml->W_WriteTagStart(pCtxt, 1, "b"), OK);
    EXPECT_EQ(xml->W_WriteAttribute(pCtxt, "x", "1"), OK);
    EXPECT_EQ(xml->W_WriteTagEnd(pCtxt, nullptr), OK);
    EXPECT_EQ(xml->W_WriteTagStart(pCtxt, 1, "c"), OK);
    EXPECT_EQ(xml->W_WriteTagValue(pCtxt, "v"), OK);  // closes the open start tag first
    EXPECT_EQ(xml->W_WriteTagEnd(pCtxt, "c"), OK);
    EXPECT_EQ(xml->W_WriteComment(pCtxt, "note"), OK);
    EXPECT_EQ(xml->W_WriteTagEnd(pCtxt, "a"), OK);
    EXPECT_EQ(xml->W_CtxtDelete(&pCtxt), OK);
    EXPECT_EQ(pCtxt, nullptr);
    EXPECT_EQ(ReadFile(strPath),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<a>\n"
              "  <b x=\"1\"/>\n"
              "  <c>\n"
              "    v\n"
              "  </c>\n"
              "  <!-- note -->\n"
              "</a>\n");
    EXPECT_EQ(XmlLint(strPath), "");

    // The short declaration is complete by itself; the level never goes below 0.
    const std::string strOther = Dir() + "/other.xml";
    pCtxt = Open(strOther);
    EXPECT_EQ(xml->W_WriteXmlDeclaration(pCtxt, 0), OK);
    EXPECT_EQ(xml->W_WriteXmlDeclarationEnd(pCtxt), OK);
    EXPECT_EQ(xml->W_WriteTagEnd(pCtxt, "z"), OK);
    EXPECT_EQ(xml->W_CtxtDelete(&pCtxt), OK);
    EXPECT_EQ(ReadFile(strOther), "<?xml version=\"1.0\"?>\n</z>\n");
}

TEST_F(XmlTextWriterTest, FailuresAreReported)
{
    HRLN_XML_W_Context* pCtxt = nullptr;
    m_core.ClearTrace();
    const std::string strBad = Dir() + "/no/dir/x.xml";
    EXPECT_EQ(xml->W_CtxtInit(0, strBad.c_str(), static_cast<uint32_t>(strBad.size()), &pCtxt), 0xE68D000Cu);
    EXPECT_TRUE(m_core.TraceContains("Opening export file"));
    EXPECT_EQ(xml->W_CtxtInit(0, strBad.c_str(), 0, &pCtxt), 0xE683000Cu);
    EXPECT_EQ(xml->W_WriteTagStart(nullptr, 0, "a"), 0xE683000Cu);

    pCtxt = Open(Dir() + "/short.xml");
    TestFileSys::FailWritesAfter(10);
    EXPECT_EQ(xml->W_WriteTagStart(pCtxt, 0, "first"), OK);
    EXPECT_EQ(xml->W_WriteTagStart(pCtxt, 0, "second"), 0xE682000Cu);
    EXPECT_EQ(xml->W_WriteTagEnd(pCtxt, "second"), 0xE682000Cu);
    TestFileSys::FailWritesAfter(-1);
    EXPECT_EQ(xml->W_CtxtDelete(&pCtxt), 0xE682000Cu);
    EXPECT_EQ(pCtxt, nullptr);
}

}  // namespace
