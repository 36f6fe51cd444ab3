#include "fuzz/XmlFuzzInput.h"

#include <string>

const char* const kXmlFuzzDocument =
    "<SERVERPAGES><CONFIGURATION_DATA><HTTPCORE><T VALUE=\"1\"/></HTTPCORE></CONFIGURATION_DATA>"
    "<HTTP_RESULT_CODES><RESULT NAME=\"404\" CUSTOM=\"TRUE\">x<![CDATA[y]]></RESULT><RESULT NAME=\"5.0\" a='b'/>"
    "<!--c--></HTTP_RESULT_CODES></SERVERPAGES>";

namespace {

HRESULT32 Discard(char*, uint32_t, uint32_t, void*)
{
    return 0x0000000C;
}

const char* const kPaths[] = {
    "/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/T@VALUE", "//*", "*/node()", "descendant::*@*",
    "*[@NAME=\"404\" && @CUSTOM=\"TRUE\" ]", "..", "ancestor-or-self::*", "*[0]", "*[text()]",
};

void Query(const HRLN_XML_IF* a_xml, HRLN_XML_NODE a_ndeStart, const char* a_strPath, uint32_t a_unLength)
{
    char** astr = nullptr;
    a_xml->XPathString(a_ndeStart, a_strPath, a_unLength, &astr);
    a_xml->FreeXPathStringArray(&astr);
    char achCanonical[512] = "";
    a_xml->TestXPathPreparser(a_strPath, a_unLength, achCanonical, sizeof(achCanonical));
}

void Fragments(const HRLN_XML_IF* a_xml, const std::string& a_strText, size_t a_unSplit)
{
    HRLN_XML_SXContext* pCtx = nullptr;
    const size_t unSplit = a_unSplit < a_strText.size() ? a_unSplit : a_strText.size();
    const std::string astrPieces[] = {a_strText.substr(0, unSplit), a_strText.substr(unSplit)};
    for (const std::string& strPiece : astrPieces) {
        if (HRLN_IS_ERROR(a_xml->SXFeedParser(&pCtx, strPiece.c_str()))) {
            break;
        }
        for (int i = 0; i < 100000; ++i) {
            uint32_t unKind = 0x01FF;
            const char* strFrag = nullptr;
            uint32_t unLen = 0;
            uint32_t unComplete = 0;
            if (HRLN_IS_ERROR(a_xml->SXGetNextFrag(pCtx, &unKind, &strFrag, &unLen, &unComplete)) || unKind == 0) {
                break;
            }
        }
    }
    a_xml->SXQuitParser(&pCtx);
}

}  // namespace

void XmlFuzzOneInput(const HRLN_XML_IF* a_xml, const uint8_t* a_pData, size_t a_unSize)
{
    const std::string strInput(reinterpret_cast<const char*>(a_pData), a_unSize);
    if (!strInput.empty() && strInput[0] == '#') {
        const std::string strPath = strInput.substr(1, strInput.find('\n') == std::string::npos ? std::string::npos
                                                                                                 : strInput.find('\n') - 1);
        HRLN_XML_SHEET sht = nullptr;
        if (!HRLN_IS_ERROR(a_xml->CreateSheet(kXmlFuzzDocument, 0, 0, &sht, nullptr))) {
            Query(a_xml, a_xml->GetRootNode(sht), strPath.c_str(), static_cast<uint32_t>(strPath.size()));
            a_xml->DeleteSheet(sht);
        }
        return;
    }
    // The text as a counted string: nothing may read behind its length.
    const MSTR mstrText = MSTR_View(strInput.data(), static_cast<uint32_t>(strInput.size()));
    HRLN_XML_SHEET sht = nullptr;
    if (!HRLN_IS_ERROR(a_xml->CreateSheet(&mstrText, 0, static_cast<uint32_t>(a_unSize % 5), &sht, nullptr))) {
        HRLN_XML_NODE ndeRoot = a_xml->GetRootNode(sht);
        for (const char* strPath : kPaths) {
            Query(a_xml, ndeRoot, strPath, HRLN_LEN_NUL_TERMINATED);
        }
        HRLN_XML_NODE ndeChild = nullptr;
        a_xml->GetNode(ndeRoot, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeChild);
        if (ndeChild != nullptr) {
            a_xml->ExpandNode(ndeChild, 3, 0);
            a_xml->CopyNode(ndeChild, ndeRoot, HRLN_XML_INSERT_FIRST_CHILD, 1, nullptr);
            a_xml->MoveNode(ndeChild, HRLN_XML_INSERT_WRAP, ndeRoot);
        }
        char achBuffer[64];
        uint32_t unLen = sizeof(achBuffer);
        a_xml->GetXMLTextAsync(sht, achBuffer, &unLen, HRLN_XML_INDENT_KEEP, Discard, nullptr);
        unLen = sizeof(achBuffer);
        a_xml->GetXMLTextAsync(sht, achBuffer, &unLen, 3, Discard, nullptr);
        a_xml->DeleteSheet(sht);
    }
    Fragments(a_xml, strInput.c_str(), a_unSize == 0 ? 0 : a_pData[0] % (a_unSize + 1));
}
