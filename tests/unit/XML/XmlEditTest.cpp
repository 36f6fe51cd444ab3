#include <pthread.h>

#include <string>

#include "XmlTestSupport.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/XML/XmlInternal.h"

namespace {

constexpr HRESULT32 OK = 0x0000000C;
constexpr HRESULT32 RECURSIVE = 0xD3C4000C;
constexpr HRESULT32 READ_ONLY = 0xE86C000C;

class XmlEditTest : public XmlTest {
protected:
    // Writes, copies, walks and frees one document (on a thread of its own).
    struct DeepWork {
        XmlEditTest* pTest;
        HRLN_XML_SHEET sht;
        size_t unTextLen = 0;
        HRESULT32 rCopy = 0;
        HRESULT32 rPath = 0;
    };
    static void* RunDeepWork(void* a_pArg)
    {
        auto* pWork = static_cast<DeepWork*>(a_pArg);
        const HRLN_XML_IF* pXml = pWork->pTest->xml;
        pWork->unTextLen = pWork->pTest->Text(pWork->sht, 0).size();
        HRLN_XML_NODE ndeCopy = nullptr;
        pWork->rCopy = pXml->CopyNode(pXml->GetRootNode(pWork->sht), nullptr, 0, 1, &ndeCopy);
        pXml->DeleteNode(ndeCopy);
        char** astr = nullptr;
        pWork->rPath = pXml->XPathString(pXml->GetRootNode(pWork->sht), "descendant::x", HRLN_LEN_NUL_TERMINATED, &astr);
        pXml->FreeXPathStringArray(&astr);
        pXml->DeleteSheet(pWork->sht);
        return nullptr;
    }

    HRLN_XML_NODE NewElement(HRLN_XML_NODE a_ndeRef, uint32_t a_unFlags, const char* a_strName)
    {
        HRLN_XML_NODE nde = nullptr;
        EXPECT_EQ(xml->CreateNode(a_ndeRef, a_unFlags, HRLN_XML_KIND_ELEMENT, &nde), OK);
        EXPECT_EQ(xml->SetTagName(nde, HRLN_XML_MEM_COPY, a_strName), OK);
        return nde;
    }
    // The tree as nested names, e.g. "a(b c(d))", checking every link on the way.
    std::string Shape(HRLN_XML_NODE a_nde)
    {
        std::string str = TagName(a_nde);
        uint32_t unCount = 0;
        HRLN_XML_NODE ndePrev = nullptr;
        std::string strChildren;
        for (HRLN_XML_NODE ndeChild = a_nde->pFirstChild; ndeChild != nullptr; ndeChild = ndeChild->pNextSibling) {
            EXPECT_EQ(ndeChild->pParent, a_nde);
            EXPECT_EQ(ndeChild->pPrevSibling, ndePrev);
            EXPECT_EQ(ndeChild->p_shtXMLSheet, a_nde->p_shtXMLSheet);
            if (unCount++ > 0) {
                strChildren += ' ';
            }
            strChildren += Shape(ndeChild);
            ndePrev = ndeChild;
        }
        EXPECT_EQ(a_nde->pLastChild, ndePrev);
        EXPECT_EQ(a_nde->unChildCount, unCount);
        return unCount ? str + "(" + strChildren + ")" : str;
    }
};

TEST_F(XmlEditTest, InsertionPlaces)
{
    HRLN_XML_SHEET sht = Parse("<a>\n  <b/>\n  <c/>\n</a>");
    HRLN_XML_NODE ndeA = xml->GetRootNode(sht);
    HRLN_XML_NODE ndeB = Child(ndeA, 0);
    HRLN_XML_NODE ndeC = Child(ndeA, 1);
    NewElement(ndeC, HRLN_XML_INSERT_BEFORE, "x1");
    NewElement(ndeC, HRLN_XML_INSERT_AFTER, "x2");
    NewElement(ndeA, HRLN_XML_INSERT_FIRST_CHILD, "x3");
    HRLN_XML_NODE ndeLast = NewElement(ndeB, HRLN_XML_INSERT_LAST_CHILD, "x4");
    EXPECT_EQ(Shape(ndeA), "a(x3 b(x4) x1 c x2)");
    // Under an element indented by 2 a new last child gets 4 and lines of its own.
    EXPECT_EQ(ndeB->unStartIndent, 2u);
    EXPECT_EQ(ndeLast->unStartIndent, 4u);
    EXPECT_EQ(ndeLast->unLayout & 6u, 6u);

    HRLN_XML_NODE nde = nullptr;
    EXPECT_EQ(xml->CreateNode(ndeA, 512, HRLN_XML_KIND_ELEMENT, &nde), 0xE68D000Cu);
    EXPECT_EQ(nde, nullptr);
    EXPECT_EQ(xml->MoveNode(ndeB, HRLN_XML_INSERT_AFTER, ndeB), RECURSIVE);
    EXPECT_EQ(Shape(ndeA), "a(x3 b(x4) x1 c x2)");
}

TEST_F(XmlEditTest, WrappingTakesOverTheLevel)
{
    HRLN_XML_SHEET sht = Parse("<a><b/><c/></a>");
    HRLN_XML_NODE ndeA = xml->GetRootNode(sht);
    NewElement(Child(ndeA, 1), HRLN_XML_INSERT_WRAP, "w");
    EXPECT_EQ(Shape(ndeA), "a(w(b c))");
    // Wrapping the root: the new node is the root, the old one its last child.
    HRLN_XML_NODE ndeTop = NewElement(ndeA, HRLN_XML_INSERT_WRAP, "top");
    EXPECT_EQ(xml->GetRootNode(sht), ndeTop);
    EXPECT_EQ(Shape(ndeTop), "top(a(w(b c)))");
    // Linked under a parent, a node gets lines of its own; at the top it does not.
    EXPECT_EQ(Text(sht), "<?xml version=\"1.0\"?>\r\n<top><a>\r\n  <w><b/><c/>\r\n</w></a></top>");
}

// A node moved below itself would make a cycle that freeing and writing never leave.
TEST_F(XmlEditTest, NodesCannotBeLinkedBelowThemselves)
{
    HRLN_XML_SHEET sht = Parse("<a><b><c><d/></c></b></a>");
    HRLN_XML_NODE ndeB = Child(xml->GetRootNode(sht), 0);
    HRLN_XML_NODE ndeD = Child(Child(ndeB, 0), 0);
    for (uint32_t unFlags : {HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_INSERT_BEFORE, HRLN_XML_INSERT_WRAP}) {
        m_core.ClearTrace();
        EXPECT_EQ(xml->MoveNode(ndeB, unFlags, ndeD), RECURSIVE);
        EXPECT_TRUE(m_core.TraceContains("Recursive linking of nodes forbidden!"));
    }
    EXPECT_EQ(Shape(xml->GetRootNode(sht)), "a(b(c(d)))");
    // Copying into its own subtree is fine: the copy is made first.
    ASSERT_EQ(xml->CopyNode(ndeB, ndeD, HRLN_XML_INSERT_LAST_CHILD, 1, nullptr), OK);
    EXPECT_EQ(Shape(xml->GetRootNode(sht)), "a(b(c(d(b(c(d))))))");
}

TEST_F(XmlEditTest, MovedNodesKeepTheirSubtree)
{
    HRLN_XML_SHEET sht = Parse("<a><b><c x=\"1\"><d/></c></b><e/></a>");
    HRLN_XML_NODE ndeA = xml->GetRootNode(sht);
    HRLN_XML_NODE ndeC = Child(Child(ndeA, 0), 0);
    ASSERT_EQ(xml->MoveNode(ndeC, HRLN_XML_INSERT_LAST_CHILD, Child(ndeA, 1)), OK);
    EXPECT_EQ(Shape(ndeA), "a(b e(c(d)))");
    EXPECT_EQ(Text(sht), "<?xml version=\"1.0\"?>\r\n<a><b/><e>\r\n  <c x=\"1\"><d/>\r\n</c></e></a>");
}

// After a move between documents the moved nodes belong to the new one, so
// deleting the old document leaves nothing pointing at it.
TEST_F(XmlEditTest, MovingBetweenDocumentsRelinksTheWholeSubtree)
{
    HRLN_XML_SHEET shtOld = Parse("<old><m><n><o/></n></m></old>");
    HRLN_XML_SHEET shtNew = Parse("<new/>");
    HRLN_XML_NODE ndeM = Child(xml->GetRootNode(shtOld), 0);
    ASSERT_EQ(xml->MoveNode(ndeM, HRLN_XML_INSERT_LAST_CHILD, xml->GetRootNode(shtNew)), OK);
    Forget(shtOld);
    ASSERT_EQ(xml->DeleteSheet(shtOld), OK);
    HRLN_XML_NODE ndeO = Child(Child(ndeM, 0), 0);
    EXPECT_EQ(xml->GetNodeSheet(ndeO), shtNew);
    HRLN_XML_NODE ndeRoot = nullptr;
    EXPECT_EQ(xml->GetNode(ndeO, HRLN_XML_NAV_ROOT, HRLN_XML_KIND_ELEMENT, &ndeRoot), OK);
    EXPECT_EQ(ndeRoot, xml->GetRootNode(shtNew));
    EXPECT_EQ(Shape(ndeRoot), "new(m(n(o)))");
    // Moved out of every document, a node stands alone until it is deleted.
    ASSERT_EQ(xml->MoveNode(ndeM, 0, nullptr), OK);
    EXPECT_EQ(xml->GetNodeSheet(Child(ndeM, 0)), nullptr);
    EXPECT_EQ(Shape(ndeRoot), "new");
    EXPECT_EQ(xml->DeleteNode(ndeM), OK);
}

TEST_F(XmlEditTest, DeletingNodes)
{
    HRLN_XML_SHEET sht = Parse("<a><b><x/></b><c/></a>");
    HRLN_XML_NODE ndeA = xml->GetRootNode(sht);
    uint32_t unCount = 0;
    ASSERT_EQ(xml->DeleteNode(Child(ndeA, 0)), OK);
    EXPECT_EQ(xml->GetChildCount(ndeA, HRLN_XML_KIND_ALL, &unCount), OK);
    EXPECT_EQ(unCount, 1u);
    EXPECT_EQ(Shape(ndeA), "a(c)");

    ASSERT_EQ(xml->SetReadOnly(sht, 1), OK);
    HRLN_XML_NODE ndeC = Child(ndeA, 0);
    m_core.ClearTrace();
    EXPECT_EQ(xml->DeleteNode(ndeC), READ_ONLY);
    EXPECT_TRUE(m_core.TraceContains("a_ndeNode->p_shtXMLSheet->XML_SheetOptions.bfReadOnly was TRUE"));
    EXPECT_EQ(Shape(ndeA), "a(c)");
    HRLN_XML_NODE nde = nullptr;
    EXPECT_EQ(xml->CreateNode(ndeA, HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &nde), READ_ONLY);
    EXPECT_EQ(xml->AddAttribute(ndeA, HRLN_XML_MEM_COPY, "x", "1"), READ_ONLY);
    EXPECT_EQ(xml->SetContent(ndeA, HRLN_XML_MEM_COPY, "1"), READ_ONLY);
    EXPECT_EQ(xml->MoveNode(ndeC, HRLN_XML_INSERT_BEFORE, ndeC), READ_ONLY);
    ASSERT_EQ(xml->SetReadOnly(sht, 0), OK);

    // A node made without reference belongs to no document and is deleted alone.
    ASSERT_EQ(xml->CreateNode(nullptr, 0, HRLN_XML_KIND_ELEMENT, &nde), OK);
    EXPECT_EQ(xml->GetNodeSheet(nde), nullptr);
    EXPECT_EQ(xml->AddAttribute(nde, HRLN_XML_MEM_COPY, "k", "v"), OK);
    EXPECT_EQ(xml->DeleteNode(nde), OK);
    EXPECT_EQ(xml->CreateNode(nullptr, 0, 3, &nde), 0xE683000Cu);
}

TEST_F(XmlEditTest, CopiesKeepNamesAttributesAndChildren)
{
    HRLN_XML_SHEET sht = Parse("<a><p:b p:k=\"v\"><c/></p:b><d><i/></d></a>");
    HRLN_XML_NODE ndeA = xml->GetRootNode(sht);
    HRLN_XML_NODE ndeCopy = nullptr;
    ASSERT_EQ(xml->CopyNode(Child(ndeA, 0), ndeA, HRLN_XML_INSERT_LAST_CHILD, 1, &ndeCopy), OK);
    ASSERT_EQ(xml->CopyNode(Child(ndeA, 1), ndeA, HRLN_XML_INSERT_LAST_CHILD, 0, nullptr), OK);
    EXPECT_EQ(ToString(*ndeCopy->pmstrTagName), "p:b");  // the prefix stays
    EXPECT_EQ(Shape(ndeA), "a(b(c) d(i) b(c) d)");
    // The copy keeps the source's layout flags; the insertion gives the indent.
    EXPECT_EQ(NodeText(ndeCopy), "  <p:b p:k=\"v\"><c/></p:b>");

    // An element read below the depth limit is copied with its inner markup.
    HRLN_XML_SHEET shtLimited = Parse("<a><d>raw <i>x</i></d></a>", 3);
    HRLN_XML_NODE ndeLimited = xml->GetRootNode(shtLimited);
    ASSERT_EQ(xml->CopyNode(Child(ndeLimited, 0), ndeLimited, HRLN_XML_INSERT_LAST_CHILD, 1, &ndeCopy), OK);
    EXPECT_EQ(NodeText(ndeCopy), "  <d>raw <i>x</i></d>");
}

TEST_F(XmlEditTest, Attributes)
{
    HRLN_XML_SHEET sht = Parse("<a/>");
    HRLN_XML_NODE ndeA = xml->GetRootNode(sht);
    EXPECT_EQ(xml->AddAttribute(ndeA, HRLN_XML_MEM_COPY, "n", "1"), OK);
    EXPECT_EQ(xml->AddAttribute(ndeA, HRLN_XML_MEM_COPY, "n", "2"), OK);
    const char* strRef = "ref";
    EXPECT_EQ(xml->AddAttribute(ndeA, HRLN_XML_MEM_REFERENCE, "r", strRef), OK);
    EXPECT_EQ(xml->AddAttribute(ndeA, HRLN_XML_MEM_REFERENCE, "novalue", nullptr), OK);
    EXPECT_EQ(xml->AddAttribute(ndeA, HRLN_XML_MEM_ADOPT, "x", "1"), 0xE683000Cu);
    EXPECT_EQ(xml->AddAttribute(ndeA, HRLN_XML_MEM_COPY, "x", nullptr), 0xE683000Cu);
    EXPECT_EQ(Text(sht), "<?xml version=\"1.0\"?>\r\n<a n=\"1\" n=\"2\" r=\"ref\" novalue=\"\"/>");
    EXPECT_EQ(xml->DeleteAttribute(ndeA, "n", nullptr), OK);
    EXPECT_EQ(xml->DeleteAttribute(ndeA, "r", "other"), 0xD481000Cu);
    EXPECT_EQ(xml->DeleteAttribute(ndeA, "r", "ref"), OK);
    EXPECT_EQ(Text(sht), "<?xml version=\"1.0\"?>\r\n<a n=\"2\" novalue=\"\"/>");
}

TEST_F(XmlEditTest, ContentNamesAndProlog)
{
    HRLN_XML_SHEET sht = Parse("<a><![CDATA[x]]><!--y--></a>");
    HRLN_XML_NODE ndeA = xml->GetRootNode(sht);
    ASSERT_EQ(xml->SetContent(ndeA, HRLN_XML_MEM_COPY, "plain"), OK);
    EXPECT_EQ(Content(ndeA), "plain");
    ASSERT_EQ(xml->SetContent(ndeA, HRLN_XML_MEM_REFERENCE, "a & b < c > d"), OK);
    EXPECT_EQ(Content(ndeA), "a &amp; b &lt; c > d");
    // Sections keep their text as given; text that would end them is refused.
    HRLN_XML_NODE ndeCData = Child(ndeA, 0);
    HRLN_XML_NODE ndeComment = Child(ndeA, 1);
    EXPECT_EQ(xml->SetContent(ndeCData, HRLN_XML_MEM_COPY, "<&>"), OK);
    EXPECT_EQ(Content(ndeCData), "<&>");
    EXPECT_EQ(xml->SetContent(ndeCData, HRLN_XML_MEM_COPY, "x]]>y"), 0xE683000Cu);
    EXPECT_EQ(xml->SetContent(ndeComment, HRLN_XML_MEM_COPY, "a--b"), 0xE683000Cu);

    MSTR* pmstrName = nullptr;
    ASSERT_EQ(HRLN_MSTR_CreateFromBuffer("adopted", 7, &pmstrName), 0x00000003u);
    ASSERT_EQ(xml->SetTagName(ndeA, HRLN_XML_MEM_ADOPT, pmstrName), OK);
    EXPECT_EQ(TagName(ndeA), "adopted");

    ASSERT_EQ(xml->SetXMLSheetAttribute(sht, "standalone", "yes"), OK);
    ASSERT_EQ(xml->SetXMLSheetAttribute(sht, "encoding", "ISO-8859-1-and-then-some"), OK);
    EXPECT_EQ(xml->SetXMLSheetAttribute(sht, "Encoding", "x"), 0xE683000Cu);
    ASSERT_EQ(xml->AddXMLSheetPI(sht, HRLN_XML_MEM_COPY, "one"), OK);
    ASSERT_EQ(xml->AddXMLSheetPI(sht, HRLN_XML_MEM_COPY, "two"), OK);
    ASSERT_EQ(xml->DeleteXMLSheetPI(sht, "one"), OK);
    ASSERT_EQ(xml->DeleteXMLSheetPI(sht, "three"), OK);
    ASSERT_EQ(xml->SetDTD(sht, HRLN_XML_MEM_COPY, "<!DOCTYPE adopted>"), OK);
    ASSERT_EQ(xml->SetXMLSheetBom(sht, "\xEF\xBB\xBF"), OK);
    // The element has children, so they are written instead of its content.
    EXPECT_EQ(Text(sht), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1-and-then\" standalone=\"yes\"?><?two?>\r\n"
                         "<!DOCTYPE adopted>\r\n<adopted><![CDATA[<&>]]><!--y--></adopted>");
    ASSERT_EQ(xml->SetXMLSheetAttribute(sht, "standalone", "no"), OK);
    MSTR mstr;
    EXPECT_EQ(xml->GetXMLSheetAttribute(sht, "standalone", &mstr), OK);
    EXPECT_EQ(ToString(mstr), "no");
    EXPECT_EQ(Text(sht).find("standalone"), std::string::npos);
}

// Values with quotes, '<' and '&' added by callers never break the saved file.
TEST_F(XmlEditTest, EditedDocumentsSaveAsWellFormedXml)
{
    HRLN_XML_SHEET sht = Parse(ReadFile(TestDataPath("crlf.xml")));
    HRLN_XML_NODE ndeRoot = xml->GetRootNode(sht);
    HRLN_XML_NODE ndeNew = NewElement(ndeRoot, HRLN_XML_INSERT_LAST_CHILD, "USER");
    ASSERT_EQ(xml->AddAttribute(ndeNew, HRLN_XML_MEM_COPY, "NAME", "\"><evil x=\"1"), OK);
    ASSERT_EQ(xml->AddAttribute(ndeNew, HRLN_XML_MEM_COPY, "NOTE", "a < b & c \"quoted\" 'single' &amp; kept"), OK);
    ASSERT_EQ(xml->SetContent(ndeNew, HRLN_XML_MEM_COPY, "x < y & \"z\""), OK);
    HRLN_XML_NODE ndeText = Child(Child(ndeRoot, 0), 2);
    ASSERT_EQ(xml->SetContent(ndeText, HRLN_XML_MEM_COPY, "<&\">"), OK);
    const std::string strPath = Dir() + "/edited.xml";
    ASSERT_EQ(xml->SaveXMLFile(strPath.c_str(), 0, HRLN_XML_INDENT_KEEP, 0, &sht), OK);
    EXPECT_EQ(XmlLint(strPath), "") << ReadFile(strPath);
    const std::string strSaved = ReadFile(strPath);
    EXPECT_NE(strSaved.find("NAME=\"&quot;>&lt;evil x=&quot;1\""), std::string::npos) << strSaved;
}

}  // namespace

namespace {

// Trees made by editing have no nesting limit: writing, copying, walking and
// freeing them must not recurse per level, shown on a thread with a small stack.
TEST_F(XmlEditTest, DeepEditedTreesAreWalkedWithoutRecursion)
{
    constexpr int kLevels = 8000;
    HRLN_XML_SHEET sht = Parse("<x/>");
    HRLN_XML_NODE nde = xml->GetRootNode(sht);
    for (int i = 0; i < kLevels; ++i) {
        HRLN_XML_NODE ndeChild = nullptr;
        ASSERT_EQ(xml->CreateNode(nde, HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeChild), OK);
        ASSERT_EQ(xml->SetTagName(ndeChild, HRLN_XML_MEM_REFERENCE, "x"), OK);
        nde = ndeChild;
    }
    DeepWork work{this, sht};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, RunDeepWork, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    Forget(sht);
    EXPECT_GT(work.unTextLen, static_cast<size_t>(kLevels) * 9);
    // The pools may run out while copying; the partial copy is freed again.
    EXPECT_TRUE(work.rCopy == OK || work.rCopy == 0xE687000Cu) << std::hex << work.rCopy;
    EXPECT_EQ(work.rPath, OK);
}

}  // namespace

namespace {

// Nodes linked beside the root stay with the document: written with it, freed
// with it, and still there when the root is deleted.
TEST_F(XmlEditTest, TopLevelNodesStayWithTheDocument)
{
    HRLN_XML_SHEET sht = Parse("<a/>");
    HRLN_XML_NODE ndeA = xml->GetRootNode(sht);
    HRLN_XML_NODE ndeComment = nullptr;
    ASSERT_EQ(xml->CreateNode(ndeA, HRLN_XML_INSERT_BEFORE, HRLN_XML_KIND_COMMENT, &ndeComment), OK);
    ASSERT_EQ(xml->SetContent(ndeComment, HRLN_XML_MEM_COPY, " first "), OK);
    NewElement(ndeA, HRLN_XML_INSERT_AFTER, "b");
    EXPECT_EQ(Text(sht), "<?xml version=\"1.0\"?><!-- first -->\r\n<a/><b/>");
    ASSERT_EQ(xml->DeleteNode(ndeA), OK);
    EXPECT_EQ(TagName(xml->GetRootNode(sht)), "b");
    EXPECT_EQ(Text(sht), "<?xml version=\"1.0\"?><!-- first -->\r\n<b/>");
}

}  // namespace
