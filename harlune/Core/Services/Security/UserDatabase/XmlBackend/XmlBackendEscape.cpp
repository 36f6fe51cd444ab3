// Attribute values of the user database file: the "XUDB" table, then the
// escapes the back-end always makes itself.
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/Security/UserDatabase/XmlBackend/XmlBackendInternal.h"

namespace {

bool XB_IsNameStart(uint8_t a_by)
{
    return HRLN_IsAlpha(static_cast<char>(a_by)) || a_by == '_' || a_by == ':' || a_by >= 0x80;
}

bool XB_IsNameChar(uint8_t a_by)
{
    return XB_IsNameStart(a_by) || HRLN_IsDigit(static_cast<char>(a_by)) || a_by == '-' || a_by == '.';
}

// Whether the '&' at a_p starts a complete entity or character reference,
// which a reader unescapes rather than takes literally.
bool XB_IsReference(const char* a_p, const char* a_pEnd)
{
    const char* p = a_p + 1;
    if (p < a_pEnd && *p == '#') {
        ++p;
        const bool bHex = p < a_pEnd && *p == 'x';
        p += bHex ? 1 : 0;
        const char* pDigits = p;
        while (p < a_pEnd && (bHex ? HRLN_IsHexDigit(*p) : HRLN_IsDigit(*p))) {
            ++p;
        }
        return p > pDigits && p < a_pEnd && *p == ';';
    }
    const char* pName = p;
    while (p < a_pEnd && XB_IsNameChar(static_cast<uint8_t>(*p))) {
        ++p;
    }
    return p > pName && p < a_pEnd && *p == ';' && XB_IsNameStart(static_cast<uint8_t>(*pName));
}

// What the back-end writes for a character the table left raw; null when it
// stays as it is. Tab, line feed and carriage return go as references: a
// reader would turn them into blanks otherwise.
const char* XB_RawEscape(const char* a_p, const char* a_pEnd)
{
    switch (*a_p) {
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    case '&':
        return XB_IsReference(a_p, a_pEnd) ? nullptr : "&amp;";
    case '\t':
        return "&#x9;";
    case '\n':
        return "&#xA;";
    case '\r':
        return "&#xD;";
    default:
        return nullptr;
    }
}

// Goes through the text once; with a_pOut null only counts the bytes needed.
HRESULT32 XB_EscapeRest(const char* a_str, uint32_t a_unLength, char* a_pOut, uint32_t* a_punNeeded)
{
    const char* const pEnd = a_str + a_unLength;
    uint32_t unOut = 0;
    for (const char* p = a_str; p < pEnd;) {
        const uint8_t by = static_cast<uint8_t>(*p);
        const char* strEscape = XB_RawEscape(p, pEnd);
        if (strEscape != nullptr) {
            const uint32_t unLen = static_cast<uint32_t>(std::strlen(strEscape));
            if (a_pOut != nullptr) {
                std::memcpy(a_pOut + unOut, strEscape, unLen);
            }
            unOut += unLen;
            ++p;
            continue;
        }
        if (by < 0x20) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XB_EncodeXmlAttribute", XB_MALFORMED,
                         "Attribute value holds the control character 0x%02X, which XML cannot carry\n", by);
        }
        const char* pNext = by >= 0x80 ? p : p + 1;
        if (by >= 0x80) {
            uint32_t unCodepoint = 0;
            if (HRLN_IS_ERROR(HRLNP_DecodeUTF8Char(&pNext, static_cast<size_t>(pEnd - p), &unCodepoint))) {
                HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XB_EncodeXmlAttribute", XB_MALFORMED, "Attribute value is no UTF-8 text\n");
            }
        }
        if (a_pOut != nullptr) {
            std::memcpy(a_pOut + unOut, p, static_cast<size_t>(pNext - p));
        }
        unOut += static_cast<uint32_t>(pNext - p);
        p = pNext;
    }
    *a_punNeeded = unOut;
    return XB_OK;
}

}  // namespace

bool HRLN_XB_IsXmlName(HRLN_STRARG a_strName)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(MSTR_Raw(a_strName));
    const uint32_t unLength = MSTR_Len(a_strName);
    if (p == nullptr || unLength == 0 || !XB_IsNameStart(p[0])) {
        return false;
    }
    for (uint32_t i = 1; i < unLength; ++i) {
        if (!XB_IsNameChar(p[i])) {
            return false;
        }
    }
    return true;
}

HRESULT32 HRLN_XB_EncodeXmlAttribute(HRLN_STRARG a_strValue, MSTR** a_ppmstrEncoded)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppmstrEncoded);
    *a_ppmstrEncoded = nullptr;
    MSTR mstrTable = MSTR_EMPTY_VIEW();
    uint32_t bAllocated = 0;
    HRESULT32 result = HRLN_XB_g_pEscaper->EncodeEx(a_strValue, HRLN_XB_g_pInstance, 0, &mstrTable, &bAllocated);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_XMLBACKEND), " Failed: Cannot Encode XML Attribute Value.\n");
    }
    uint32_t unNeeded = 0;
    result = XB_EscapeRest(mstrTable.strContent, mstrTable.unLength, nullptr, &unNeeded);
    char* pOut = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(XB_Str().CreatePresetString(unNeeded, a_ppmstrEncoded, &pOut), MODULE_XMLBACKEND);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = XB_EscapeRest(mstrTable.strContent, mstrTable.unLength, pOut, &unNeeded);
    }
    if (bAllocated != 0) {
        HRLN_XB_g_pEscaper->FreeBuffer(&mstrTable.strContent);
    }
    if (HRLN_IS_ERROR(result)) {
        XB_Str().Free(a_ppmstrEncoded);
    }
    return result;
}

HRESULT32 HRLN_XB_NewDecodedValue(const MSTR* a_pmstrRaw, MSTR** a_ppmstrValue)
{
    *a_ppmstrValue = nullptr;
    MSTR mstrDecoded = MSTR_EMPTY_VIEW();
    uint32_t bAllocated = 0;
    HRESULT32 result = HRLN_XB_g_pEscaper->internal_Decode(a_pmstrRaw, HRLN_XB_g_pInstance, 0, &mstrDecoded, &bAllocated);
    if (!HRLN_IS_ERROR(result)) {
        result = XB_Str().CreateFromBuffer(mstrDecoded.strContent != nullptr ? mstrDecoded.strContent : "", mstrDecoded.unLength,
                                           a_ppmstrValue);
    }
    if (bAllocated != 0) {
        HRLN_XB_g_pEscaper->FreeBuffer(&mstrDecoded.strContent);
    }
    return HRLN_RETAG(result, MODULE_XMLBACKEND);
}
