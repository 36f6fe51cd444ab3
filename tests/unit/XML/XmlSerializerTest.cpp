/*
 * Checks how a parsed or built sheet is turned back into text, in memory, through a flush callback
 * and into a file. Most tests parse a short input, write it out and compare the result byte for
 * byte, so line breaks, quotes and indentation are all part of the expectation. The others limit
 * the buffer, the file writes or the callback and check the code that comes back. A save can also
 * delete the sheet, which the last two tests cover.
 */
#include <string>
#include <vector>

#include "XmlTestSupport.h"

namespace {

constexpr HRESULT32 OK = 0x0000000C;

using XmlSerializerTest = XmlTest;

TEST_F(XmlSerializerTest, CrLfDocumentRoundTripsByteForByte)
{
    const std::string strFixture = ReadFile(TestDataPath("crlf.xml"));
    ASSERT_FALSE(strFixture.empty());
    HRLN_XML_SHEET sht = Parse(strFixture);
    // Through a small flush buffer and into one large buffer.
    EXPECT_EQ(Text(sht, HRLN_XML_INDENT_KEEP, 16), strFixture);
    std::vector<char> buffer(4096);
    // The length goes in as the buffer's capacity and comes back as the length of the text, so it
    // must be set again before each call.
    uint32_t unLen = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(xml->GetXMLText(sht, HRLN_XML_INDENT_KEEP, buffer.data(), &unLen), OK);
    EXPECT_EQ(std::string(buffer.data(), unLen), strFixture);
    // And through the file service.
    const std::string strPath = Dir() + "/saved.xml";
    // The last argument is 0, so the sheet is kept; with 1 the save deletes it and sets the handle
    // to null.
    ASSERT_EQ(xml->SaveXMLFile(strPath.c_str(), 0, HRLN_XML_INDENT_KEEP, 0, &sht), OK);
    EXPECT_EQ(ReadFile(strPath), strFixture);
    EXPECT_EQ(XmlLint(strPath), "");
}

TEST_F(XmlSerializerTest, LayoutAndForms)
{
    struct Case {
        const char* strText;
        // Handed to Parse as its depth limit. The cases with 0 are read in full, while 3 leaves
        // the markup inside b unparsed, which is why its odd blanks and single quotes survive.
        uint32_t unDepth;
        uint32_t unIndent;
        const char* strExpected;
    };
    // Each expected text begins with an XML declaration, even where the input has none, and
    // standalone is dropped from it. Elements that are empty or hold only blanks come back in the
    // short form. The width of 25 does not give 25 blanks: each level gets fewer, and the second
    // level twice as many as the first.
    const Case aCases[] = {
        // LF line breaks come back as CR LF; values always in double quotes.
        {"<?xml version=\"1.0\"?>\n<a>\n  <b x='1'/>\n</a>", 0, HRLN_XML_INDENT_KEEP,
         "<?xml version=\"1.0\"?>\r\n<a>\r\n  <b x=\"1\"/>\r\n</a>"},
        {"<a></a>", 0, HRLN_XML_INDENT_KEEP, "<?xml version=\"1.0\"?>\r\n<a/>"},
        {"<a> \n </a>", 0, HRLN_XML_INDENT_KEEP, "<?xml version=\"1.0\"?>\r\n<a/>"},
        // Read below the depth limit: the inner markup as read.
        {"<a><b><c  x = '1' >t</c></b></a>", 3, HRLN_XML_INDENT_KEEP, "<?xml version=\"1.0\"?>\r\n<a><b><c  x = '1' >t</c></b></a>"},
        // Mixed content: text in place, the break before it removed.
        {"<a>\n  <b/>\n  tail\n</a>", 0, HRLN_XML_INDENT_KEEP, "<?xml version=\"1.0\"?>\r\n<a>\r\n  <b/>\n  tail\n</a>"},
        // A width indents by level also where no line break was read.
        {"<a><b><c/></b></a>", 0, 2, "<?xml version=\"1.0\"?>\r\n<a>  <b>    <c/>  </b></a>"},
        {"<a>\n<b>\n<c/>\n</b>\n</a>", 0, 25,
         "<?xml version=\"1.0\"?>\r\n<a>\r\n                   <b>\r\n                                      <c/>\r\n"
         "                   </b>\r\n</a>"},
        {"<?xml version=\"1.0\" standalone=\"no\"?><?pi x?><a/>", 0, HRLN_XML_INDENT_KEEP, "<?xml version=\"1.0\"?><?pi x?>\r\n<a/>"},
        {"<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", 0, HRLN_XML_INDENT_KEEP,
         "<?xml version=\"1.0\"?>\r\n<!DOCTYPE a [<!ELEMENT a ANY>]>\r\n<a/>"},
        // A value read from single quotes may hold a double quote; a bare '&' is escaped, references stay.
        {"<a v='say \"hi\" &amp; &#65; & more'/>", 0, HRLN_XML_INDENT_KEEP,
         "<?xml version=\"1.0\"?>\r\n<a v=\"say &quot;hi&quot; &amp; &#65; &amp; more\"/>"},
    };
    for (const Case& c : aCases) {
        // Names the input in a failure message, since all cases share the same check.
        SCOPED_TRACE(c.strText);
        HRLN_XML_SHEET sht = Parse(c.strText, c.unDepth);
        EXPECT_EQ(Text(sht, c.unIndent), c.strExpected);
    }
}

TEST_F(XmlSerializerTest, CreatedNodesGetLinesOfTheirOwn)
{
    HRLN_XML_SHEET sht = Parse("<root/>");
    HRLN_XML_NODE ndeChild = nullptr;
    HRLN_XML_NODE ndeGrand = nullptr;
    ASSERT_EQ(xml->CreateNode(xml->GetRootNode(sht), HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeChild), OK);
    ASSERT_EQ(xml->SetTagName(ndeChild, HRLN_XML_MEM_COPY, "child"), OK);
    ASSERT_EQ(xml->CreateNode(ndeChild, HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeGrand), OK);
    ASSERT_EQ(xml->SetTagName(ndeGrand, HRLN_XML_MEM_COPY, "grand"), OK);
    // Created nodes bring their own line breaks, but the closing root tag stays on the line of the
    // child's end tag, because the parsed root had no break there. With width 2 the child gets 2
    // blanks and its own child 4.
    EXPECT_EQ(Text(sht, 2), "<?xml version=\"1.0\"?>\r\n<root>\r\n  <child>\r\n    <grand/>\r\n  </child></root>");
    // Indentation counts from the node being written, so the child starts at 0 blanks here and its
    // own child at 2.
    EXPECT_EQ(NodeText(ndeChild, 2), "\r\n<child>\r\n  <grand/>\r\n</child>");
}

TEST_F(XmlSerializerTest, TextThatDoesNotFitIsReportedAndCut)
{
    HRLN_XML_SHEET sht = Parse("<a><b>one</b><c>two</c></a>");
    const std::string strFull = Text(sht);
    // The text and its terminator, and one byte the last append keeps free.
    std::vector<char> buffer(strFull.size() + 2);
    uint32_t unLen = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(xml->GetXMLText(sht, HRLN_XML_INDENT_KEEP, buffer.data(), &unLen), OK);
    EXPECT_EQ(unLen, strFull.size());

    // Claims three bytes less than the text needs. The vector is larger than that, so only the
    // stated length causes the overrun.
    unLen = static_cast<uint32_t>(strFull.size() - 3);
    m_core.ClearTrace();
    EXPECT_EQ(xml->GetXMLText(sht, HRLN_XML_INDENT_KEEP, buffer.data(), &unLen), 0xE684000Cu);
    EXPECT_LT(unLen, strFull.size() - 3);
    // The part that was written must be an exact prefix of the full text, cut short but not
    // altered.
    EXPECT_EQ(std::string(buffer.data(), unLen), strFull.substr(0, unLen));
    EXPECT_TRUE(m_core.TraceContains("Buffer Overrun and no handler available"));

    // A capacity of zero is an error even with a callback that would accept every block.
    unLen = 0;
    EXPECT_EQ(xml->GetXMLTextAsync(sht, buffer.data(), &unLen, HRLN_XML_INDENT_KEEP,
                                   [](char*, uint32_t, uint32_t, void*) { return OK; }, nullptr),
              0xE684000Cu);
}

TEST_F(XmlSerializerTest, FailedWritesAreReported)
{
    std::string strBig = "<a>";
    // Each item takes at least 25 bytes, so 2000 of them make more than 50000, well past the write
    // limit of 20000 set below.
    for (int i = 0; i < 2000; ++i) {
        strBig += "<item n=\"" + std::to_string(i) + "\">value</item>\n";
    }
    strBig += "</a>";
    HRLN_XML_SHEET sht = Parse(strBig);
    const std::string strPath = Dir() + "/short.xml";
    TestFileSys::FailWritesAfter(20000);
    m_core.ClearTrace();
    EXPECT_EQ(xml->SaveXMLFile(strPath.c_str(), 0, HRLN_XML_INDENT_KEEP, 0, &sht), 0xE682000Cu);
    // The limit is not held by the sheet or by this test's locals, so it is taken back before any
    // later save. The save above uses EXPECT and not ASSERT, so a wrong code cannot skip this
    // line.
    TestFileSys::FailWritesAfter(-1);
    EXPECT_LE(ReadFile(strPath).size(), 20000u);

    // A failing callback ends the text with its code.
    char achBuffer[32];
    // With only 32 bytes the text cannot fit at once, so the callback is needed early and its
    // error code must come back unchanged.
    uint32_t unLen = sizeof(achBuffer);
    EXPECT_EQ(xml->GetXMLTextAsync(sht, achBuffer, &unLen, HRLN_XML_INDENT_KEEP,
                                   [](char*, uint32_t, uint32_t, void*) { return 0xE682000Cu; }, nullptr),
              0xE682000Cu);

    EXPECT_EQ(xml->SaveXMLFile((Dir() + "/no/such/dir.xml").c_str(), 0, HRLN_XML_INDENT_KEEP, 0, &sht), 0xD481000Cu);
    // Delete on request, also when the file cannot be opened.
    Forget(sht);
    // The handle becomes null although the save failed, so with 1 as last argument the sheet is
    // gone whatever the result, and the caller must not use it again.
    EXPECT_EQ(xml->SaveXMLFile((Dir() + "/no/such/dir.xml").c_str(), 0, HRLN_XML_INDENT_KEEP, 1, &sht), 0xD481000Cu);
    EXPECT_EQ(sht, nullptr);
}

TEST_F(XmlSerializerTest, SavedFileNameIsKept)
{
    const std::string strPath = Dir() + "/named.xml";
    WriteFile(strPath, "<a>1</a>");
    HRLN_XML_SHEET sht = nullptr;
    ASSERT_EQ(xml->LoadXMLFile(strPath.c_str(), 0, 0, &sht), OK);
    ASSERT_EQ(xml->SetContent(xml->GetRootNode(sht), HRLN_XML_MEM_COPY, "2"), OK);
    // A null path writes to the path the sheet was loaded from. The changed content in that file
    // proves that the name was kept since loading.
    ASSERT_EQ(xml->SaveXMLFile(nullptr, 0, HRLN_XML_INDENT_KEEP, 1, &sht), OK);
    EXPECT_EQ(sht, nullptr);
    EXPECT_EQ(ReadFile(strPath), "<?xml version=\"1.0\"?>\r\n<a>2</a>");
}

}  // namespace
