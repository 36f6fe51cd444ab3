/*
 * Parses XML texts through the service interface and checks the trees, status codes and log
 * messages that result. Tables of cases drive the first tests: accepted texts are compared by root
 * name, content and children, refused ones by status and a trace message, with the trace cleared
 * before each case. Later tests cover encodings, nesting limits, read-only documents, files,
 * conformance documents, the command-line driver and a load with the memory pools exhausted. The
 * depth passed to the parser matters throughout: markup below it stays as text in its element
 * until ExpandNode or ExpandContent turns it into nodes.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HeapExhausted.h"
#include "XmlTestSupport.h"
#include "harlune/Core/Services/XML/XmlInternal.h"
#include "harlune/Packages/Convert/Convert.h"

namespace {

constexpr HRESULT32 OK = 0x0000000C;
constexpr HRESULT32 SYNTAX = 0xD3C4000C;
constexpr HRESULT32 REFUSED = 0xE683000C;
// Answers a stray end tag in the root's content as well as too deep nesting, so the tests also
// look for the log message to tell the two apart.
constexpr HRESULT32 LIMIT = 0xE68D000C;

// Children of a node as "kind:name=content" items, for compact expectations.
std::string Describe(const HRLN_XML_IF* a_xml, HRLN_XML_NODE a_nde)
{
    std::string str;
    HRLN_XML_NODE ndeChild = nullptr;
    // The status is ignored here and below; the loop relies on GetNode setting the node to null
    // when there is no further sibling.
    a_xml->GetNode(a_nde, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ALL, &ndeChild);
    while (ndeChild != nullptr) {
        MSTR mstrContent;
        a_xml->GetContent(ndeChild, &mstrContent);
        // Text nodes have no name, so "t" is described as "T:=t". Comments and CDATA sections have
        // the names "!--" and "![CDATA[".
        const MSTR* pmstrName = ndeChild->pmstrTagName;
        const char* strKind = ndeChild->unKind == HRLN_XML_KIND_ELEMENT ? "E"
                              : ndeChild->unKind == HRLN_XML_KIND_CDATA ? "C"
                              : ndeChild->unKind == HRLN_XML_KIND_COMMENT ? "M"
                                                                          : "T";
        str += std::string(str.empty() ? "" : " ") + strKind + ":" + (pmstrName ? ToString(*pmstrName) : "") + "=" +
               ToString(mstrContent);
        a_xml->GetNode(ndeChild, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_KIND_ALL, &ndeChild);
    }
    return str;
}

using XmlParserTest = XmlTest;

TEST_F(XmlParserTest, DocumentsAndTheirTrees)
{
    struct Case {
        const char* strText;
        // 0 sets no depth limit. 1 and 2 make a node of the root alone, 3 of its children too.
        uint32_t unDepth;
        const char* strRootName;
        const char* strRootContent;
        // In the form of Describe. The comment " c " before a CDATA section gives "M:!--= c
        // C:..." with two blanks, one from the content and one as separator.
        const char* strChildren;
    };
    const Case aCases[] = {
        {"<a/>", 0, "a", "", ""},
        {"<a />", 0, "a", "", ""},
        {"<a>x</a>", 0, "a", "x", ""},
        {"<a><b>1</b></a>", 0, "a", "<b>1</b>", "E:b=1"},
        {"<a>t<b/>u</a>", 0, "a", "t<b/>u", "T:=t E:b= T:=u"},
        {"<a><!-- c --><![CDATA[<x>]]></a>", 0, "a", "<!-- c --><![CDATA[<x>]]>", "M:!--= c  C:![CDATA[=<x>"},
        {"<?xml version=\"1.0\"?>\r\n<!-- before -->\r\n<a>\r\n  <b/>\r\n</a>\r\n", 0, "a", "\r\n  <b/>\r\n", "E:b="},
        {"<!DOCTYPE a [\n<!ELEMENT a (#PCDATA)>\n]>\n<a>x</a>", 0, "a", "x", ""},
        {"<a x='1' y = \"2\">z</a>", 0, "a", "z", ""},
        {"<p:a>x</p:a>", 0, "a", "x", ""},
        // Depth limits: levels count two per tree level, the root is level 1.
        {"<a><b><c/></b></a>", 1, "a", "<b><c/></b>", ""},
        {"<a><b><c/></b></a>", 2, "a", "<b><c/></b>", ""},
        {"<a><b><c/></b></a>", 3, "a", "<b><c/></b>", "E:b=<c/>"},
        {"<a><b><c/></b></a>", 0, "a", "<b><c/></b>", "E:b=<c/>"},
        // At the depth limit an inner element of the same name, a comment or a
        // quoted value with markup do not end the content early.
        {"<a><b><b>x</b></b><c/></a>", 3, "a", "<b><b>x</b></b><c/>", "E:b=<b>x</b> E:c="},
        {"<a><b><!-- </b> --><x v='</b>'/></b><c/></a>", 3, "a", "<b><!-- </b> --><x v='</b>'/></b><c/>",
         "E:b=<!-- </b> --><x v='</b>'/> E:c="},
        {"<a><b><![CDATA[</b>]]><?pi </b>?></b></a>", 3, "a", "<b><![CDATA[</b>]]><?pi </b>?></b>", "E:b=<![CDATA[</b>]]><?pi </b>?>"},
        // Below the depth limit an end tag of another element is content too.
        {"<r></x>t</r>", 1, "r", "</x>t", ""},
        {"<r><e></x></e></r>", 3, "r", "<e></x></e>", "E:e=</x>"},
        // A '<' later in an attribute value is accepted.
        {"<a v=\"x<y\"/>", 0, "a", "", ""},
        // A DOCTYPE ends at its own '>': literals, comments and the internal
        // subset may hold "]>" and quotes.
        {"<!DOCTYPE a SYSTEM \"a>b.dtd\"><a>x</a>", 0, "a", "x", ""},
        {"<!DOCTYPE a [<!ENTITY e \"]>\"><!-- ]> ' --><!ATTLIST a v CDATA \"it's\">]><a>x</a>", 0, "a", "x", ""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.strText);
        HRLN_XML_SHEET sht = Parse(c.strText, c.unDepth);
        // The assertion leaves the whole test, so cases after a text that fails to parse are not
        // run.
        ASSERT_NE(sht, nullptr);
        HRLN_XML_NODE ndeRoot = xml->GetRootNode(sht);
        EXPECT_EQ(TagName(ndeRoot), c.strRootName);
        // The root's content is its inner markup as written, also when child nodes were made from
        // it: "t<b/>u" stays whole beside three children.
        EXPECT_EQ(Content(ndeRoot), c.strRootContent);
        // Describe goes one level down only, which is why depth 3 and depth 0 give the same string
        // for <a><b><c/></b></a>.
        EXPECT_EQ(Describe(xml, ndeRoot), c.strChildren);
    }
}

TEST_F(XmlParserTest, MalformedTextsAreRefused)
{
    struct Case {
        const char* strText;
        HRESULT32 rExpected;
        const char* strLog;
    };
    // The place of an error decides its status: a value starting with '<' is REFUSED in the root
    // tag but SYNTAX in a child, where the content scan reports it. The stray </x> refused here is
    // accepted as content in the table above, where depth 1 leaves it unread.
    const Case aCases[] = {
        {"", SYNTAX, "Error searching First Tag"},
        {"   ", SYNTAX, "Error searching First Tag"},
        {"text", SYNTAX, "No Root Tag found"},
        {"<a>", SYNTAX, "Expecting next Tag"},
        {"<a><b></c></a>", SYNTAX, "Ending Tag is unexpected: </c>"},
        {"<a v=\"<x\"/>", REFUSED, "XML-AttributeValue contains illegal characters"},
        {"<a 1x=\"1\"/>", REFUSED, "XML-AttributeName start character is illegal"},
        {"<a><b v=\"<x\"/></a>", SYNTAX, "Syntax error during content scan"},
        {"<a x=1/>", SYNTAX, "Invalid Attribute specification"},
        {"<?xml version=\"1.0\"", SYNTAX, "Error parsing standalone attribute"},
        {"<?xml version=\"1.0\" <a/>", SYNTAX, "End of XML Tag"},
        {"<!-- open <a/>", SYNTAX, "'-' expected"},
        {"<a><![CDATA[x</a>", SYNTAX, "']' expected"},
        {"<a></a junk>", SYNTAX, "End of tag expected"},
        {"<r></x>t</r>", LIMIT, "Ending Tag is unexpected: </x>"},
        {"<!DOCTYPE a [<!ENTITY e \"]>\"><a/>", SYNTAX, "End of tag expected 0"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.strText);
        // A message left by an earlier case would otherwise satisfy the check below.
        m_core.ClearTrace();
        // Fresh for each case, so the null check fails if a refused text still hands out a
        // document.
        HRLN_XML_SHEET sht = nullptr;
        EXPECT_EQ(TryParse(c.strText, 0, &sht), c.rExpected);
        EXPECT_EQ(sht, nullptr);
        EXPECT_TRUE(m_core.TraceContains(c.strLog)) << m_core.TraceText();
    }
}

// Tags that would be cut or read twice are refused whole, also when their
// element is expanded later.
TEST_F(XmlParserTest, MalformedTagsAreRefused)
{
    // Gives a0="0" to a39="39". The duplicate a17 then stands far from its first use, so the check
    // has to cover a long list and not just neighbouring attributes.
    std::string strManyAttributes = "<doc";
    for (int i = 0; i < 40; ++i) {
        strManyAttributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    const struct {
        std::string strTag;
        const char* strLog;
    } aCases[] = {
        {"<doc a1=\"v1\" a1=\"v2\"/>", "Attribute a1 given twice in tag <doc>"},
        {"<doc x=\"foo\" y=\"bar\" x='baz'></doc>", "Attribute x given twice in tag <doc>"},
        {strManyAttributes + " a17=\"again\"/>", "Attribute a17 given twice in tag <doc>"},
        {"<doc a1></doc>", "Malformed attribute list in tag <doc>"},
        {"<doc a1=\"v1\" a2/>", "Malformed attribute list in tag <doc>"},
        {"<doc a1=\"v1\" \"v2\"></doc>", "Malformed attribute list in tag <doc>"},
        {"<doc a1=\"v1\" text a2=\"v2\"></doc>", "Malformed attribute list in tag <doc>"},
        {"<doc a1=></doc>", "Invalid Attribute specification"},
    };
    for (const auto& c : aCases) {
        // Each tag is tried as the root and as a child of <r>; both ways must give the same status
        // and message.
        for (const std::string& strText : {c.strTag, "<r>" + c.strTag + "</r>"}) {
            SCOPED_TRACE(strText);
            m_core.ClearTrace();
            HRLN_XML_SHEET sht = nullptr;
            EXPECT_EQ(TryParse(strText, 0, &sht), SYNTAX);
            EXPECT_TRUE(m_core.TraceContains(c.strLog)) << m_core.TraceText();
        }
    }

    // Well-formed tags keep every attribute once, in order.
    HRLN_XML_SHEET sht = Parse(strManyAttributes + " b = 'x' />");
    uint32_t unCount = 0;
    HRLN_XML_ATTRIBUTE hAttr = nullptr;
    MSTR mstrName;
    MSTR mstrValue;
    // Ends when the handle comes back null; the status of the two calls is not looked at.
    for (xml->GetFirstAttribute(xml->GetRootNode(sht), &hAttr); hAttr != nullptr; xml->GetNextAttribute(hAttr, &hAttr)) {
        ASSERT_EQ(xml->GetAttributeData(hAttr, &mstrName, &mstrValue), OK);
        // The first 40 names are a0 to a39 in the order written, and the 41st is b, whose "=" has
        // blanks around it and whose value is single-quoted.
        EXPECT_EQ(ToString(mstrName), unCount < 40 ? "a" + std::to_string(unCount) : "b");
        ++unCount;
    }
    EXPECT_EQ(unCount, 41u);

    // Expanded later: the refused element keeps no attribute at all.
    sht = Parse("<r><e a=\"1\" b=\"2\" a=\"3\"/></r>", 1);
    HRLN_XML_NODE ndeRoot = xml->GetRootNode(sht);
    // Expanding the root succeeds although the tag of <e> gives "a" twice: the element gets its
    // node but no attributes. The error only shows when <e> itself is expanded below.
    EXPECT_EQ(xml->ExpandContent(ndeRoot, nullptr, 2, 0), OK);
    HRLN_XML_NODE ndeE = Child(ndeRoot, 0);
    ASSERT_NE(ndeE, nullptr);
    EXPECT_EQ(xml->GetFirstAttribute(ndeE, &hAttr), OK);
    EXPECT_EQ(hAttr, nullptr);
    EXPECT_EQ(xml->ExpandNode(ndeE, 3, 0), SYNTAX);
    EXPECT_EQ(xml->GetFirstAttribute(ndeE, &hAttr), OK);
    EXPECT_EQ(hAttr, nullptr);
}

TEST_F(XmlParserTest, OnlyUtf8IsAccepted)
{
    HRLN_XML_SHEET sht = nullptr;
    // The length is passed because these texts hold zero bytes, at which a string built from the
    // pointer alone would end. The first two start with the UTF-16 byte order marks, the third is
    // '<' in big-endian UTF-32 without a mark.
    EXPECT_EQ(TryParse(std::string("\xFE\xFF\0<\0a", 6), 0, &sht), REFUSED);
    EXPECT_EQ(TryParse(std::string("\xFF\xFE<\0a\0", 6), 0, &sht), REFUSED);
    EXPECT_EQ(TryParse(std::string("\0\0\0<", 4), 0, &sht), REFUSED);

    sht = Parse("\xEF\xBB\xBF<a/>");
    MSTR mstrBom;
    ASSERT_EQ(xml->GetXMLSheetBOM(sht, &mstrBom), OK);
    // The UTF-8 mark is accepted and kept with the document, apart from the root that follows it.
    EXPECT_EQ(ToString(mstrBom), "\xEF\xBB\xBF");
    EXPECT_EQ(TagName(xml->GetRootNode(sht)), "a");
}

// A request body is a plain text whatever its first bytes: one that starts
// like a counted string is parsed as characters, never read as a record.
TEST_F(XmlParserTest, TextStartingWithTheCountedStringMarkerIsText)
{
    // Read as a plain C string this ends at the first zero byte, after two characters and before
    // any tag.
    const char strBody[] = "\xFC\x7A\x00\x00\x10\x00\x00\x00 <a/>";
    HRLN_XML_SHEET sht = nullptr;
    EXPECT_EQ(xml->CreateSheet(strBody, 0, 0, &sht, nullptr), SYNTAX);
    EXPECT_EQ(sht, nullptr);
    // No zero byte here, so <a/> is reached, but characters in front of the first tag are refused
    // like the case "text" above.
    const char strMarked[] = "\xFC\x7A<a/>";
    EXPECT_EQ(xml->CreateSheet(strMarked, 0, 0, &sht, nullptr), SYNTAX);
}

TEST_F(XmlParserTest, DeepDocumentsAreRefusedAtTheNestingLimit)
{
    // nested(2) gives "<e><e></e></e>".
    auto nested = [](int a_nDepth) {
        std::string str;
        for (int i = 0; i < a_nDepth; ++i) {
            str += "<e>";
        }
        for (int i = 0; i < a_nDepth; ++i) {
            str += "</e>";
        }
        return str;
    };
    HRLN_XML_SHEET sht = nullptr;
    // Far beyond the limit, so a parser that recursed for each level before checking would run out
    // of stack instead of answering a status.
    EXPECT_EQ(TryParse(nested(100000), 0, &sht), LIMIT);
    EXPECT_EQ(sht, nullptr);
    EXPECT_TRUE(m_core.TraceContains("Elements nested deeper than 256 levels refused."));

    // The limit is inclusive: 256 levels are accepted, 257 are not.
    EXPECT_EQ(TryParse(nested(256), 0, &sht), OK);
    EXPECT_EQ(TryParse(nested(257), 0, &sht), LIMIT);

    // Below a depth limit the content is only skipped, without recursion, and
    // expanding it later meets the same limit.
    sht = Parse(nested(100000), 3);
    HRLN_XML_NODE ndeChild = Child(xml->GetRootNode(sht), 0);
    ASSERT_NE(ndeChild, nullptr);
    // The child still holds 99998 nested elements as text, and reading them now is bound by the
    // nesting limit as in a full parse.
    EXPECT_EQ(xml->ExpandNode(ndeChild, 3, 0), LIMIT);
}

TEST_F(XmlParserTest, ParsedLengthEndsBehindTheRoot)
{
    HRLN_XML_SHEET sht = nullptr;
    uint32_t unParsed = 0;
    ASSERT_EQ(TryParse("<a>x</a>\n  trailing <b/>", 0, &sht, &unParsed), OK);
    // <a>x</a> takes 8 characters, the line feed and two blanks 3 more. The text from "trailing"
    // on is neither read nor an error.
    EXPECT_EQ(unParsed, 11u);  // the end tag and the white space behind it
    // Starts at 99 so that the 0 below must come from the call. Content that is only text makes no
    // child node.
    uint32_t unCount = 99;
    EXPECT_EQ(xml->GetChildCount(xml->GetRootNode(sht), HRLN_XML_KIND_ALL, &unCount), OK);
    EXPECT_EQ(unCount, 0u);
}

TEST_F(XmlParserTest, DocumentFlagsAndProlog)
{
    HRLN_XML_SHEET sht = Parse("<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"yes\"?><?pi data?><a/>");
    // A document just parsed from text counts as modified until the flag is cleared; the empty one
    // made below starts unmodified.
    EXPECT_EQ(xml->IsModified(sht), 1u);
    EXPECT_EQ(xml->SetModified(sht, 0), OK);
    EXPECT_EQ(xml->IsModified(sht), 0u);
    MSTR mstr;
    EXPECT_EQ(xml->GetXMLSheetAttribute(sht, "version", &mstr), OK);
    EXPECT_EQ(ToString(mstr), "1.1");
    EXPECT_EQ(xml->GetXMLSheetAttribute2(sht, "encoding", &mstr), OK);
    EXPECT_EQ(ToString(mstr), "UTF-8");
    EXPECT_EQ(xml->GetXMLSheetAttribute(sht, "standalone", &mstr), OK);
    EXPECT_EQ(ToString(mstr), "yes");
    // Names are compared with their case, so "Version" is not taken for "version".
    EXPECT_EQ(xml->GetXMLSheetAttribute(sht, "Version", &mstr), REFUSED);
    EXPECT_EQ(xml->GetDTD(sht, &mstr), 0xD481000Cu);

    HRLN_XML_SHEET shtEmpty = nullptr;
    // Without a text the document still gets a root node, but it has no source text for
    // GetSheetDoc to return.
    ASSERT_EQ(xml->CreateSheet(nullptr, 0, 0, &shtEmpty, nullptr), OK);
    EXPECT_EQ(xml->IsModified(shtEmpty), 0u);
    EXPECT_NE(xml->GetRootNode(shtEmpty), nullptr);
    EXPECT_EQ(xml->GetSheetDoc(shtEmpty, &mstr), 0xD481000Cu);
    // Made by CreateSheet directly and not through Parse, so the test deletes it itself.
    xml->DeleteSheet(shtEmpty);

    EXPECT_EQ(xml->EnterSheet(nullptr), REFUSED);
    EXPECT_EQ(xml->EnterSheet(sht), OK);
    EXPECT_EQ(xml->EnterSheet(sht), OK);
    EXPECT_EQ(xml->LeaveSheet(sht), OK);
    // With a null document the query answers 0 while the setter reports an error.
    EXPECT_EQ(xml->IsReadOnly(nullptr), 0u);
    EXPECT_EQ(xml->SetReadOnly(nullptr, 1), REFUSED);
}

TEST_F(XmlParserTest, ReadOnlyDocumentsRefuseExpansion)
{
    HRLN_XML_SHEET sht = Parse("<a><b><c/></b></a>", 3);
    ASSERT_EQ(xml->SetReadOnly(sht, 1), OK);
    HRLN_XML_NODE ndeB = Child(xml->GetRootNode(sht), 0);
    m_core.ClearTrace();
    // Depth 3 left <c/> as text in <b>. Expanding it would add nodes to the tree, so it counts as
    // a change; the same call works once the flag is cleared.
    EXPECT_EQ(xml->ExpandNode(ndeB, 3, 0), 0xE86C000Cu);
    EXPECT_TRUE(m_core.TraceContains("Modifying a read only DOM is not possible."));
    ASSERT_EQ(xml->SetReadOnly(sht, 0), OK);
    EXPECT_EQ(xml->ExpandNode(ndeB, 3, 0), OK);
    EXPECT_EQ(TagName(Child(ndeB, 0)), "c");
}

TEST_F(XmlParserTest, FilesAreLoadedThroughTheFileService)
{
    const std::string strPath = Dir() + "/doc.xml";
    WriteFile(strPath, "<cfg><v>1</v></cfg>");
    HRLN_XML_SHEET sht = nullptr;
    ASSERT_EQ(xml->LoadXMLFile(strPath.c_str(), 7, 0, &sht), OK);
    EXPECT_EQ(TagName(Child(xml->GetRootNode(sht), 0)), "v");
    MSTR mstrDoc;
    EXPECT_EQ(xml->GetSheetDoc(sht, &mstrDoc), OK);
    // The document keeps the text it was loaded from, unchanged.
    EXPECT_EQ(ToString(mstrDoc), "<cfg><v>1</v></cfg>");
    xml->DeleteSheet(sht);

    EXPECT_EQ(xml->LoadXMLFile((Dir() + "/missing.xml").c_str(), 0, 0, &sht), 0xD481000Cu);
    WriteFile(Dir() + "/empty.xml", "");
    m_core.ClearTrace();
    // A missing file, an empty file and one with broken markup each give a status of their own.
    EXPECT_EQ(xml->LoadXMLFile((Dir() + "/empty.xml").c_str(), 0, 0, &sht), 0xE684000Cu);
    EXPECT_TRUE(m_core.TraceContains("Cannot read file."));
    WriteFile(Dir() + "/broken.xml", "<a><b></a>");
    EXPECT_EQ(xml->LoadXMLFile((Dir() + "/broken.xml").c_str(), 0, 0, &sht), SYNTAX);
}

}  // namespace

namespace {

std::vector<std::string> FilesIn(const std::string& a_strDir)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(a_strDir)) {
        if (entry.path().extension() == ".xml") {
            files.push_back(entry.path().string());
        }
    }
    // The directory iterator promises no order; sorting gives the same sequence on each run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(XmlParserTest, ConformanceDocumentsParseAndWriteWellFormed)
{
    const std::vector<std::string> files = FilesIn(TestDataPath("xmltest/valid/sa"));
    // Pins the number of documents, since the loop would pass without checking anything if the
    // directory were empty.
    ASSERT_EQ(files.size(), 52u);
    for (const std::string& strFile : files) {
        SCOPED_TRACE(strFile);
        HRLN_XML_SHEET sht = Parse(ReadFile(strFile));
        ASSERT_NE(sht, nullptr) << m_core.TraceText();
        EXPECT_EQ(TagName(xml->GetRootNode(sht)), "doc");
        const std::string strOut = Dir() + "/out.xml";
        WriteFile(strOut, Text(sht));
        // Goes round once: parsed, written to a file and read by a second parser, whose empty
        // answer means no complaint.
        EXPECT_EQ(XmlLint(strOut), "") << ReadFile(strOut);
    }
}

TEST_F(XmlParserTest, ConformanceDocumentsThatAreNotWellFormedAreRefused)
{
    const std::vector<std::string> files = FilesIn(TestDataPath("xmltest/not-wf/sa"));
    ASSERT_EQ(files.size(), 18u);
    for (const std::string& strFile : files) {
        HRLN_XML_SHEET sht = nullptr;
        // Any error status will do here, as these documents break different rules.
        EXPECT_TRUE(HRLN_IS_ERROR(TryParse(ReadFile(strFile), 0, &sht))) << strFile;
    }
}

}  // namespace

namespace {

// The server has the conversion service, the command-line driver has not: a
// DOCTYPE whose literals and comments hold "]>" and quotes ends at one place
// for both.
TEST_F(XmlParserTest, DriverAndServerParseOneDocumentAlike)
{
    // Starts the service in this process only. The driver below runs as a process of its own, so
    // the two parse the same file under different conditions.
    ASSERT_FALSE(HRLN_IS_ERROR(InitializeConvSrvc("ConvSrvc", m_core.Mcb(), 0, nullptr))) << m_core.TraceText();
    const std::string strFile = TestDataPath("doctype.xml");
    HRLN_XML_SHEET sht = Parse(ReadFile(strFile));
    ASSERT_NE(sht, nullptr) << m_core.TraceText();
    MSTR mstrDTD;
    ASSERT_EQ(xml->GetDTD(sht, &mstrDTD), OK);
    // An end taken from a "]>" inside a literal or comment would leave a shorter DTD without the
    // line feed before its last two characters.
    EXPECT_EQ(ToString(mstrDTD).substr(ToString(mstrDTD).size() - 3), "\n]>");
    EXPECT_EQ(TagName(Child(xml->GetRootNode(sht), 0, HRLN_XML_KIND_ELEMENT)), "item");

    const std::string strOut = Dir() + "/driver.out";
    ASSERT_EQ(std::system((std::string(WEBSRV2_XMLTOOL) + " print '" + strFile + "' > '" + strOut + "'").c_str()), 0);
    // Compares the whole output, so a difference in the prolog or the white space fails as well.
    EXPECT_EQ(ReadFile(strOut), Text(sht));
}

TEST_F(XmlParserTest, OnlyTheDocumentsOwnTextIsExpanded)
{
    HRLN_XML_SHEET sht = Parse("<a><b><c/></b></a>", 3);
    HRLN_XML_NODE ndeB = Child(xml->GetRootNode(sht), 0);
    ASSERT_EQ(xml->SetContent(ndeB, HRLN_XML_MEM_COPY, "<d/>"), OK);
    // The content now comes from SetContent and no longer from the parsed text, so it is not read
    // as markup, although "<d/>" looks like an element.
    EXPECT_EQ(xml->ExpandNode(ndeB, 3, 0), SYNTAX);
    EXPECT_EQ(Child(ndeB, 0), nullptr);
    HRLN_XML_NODE ndeNew = nullptr;
    ASSERT_EQ(xml->CreateNode(nullptr, 0, HRLN_XML_KIND_ELEMENT, &ndeNew), OK);
    // A node made without a reference belongs to no document and has no source text to expand.
    EXPECT_EQ(xml->ExpandNode(ndeNew, 1, 0), SYNTAX);
    EXPECT_EQ(xml->DeleteNode(ndeNew), OK);
}

}  // namespace

namespace {

// Every allocation of a load refused in turn: the load answers the memory
// status and gives back what it took, and loads again once memory is there.
TEST_F(XmlParserTest, LoadWithThePoolsExhaustedAnswersTheMemoryStatus)
{
    const std::string strPath = Dir() + "/doc.xml";
    std::string strText = "<?xml version=\"1.0\"?><?pi x?><!DOCTYPE cfg><cfg a=\"1\" b='2'>\n  <v x=\"2\">t</v><w/>"
                          "<!--c--><![CDATA[d]]>tail<deep><er><est y=\"3\"/></er></deep>\n";
    // The repeated items with mixed content make the tree larger, so the load needs more memory
    // than the few nodes above them.
    for (int i = 0; i < 40; ++i) {
        strText += "  <item n=\"" + std::to_string(i) + "\" m=\"x\">text <b>bold</b></item>\n";
    }
    WriteFile(strPath, strText + "</cfg>");
    HRLN_XML_SHEET sht = nullptr;
    HRESULT32 r = 0;
    uint32_t unRefused = 0;
    // Each round makes a little more memory available than the one before, which moves the point
    // of refusal further into the load.
    for (size_t n = 0; n < 100; ++n) {
        HeapExhausted full;
        full.giveBack(n);
        // Counted after the pools were filled up, so a difference after the load comes from blocks
        // the load did not give back.
        const size_t unInUse = WebHeap::get()->blocksInUse();
        r = xml->LoadXMLFile(strPath.c_str(), 0, 0, &sht);
        // The first load that succeeds ends the loop. Its document is still in use below and is
        // deleted at the end of the test.
        if (!HRLN_IS_ERROR(r)) {
            break;
        }
        ++unRefused;
        EXPECT_EQ(r, 0xE687000Cu) << n << "\n" << m_core.TraceText();
        EXPECT_EQ(sht, nullptr);
        EXPECT_EQ(WebHeap::get()->blocksInUse(), unInUse) << n;
        m_core.ClearTrace();
    }
    // Also fails when 100 rounds were not enough, because r then still holds the last refusal.
    ASSERT_EQ(r, OK);
    // Makes sure the load was refused at several points and did not simply succeed in the first
    // rounds.
    EXPECT_GT(unRefused, 3u);
    // Counting elements only, <v> is 0, <w> is 1 and <deep> is 2; below it come <er> and <est>.
    // The load after the refusals thus built the tree down to its deepest element.
    EXPECT_EQ(TagName(Child(Child(Child(xml->GetRootNode(sht), 2, HRLN_XML_KIND_ELEMENT), 0), 0)), "est");
    xml->DeleteSheet(sht);
}

}  // namespace
