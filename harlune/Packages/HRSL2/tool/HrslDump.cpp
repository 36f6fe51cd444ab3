// A compiled page as text, one record a line.
#include <cstdio>
#include <cstring>
#include <string>

#include "harlune/Packages/HRSL2/Service/HRSL2Compiler.h"
#include "harlune/Packages/HRSL2/tool/HrslToolCore.h"

namespace {

void Append(std::string* a_pstrOut, const char* a_strFormat, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* a_pstrOut, const char* a_strFormat, ...)
{
    char strLine[512];
    va_list args;
    va_start(args, a_strFormat);
    const int nLength = std::vsnprintf(strLine, sizeof(strLine), a_strFormat, args);
    va_end(args);
    if (nLength > 0) {
        a_pstrOut->append(strLine, std::min<size_t>(static_cast<size_t>(nLength), sizeof(strLine) - 1));
    }
}

// Bytes as a quoted text: escapes for quotes, backslashes and non-printing
// bytes, cut after a_unMax bytes.
std::string Quoted(const char* a_str, uint32_t a_unLength, uint32_t a_unMax = 60)
{
    std::string strOut = "\"";
    for (uint32_t i = 0; i < a_unLength && i < a_unMax; ++i) {
        const unsigned char ch = static_cast<unsigned char>(a_str[i]);
        switch (ch) {
        case '\n': strOut += "\\n"; break;
        case '\r': strOut += "\\r"; break;
        case '\t': strOut += "\\t"; break;
        case '"': strOut += "\\\""; break;
        case '\\': strOut += "\\\\"; break;
        default:
            if (ch < 0x20 || ch >= 0x7F) {
                char strHex[8];
                std::snprintf(strHex, sizeof(strHex), "\\x%02X", ch);
                strOut += strHex;
            } else {
                strOut += static_cast<char>(ch);
            }
        }
    }
    strOut += a_unLength > a_unMax ? "\"..." : "\"";
    return strOut;
}

uint32_t ReadU32(const char* a_p)
{
    uint32_t unValue = 0;
    std::memcpy(&unValue, a_p, sizeof(unValue));
    return unValue;
}

}  // namespace

std::string HrslTool_DumpPage(const HRLN_HRSL2_PAGE& a_page)
{
    std::string out;
    const HRLN_HRSL2_VERSION& v = HRLN_HRSL2_g_stVersion;
    Append(&out, "version: magic 0x%04X, %u.%u.%u, flags 0x%08X\n", v.wMagic, v.wMajor, v.wMinor, v.wFix, v.uFlags);

    const STRM& data = a_page.strmDSeg;
    Append(&out, "data segment: %u bytes\n", data.unStreamSize);
    for (uint32_t unAt = 0; unAt + 4 <= data.unStreamSize;) {
        const uint32_t unSize = ReadU32(data.strStream + unAt);
        if (unSize > data.unStreamSize - unAt - 4) {
            Append(&out, "  [%08x] cut short\n", unAt);
            break;
        }
        Append(&out, "  [%08x] %u bytes %s", unAt, unSize, Quoted(data.strStream + unAt + 4, unSize).c_str());
        if (unSize == sizeof(double)) {
            double dValue = 0;
            std::memcpy(&dValue, data.strStream + unAt + 4, sizeof(dValue));
            Append(&out, " = %.17g", dValue);
        }
        out += "\n";
        unAt += 4 + unSize;
    }

    const STRM& code = a_page.strmCSeg;
    const uint32_t unInstructions = code.unStreamSize / HRLN_HRSL2_INSTRUCTION_SIZE;
    Append(&out, "code segment: %u instructions\n", unInstructions);
    for (uint32_t i = 0; i < unInstructions; ++i) {
        HRLN_HRSL2_INSTRUCTION instruction;
        std::memcpy(&instruction, code.strStream + i * HRLN_HRSL2_INSTRUCTION_SIZE, sizeof(instruction));
        char strCond[12];
        HRLN_HRSL2_ConditionName(instruction.byCond, strCond);
        Append(&out, "  [%04x] [%s] %s(%04x,%08x) line %u\n", i, strCond, HRLN_HRSL2_CommandName(instruction.byCmd), instruction.wArg16,
               instruction.unOperand, instruction.unSrcLine);
    }

    out += "functions:\n";
    for (uint32_t i = 0; a_page.apmstrFunctionNames != nullptr && i < HRLN_HRSL2_MAX_FUNCTIONS; ++i) {
        const MSTR* pName = a_page.apmstrFunctionNames[i];
        if (pName != nullptr) {
            Append(&out, "  [%04x] %.*s\n", i, static_cast<int>(pName->unLength), pName->strContent);
        }
    }
    Append(&out, "global symbols: %u\n", a_page.pActualSymtab != nullptr ? a_page.pActualSymtab->wCount : 0u);
    out += "source lines:\n";
    for (uint32_t i = 0; a_page.strSourceLine != nullptr && i < a_page.unSourceLines; ++i) {
        if (a_page.strSourceLine[i] != nullptr) {
            Append(&out, "  %04u %s\n", i, Quoted(a_page.strSourceLine[i], static_cast<uint32_t>(std::strlen(a_page.strSourceLine[i]))).c_str());
        }
    }

    const STRM& frag = a_page.strmFragments;
    out += "fragments:\n";
    uint32_t unRecord = 0;
    for (uint32_t unAt = 0; unAt + 8 <= frag.unStreamSize; ++unRecord) {
        const uint32_t unType = ReadU32(frag.strStream + unAt);
        const uint32_t unLength = ReadU32(frag.strStream + unAt + 4);
        const uint32_t unKind = unType & HRLN_HRSL2_FRAG_KIND_MASK;
        Append(&out, "  [%03u] %-11s scope 0x%04x", unRecord, HRLN_HRSL2_FragmentKindName(unKind), unType & HRLN_HRSL2_FRAG_SCOPE_MASK);
        unAt += 8;
        if (unKind == HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL) {
            Append(&out, " code [%04x]\n", unLength);
        } else if (unKind == HRLN_HRSL2_FRAGTYPE_TEXT && unLength <= frag.unStreamSize - unAt) {
            Append(&out, " %u bytes %s\n", unLength, Quoted(frag.strStream + unAt, unLength).c_str());
            unAt += unLength;
        } else {
            Append(&out, " length %u\n", unLength);
        }
    }
    return out;
}
