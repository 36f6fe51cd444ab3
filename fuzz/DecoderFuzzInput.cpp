#include "fuzz/DecoderFuzzInput.h"

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/XmlFuzzInput.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Base64/Base64.h"
#include "harlune/Packages/Base64/Utf8.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

using Services = DecoderFuzzServices;

std::string TextOf(const MSTR& a_mstr)
{
    return a_mstr.strContent != nullptr ? std::string(a_mstr.strContent, a_mstr.unLength) : std::string();
}

// Well-formed UTF-8 (shortest forms, no surrogates) without NUL.
bool IsCleanUtf8(const std::string& a_str)
{
    const char* p = a_str.data();
    const char* const pEnd = p + a_str.size();
    while (p < pEnd) {
        uint32_t unChar = 0;
        if (HRLN_IS_ERROR(HRLN_UTF8_ToCodepoint(&p, static_cast<size_t>(pEnd - p), &unChar)) || unChar == 0) {
            return false;
        }
    }
    return true;
}

const char* HttpDates(const Services& a_s, const std::string& a_str)
{
    const MSTR mstr = MSTR_View(a_str.data(), static_cast<uint32_t>(a_str.size()));
    HRLN_TIME t{};
    HRLN_TIME_PACKED packed{};
    a_s.pTimer->FromStringP(&mstr, &packed);
    if (HRLN_IS_ERROR(a_s.pTimer->FromString(&mstr, &t))) {
        return nullptr;
    }
    char strText[HRLN_TIME_MAX_TIME_STRING];
    uint32_t unSize = sizeof(strText);
    HRLN_TIME again{};
    int32_t nOrder = 1;
    if (HRLN_IS_ERROR(a_s.pTimer->ToStringBuffer(&t, strText, &unSize)) ||
        HRLN_IS_ERROR(a_s.pTimer->FromString(strText, &again)) || HRLN_IS_ERROR(a_s.pTimer->Compare(&t, &again, &nOrder)) ||
        nOrder != 0) {
        return "an HTTP date read back from its own text is the same time";
    }
    return nullptr;
}

const char* IsoTimes(const Services& a_s, const std::string& a_str)
{
    for (uint32_t bExtended = 0; bExtended < 2; ++bExtended) {
        HRLN_TIME_PACKED packed{};
        HRLN_TIME calendar{};
        uint32_t unType = 0;
        if (HRLN_IS_ERROR(a_s.pConv->GetTimeFromString(a_str.data(), static_cast<uint32_t>(a_str.size()), bExtended, &packed,
                                                       &calendar, &unType))) {
            continue;
        }
        // Past the parser's last year once moved to UTC: not to be read again.
        if (calendar.nYear + HRLN_TIME_BASE_YEAR > 2255) {
            continue;
        }
        char strText[40];
        HRLN_TIME_PACKED again{};
        if (HRLN_IS_ERROR(a_s.pConv->GetStringFromUtc(&packed, strText, sizeof(strText), HRLN_CONV_SOURCE_WITHOUT_ZONE)) ||
            HRLN_IS_ERROR(a_s.pConv->GetTimeFromString(strText, HRLN_LEN_NUL_TERMINATED, 1, &again, nullptr, nullptr)) ||
            std::memcmp(&packed, &again, sizeof(packed)) != 0) {
            return "an ISO 8601 time read back from its own text is the same time";
        }
    }
    return nullptr;
}

const char* Durations(const Services& a_s, const std::string& a_str)
{
    const MSTR mstr = MSTR_View(a_str.data(), static_cast<uint32_t>(a_str.size()));
    uint32_t unValue = 0;
    a_s.pTimer->ToSeconds(&mstr, "s", &unValue);
    a_s.pTimer->ToMilliSeconds(&mstr, nullptr, &unValue);
    return nullptr;
}

const char* UrlPaths(const Services& a_s, const std::string& a_str)
{
    const std::string strText = a_str.substr(0, a_str.find('\0'));
    std::vector<char> buffer(strText.begin(), strText.end());
    buffer.push_back('\0');
    if (HRLN_IS_SUCCESS(a_s.pConv->Decode_URL(buffer.data()))) {
        const std::string strDecoded = buffer.data();
        if (strDecoded.find('\\') != std::string::npos) {
            return "a decoded URL holds no backslash";
        }
        // A path's encoding decodes to the path again (behind "http" the host stays as it is).
        std::vector<char> encoded(strDecoded.begin(), strDecoded.end());
        encoded.resize(3 * strDecoded.size() + 1, '\0');
        if (strDecoded.compare(0, 4, "http") != 0 &&
            HRLN_IS_SUCCESS(a_s.pConv->Encode_URL(encoded.data(), static_cast<uint32_t>(encoded.size())))) {
            if (HRLN_IS_ERROR(a_s.pConv->Decode_URL(encoded.data())) || strDecoded != encoded.data()) {
                return "an encoded URL path decodes to the path";
            }
        }
    }
    buffer.assign(strText.begin(), strText.end());
    buffer.resize(3 * strText.size() + 1, '\0');
    a_s.pConv->Encode_URL(buffer.data(), static_cast<uint32_t>(buffer.size()));
    return nullptr;
}

const char* Entities(const Services& a_s, const std::string& a_str)
{
    STRM stream;
    HRLN_STRM_InitStream(&stream);
    a_s.pConv->DecodeString(a_str.c_str(), static_cast<uint32_t>(a_str.size()), &stream);
    HRLN_STRM_FreeStream(&stream);
    return nullptr;
}

struct TABLE {
    const char* strName;
    const char* strContext;
    bool bText;       // the plain side is UTF-8 text
    bool bRoundTrip;  // encoding then decoding gives the plain text back
};
constexpr TABLE kTables[] = {
    {"WWW-URLENCODED", nullptr, false, true}, {"WWW-URLENCODED_WITHOUT_PLUS", nullptr, false, true},
    {"JSON", nullptr, true, true},            {"JSON-String", nullptr, true, false},
    {"XML", "Attribute", true, true},         {"XML", "Text", true, true},
};

// Decodes or encodes with a table; false when the table refused the text.
bool Convert(bool a_bEncode, const TABLE& a_table, const std::string& a_str, std::string* a_pOut)
{
    const MSTR mstr = MSTR_View(a_str.data(), static_cast<uint32_t>(a_str.size()));
    MSTR mstrResult = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    const HRESULT32 r = a_bEncode ? HRLN_ESC_Encode(&mstr, a_table.strName, a_table.strContext, 0, &mstrResult, &bChanged)
                                  : HRLN_ESC_Decode(&mstr, a_table.strName, a_table.strContext, 0, &mstrResult, &bChanged);
    if (HRLN_IS_ERROR(r)) {
        return false;
    }
    *a_pOut = TextOf(mstrResult);
    if (bChanged) {
        HRLN_ESC_FreeBuffer(&mstrResult.strContent);
    }
    return true;
}

const char* EscaperTables(const Services&, const std::string& a_str)
{
    const bool bCleanText = IsCleanUtf8(a_str);
    for (const TABLE& table : kTables) {
        std::string strDecoded;
        if (Convert(false, table, a_str, &strDecoded)) {
            if (table.bText && bCleanText && !IsCleanUtf8(strDecoded)) {
                return "a text decoder turns clean UTF-8 into clean UTF-8";
            }
            // In place, into the text's own buffer, when the result fits.
            std::string strInPlace = a_str;
            MSTR mstr = MSTR_View(strInPlace.data(), static_cast<uint32_t>(strInPlace.size()));
            mstr.byFlags = 0;
            if (HRLN_IS_SUCCESS(HRLN_ESC_Decode(&mstr, table.strName, table.strContext, 1, nullptr, nullptr)) &&
                TextOf(mstr) != strDecoded) {
                return "decoding in place gives what decoding into a new buffer gives";
            }
        }
        std::string strEncoded;
        std::string strBack;
        if (Convert(true, table, a_str, &strEncoded) && table.bRoundTrip && (!table.bText || bCleanText) &&
            (!Convert(false, table, strEncoded, &strBack) || strBack != a_str)) {
            return "decoding an encoded text gives the text back";
        }
    }
    return nullptr;
}

const char* Base64(const Services&, const std::string& a_str)
{
    for (const char* strAlphabet : {HRLN_BASE64_ALPHABET_STD, HRLN_BASE64_ALPHABET_URL}) {
        char* strText = nullptr;
        uint32_t unTextLen = 0;
        uint8_t* pbyData = nullptr;
        uint32_t unDataLen = 0;
        if (HRLN_IS_SUCCESS(HRLN_Base64_EncodeEx(a_str.data(), static_cast<uint32_t>(a_str.size()), strAlphabet, &strText,
                                                 &unTextLen)) &&
            strText != nullptr) {
            const bool bBack = HRLN_IS_SUCCESS(HRLN_Base64_DecodeEx(strText, unTextLen, strAlphabet, &pbyData, &unDataLen)) &&
                               std::string(reinterpret_cast<char*>(pbyData), unDataLen) == a_str;
            HRLN_MEM_Free(strText);
            HRLN_MEM_Free(pbyData);
            if (!bBack) {
                return "Base64 decoding of an encoded text gives the bytes back";
            }
        }
        pbyData = nullptr;
        HRLN_Base64_DecodeEx(a_str.data(), static_cast<uint32_t>(a_str.size()), strAlphabet, &pbyData, &unDataLen);
        HRLN_MEM_Free(pbyData);
    }
    return nullptr;
}

const char* Utf8(const Services& a_s, const std::string& a_str)
{
    // Every sequence the decoder takes is the shortest form of its code point.
    const char* p = a_str.data();
    const char* const pEnd = p + a_str.size();
    while (p < pEnd) {
        const char* const pStart = p;
        uint32_t unChar = 0;
        if (HRLN_IS_ERROR(HRLN_UTF8_ToCodepoint(&p, static_cast<size_t>(pEnd - p), &unChar))) {
            ++p;
            continue;
        }
        uint8_t abySeq[4];
        uint32_t unSize = sizeof(abySeq);
        if ((unChar >= 0xD800 && unChar <= 0xDFFF) || HRLN_IS_ERROR(HRLN_UTF8_FromCodepoint(unChar, &unSize, abySeq)) ||
            unSize != static_cast<uint32_t>(p - pStart) || std::memcmp(abySeq, pStart, unSize) != 0) {
            return "a decoded UTF-8 sequence is the shortest form of a character";
        }
    }
    std::vector<uint16_t> awText(a_str.size() + 1);
    const MSTR mstr = MSTR_View(a_str.data(), static_cast<uint32_t>(a_str.size()));
    if (HRLN_UTF8_ToWidecharString(&mstr, static_cast<uint32_t>(a_str.size()), awText.data()) == 0) {
        char* strUtf8 = nullptr;
        uint32_t unLength = 0;
        if (HRLN_IS_SUCCESS(a_s.pConv->Unicode_To_UTF8(awText.data(), &strUtf8, &unLength))) {
            HRLN_MEM_Free(strUtf8);
        }
    }
    // To 8 bits: one byte per character, none of them a NUL, and only from
    // sequences the UTF-8 decoder takes as well.
    const std::string strSource = a_str.substr(0, a_str.find('\0'));
    std::string strText = strSource;
    if (HRLN_IS_ERROR(a_s.pConv->UTF8_To_Ascii(0, strText.data()))) {
        return nullptr;
    }
    size_t unCharacters = 0;
    for (size_t i = 0; i < strSource.size(); ++i) {
        const uint8_t byLead = static_cast<uint8_t>(strSource[i]);
        if ((byLead & 0xC0) == 0x80) {
            continue;
        }
        ++unCharacters;
        const char* pChar = strSource.data() + i;
        uint32_t unChar = 0;
        if (byLead >= 0x80 && HRLN_IS_ERROR(HRLN_UTF8_ToCodepoint(&pChar, strSource.size() - i, &unChar))) {
            return "UTF-8 to 8 bits takes only sequences the UTF-8 decoder takes";
        }
    }
    if (std::strlen(strText.c_str()) != unCharacters) {
        return "UTF-8 to 8 bits gives one byte per character and no NUL";
    }
    return nullptr;
}

// The XML target reads paths into texts; here they give object-model values.
const char* LocationPaths(const Services& a_s, const std::string& a_str)
{
    const std::string strPath = a_str.substr(0, a_str.find('\n'));
    char achCanonical[512] = "";
    a_s.pXml->TestXPathPreparser(strPath.data(), static_cast<uint32_t>(strPath.size()), achCanonical, sizeof(achCanonical));
    HRLN_XML_SHEET sht = nullptr;
    if (HRLN_IS_ERROR(a_s.pXml->CreateSheet(kXmlFuzzDocument, 0, 0, &sht, nullptr))) {
        return nullptr;
    }
    HRLN_OMU_VALUE value;
    a_s.pOm->InitEmptyValue(&value);
    const MSTR mstrPath = MSTR_View(strPath.data(), static_cast<uint32_t>(strPath.size()));
    a_s.pXml->XPath(a_s.pXml->GetRootNode(sht), &mstrPath, nullptr, nullptr, 0, &value);
    a_s.pOm->CleanupValue(&value);
    a_s.pXml->DeleteSheet(sht);
    return nullptr;
}

const char* Brackets(const Services& a_s, const std::string& a_str)
{
    if (a_str.empty()) {
        return nullptr;
    }
    const char* pFound = nullptr;
    const std::string strText = a_str.substr(1);
    if (HRLN_IS_SUCCESS(a_s.pConv->FindCorresponding(strText.data(), static_cast<uint32_t>(strText.size()), a_str.data(), 0,
                                                     &pFound)) &&
        (pFound < strText.data() || pFound >= strText.data() + strText.size() || *pFound != a_str[0])) {
        return "a corresponding character is found inside the text";
    }
    return nullptr;
}

const char* GuidAndHex(const Services& a_s, const std::string& a_str)
{
    const MSTR mstr = MSTR_View(a_str.data(), static_cast<uint32_t>(a_str.size()));
    MSTR* pmstrBinary = nullptr;
    if (HRLN_IS_SUCCESS(a_s.pConv->HexToBinBuffer(&mstr, &pmstrBinary))) {
        HRLN_MSTR_Free(&pmstrBinary);
    }
    HRLN_GUID guid{};
    if (HRLN_IS_SUCCESS(a_s.pConv->Str2GUID(&mstr, &guid))) {
        char strText[HRLN_GUID_STRING_SIZE];
        MSTR mstrText = MSTR_View(strText, 0);
        mstrText.byFlags = 0;
        HRLN_GUID again{};
        if (HRLN_IS_ERROR(a_s.pConv->GUID2Str(&guid, &mstrText)) || HRLN_IS_ERROR(a_s.pConv->Str2GUID(&mstrText, &again)) ||
            std::memcmp(&guid, &again, sizeof(guid)) != 0) {
            return "a GUID read back from its own text is the same";
        }
    }
    return nullptr;
}

struct DECODER {
    char chName;
    const char* (*pfnRun)(const Services&, const std::string&);
};
constexpr DECODER kDecoders[] = {
    {'d', HttpDates}, {'i', IsoTimes},      {'p', Durations}, {'u', UrlPaths},  {'e', Entities},   {'t', EscaperTables},
    {'b', Base64},    {'8', Utf8},          {'x', LocationPaths}, {'f', Brackets}, {'g', GuidAndHex},
};

}  // namespace

const char* DecoderFuzzOneInput(const DecoderFuzzServices& a_services, const uint8_t* a_pData, size_t a_unSize)
{
    if (a_unSize == 0) {
        return nullptr;
    }
    const DECODER* pDecoder = &kDecoders[a_pData[0] % (sizeof(kDecoders) / sizeof(kDecoders[0]))];
    for (const DECODER& decoder : kDecoders) {
        if (decoder.chName == static_cast<char>(a_pData[0])) {
            pDecoder = &decoder;
        }
    }
    return pDecoder->pfnRun(a_services, std::string(reinterpret_cast<const char*>(a_pData) + 1, a_unSize - 1));
}
