#include "backend/utils/src/contents/ContentParamPage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint16_t kDo = 1;
constexpr size_t kKeyNameMax = 100;
// "[<index>]" and ".<bit>" parts of a key keep at most 9 characters.
constexpr size_t kKeyPartMax = 9;
constexpr uint32_t kTraceParseKey = 0x400000;
constexpr uint32_t kResultOutOfRange = 20;

void appendPart(webstl::string& a_out, const char* a_strFormat, std::string_view a_text)
{
    char szPart[kKeyPartMax + 1];
    std::snprintf(szPart, sizeof(szPart), a_strFormat, static_cast<int>(a_text.size()), a_text.data());
    a_out.append(szPart);
}

}  // namespace

ContentParamPage::ContentParamPage(std::string_view a_token)
    : m_token(a_token), m_unAccess(DriveParamsIf::accessWord(a_token))
{
}

bool ContentParamPage::parseKey(char a_chSeparator, int32_t& a_lValue) const
{
    hostTrace(kTraceParseKey, 3, "parseKey(%c)", a_chSeparator != 0 ? a_chSeparator : ' ');
    if (m_keyName == nullptr) {
        return false;
    }
    hostTrace(kTraceParseKey, 3, "m_keyName = %s", m_keyName);
    const char* pNumber = m_keyName;
    if (a_chSeparator != 0) {
        pNumber = std::strchr(m_keyName, a_chSeparator);
        if (pNumber == nullptr) {
            hostTrace(kTraceParseKey, 3, "noprefix");
            return false;
        }
        hostTrace(kTraceParseKey, 3, "isprefix");
        ++pNumber;
    }
    hostTrace(kTraceParseKey, 3, " parsing %s", pNumber);
    a_lValue = static_cast<int32_t>(std::atoi(pNumber));
    hostTrace(kTraceParseKey, 3, " return value: %d, parsed value: %li", 1, static_cast<long>(a_lValue));
    return true;
}

bool ContentParamPage::parseKeyText(char a_chSeparator, webstl::string& a_out) const
{
    int32_t lValue = 0;
    if (!parseKey(a_chSeparator, lValue)) {
        return false;
    }
    char szNumber[16];
    if (a_chSeparator == 'p') {
        std::snprintf(szNumber, sizeof(szNumber), "%d", lValue);
    } else {
        std::snprintf(szNumber, sizeof(szNumber), "%hu", static_cast<unsigned short>(lValue));
    }
    a_out.assign(szNumber);
    return true;
}

bool ContentParamPage::keyEquals(const char* a_strText) const
{
    if (a_strText == nullptr || m_key == nullptr) {
        return false;
    }
    const size_t unLength = strnlen(m_key, m_keyLength);
    return std::strlen(a_strText) == unLength && std::memcmp(a_strText, m_key, unLength) == 0;
}

bool ContentParamPage::keyNameEquals(const char* a_strText) const
{
    if (a_strText == nullptr || m_keyName == nullptr) {
        return false;
    }
    return std::strncmp(a_strText, m_keyName, kKeyNameMax) == 0 && std::strlen(a_strText) <= kKeyNameMax;
}

char ContentParamPage::keyPrefix(uint32_t a_unParam)
{
    ParamDescription desc;
    if (m_paramManager->getParamDescriptionADO(kDo, static_cast<uint16_t>(a_unParam), desc, m_unAccess) !=
        WEB_ACC_OK) {
        return '?';
    }
    return desc.byAttribute != 0 ? 'r' : 'p';
}

void ContentParamPage::makeParamKey(char* a_pBuffer, size_t a_unSize, uint32_t a_unParam, const char* a_strIndex)
{
    char szIndex[kKeyPartMax + 1] = "";
    // Keys are short (a parameter number, an index of a few digits); a longer index is cut.
    if (a_strIndex != nullptr && std::snprintf(szIndex, sizeof(szIndex), "[%s]", a_strIndex) < 0) {
        szIndex[0] = '\0';
    }
    std::snprintf(a_pBuffer, a_unSize, "%c%d%s", keyPrefix(a_unParam), static_cast<int32_t>(a_unParam), szIndex);
}

void ContentParamPage::buildParamKey(webstl::string& a_out, int32_t a_lParam, std::string_view a_index,
                                     std::string_view a_bit)
{
    char szNumber[16];
    std::snprintf(szNumber, sizeof(szNumber), "p%d", a_lParam);
    a_out.assign(szNumber);
    if (!a_index.empty()) {
        appendPart(a_out, "[%.*s]", a_index);
    }
    if (!a_bit.empty()) {
        appendPart(a_out, ".%.*s", a_bit);
    }
}

void ContentParamPage::writeParamMember(uint32_t a_unParam, const char* a_strIndex, ContentJsonWriter& a_writer,
                                        const char* a_strKey)
{
    uint16_t unDisplayType = 0;
    webstl::string text;
    m_lastResult = m_paramManager->getParamValue(static_cast<uint16_t>(a_unParam), a_strIndex ? a_strIndex : "0", kDo,
                                                 unDisplayType, text, m_unAccess, true);
    char szKey[KEY_MAX];
    const char* strKey = a_strKey;
    if (strKey == nullptr) {
        makeParamKey(szKey, sizeof(szKey), a_unParam, a_strIndex);
        strKey = szKey;
    }
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember(strKey, m_lastResult, a_writer);
        return;
    }
    // A value without text is null (the writer's rule for an empty bare value).
    a_writer.setQuoteValues(false);
    a_writer.writeMember(strKey, text.c_str());
    a_writer.setQuoteValues(true);
}

void ContentParamPage::writeParamIndexMember(uint32_t a_unParam, int32_t a_nIndex, ContentJsonWriter& a_writer,
                                             const char* a_strKey)
{
    char szIndex[16];
    std::snprintf(szIndex, sizeof(szIndex), "%d", a_nIndex);
    writeParamMember(a_unParam, szIndex, a_writer, a_strKey);
}

void ContentParamPage::writeParamValue(uint32_t a_unParam, ContentJsonWriter& a_writer)
{
    writeParamMember(a_unParam, nullptr, a_writer, nullptr);
}

void ContentParamPage::writeParamAllIndices(uint32_t a_unParam, ContentJsonWriter& a_writer)
{
    ParamDescription desc;
    const uint32_t unResult =
        m_paramManager->getParamDescriptionADO(kDo, static_cast<uint16_t>(a_unParam), desc, m_unAccess);
    if (unResult != WEB_ACC_OK) {
        m_lastResult = unResult;
        char szKey[KEY_MAX];
        makeParamKey(szKey, sizeof(szKey), a_unParam, nullptr);
        writeErrorMember(szKey, unResult, a_writer);
        return;
    }
    for (uint32_t i = 0; i < desc.unNumberOfIndices; ++i) {
        char szIndex[16];
        std::snprintf(szIndex, sizeof(szIndex), "%u", i);
        writeParamMember(a_unParam, szIndex, a_writer, nullptr);
    }
}

void ContentParamPage::writeParamTextMember(const char* a_strKey, uint32_t a_unParam, const char* a_strIndex,
                                            ContentJsonWriter& a_writer)
{
    if (a_strKey == nullptr) {
        return;
    }
    uint16_t unDisplayType = 0;
    webstl::string text;
    const uint32_t unResult = m_paramManager->getParamValue(static_cast<uint16_t>(a_unParam), a_strIndex, kDo,
                                                            unDisplayType, text, m_unAccess, false);
    if (unResult != WEB_ACC_OK) {
        a_writer.setQuoteValues(true);
        writeErrorMember(a_strKey, unResult, a_writer);
        return;
    }
    a_writer.writeMember(a_strKey, a_writer.quoteValues() ? a_writer.escapeValue(text.c_str()) : text.c_str());
}

void ContentParamPage::writeBitMember(const char* a_strBaseKey, uint32_t a_unValue, uint32_t a_unBit,
                                      ContentJsonWriter& a_writer)
{
    char szKey[KEY_MAX] = "";
    if (a_strBaseKey != nullptr && std::snprintf(szKey, sizeof(szKey), "%s.%u", a_strBaseKey, a_unBit) < 0) {
        szKey[0] = '\0';  // keys are short: a longer one is cut
    }
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember(szKey, m_lastResult, a_writer);
        return;
    }
    const bool bSet = a_unBit < 32 && (a_unValue >> a_unBit & 1u) != 0;
    a_writer.writeNumberMember(szKey, a_writer.formatInt(bSet ? 1 : 0));
    a_writer.setQuoteValues(true);
}

void ContentParamPage::writeErrorMember(const char* a_strKey, uint32_t a_unResult, ContentJsonWriter& a_writer)
{
    if (a_strKey == nullptr) {
        return;
    }
    char szError[10];
    std::snprintf(szError, sizeof(szError), "error%d", static_cast<int32_t>(a_unResult));
    a_writer.writeMember(a_strKey, szError);
}

void ContentParamPage::writeBitMembers(uint32_t a_unParam, bool a_bWide, std::span<const uint32_t> a_bits,
                                       ContentJsonWriter& a_writer)
{
    uint32_t unValue = 0;
    if (a_bWide) {
        m_lastResult = m_paramManager->getValue(kDo, static_cast<uint16_t>(a_unParam), 0, unValue, m_unAccess);
    } else {
        uint16_t unNarrow = 0;
        m_lastResult = m_paramManager->getValue(kDo, static_cast<uint16_t>(a_unParam), 0, unNarrow, m_unAccess);
        unValue = unNarrow;
    }
    char szKey[KEY_MAX];
    makeParamKey(szKey, sizeof(szKey), a_unParam, nullptr);
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember(szKey, m_lastResult, a_writer);
        return;
    }
    for (uint32_t unBit : a_bits) {
        writeBitMember(szKey, unValue, unBit, a_writer);
    }
}

uint32_t ContentParamPage::setParamBit(uint32_t a_unParam, uint32_t a_unMask, uint32_t a_unOn)
{
    if (a_unOn > 1) {
        return kResultOutOfRange;
    }
    const auto unParam = static_cast<uint16_t>(a_unParam);
    uint32_t unValue = 0;
    const uint32_t unRead = m_paramManager->getValue(kDo, unParam, 0, unValue, m_unAccess);
    if (unRead != WEB_ACC_OK) {
        hostTrace(TRACE_MASK_CONTENT, 1, "getValue %u false: error %u", a_unParam, unRead);
        return unRead;
    }
    hostTrace(TRACE_MASK_CONTENT, 3, "getValue %u OK: error %u", a_unParam, unRead);
    unValue = a_unOn != 0 ? unValue | a_unMask : unValue & ~a_unMask;
    return m_paramManager->setValue(kDo, unParam, 0, unValue, m_unAccess);
}

void ContentParamPage::writeParamAsDottedBytes(uint32_t a_unParam, ContentJsonWriter& a_writer)
{
    char szKey[KEY_MAX];
    std::snprintf(szKey, sizeof(szKey), "%c%d", keyPrefix(a_unParam), static_cast<int32_t>(a_unParam));
    webstl::vector<uint8_t> bytes;
    const uint32_t unResult = m_paramManager->getValueArray(kDo, static_cast<uint16_t>(a_unParam), 0, 3, bytes,
                                                            m_unAccess);
    if (unResult != WEB_ACC_OK) {
        writeErrorMember(szKey, unResult, a_writer);
        return;
    }
    webstl::string dotted;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char szByte[8];
        std::snprintf(szByte, sizeof(szByte), i == 0 ? "%u" : ".%u", unsigned{bytes[i]});
        dotted.append(szByte);
    }
    a_writer.writeStringMember(szKey, dotted.c_str());
    a_writer.setQuoteValues(false);
}

const PageTable* ContentParamPage::findPage(std::span<const PageTable> a_pages) const
{
    for (const PageTable& page : a_pages) {
        if (keyEquals(page.strKey)) {
            return &page;
        }
    }
    return nullptr;
}

void ContentParamPage::writePageMembers(std::span<const PageMember> a_members, ContentJsonWriter& a_writer)
{
    for (const PageMember& m : a_members) {
        switch (m.kind) {
        case PageMember::VALUE: writeParamValue(m.unParam, a_writer); break;
        case PageMember::INDEX: writeParamIndexMember(m.unParam, static_cast<int32_t>(m.unArg), a_writer, nullptr); break;
        case PageMember::ALL_INDICES: writeParamAllIndices(m.unParam, a_writer); break;
        case PageMember::BITS16:
        case PageMember::BITS32: {
            webstl::vector<uint32_t> bits;
            for (uint32_t unBit = 0; unBit < 32; ++unBit) {
                if ((m.unArg >> unBit & 1u) != 0) {
                    bits.push_back(unBit);
                }
            }
            writeBitMembers(m.unParam, m.kind == PageMember::BITS32, bits, a_writer);
            break;
        }
        case PageMember::IF_DESCRIBED: {
            ParamDescription desc;
            if (m_paramManager->getParamDescriptionADO(kDo, m.unParam, desc, m_unAccess) == WEB_ACC_OK) {
                writeParamValue(m.unParam, a_writer);
            }
            break;
        }
        case PageMember::SPECIAL:
            if (!writeSpecialMember(m.unArg, a_writer)) {
                return;
            }
            break;
        }
    }
}

bool ContentParamPage::writeSpecialMember(uint32_t, ContentJsonWriter&)
{
    return true;
}
