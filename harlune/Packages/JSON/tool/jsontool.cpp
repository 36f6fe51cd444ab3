// jsontool: the JSON services on real files, without the server.
//
//   jsontool parse FILE                      parse; prints the compact text, or the error
//   jsontool print FILE [INDENT]             parse and print with INDENT blanks per level (2)
//   jsontool validate SCHEMA FILE [POINTER]  validate FILE against SCHEMA, or against the
//                                            part of SCHEMA the relative pointer selects
//
// Exit status: 0 done (valid), 1 the service refused (invalid), 2 usage or
// file error. The trace of the library goes to stderr.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/tool/ToolText.h"
#include "harlune/Packages/JSON/Service/JsonInternal.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"

namespace {

int Usage()
{
    std::cerr << "usage: jsontool parse FILE | print FILE [INDENT] | validate SCHEMA FILE [POINTER]\n";
    return 2;
}

int Failed(const char* a_strWhat, HRESULT32 a_r)
{
    char achCode[16];
    std::snprintf(achCode, sizeof(achCode), "%08X", a_r);
    std::cerr << a_strWhat << " failed: " << achCode << "\n";
    return 1;
}

// A text the parser refused: "FILE:LINE:COLUMN: why", as compilers write it.
int Refused(const char* a_strFile, const std::string& a_strText, HRESULT32 a_r)
{
    uint32_t unOffset = 0;
    const char* strWhy = nullptr;
    if (!HRLN_JSON_LastRefusal(&unOffset, &strWhy)) {
        return Failed("parse", a_r);
    }
    ToolRefusedAt(a_strFile, a_strText, unOffset, strWhy);
    return 1;
}

std::string Text(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->strContent != nullptr ? std::string(a_pmstr->strContent, a_pmstr->unLength) : std::string();
}

// The text of a tree on stdout: compact, or indented.
int Print(const HRLN_JSON_IF* a_json, const HRLN_JSON_PARAM* a_pRoot, const HRLN_JSON_WRITER_OPTIONS* a_pOptions)
{
    if (a_json->GetType(a_pRoot) == HRLN_JSON_E_Type_None) {
        std::cout << "\n";  // an empty text
        return 0;
    }
    MSTR* pmstrText = nullptr;
    const HRESULT32 r = a_json->Param_ToString(a_pRoot, a_pOptions, &pmstrText);
    if (HRLN_IS_ERROR(r)) {
        return Failed("print", r);
    }
    const std::string strText = Text(pmstrText);
    std::cout << strText << (strText.empty() || strText.back() != '\n' ? "\n" : "");
    HRLN_g_pMCB->pString->Free(&pmstrText);
    return 0;
}

int Validate(const HRLN_JSON_IF* a_json, const HRLN_JSONS_IF* a_schemas, HRLN_JSON_PARAM* a_pSchemaTree, const char* a_strPointer,
             HRLN_JSON_PARAM* a_pInstance)
{
    HRLN_JSON_PARAM* pNode = a_pSchemaTree;
    if (a_strPointer != nullptr) {
        const HRESULT32 r = a_json->RJP_Get(a_pSchemaTree, a_strPointer, &pNode);
        if (HRLN_IS_ERROR(r)) {
            return Failed("pointer", r);
        }
    }
    HRLN_JSONS_SCHEMA* pSchema = nullptr;
    HRESULT32 r = a_schemas->Create(pNode, &pSchema);
    if (HRLN_IS_ERROR(r)) {
        return Failed("schema", r);
    }
    r = a_schemas->Validate(a_pInstance, pSchema);
    int nExit = 0;
    if (HRLN_IS_ERROR(r)) {
        const MSTR* pmstrReport = nullptr;
        a_schemas->GetLastErrorMessage(pSchema, &pmstrReport);
        std::cout << Text(pmstrReport) << "\n";
        nExit = Failed("validate", r);
    } else {
        std::cout << "valid\n";
    }
    a_schemas->Delete(&pSchema);
    return nExit;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return Usage();
    }
    const std::string strCommand = argv[1];
    const bool bValidate = strCommand == "validate";
    if (strCommand != "parse" && strCommand != "print" && !bValidate) {
        ToolUnknownCommand("jsontool", argv[1]);
        return Usage();
    }
    if (bValidate && argc < 4) {
        return Usage();
    }
    std::string strText;
    std::string strInstance;
    if (!ToolReadFile(argv[2], &strText) || (bValidate && !ToolReadFile(argv[3], &strInstance))) {
        return 2;
    }
    JsonToolCore core(HRLN_LVL_ERROR);
    if (!core.Up()) {
        std::cerr << "the library core did not start\n";
        return 2;
    }
    const HRLN_JSON_IF* json = core.Json();
    // Counted texts: a NUL inside a file is seen as part of it.
    const MSTR mstrText = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
    HRLN_JSON_PARAM* pRoot = nullptr;
    HRESULT32 r = json->Parse(&mstrText, &pRoot);
    if (HRLN_IS_ERROR(r)) {
        return Refused(argv[2], strText, r);
    }
    int nExit = 0;
    if (strCommand == "parse") {
        nExit = Print(json, pRoot, nullptr);
    } else if (strCommand == "print") {
        const uint32_t unIndent = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 2;
        const HRLN_JSON_WRITER_OPTIONS options{unIndent, "\n", ",", ": "};
        nExit = Print(json, pRoot, &options);
    } else {
        const MSTR mstrInstance = MSTR_View(strInstance.data(), static_cast<uint32_t>(strInstance.size()));
        HRLN_JSON_PARAM* pInstance = nullptr;
        r = json->Parse(&mstrInstance, &pInstance);
        nExit = HRLN_IS_ERROR(r) ? Refused(argv[3], strInstance, r) : Validate(json, core.Schema(), pRoot, argc > 4 ? argv[4] : nullptr, pInstance);
        if (pInstance != nullptr) {
            json->DeleteParam(&pInstance);
        }
    }
    json->DeleteParam(&pRoot);
    return nExit;
}
