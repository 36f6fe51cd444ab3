/*
 * Checks the read side of the XML service: navigation, names, attributes, typed values, searches,
 * content cleanup and escaping. The fixture parses one small document and keeps its sheet and
 * root, and most tests pick children of that root by index, so their expected values depend on the
 * exact order and content of that text. Results arrive through output parameters next to a status
 * code, and the tests check both, because several lookups report success while finding nothing.
 * The last test releases the service first and checks which calls are then refused.
 */
#include <cstring>
#include <string>

#include "XmlTestSupport.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

// Success is a non-zero value, so results must be compared with this constant or passed to
// HRLN_IS_ERROR, not tested as booleans.
constexpr HRESULT32 OK = 0x0000000C;
constexpr HRESULT32 NOT_FOUND = 0xD481000C;
constexpr HRESULT32 REFUSED = 0xE683000C;

// No blanks stand between the elements, so the root's children are e at 0, p:item at 1, Item at 2
// and mixed at 3. Adding or moving an element shifts the indexes used throughout the tests.
const char* const kDoc =
    "<root xmlns=\"urn:d\" xmlns:p=\"urn:p\">"
    "<e>text<!--c--><f id=\"1\"/></e>"
    "<p:item p:name=\"n1\" other=\"x\" n=\"42\">TRUE</p:item>"
    "<Item NAME=\"second\" flag=\"TRUE\"/>"
    "<mixed>t<![CDATA[cd]]><!--m--><k/></mixed>"
    "</root>";

class XmlQueryTest : public XmlTest {
protected:
    XmlQueryTest() : m_sht(Parse(kDoc)), m_root(xml->GetRootNode(m_sht)) {}

    // Expects OK in every case, also when no node fits; a missing node shows up only as a null
    // result. Calls that should fail have to use GetNode directly.
    HRLN_XML_NODE Nav(HRLN_XML_NODE a_nde, uint32_t a_unFlags, uint32_t a_unMask)
    {
        // Starts from a non-null dummy, so a null result proves that GetNode wrote the output and
        // did not just leave it alone.
        HRLN_XML_NODE ndeOut = reinterpret_cast<HRLN_XML_NODE>(1);
        EXPECT_EQ(xml->GetNode(a_nde, a_unFlags, a_unMask, &ndeOut), OK);
        return ndeOut;
    }
    // Puts no expectation on the status itself but hands it out through a_pr, so that one helper
    // serves both hits and misses.
    std::string Attr(HRLN_XML_NODE a_nde, const char* a_strName, uint32_t a_unFull, HRESULT32* a_pr = nullptr)
    {
        MSTR mstr;
        const HRESULT32 r = xml->QueryAttributeByName(a_nde, a_strName, a_unFull, &mstr);
        if (a_pr != nullptr) {
            *a_pr = r;
        }
        return ToString(mstr);
    }

    // Must stay declared before m_root: members are initialised in declaration order, and m_root
    // is read from this sheet.
    HRLN_XML_SHEET m_sht;
    HRLN_XML_NODE m_root;
};

TEST_F(XmlQueryTest, NavigationFollowsFlagsAndKindMask)
{
    HRLN_XML_NODE ndeE = Child(m_root, 0);
    HRLN_XML_NODE ndeItem = Child(m_root, 1);
    HRLN_XML_NODE ndeMixed = Child(m_root, 3);
    // First child with mask 1 skips text and comment.
    EXPECT_EQ(TagName(Nav(ndeE, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT)), "f");
    // The children of e are text, comment and element f, so the same flag gives three different
    // nodes as the mask changes.
    EXPECT_EQ(Content(Nav(ndeE, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ALL)), "text");
    EXPECT_EQ(Content(Nav(ndeE, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_COMMENT)), "c");
    EXPECT_EQ(Nav(ndeItem, HRLN_XML_NAV_FIRST_SIBLING, HRLN_XML_KIND_CDATA), nullptr);
    // The mask also filters the target of a parent step: the parent is an element, so asking for
    // text gives null instead of the root.
    EXPECT_EQ(Nav(ndeItem, HRLN_XML_NAV_PARENT, HRLN_XML_KIND_TEXT), nullptr);
    EXPECT_EQ(Nav(ndeItem, HRLN_XML_NAV_PARENT, HRLN_XML_KIND_ELEMENT), m_root);
    // A flag value of 3 leads to no node but still returns OK, whereas a value of zero is refused
    // further down.
    EXPECT_EQ(Nav(ndeItem, 3, HRLN_XML_KIND_ALL), nullptr);
    EXPECT_EQ(Nav(ndeItem, HRLN_XML_NAV_ROOT, HRLN_XML_KIND_ELEMENT), m_root);
    EXPECT_EQ(Nav(ndeItem, HRLN_XML_NAV_ROOT, HRLN_XML_KIND_TEXT), nullptr);
    EXPECT_EQ(Nav(ndeItem, HRLN_XML_NAV_LAST_SIBLING, HRLN_XML_KIND_ELEMENT), ndeMixed);
    EXPECT_EQ(Nav(ndeMixed, HRLN_XML_NAV_PREV_SIBLING, HRLN_XML_KIND_ELEMENT), Child(m_root, 2));
    EXPECT_EQ(Nav(m_root, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_KIND_ALL), nullptr);
    HRLN_XML_NODE nde = nullptr;
    // Emptied first so that the message found below can only come from the refused call.
    m_core.ClearTrace();
    EXPECT_EQ(xml->GetNode(ndeItem, 0, HRLN_XML_KIND_ALL, &nde), REFUSED);
    EXPECT_TRUE(m_core.TraceContains(" Scalar Parameter is zero: a_unNavigationFlags\n"));

    EXPECT_EQ(xml->IsFirstChild(ndeE, HRLN_XML_KIND_ALL), 1u);
    EXPECT_EQ(xml->IsFirstChild(Child(m_root, 1), HRLN_XML_KIND_ALL), 0u);
    // The root counts as a first child although it has no parent element, while a null node gives
    // 0.
    EXPECT_EQ(xml->IsFirstChild(m_root, HRLN_XML_KIND_ALL), 1u);
    EXPECT_EQ(xml->IsFirstChild(nullptr, HRLN_XML_KIND_ALL), 0u);
}

TEST_F(XmlQueryTest, ChildCountsByKind)
{
    HRLN_XML_NODE ndeMixed = Child(m_root, 3);
    uint32_t unAll = 0;
    uint32_t unKinds = 0;
    uint32_t unElements = 0;
    EXPECT_EQ(xml->GetChildCount(ndeMixed, HRLN_XML_KIND_ALL, &unAll), OK);
    // The children are text, CDATA, comment and k, one of each kind, so the four low bits must
    // count the same 4 as the full mask.
    EXPECT_EQ(xml->GetChildCount(ndeMixed, 0x000F, &unKinds), OK);
    EXPECT_EQ(xml->GetChildCount(ndeMixed, HRLN_XML_KIND_ELEMENT, &unElements), OK);
    EXPECT_EQ(unAll, 4u);
    EXPECT_EQ(unKinds, 4u);
    EXPECT_EQ(unElements, 1u);
}

TEST_F(XmlQueryTest, NamesAndNamespaces)
{
    HRLN_XML_NODE ndeItem = Child(m_root, 1);
    MSTR mstr;
    EXPECT_EQ(TagName(ndeItem), "item");
    EXPECT_EQ(xml->TagnameNamespace(ndeItem, &mstr), OK);
    EXPECT_EQ(ToString(mstr), "p");
    // The root is in the default namespace but has no prefix, and that is answered with an error
    // code, not with an empty text.
    EXPECT_EQ(xml->TagnameNamespace(m_root, &mstr), 0xE684000Cu);
    EXPECT_EQ(xml->GetNamespaceUri(ndeItem, "p", &mstr), OK);
    EXPECT_EQ(ToString(mstr), "urn:p");
    // A null prefix asks for the default namespace, which is declared on the root and found from
    // the child.
    EXPECT_EQ(xml->GetNamespaceUri(ndeItem, nullptr, &mstr), OK);
    EXPECT_EQ(ToString(mstr), "urn:d");
    // An undeclared prefix still returns OK. The string held urn:d before, so the empty text shows
    // that it was overwritten.
    EXPECT_EQ(xml->GetNamespaceUri(ndeItem, "q", &mstr), OK);
    EXPECT_EQ(ToString(mstr), "");
}

TEST_F(XmlQueryTest, AttributesByNameAndValue)
{
    HRLN_XML_NODE ndeItem = Child(m_root, 1);
    HRESULT32 r = 0;
    // With 0 the local part is enough, so name finds p:name; with 1 the whole name has to match,
    // prefix included.
    EXPECT_EQ(Attr(ndeItem, "name", 0, &r), "n1");
    EXPECT_EQ(r, OK);
    EXPECT_EQ(Attr(ndeItem, "name", 1, &r), "");
    EXPECT_EQ(r, NOT_FOUND);
    EXPECT_EQ(Attr(ndeItem, "p:name", 1, &r), "n1");
    EXPECT_EQ(Attr(Child(m_root, 0), "any", 1, &r), "");
    EXPECT_EQ(r, NOT_FOUND);
    MSTR mstr;
    EXPECT_EQ(xml->QueryAttributeByName(nullptr, "x", 1, &mstr), REFUSED);
    // The search runs from value to name: x is held by the attribute other, so that name comes
    // back.
    EXPECT_EQ(xml->QueryAttributeByValue(ndeItem, "x", &mstr), OK);
    EXPECT_EQ(ToString(mstr), "other");
    EXPECT_EQ(xml->QueryAttributeByValue(ndeItem, "nope", &mstr), NOT_FOUND);

    std::string strAll;
    HRLN_XML_ATTRIBUTE hAttr = nullptr;
    EXPECT_EQ(xml->GetFirstAttribute(ndeItem, &hAttr), OK);
    while (hAttr != nullptr) {
        MSTR mstrName;
        MSTR mstrValue;
        EXPECT_EQ(xml->GetAttributeData(hAttr, &mstrName, &mstrValue), OK);
        strAll += ToString(mstrName) + "=" + ToString(mstrValue) + ";";
        // The same variable is input and output. Stepping past the last attribute returns OK with
        // a null handle, which ends the loop.
        EXPECT_EQ(xml->GetNextAttribute(hAttr, &hAttr), OK);
    }
    EXPECT_EQ(strAll, "p:name=n1;other=x;n=42;");
}

TEST_F(XmlQueryTest, ValuesAsNumbersAndBooleans)
{
    HRLN_XML_NODE ndeItem = Child(m_root, 1);
    uint32_t un = 0;
    EXPECT_EQ(xml->GetValueAsNumber(ndeItem, "n", &un), OK);
    EXPECT_EQ(un, 42u);
    // The value x is no number and gives an error, while the boolean reader below turns the same
    // value into 0 with OK.
    EXPECT_TRUE(HRLN_IS_ERROR(xml->GetValueAsNumber(ndeItem, "other", &un)));
    EXPECT_EQ(xml->GetValueAsNumber(ndeItem, "missing", &un), NOT_FOUND);
    EXPECT_EQ(xml->GetValueAsBool(ndeItem, nullptr, &un), OK);  // content "TRUE"
    EXPECT_EQ(un, 1u);
    EXPECT_EQ(xml->GetValueAsBool(Child(m_root, 2), "flag", &un), OK);
    EXPECT_EQ(un, 1u);
    EXPECT_EQ(xml->GetValueAsBool(ndeItem, "other", &un), OK);
    EXPECT_EQ(un, 0u);

    // The first value is 2 to the power of 32, one more than 32 bits can hold; the second is the
    // largest that fits. An empty value is reported like a missing attribute.
    HRLN_XML_SHEET sht = Parse("<a big=\"4294967296\" max=\"4294967295\" empty=\"\"/>");
    HRLN_XML_NODE nde = xml->GetRootNode(sht);
    EXPECT_TRUE(HRLN_IS_ERROR(xml->GetValueAsNumber(nde, "big", &un)));
    EXPECT_EQ(xml->GetValueAsNumber(nde, "max", &un), OK);
    EXPECT_EQ(un, 0xFFFFFFFFu);
    EXPECT_EQ(xml->GetValueAsNumber(nde, "empty", &un), NOT_FOUND);
}

TEST_F(XmlQueryTest, FindNodesByTagAndAttribute)
{
    HRLN_XML_NODE nde = nullptr;
    EXPECT_EQ(xml->FindNodeByTagname(m_root, HRLN_XML_NAV_FIRST_CHILD, "item", &nde), OK);
    EXPECT_EQ(nde, Child(m_root, 1));  // local part when the searched name has no prefix
    // Without regard to case both p:item and Item match, and the first in document order wins.
    EXPECT_EQ(xml->FindNodeByTagname(m_root, HRLN_XML_NAV_FIRST_CHILD | HRLN_XML_NAV_IGNORE_CASE, "ITEM", &nde), OK);
    EXPECT_EQ(nde, Child(m_root, 1));
    EXPECT_EQ(xml->FindNodeByTagname(Child(m_root, 1), HRLN_XML_NAV_NEXT_SIBLING, "Item", &nde), OK);
    EXPECT_EQ(nde, Child(m_root, 2));
    // No match is OK with a null node, so callers must test the node and not only the status.
    EXPECT_EQ(xml->FindNodeByTagname(m_root, HRLN_XML_NAV_FIRST_CHILD, "none", &nde), OK);
    EXPECT_EQ(nde, nullptr);
    EXPECT_EQ(xml->FindNodeByAttribute(m_root, HRLN_XML_NAV_FIRST_CHILD, "NAME", "second", &nde), OK);
    EXPECT_EQ(nde, Child(m_root, 2));
    // A null value accepts whatever the attribute holds, so the name alone decides.
    EXPECT_EQ(xml->FindNodeByAttribute(m_root, HRLN_XML_NAV_FIRST_CHILD, "NAME", nullptr, &nde), OK);
    EXPECT_EQ(nde, Child(m_root, 2));
    EXPECT_EQ(xml->FindNodeByAttribute(m_root, HRLN_XML_NAV_FIRST_CHILD | HRLN_XML_NAV_IGNORE_CASE, "NAME", "SECOND", &nde), OK);
    EXPECT_EQ(nde, Child(m_root, 2));
    EXPECT_EQ(xml->FindNodeByAttribute(m_root, HRLN_XML_NAV_FIRST_CHILD, "NAME", "third", &nde), OK);
    EXPECT_EQ(nde, nullptr);
}

TEST_F(XmlQueryTest, RealContentDropsCommentsAndOuterBlanks)
{
    // A writable array is needed because the text is changed in place. The comment has no blank on
    // either side, yet one blank separates the words afterwards.
    char achLine[] = " \t one<!-- gone -->two \r\n";
    EXPECT_EQ(xml->GetRealContent(achLine), OK);
    EXPECT_STREQ(achLine, "one two");
    char achOpen[] = "a<!-- open";
    EXPECT_EQ(xml->GetRealContent(achOpen), 0xD3C4000Cu);
    std::string strLong(32768, 'x');
    EXPECT_EQ(xml->GetRealContent(strLong.data()), 0xE68D000Cu);
}

TEST_F(XmlQueryTest, EscapeContentRoundTrips)
{
    const char* const strPlain = "a&b<c>d\"e'f";
    for (uint32_t unItem : {HRLN_XML_ESCAPE_TEXT, HRLN_XML_ESCAPE_ATTRIBUTE}) {
        MSTR* pmstrEncoded = nullptr;
        ASSERT_EQ(xml->EscapeContent(strPlain, unItem, 1, &pmstrEncoded), OK);
        const std::string strEncoded = ToString(*pmstrEncoded);
        // The ampersand is left out of this set because the escaped text itself contains it.
        EXPECT_EQ(strEncoded.find_first_of("<>\"'"), std::string::npos) << strEncoded;
        MSTR* pmstrDecoded = nullptr;
        // The fourth argument selects the direction, 1 to escape and 0 to restore. Each call hands
        // out a new string that the caller frees.
        ASSERT_EQ(xml->EscapeContent(pmstrEncoded, unItem, 0, &pmstrDecoded), OK);
        EXPECT_EQ(ToString(*pmstrDecoded), strPlain);
        HRLN_MSTR_Free(&pmstrEncoded);
        HRLN_MSTR_Free(&pmstrDecoded);
    }
    MSTR* pmstr = nullptr;
    // Empty input still yields a string object, of length 0, which has to be freed too.
    ASSERT_EQ(xml->EscapeContent("", HRLN_XML_ESCAPE_TEXT, 1, &pmstr), OK);
    EXPECT_EQ(pmstr->unLength, 0u);
    HRLN_MSTR_Free(&pmstr);
    EXPECT_EQ(xml->EscapeContent("x", 3, 1, &pmstr), REFUSED);
}

TEST_F(XmlQueryTest, ReleasedServiceRefusesWork)
{
    // Fetched before the release, because navigation is refused afterwards. The node stays valid,
    // so the codes below come from the released service and not from bad arguments.
    HRLN_XML_NODE ndeItem = Child(m_root, 1);
    ReleaseService();
    HRLN_XML_NODE nde = nullptr;
    EXPECT_EQ(xml->GetNode(ndeItem, HRLN_XML_NAV_PARENT, HRLN_XML_KIND_ALL, &nde), 0xE68B000Cu);
    EXPECT_EQ(xml->CreateNode(ndeItem, HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &nde), 0xE68B000Cu);
    HRLN_XML_SHEET sht = nullptr;
    EXPECT_EQ(xml->CreateSheet("<a/>", 0, 0, &sht, nullptr), 0xE68B000Cu);
    // Reading fields and freeing still work.
    HRLN_XML_ATTRIBUTE hAttr = nullptr;
    EXPECT_EQ(xml->GetFirstAttribute(ndeItem, &hAttr), OK);
    EXPECT_EQ(xml->GetRootNode(m_sht), m_root);
}

}  // namespace
