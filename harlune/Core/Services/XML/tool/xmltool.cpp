// xmltool: the XML service on real files, without the server.
//
//   xmltool parse FILE [DEPTH]       parse; prints the element tree to DEPTH levels
//                                    (1, the default: the root's name; 0: all),
//                                    one element a line, or the error
//   xmltool print FILE [INDENT]      parse and write the document to stdout
//   xmltool xpath FILE EXPRESSION    print each text the location path selects
//                                    (location paths only: functions such as
//                                    count() are not supported outside predicates)
//
// Exit status: 0 done, 1 the service refused, 2 usage or file error. The trace
// of the library goes to stderr.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <iostream>
#include <string>

#include "harlune/Core/Services/XML/XmlInternal.h"
#include "harlune/Core/HarluneCore/tool/ToolText.h"
#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

namespace {

HRESULT32 WriteToStdout(char* a_strBuffer, uint32_t a_unLength, uint32_t, void*)
{
    return std::fwrite(a_strBuffer, 1, a_unLength, stdout) == a_unLength ? HRLN_RESULT(ST_OK, MODULE_XML)
                                                                        : HRLN_RESULT(ST_WRITE_FAILED, MODULE_XML);
}

int Usage()
{
    std::cerr << "usage: xmltool parse FILE [DEPTH] | print FILE [INDENT] | xpath FILE EXPRESSION\n"
                 "  parse prints the element tree to DEPTH levels (1, the default: the root element; 0: all)\n";
    return 2;
}

// The name of a function called outside predicates and quotes, other than the
// node tests the location paths know (empty: none). The service would only
// fail on it with a message about its steps.
std::string UnsupportedFunction(const std::string& a_strExpression)
{
    static const char* const kNodeTests[] = {"comment", "text", "processing-instruction", "node"};
    int nDepth = 0;
    char chQuote = 0;
    size_t unNameStart = std::string::npos;
    for (size_t i = 0; i < a_strExpression.size(); ++i) {
        const char ch = a_strExpression[i];
        if (chQuote != 0) {
            chQuote = ch == chQuote ? 0 : chQuote;
            continue;
        }
        const bool bNameChar = std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '_' || ch == '.';
        if (ch == '"' || ch == '\'') {
            chQuote = ch;
        } else if (ch == '[') {
            ++nDepth;
        } else if (ch == ']') {
            --nDepth;
        } else if (ch == '(' && nDepth == 0 && unNameStart != std::string::npos) {
            const std::string strName = a_strExpression.substr(unNameStart, i - unNameStart);
            if (std::find(std::begin(kNodeTests), std::end(kNodeTests), strName) == std::end(kNodeTests)) {
                return strName;
            }
        }
        if (bNameChar && unNameStart == std::string::npos) {
            unNameStart = i;
        } else if (!bNameChar) {
            unNameStart = std::string::npos;
        }
    }
    return {};
}

// One element a line, indented two blanks a level, down to a_unLevels levels
// (0: all).
void PrintTree(const HRLN_XML_IF* a_xml, HRLN_XML_NODE a_node, uint32_t a_unLevel, uint32_t a_unLevels)
{
    MSTR mstrName{};
    a_xml->GetTagName(a_node, &mstrName);
    std::cout << std::string(2 * static_cast<size_t>(a_unLevel), ' ')
              << std::string(mstrName.strContent ? mstrName.strContent : "", mstrName.unLength) << "\n";
    if (a_unLevels != 0 && a_unLevel + 1 >= a_unLevels) {
        return;
    }
    HRLN_XML_NODE child = nullptr;
    HRESULT32 r = a_xml->GetNode(a_node, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &child);
    while (HRLN_IS_SUCCESS(r) && child != nullptr) {
        PrintTree(a_xml, child, a_unLevel + 1, a_unLevels);
        r = a_xml->GetNode(child, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_KIND_ELEMENT, &child);
    }
}

// A count given on the command line (a_unDefault when it is not given).
bool Count(int argc, char** argv, int a_nIndex, uint32_t a_unDefault, uint32_t* a_punValue)
{
    *a_punValue = a_unDefault;
    if (argc <= a_nIndex) {
        return true;
    }
    char* pEnd = nullptr;
    const unsigned long ul = std::strtoul(argv[a_nIndex], &pEnd, 10);
    if (!std::isdigit(static_cast<unsigned char>(argv[a_nIndex][0])) || *pEnd != '\0' || ul > 65535) {
        std::cerr << "'" << argv[a_nIndex] << "' is not a count\n";
        return false;
    }
    *a_punValue = static_cast<uint32_t>(ul);
    return true;
}

int Failed(const char* a_strWhat, HRESULT32 a_r)
{
    char achCode[16];
    std::snprintf(achCode, sizeof(achCode), "%08X", a_r);
    std::cerr << a_strWhat << " failed: " << achCode << "\n";
    return 1;
}

// Where and why the service refused the file: "FILE:LINE:COLUMN: why" as
// compilers write it; false when it noted no place.
bool SayWhere(const char* a_strFile, const std::string& a_strText)
{
    const char* strAt = nullptr;
    const char* strWhy = nullptr;
    HRLN_XML_LastRefusal(&strAt, &strWhy);
    if (strAt == nullptr || strAt < a_strText.data() || strAt > a_strText.data() + a_strText.size()) {
        return false;
    }
    ToolRefusedAt(a_strFile, a_strText, static_cast<size_t>(strAt - a_strText.data()), strWhy);
    return true;
}

// The same for the expression: named as a file would be, the place its column.
bool SayWhereInExpression(const char* a_strExpression)
{
    uint32_t unOffset = 0;
    const char* strWhy = nullptr;
    if (!HRLN_XML_LastExpressionRefusal(&unOffset, &strWhy)) {
        return false;
    }
    std::cerr << "xpath '" << a_strExpression << "':" << unOffset + 1 << ": " << strWhy << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return Usage();
    }
    const std::string strCommand = argv[1];
    if (strCommand != "parse" && strCommand != "print" && strCommand != "xpath") {
        ToolUnknownCommand("xmltool", argv[1]);
        return Usage();
    }
    uint32_t unCount = 0;
    if (strCommand == "xpath") {
        if (argc != 4) {
            return Usage();
        }
        const std::string strFunction = UnsupportedFunction(argv[3]);
        if (!strFunction.empty()) {
            std::cerr << "xpath: " << strFunction
                      << "() is not supported: the XML service selects with location paths only\n";
            return 1;
        }
    } else if ((strCommand != "parse" && strCommand != "print") || argc > 4 ||
               !Count(argc, argv, 3, strCommand == "parse" ? 1 : HRLN_XML_INDENT_KEEP, &unCount)) {
        return Usage();
    }
    std::string strText;
    if (!ToolReadFile(argv[2], &strText)) {
        return 2;
    }

    XmlToolCore core(HRLN_LVL_ERROR);
    if (!core.Up()) {
        std::cerr << "the library core did not start\n";
        return 2;
    }
    const HRLN_XML_IF* xml = core.Xml();
    const MSTR mstrText = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
    HRLN_XML_SHEET sht = nullptr;
    HRESULT32 r = xml->CreateSheet(&mstrText, 0, 0, &sht, nullptr);
    if (HRLN_IS_ERROR(r)) {
        return SayWhere(argv[2], strText) ? 1 : Failed("parse", r);
    }
    int nExit = 0;
    if (strCommand == "parse") {
        PrintTree(xml, xml->GetRootNode(sht), 0, unCount);
    } else if (strCommand == "print") {
        char achBuffer[4096];
        uint32_t unLen = sizeof(achBuffer);
        r = xml->GetXMLTextAsync(sht, achBuffer, &unLen, unCount, WriteToStdout, nullptr);
        nExit = HRLN_IS_ERROR(r) ? Failed("print", r) : 0;
    } else {
        char** astrValues = nullptr;
        r = xml->XPathString(xml->GetRootNode(sht), argv[3], HRLN_LEN_NUL_TERMINATED, &astrValues);
        if (HRLN_HAS_STATUS(r, ST_NOT_FOUND)) {
            std::cerr << "xpath '" << argv[3] << "': selects nothing\n";  // as grep finding no line: status 1
            nExit = 1;
        } else if (HRLN_IS_ERROR(r)) {
            nExit = SayWhereInExpression(argv[3]) ? 1 : Failed("xpath", r);
        }
        for (char** p = astrValues; p != nullptr && *p != nullptr; ++p) {
            std::cout << *p << "\n";
        }
        xml->FreeXPathStringArray(&astrValues);
    }
    xml->DeleteSheet(sht);
    return nExit;
}
