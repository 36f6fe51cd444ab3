/*
 * Scans XML text with the feed-style parser functions and compares the fragments they deliver with
 * expected lists. Scan feeds the pieces in order, takes all fragments of one piece before feeding
 * the next, and quits the parser at the end; one context pointer carries the parser's state
 * through these calls. The tests vary the wanted kinds, the places where the text is cut and the
 * length of the fragments. The last two also call the parser directly, to see the flag of an
 * unfinished part and the answers to null arguments.
 */
#include <string>
#include <vector>

#include "XmlTestSupport.h"

namespace {

constexpr HRESULT32 OK = 0x0000000C;
constexpr uint32_t ALL = 0x01FF;

struct Fragment {
    uint32_t unKind;
    std::string strText;
    bool operator==(const Fragment&) const = default;
};

std::ostream& operator<<(std::ostream& a_out, const Fragment& a_frag)
{
    return a_out << "{" << std::hex << a_frag.unKind << ",'" << a_frag.strText << "'}";
}

class XmlFragmentTest : public XmlTest {
protected:
    // Feeds the pieces one after the other and collects whole fragments,
    // joining the parts of those delivered incomplete.
    std::vector<Fragment> Scan(const std::vector<std::string>& a_pieces, uint32_t a_unWanted = ALL)
    {
        std::vector<Fragment> out;
        HRLN_XML_SXContext* pCtx = nullptr;
        std::string strPart;
        for (const std::string& strPiece : a_pieces) {
            EXPECT_EQ(xml->SXFeedParser(&pCtx, strPiece.c_str()), OK);
            for (;;) {
                // Goes in as the mask of wanted kinds and comes back as the kind found, so it has
                // to be set again for each fragment.
                uint32_t unKind = a_unWanted;
                const char* strFrag = nullptr;
                uint32_t unLen = 0;
                uint32_t unComplete = 0;
                EXPECT_EQ(xml->SXGetNextFrag(pCtx, &unKind, &strFrag, &unLen, &unComplete), OK);
                // The piece is used up. strPart lives outside both loops, so a fragment cut here
                // is continued by the next piece; one still unfinished after the last piece is
                // dropped.
                if (unKind == HRLN_XML_SX_NONE) {
                    break;
                }
                strPart.append(strFrag ? strFrag : "", unLen);
                if (unComplete) {
                    out.push_back({unKind, strPart});
                    strPart.clear();
                }
            }
        }
        EXPECT_EQ(xml->SXQuitParser(&pCtx), OK);
        EXPECT_EQ(pCtx, nullptr);
        return out;
    }
};

TEST_F(XmlFragmentTest, FragmentsInDocumentOrder)
{
    const std::vector<Fragment> expected = {
        {HRLN_XML_SX_DECLARATION, "<?xml version=\"1.0\"?>"},
        {HRLN_XML_SX_START_TAG, "a"},
        {HRLN_XML_SX_ATTR_NAME, "x"},
        {HRLN_XML_SX_ATTR_VALUE, "1"},
        {HRLN_XML_SX_ATTR_NAME, "y"},  // its single-quoted value is not delivered
        {HRLN_XML_SX_CHARDATA, " text "},
        {HRLN_XML_SX_START_TAG, "b"},
        {HRLN_XML_SX_EMPTY_END, ""},
        {HRLN_XML_SX_COMMENT, "note "},
        {HRLN_XML_SX_CDATA, "raw ]] "},
        {HRLN_XML_SX_END_TAG, "a"},
    };
    // One blank after the opening of the comment and of the CDATA section is left out, the one
    // before the end stays: " raw ]] " comes as "raw ]] ".
    const std::string strText =
        "<?xml version=\"1.0\"?>\n<a x=\"1\" y='2'> text <b/>tail<!-- note --><?pi skip?><![CDATA[ raw ]] ]]></a >";
    EXPECT_EQ(Scan({strText}), expected);
    // Only character data: tags and attributes are passed over.
    EXPECT_EQ(Scan({strText}, HRLN_XML_SX_CHARDATA), std::vector<Fragment>{expected[5]});
    // Kinds are single bits: 1 | 8 | 0x10 | 0x100 asks for four of them, so the end tag is not
    // reported.
    EXPECT_EQ(Scan({"<a x=\"1\">text</a>"}, HRLN_XML_SX_START_TAG | HRLN_XML_SX_ATTR_NAME | HRLN_XML_SX_ATTR_VALUE |
                                                HRLN_XML_SX_CHARDATA),
              (std::vector<Fragment>{{1, "a"}, {8, "x"}, {0x10, "1"}, {0x100, "text"}}));
    // A comment without a blank before its first '>' comes unchanged.
    EXPECT_EQ(Scan({"<!--x-->"}), (std::vector<Fragment>{{HRLN_XML_SX_COMMENT, "<!--x-->"}}));
}

// However the text is cut into pieces, every fragment comes once and whole.
TEST_F(XmlFragmentTest, EverySplitGivesTheSameFragments)
{
    const std::string strText =
        "<?xml version=\"1.0\"?><root name=\"value with spaces\" other='x'>\n  character data\n"
        "<child a=\"1\"/><!-- a comment --><![CDATA[ <cdata> ]]><?pi ?></root>";
    const std::vector<Fragment> whole = Scan({strText});
    // The single-quoted value of "other" and the processing instruction yield nothing, which
    // leaves 13 fragments.
    ASSERT_EQ(whole.size(), 13u);
    for (size_t i = 1; i < strText.size(); ++i) {
        EXPECT_EQ(Scan({strText.substr(0, i), strText.substr(i)}), whole) << "split at " << i;
        // Each position gets a single cut; the second cut moves in steps of seven, so only some
        // pairs are tried.
        for (size_t j = i + 1; j < strText.size(); j += 7) {
            EXPECT_EQ(Scan({strText.substr(0, i), strText.substr(i, j - i), strText.substr(j)}), whole)
                << "split at " << i << " and " << j;
        }
    }
}

TEST_F(XmlFragmentTest, LongFragmentsComeInParts)
{
    const std::string strLong(2000, 'x');
    const std::string strText = "<a v=\"" + strLong + "\">" + strLong + "</a>";
    const std::vector<Fragment> expected = {
        {HRLN_XML_SX_START_TAG, "a"}, {HRLN_XML_SX_ATTR_NAME, "v"}, {HRLN_XML_SX_ATTR_VALUE, strLong},
        {HRLN_XML_SX_CHARDATA, strLong}, {HRLN_XML_SX_END_TAG, "a"}};
    EXPECT_EQ(Scan({strText}), expected);
    // The value fills positions 6 to 2005 and the character data 2008 to 4007: 3 cuts inside the
    // start tag, 700 and 1500 inside the value, the others inside the character data.
    for (size_t i : {3u, 700u, 1500u, 2009u, 2500u, 4000u}) {
        EXPECT_EQ(Scan({strText.substr(0, i), strText.substr(i)}), expected) << "split at " << i;
    }
    // A part cut by the end of a piece is marked incomplete.
    HRLN_XML_SXContext* pCtx = nullptr;
    const std::string strPiece = "<a>" + strLong;
    ASSERT_EQ(xml->SXFeedParser(&pCtx, strPiece.c_str()), OK);
    uint32_t unKind = ALL;
    const char* strFrag = nullptr;
    uint32_t unLen = 0;
    // Starts as 1 so that the 0 expected below must have been written by the parser.
    uint32_t unComplete = 1;
    ASSERT_EQ(xml->SXGetNextFrag(pCtx, &unKind, &strFrag, &unLen, &unComplete), OK);
    EXPECT_EQ(unKind, HRLN_XML_SX_START_TAG);
    // Without this the mask would still be the start tag kind left by the call before.
    unKind = ALL;
    ASSERT_EQ(xml->SXGetNextFrag(pCtx, &unKind, &strFrag, &unLen, &unComplete), OK);
    EXPECT_EQ(unKind, HRLN_XML_SX_CHARDATA);
    EXPECT_EQ(unComplete, 0u);
    EXPECT_EQ(unLen, 2000u);
    EXPECT_EQ(xml->SXQuitParser(&pCtx), OK);
}

TEST_F(XmlFragmentTest, ContextChecks)
{
    uint32_t unKind = ALL;
    const char* strFrag = nullptr;
    uint32_t unLen = 0;
    uint32_t unComplete = 0;
    m_core.ClearTrace();
    EXPECT_EQ(xml->SXGetNextFrag(nullptr, &unKind, &strFrag, &unLen, &unComplete), 0xE68D000Cu);
    EXPECT_TRUE(m_core.TraceContains("SXContext not valid"));
    HRLN_XML_SXContext* pCtx = nullptr;
    EXPECT_EQ(xml->SXQuitParser(&pCtx), OK);
    EXPECT_EQ(xml->SXFeedParser(&pCtx, nullptr), 0xE683000Cu);
}

}  // namespace
