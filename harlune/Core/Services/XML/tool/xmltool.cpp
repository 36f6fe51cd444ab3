// xmltool: the XML service on real files, without the server.
//
//   xmltool parse FILE [DEPTH]       parse; prints the root's name, or the error
//   xmltool print FILE [INDENT]      parse and write the document to stdout
//   xmltool xpath FILE EXPRESSION    print each text the location path selects
//
// Exit status: 0 done, 1 the service refused, 2 usage or file error. The trace
// of the library goes to stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

namespace {

HRESULT32 WriteToStdout(char* a_strBuffer, uint32_t a_unLength, uint32_t, void*)
{
    return std::fwrite(a_strBuffer, 1, a_unLength, stdout) == a_unLength ? HRLN_RESULT(ST_OK, MODULE_XML)
                                                                        : HRLN_RESULT(ST_WRITE_FAILED, MODULE_XML);
}

int Usage()
{
    std::cerr << "usage: xmltool parse FILE [DEPTH] | print FILE [INDENT] | xpath FILE EXPRESSION\n";
    return 2;
}

int Failed(const char* a_strWhat, HRESULT32 a_r)
{
    char achCode[16];
    std::snprintf(achCode, sizeof(achCode), "%08X", a_r);
    std::cerr << a_strWhat << " failed: " << achCode << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return Usage();
    }
    const std::string strCommand = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string strText = ss.str();

    XmlToolCore core(HRLN_LVL_ERROR);
    if (!core.Up()) {
        std::cerr << "the library core did not start\n";
        return 2;
    }
    const HRLN_XML_IF* xml = core.Xml();
    const uint32_t unDepth = (strCommand == "parse" && argc > 3) ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 0;
    const MSTR mstrText = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
    HRLN_XML_SHEET sht = nullptr;
    HRESULT32 r = xml->CreateSheet(&mstrText, 0, unDepth, &sht, nullptr);
    if (HRLN_IS_ERROR(r)) {
        return Failed("parse", r);
    }
    int nExit = 0;
    if (strCommand == "parse") {
        MSTR mstrName;
        xml->GetTagName(xml->GetRootNode(sht), &mstrName);
        std::cout << std::string(mstrName.strContent ? mstrName.strContent : "", mstrName.unLength) << "\n";
    } else if (strCommand == "print") {
        const uint32_t unIndent = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : HRLN_XML_INDENT_KEEP;
        char achBuffer[4096];
        uint32_t unLen = sizeof(achBuffer);
        r = xml->GetXMLTextAsync(sht, achBuffer, &unLen, unIndent, WriteToStdout, nullptr);
        nExit = HRLN_IS_ERROR(r) ? Failed("print", r) : 0;
    } else if (strCommand == "xpath" && argc > 3) {
        char** astrValues = nullptr;
        r = xml->XPathString(xml->GetRootNode(sht), argv[3], HRLN_LEN_NUL_TERMINATED, &astrValues);
        if (HRLN_IS_ERROR(r)) {
            nExit = Failed("xpath", r);
        }
        for (char** p = astrValues; p != nullptr && *p != nullptr; ++p) {
            std::cout << *p << "\n";
        }
        xml->FreeXPathStringArray(&astrValues);
    } else {
        nExit = Usage();
    }
    xml->DeleteSheet(sht);
    return nExit;
}
