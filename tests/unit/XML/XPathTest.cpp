/*
 * Runs XPath expressions through the XML interface, against WebCfg.xml and small documents written
 * inline. Strs fetches texts, Names fetches a typed value and unpacks it, and Canonical shows the
 * expanded form of a path without evaluating it; each of them can hand out the result code. The
 * dialect departs from standard XPath: positions count from 0, conditions are joined with "&&",
 * and an attribute may follow its element without a slash. Error paths are told apart by result
 * code and, in several tests, by the trace text, so the trace is cleared before such a check.
 */
#include <cstring>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Success is not zero. Tests that preset their result to 0 can therefore tell that the call really
// wrote it.
constexpr HRESULT32 OK = 0x0000000C;
constexpr HRESULT32 NOT_FOUND = 0xD481000C;
constexpr HRESULT32 SYNTAX = 0xD3C4000C;

using Strings = std::vector<std::string>;

// Parses WebCfg.xml for each test and keeps its root node as the usual start. The helpers copy
// their results into std::string before they release what the interface handed out, so the tests
// own what they compare.
class XPathTest : public XmlTest {
protected:
    XPathTest()
    {
        m_sht = Parse(ReadFile(TestDataPath("WebCfg.xml")));
        m_root = xml->GetRootNode(m_sht);
    }

    // Slot 67: the texts a path selects.
    HRESULT32 Strs(const char* a_strPath, Strings* a_pOut, HRLN_XML_NODE a_ndeStart = nullptr)
    {
        char** astr = nullptr;
        // Without a start node the path runs from the root of WebCfg.xml.
        const HRESULT32 r = xml->XPathString(a_ndeStart ? a_ndeStart : m_root, a_strPath, HRLN_LEN_NUL_TERMINATED, &astr);
        a_pOut->clear();
        // The array ends with a null pointer and carries no count. If the call left astr null, the
        // loop has nothing to do.
        for (char** p = astr; p != nullptr && *p != nullptr; ++p) {
            a_pOut->emplace_back(*p);
        }
        // Runs after a failed call too: freeing must succeed in that case as well, and it must
        // reset the pointer to null.
        EXPECT_EQ(xml->FreeXPathStringArray(&astr), OK);
        EXPECT_EQ(astr, nullptr);
        return r;
    }
    // For paths that have to succeed: an error becomes a test failure that shows the trace. Where
    // the code itself matters, use the form above.
    Strings Strs(const char* a_strPath, HRLN_XML_NODE a_ndeStart = nullptr)
    {
        Strings out;
        const HRESULT32 r = Strs(a_strPath, &out, a_ndeStart);
        EXPECT_FALSE(HRLN_IS_ERROR(r)) << a_strPath << " " << std::hex << r << "\n" << m_core.TraceText();
        return out;
    }
    // Slot 66: the tag names (or texts) of what a path selects.
    Strings Names(const char* a_strPath, HRLN_XML_NODE a_ndeStart, HRESULT32* a_pr = nullptr,
                  HRLN_XML_XPATH_VariableCallback a_pfn = nullptr, void* a_pCookie = nullptr, uint32_t* a_punType = nullptr)
    {
        HRLN_OMU_VALUE value;
        // The value has to be initialised before anything else, because the cleanup at the end
        // runs even when the evaluation failed.
        om->InitEmptyValue(&value);
        const HRESULT32 r = xml->XPath(a_ndeStart, a_strPath, a_pfn, a_pCookie, 0, &value);
        if (a_pr != nullptr) {
            *a_pr = r;
        }
        if (a_punType != nullptr) {
            *a_punType = value.unDataType;
        }
        Strings out;
        void* pvRaw = nullptr;
        uint32_t unLen = 0;
        // After an error the list stays empty, so callers that expect nothing should look at the
        // code as well.
        if (!HRLN_IS_ERROR(r) && !HRLN_IS_ERROR(om->GetRawValue(&value, &pvRaw, &unLen))) {
            // The view starts out empty, so a node without a tag name, such as a text node, gives
            // an empty string.
            auto nodeName = [&](HRLN_XML_NODE a_nde) {
                MSTR mstr = MSTR_EMPTY_VIEW();
                xml->GetTagName(a_nde, &mstr);
                return ToString(mstr);
            };
            // The raw pointer means something else for each type: for a single node it points to
            // the node handle, for a single text to the characters, whose number is unLen, and for
            // more results to an array description.
            if (value.unDataType == HRLN_VT_XMLNODE) {
                out.push_back(nodeName(*static_cast<HRLN_XML_NODE*>(pvRaw)));
            } else if (value.unDataType == HRLN_VT_LPSTR) {
                out.emplace_back(static_cast<const char*>(pvRaw), unLen);
            } else if (value.unDataType == HRLN_VT_ARRAY) {
                const auto* pArray = static_cast<const HRLN_OMU_ARRAY*>(pvRaw);
                EXPECT_EQ(pArray->unLowerBound, 0u);
                EXPECT_EQ(pArray->unElementSize, sizeof(void*));
                // The upper bound is the last index, not the count, hence "<=". Two results have
                // the bounds 0 and 1.
                for (uint32_t i = 0; i <= pArray->unUpperBound; ++i) {
                    // Each element is a pointer: a node handle, or a text ended by a null
                    // character.
                    void* pvElement = static_cast<void**>(pArray->RawArray)[i];
                    out.push_back(pArray->unDataType == HRLN_VT_XMLNODE ? nodeName(static_cast<HRLN_XML_NODE>(pvElement))
                                                                        : std::string(static_cast<const char*>(pvElement)));
                }
            }
        }
        // Comes last, after the raw data has been copied into the strings.
        om->CleanupValue(&value);
        return out;
    }
    std::string Canonical(const char* a_strPath, HRESULT32* a_pr = nullptr)
    {
        // Has to start as an empty string, since the pre-parser appends behind the text it finds
        // in the buffer.
        char achOut[256] = "";
        const HRESULT32 r = xml->TestXPathPreparser(a_strPath, static_cast<uint32_t>(std::strlen(a_strPath)), achOut, sizeof(achOut));
        if (a_pr != nullptr) {
            *a_pr = r;
        }
        return achOut;
    }

    HRLN_XML_SHEET m_sht = nullptr;
    HRLN_XML_NODE m_root = nullptr;
};

TEST_F(XPathTest, SettingsPathsOfTheCore)
{
    struct Case {
        const char* strPath;
        Strings expected;
    };
    // An attribute can be written directly behind its element, as a step of its own or with the
    // attribute axis. A star stands for any name or for the rest of one: "*" finds both HTTPCORE
    // values, "HTTP_*" just the 10000.
    const Case aCases[] = {
        {"/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/HTTP_CONN_TIMEOUT@VALUE", {"10000"}},
        {"/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/HTTP_CONN_TIMEOUT/@VALUE", {"10000"}},
        // The name after the leading '/' is not compared.
        {"/X/CONFIGURATION_DATA/HTTPCORE/HTTP_CONN_TIMEOUT@VALUE", {"10000"}},
        {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/LoginPage/@Path", {"/login.html"}},
        {"/SERVERPAGES/SERVEROPTIONS/SERVERS/LISTEN@PORT", {"8080", "8443"}},
        {"/SERVERPAGES/SERVEROPTIONS/WEBSITE_PREFIX/attribute::VALUE", {"/web"}},
        {"/SERVERPAGES/CONFIGURATION_DATA/HRSL2/Option[@name='CompileExtension']@VALUE", {".cms"}},
        // Contents are raw; a CDATA section is preferred.
        {"/SERVERPAGES/CONFIGURATION_DATA/HRSL2/Script", {"if (a < b) { x = \"y\"; }"}},
        {"/SERVERPAGES/CONFIGURATION_DATA/HRSL2/Text", {"a &amp; b"}},
        {"CONFIGURATION_DATA/HTTPCORE/MAX_REQUESTS@VALUE", {"100"}},
        {"CONFIGURATION_DATA/HTTPCORE/*@VALUE", {"10000", "100"}},
        {"CONFIGURATION_DATA/HTTPCORE/HTTP_*@VALUE", {"10000"}},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(Strs(c.strPath), c.expected) << c.strPath;
    }
    Strings out;
    // A missing element and a missing attribute give the same code.
    EXPECT_EQ(Strs("/SERVERPAGES/CONFIGURATION_DATA/NOTHING@VALUE", &out), NOT_FOUND);
    EXPECT_EQ(Strs("/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/HTTP_CONN_TIMEOUT@MISSING", &out), NOT_FOUND);
    EXPECT_TRUE(out.empty());
}

TEST_F(XPathTest, ResultCodePredicates)
{
    const std::string strBase = "/SERVERPAGES/HTTP_RESULT_CODES/RESULT";
    struct Case {
        const char* strPredicate;
        Strings expected;
    };
    // An attribute that is absent makes "=" fail but "!=" hold, which is why the CUSTOM row
    // returns the three entries without a custom page. Comparisons such as "<=" work on numbers,
    // so the range row takes in all three 404 entries and leaves out 401.
    const Case aCases[] = {
        {"[@NAME=\"404\"   ]", {"/errors/404.html", "/custom/404.html", "/custom/404-2.html"}},
        {"[@NAME=\"404\" && @CUSTOM=\"TRUE\" ]", {"/custom/404.html", "/custom/404-2.html"}},
        {"[@NAME=\"404\" && @SUBCODE=\"2\" && @CUSTOM=\"TRUE\" ]", {"/custom/404-2.html"}},
        {"[@NAME=\"401\" && @CUSTOM=\"TRUE\" ]", {}},
        {"[@NAME=\"999\"   ]", {}},
        // Both sides read as numbers compare as numbers.
        {"[@id='5']", {"/errors/500.html"}},
        {"[5 = @id]", {"/errors/500.html"}},
        {"[@id='abc']", {}},
        // One operand missing: '!=' holds.
        {"[@CUSTOM!='TRUE']", {"/errors/401.html", "/errors/404.html", "/errors/500.html"}},
        // Positions count from 0 over the nodes gathered by the step.
        {"[0]", {"/errors/401.html"}},
        {"[1]", {"/errors/404.html"}},
        {"[@NAME > 401 && @NAME <= 404]", {"/errors/404.html", "/custom/404.html", "/custom/404-2.html"}},
        // A text result keeps nothing; function calls read as paths that select nothing.
        {"[@NAME]", {}},
        {"[position()=1]", {}},
    };
    for (const Case& c : aCases) {
        // The predicate filters the RESULT elements; the attribute is then read from those that
        // remain.
        const std::string strPath = strBase + c.strPredicate + "@VALUE";
        Strings out;
        const HRESULT32 r = Strs(strPath.c_str(), &out);
        EXPECT_EQ(out, c.expected) << strPath << "\n" << m_core.TraceText();
        // The exact code is fixed for empty results alone. For the others r is compared with
        // itself, and the line below asks that it be no error.
        EXPECT_EQ(r, c.expected.empty() ? NOT_FOUND : r) << strPath;
        EXPECT_FALSE(!c.expected.empty() && HRLN_IS_ERROR(r)) << strPath << std::hex << r;
    }
}

TEST_F(XPathTest, MalformedPredicatesFail)
{
    struct Case {
        const char* strPath;
        HRESULT32 rExpected;
        const char* strLog;
    };
    // The unclosed quote stands out: it ends in NOT_FOUND like a path without a match, so the
    // trace is what tells the two apart. A text that is no number fails with "<", although "="
    // accepts it and just does not match.
    const Case aCases[] = {
        {"HTTP_RESULT_CODES/RESULT[@NAME < 'x']", SYNTAX, " Failed: Calc of operators failed.\n"},
        {"HTTP_RESULT_CODES/RESULT[@NAME || @VALUE]", SYNTAX, "Unexpected Token during operator scan.\n"},
        {"HTTP_RESULT_CODES/RESULT[]", SYNTAX, "Unexpected Token during operator scan.\n"},
        {"HTTP_RESULT_CODES/RESULT[@NAME='x]", NOT_FOUND, "Missing closing '\"'.\n"},
        {"HTTP_RESULT_CODES/RESULT[@NAME='1'", SYNTAX, "End of expression while scanning for end of predicate.\n"},
    };
    m_core.SetTraceLevel(HRLN_LVL_VERBOSE);
    for (const Case& c : aCases) {
        // Without this, a message left by an earlier row could satisfy the check of this one.
        m_core.ClearTrace();
        Strings out;
        EXPECT_EQ(Strs(c.strPath, &out), c.rExpected) << c.strPath;
        EXPECT_TRUE(m_core.TraceContains(c.strLog)) << c.strPath << "\n" << m_core.TraceText();
    }
}

TEST_F(XPathTest, ResultValuesByCount)
{
    HRESULT32 r = 0;
    uint32_t unType = 0;
    // The type of the value depends on the number of results. One node comes as a node, one text
    // as a string, and two or more of either as an array, so a caller has to be ready for both
    // shapes of the same path.
    EXPECT_EQ(Names("/SERVERPAGES/CONFIGURATION_DATA/AuthForm", m_root, &r, nullptr, nullptr, &unType), Strings{"AuthForm"});
    EXPECT_EQ(r, OK);
    EXPECT_EQ(unType, HRLN_VT_XMLNODE);
    EXPECT_EQ(Names("HTTP_RESULT_CODES/RESULT[@NAME=\"404\" && @CUSTOM=\"TRUE\" ]", m_root, &r, nullptr, nullptr, &unType),
              Strings({"RESULT", "RESULT"}));
    EXPECT_EQ(unType, HRLN_VT_ARRAY);
    EXPECT_EQ(Names("SERVEROPTIONS/WEBSITE_PREFIX@VALUE", m_root, &r, nullptr, nullptr, &unType), Strings{"/web"});
    EXPECT_EQ(unType, HRLN_VT_LPSTR);
    EXPECT_EQ(Names("SERVEROPTIONS/SERVERS/LISTEN@PORT", m_root, &r, nullptr, nullptr, &unType), Strings({"8080", "8443"}));
    EXPECT_EQ(unType, HRLN_VT_ARRAY);
    // A lone slash selects the root element itself.
    EXPECT_EQ(Names("/", m_root, &r), Strings{"SERVERPAGES"});
    EXPECT_TRUE(Names("SERVEROPTIONS/NONE", m_root, &r).empty());
    EXPECT_EQ(r, NOT_FOUND);
}

TEST_F(XPathTest, AxesAndNodeTests)
{
    // The element a has seven children: a text, a comment, a CDATA section and the elements b, ab,
    // abc and abxyz. The attribute "identifier" begins like "id" and shows that names are compared
    // whole.
    HRLN_XML_SHEET sht = Parse("<top><a id=\"1\" identifier=\"2\">t<!--c--><![CDATA[d]]><b><x/></b><ab/><abc/><abxyz/></a><x/></top>");
    HRLN_XML_NODE ndeTop = xml->GetRootNode(sht);
    HRLN_XML_NODE ndeA = Child(ndeTop, 0);
    // The x inside b, three levels below top. The other x is a direct child of top.
    HRLN_XML_NODE ndeX = Child(Child(ndeA, 0, HRLN_XML_KIND_ELEMENT), 0);
    HRESULT32 r = 0;
    // The roles are swapped against standard XPath: node() gives the elements here, and the star
    // gives children of every kind.
    EXPECT_EQ(Names("a/node()", ndeTop), Strings({"b", "ab", "abc", "abxyz"}));
    EXPECT_EQ(Names("a/*", ndeTop).size(), 7u);  // text, comment and CDATA too
    EXPECT_EQ(Names("a/text()", ndeTop), Strings{""});  // a text node has no tag name
    EXPECT_EQ(Strs("a/text()", ndeTop), Strings{"t"});
    EXPECT_EQ(Names("a/ab*", ndeTop), Strings({"ab", "abc", "abxyz"}));
    EXPECT_EQ(Names("a/ab", ndeTop), Strings{"ab"});
    EXPECT_EQ(Names("//x", ndeA), Strings{"x"});  // only below the start node
    EXPECT_EQ(Names("descendant::x", ndeTop), Strings({"x", "x"}));
    // Results are in document order; positions along a reverse axis count from the node.
    EXPECT_EQ(Names("ancestor::*", ndeX), Strings({"top", "a", "b"}));
    // Position 0 is the nearest ancestor, although the full list above starts with the farthest.
    EXPECT_EQ(Names("ancestor::*[0]", ndeX), Strings{"b"});
    EXPECT_EQ(Names("ancestor-or-self::x", ndeX), Strings{"x"});
    EXPECT_EQ(Names("..", ndeX), Strings{"b"});
    // The root element has no parent, which counts as an empty result.
    EXPECT_TRUE(Names("..", ndeTop, &r).empty());
    EXPECT_EQ(r, NOT_FOUND);
    EXPECT_EQ(Names("following-sibling::*", Child(ndeA, 0, HRLN_XML_KIND_ELEMENT)), Strings({"ab", "abc", "abxyz"}));
    EXPECT_EQ(Names("preceding-sibling::node()", Child(ndeA, 3, HRLN_XML_KIND_ELEMENT)), Strings({"b", "ab", "abc"}));
    // Again counted from the node outwards: abc is next to abxyz, so it has position 0 even though
    // it stands last in the list.
    EXPECT_EQ(Names("preceding-sibling::node()[0]", Child(ndeA, 3, HRLN_XML_KIND_ELEMENT)), Strings{"abc"});
    EXPECT_EQ(Names("root::node()", ndeX), Strings{"top"});
    EXPECT_EQ(Names("a@*", ndeTop), Strings({"1", "2"}));
    EXPECT_EQ(Names("a@id", ndeTop), Strings{"1"});
    // A path that finds a node makes the predicate true. An attribute in the same place does not,
    // as the "[@NAME]" row of the result code test shows.
    EXPECT_EQ(Names("a[b]", ndeTop), Strings{"a"});
    EXPECT_EQ(Names("a[b='x']", ndeTop, &r).size(), 0u);
    EXPECT_EQ(Names("a/comment()", ndeTop).size(), 1u);
    // The following axis and the processing-instruction test are refused with codes of their own
    // instead of NOT_FOUND. The second code is also the one for an empty expression.
    EXPECT_EQ(Names("following::x", ndeA, &r).size(), 0u);
    EXPECT_EQ(r, 0xE6B2000Cu);
    EXPECT_EQ(Names("processing-instruction()", ndeA, &r).size(), 0u);
    EXPECT_EQ(r, 0xE684000Cu);
}

TEST_F(XPathTest, VariablesComeFromTheCallback)
{
    struct Seen {
        std::string strName;
        const HRLN_OMUTILS_IF* om;
    } seen{"", om};
    // The lambda captures nothing, so that it converts to a plain function pointer; what it needs
    // travels through the cookie. The name comes with a length and is copied by it.
    auto pfn = [](void* a_pCookie, const char* a_strName, uint32_t a_unLen, HRLN_OMU_VALUE* a_pValue) -> HRESULT32 {
        auto* pSeen = static_cast<Seen*>(a_pCookie);
        pSeen->strName.assign(a_strName, a_unLen);
        return pSeen->om->InitValue(a_pValue, "8443", 4, HRLN_VT_LPSTR, 1, 0);
    };
    // The variable yields "8443" for every LISTEN, so the entry with that port remains and its
    // SECURE value is returned.
    EXPECT_EQ(Names("SERVEROPTIONS/SERVERS/LISTEN[$v=@PORT]@SECURE", m_root, nullptr, pfn, &seen), Strings{"TRUE"});
    // The callback gets the name with its dollar sign.
    EXPECT_EQ(seen.strName, "$v");
}

TEST_F(XPathTest, PreParserCanonicalForms)
{
    struct Case {
        const char* strPath;
        const char* strCanonical;
    };
    // Each short form becomes an axis with a node test, and a step without an axis gets "child::".
    // A predicate is carried over as written: "@x" keeps its short form inside the brackets.
    const Case aCases[] = {
        {"/a/b[@x='1']", "root::node()/child::a/child::b[@x='1']"},
        {"//x", "descendant-or-self::node()/child::x"},
        {"..", "parent::node()"},
        {".", "self::node()"},
        {"@id", "attribute::id"},
        {"a/*", "child::a/child::*"},
        {"comment()", "child::comment()"},
        {"/", "root::node()"},
        {"a//b", "child::a/descendant-or-self::node()/child::b"},
        {"ancestor::x/text()", "ancestor::x/child::text()"},
        {"HTTPCORE/HTTP_CONN_TIMEOUT@VALUE", "child::HTTPCORE/child::HTTP_CONN_TIMEOUT/attribute::VALUE"},
    };
    for (const Case& c : aCases) {
        HRESULT32 r = 0;
        EXPECT_EQ(Canonical(c.strPath, &r), c.strCanonical) << c.strPath;
        EXPECT_EQ(r, OK);
    }
    // Appended behind what the buffer holds, cut at its size.
    char achOut[16] = "x:";
    // The buffer takes 15 characters and the terminator. "x:" uses two, and "root::node()/" fills
    // the remaining 13, so the rest of the path is dropped. The call still returns OK: a cut
    // result is not reported.
    EXPECT_EQ(xml->TestXPathPreparser("/a/b", 4, achOut, sizeof(achOut)), OK);
    EXPECT_STREQ(achOut, "x:root::node()/");
}

TEST_F(XPathTest, RefusedExpressions)
{
    struct Case {
        const char* strPath;
        HRESULT32 rExpected;
        const char* strLog;
    };
    // The first three rows have different faults, a second predicate on one step, a name straight
    // after the dot and a slash at the end, yet they share one code and one message.
    const Case aCases[] = {
        {"a[1][2]", 0xE687000C, "\"HRLN_XML_PreParseExpression\" BAILED OUT E687000C_err: More steps than expected.\n"},
        {".x", 0xE687000C, "\"HRLN_XML_PreParseExpression\" BAILED OUT E687000C_err: More steps than expected.\n"},
        {"a/", 0xE687000C, "\"HRLN_XML_PreParseExpression\" BAILED OUT E687000C_err: More steps than expected.\n"},
        {"", 0xE684000C, "At least one Step should be performed.\n"},
        {"@a/b", SYNTAX, "@ abbreviation is not at the last location step.\n"},
        {"comment(", SYNTAX, "')' expected.\n"},
        {"a[b", SYNTAX, "End of expression while scanning for end of predicate.\n"},
        {"a[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[x]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", SYNTAX, "Predicates nested too deep.\n"},
    };
    for (const Case& c : aCases) {
        m_core.ClearTrace();
        HRESULT32 r = 0;
        // The returned text is ignored, since the code and the trace are what count for a refused
        // path.
        Canonical(c.strPath, &r);
        EXPECT_EQ(r, c.rExpected) << c.strPath;
        EXPECT_TRUE(m_core.TraceContains(c.strLog)) << c.strPath << "\n" << m_core.TraceText();
    }
    // Attribute values are texts: no further step or predicate works on them.
    HRESULT32 r = 0;
    // These two go through a real evaluation instead of the pre-parser alone.
    EXPECT_TRUE(Names("SERVEROPTIONS/WEBSITE_PREFIX/attribute::VALUE/x", m_root, &r).empty());
    EXPECT_EQ(r, SYNTAX);
    EXPECT_TRUE(Names("SERVEROPTIONS/WEBSITE_PREFIX/attribute::VALUE[0]", m_root, &r).empty());
    EXPECT_EQ(r, SYNTAX);
}

TEST_F(XPathTest, NodeSetLimits)
{
    std::string strDoc = "<r>";
    // One child more than the 1000 nodes a set holds.
    for (int i = 0; i < 1001; ++i) {
        strDoc += "<c/>";
    }
    strDoc += "<many";
    for (int i = 0; i < 1001; ++i) {
        // Gives the attributes a0 to a1000, each with its own number as the value, so a value
        // tells which attribute was read.
        strDoc += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    strDoc += "/></r>";
    HRLN_XML_SHEET sht = Parse(strDoc);
    HRLN_XML_NODE ndeR = xml->GetRootNode(sht);
    HRESULT32 r = 0;
    m_core.ClearTrace();
    // A child step that finds too many nodes fails as a whole and returns none of them.
    EXPECT_TRUE(Names("c", ndeR, &r).empty());
    EXPECT_EQ(r, 0xE687000Cu);
    EXPECT_TRUE(m_core.TraceContains("No space for node to add.\n"));
    // The descendant axis treats the same 1001 elements differently: it returns the first 1000 and
    // reports OK, so a caller cannot see from the code that one is missing.
    EXPECT_EQ(Names("descendant::c", ndeR, &r).size(), 1000u);
    EXPECT_EQ(r, OK);
    // More attribute values than a set holds fail the step instead of overrunning it.
    EXPECT_TRUE(Names("many@*", ndeR, &r).empty());
    EXPECT_EQ(r, 0xE687000Cu);
    // The limit concerns what goes into the set, not how many attributes are searched. The last of
    // the 1001 is found when it is asked for by name.
    EXPECT_EQ(Names("many@a1000", ndeR), Strings{"1000"});
}

}  // namespace

namespace {

// A document that is one CDATA section has a root of another kind: the root
// step finds nothing instead of asking again and again.
TEST_F(XPathTest, RootOfAnotherKindEndsTheRootStep)
{
    HRLN_XML_SHEET sht = Parse("<![CDATA[x]]>");
    HRLN_XML_NODE ndeRoot = xml->GetRootNode(sht);
    // Preset to a real node, so that the null checked below must have been written by the call.
    HRLN_XML_NODE nde = ndeRoot;
    // Finding no root element is a success with a null node here, while the path below reports
    // NOT_FOUND for the same document.
    EXPECT_EQ(xml->GetNode(ndeRoot, HRLN_XML_NAV_ROOT, HRLN_XML_KIND_ELEMENT, &nde), OK);
    EXPECT_EQ(nde, nullptr);
    HRESULT32 r = 0;
    EXPECT_TRUE(Names("/a", ndeRoot, &r).empty());
    EXPECT_EQ(r, NOT_FOUND);
}

}  // namespace

namespace {

TEST_F(XPathTest, NodesReadAsTheirTagNameInTextComparisons)
{
    // The first n has a child b, the second a child c and the third no children, so the operand b
    // is empty for the last two.
    HRLN_XML_SHEET sht = Parse("<r><n id=\"1\"><b/></n><n id=\"2\"><c/></n><n id=\"3\"/></r>");
    HRLN_XML_NODE ndeR = xml->GetRootNode(sht);
    // One child b reads as the text "b": unequal to 'x'; no child b is an empty operand.
    EXPECT_EQ(Strs("n[b!='x']@id", ndeR), Strings({"1", "2", "3"}));
    // The first n drops out because its b reads as "b". Together with the check below this means
    // that "=" and "!=" are not opposites for nodes: neither of them holds for the first n.
    EXPECT_EQ(Strs("n[b!='b']@id", ndeR), Strings({"2", "3"}));
    Strings out;
    EXPECT_EQ(Strs("n[b='b']@id", &out, ndeR), NOT_FOUND);  // a node never equals a text
}

}  // namespace

namespace {

// A step from several context nodes gives each node once, in document order,
// and its predicate is asked once per candidate of each context, with the
// candidate's position among that context's candidates.
TEST_F(XPathTest, StepsFromManyContextsKeepDocumentOrderWithoutDuplicates)
{
    // The root element is not among the 24, since the last step takes children. The order is depth
    // first: WEBSITE_PREFIX and SERVERS follow their parent before CONFIGURATION_DATA comes.
    const Strings all = Names("//*", m_root);
    EXPECT_EQ(all.size(), 24u);
    EXPECT_EQ(Strings(all.begin(), all.begin() + 8), Strings({"SERVEROPTIONS", "WEBSITE_PREFIX", "SERVERS", "LISTEN", "LISTEN",
                                                             "CONFIGURATION_DATA", "HTTPCORE", "HTTP_CONN_TIMEOUT"}));
    // Each further "//" reaches the same nodes by more ways. The result must stay equal to the
    // plain form, in content and in order.
    EXPECT_EQ(Names("//////////*", m_root), all);
    EXPECT_EQ(Names(".//*", m_root), all);
    EXPECT_EQ(Names("////../////*", m_root), all);

    HRLN_XML_SHEET sht = Parse("<top><a><b><x/></b><x/></a><x/><p id=\"1\"><c id=\"1\"/><c id=\"2\"/></p>"
                               "<p id=\"2\"><c id=\"3\"/><c id=\"4\"/></p></top>");
    HRLN_XML_NODE ndeTop = xml->GetRootNode(sht);
    // The three x elements lie in b, a and top. Their parents come back in document order, not in
    // the order in which the x elements were met.
    EXPECT_EQ(Names("//x/..", ndeTop), Strings({"top", "a", "b"}));
    // The position starts again at 0 for each p, so there is one hit per parent: 1 from the first
    // and 3 from the second.
    EXPECT_EQ(Strs("p/c[0]@id", ndeTop), Strings({"1", "3"}));
    EXPECT_EQ(Strs("p/c[1]@id", ndeTop), Strings({"2", "4"}));
    // Four c elements share two parents, and each parent is returned once.
    EXPECT_EQ(Strs("//c/..@id", ndeTop), Strings({"1", "2"}));

    struct Count {
        int calls = 0;
        const HRLN_OMUTILS_IF* om;
    } count{0, om};
    // Answers true for every candidate, so the number of calls equals the number of predicate
    // checks.
    auto pfn = [](void* a_pCookie, const char*, uint32_t, HRLN_OMU_VALUE* a_pValue) -> HRESULT32 {
        auto* pCount = static_cast<Count*>(a_pCookie);
        ++pCount->calls;
        const uint32_t unTrue = 1;
        return pCount->om->InitValue(a_pValue, &unTrue, sizeof(unTrue), HRLN_VT_BOOL, 1, 0);
    };
    EXPECT_EQ(Names("p/c[$v]", ndeTop, nullptr, pfn, &count).size(), 4u);
    EXPECT_EQ(count.calls, 4);
    count.calls = 0;
    // The double slash offers many context nodes, but each c is the child of just one of them, so
    // four calls are enough.
    EXPECT_EQ(Names("//c[$v]", ndeTop, nullptr, pfn, &count).size(), 4u);
    EXPECT_EQ(count.calls, 4);
}

// Paths nested in predicates multiply the work level by level: an evaluation
// has a limit of work, nested evaluations included, and fails past it.
TEST_F(XPathTest, EvaluationsHaveALimitOfWork)
{
    // Keeps the elements that contain others: 8 of the 24.
    EXPECT_EQ(Names("//*[.//*]", m_root).size(), 8u);
    // The inner paths begin at the root, so each candidate searches the whole document again.
    // Counting the selected nodes alone, three levels make 24 * 24 * 24 = 13824 checks, which is
    // within the limit. The fourth level below makes 331776 and is not.
    EXPECT_EQ(Names("//*[/*//*[/*//*]]", m_root).size(), 24u);
    HRESULT32 r = 0;
    m_core.ClearTrace();
    EXPECT_TRUE(Names("//*[/*//*[/*//*[/*//*]]]", m_root, &r).empty());
    EXPECT_EQ(r, 0xE865000Cu);
    EXPECT_TRUE(m_core.TraceContains("XPath evaluation exceeds its work limit.\n"));
    Strings out;
    // The limit holds for the text interface too, with the same code.
    EXPECT_EQ(Strs("//*[/*//*[/*//*[/*//*]]]", &out), 0xE865000Cu);
    // The next evaluation starts with the whole limit again.
    EXPECT_EQ(Names("//*[/*//*[/*//*]]", m_root).size(), 24u);
}

}  // namespace
