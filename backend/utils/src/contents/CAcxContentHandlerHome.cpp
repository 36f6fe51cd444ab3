/*
 * Writes a list of components as JSON objects, with a mode that decides which of their items
 * appear. The start callbacks push tag ids on m_history, and handleData() uses the top entry to
 * see what a value belongs to. An item's name, value and decimals are only collected at first and
 * are written together when endTag() sees the item close, so their order within the item does not
 * matter. ID and type ID skip this step and go to the writer as soon as they arrive.
 */
#include "backend/utils/src/contents/CAcxContentHandlerHome.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

// Fingerprints of the item names each selection mode shows.
constexpr uint16_t kMode1[] = {289, 920, 2400, 385, 803, 1225, 1122, 947};
constexpr uint16_t kMode2[] = {385, 289, 2400, 2406, 803, 1871, 1021, 1122, 947};
constexpr uint16_t kMode3[] = {385, 289, 1225, 2400, 2406, 1021, 1235, 947, 1764, 1550};

template <size_t N>
bool listed(const uint16_t (&a_list)[N], uint16_t a_unPrint)
{
    return std::find(std::begin(a_list), std::end(a_list), a_unPrint) != std::end(a_list);
}

// Types without a case, signed and floating ones among them, give 0, and handleData() then writes
// that 0 as the ID.
uint64_t unsignedValue(uint32_t a_unCode, const uint8_t* a_pValue)
{
    switch (a_unCode) {
    case ACX_VT_U8: return a_pValue[0];
    case ACX_VT_U16: {
        uint16_t v = 0;
        std::memcpy(&v, a_pValue, sizeof(v));
        return v;
    }
    case ACX_VT_U32: {
        uint32_t v = 0;
        std::memcpy(&v, a_pValue, sizeof(v));
        return v;
    }
    case ACX_VT_U64: {
        uint64_t v = 0;
        std::memcpy(&v, a_pValue, sizeof(v));
        return v;
    }
    default: return 0;
    }
}

}  // namespace

CAcxContentHandlerHome::CAcxContentHandlerHome(ContentJsonWriter& a_writer, uint32_t a_unMode)
    : m_writer(a_writer), m_unMode(a_unMode)
{
}

// Adds up the characters as signed bytes, modulo 65536, so a byte of 0xE4 counts as -28 whether or
// not char is signed. The order of the characters plays no part: "AB" and "BA" both give 65 + 66 =
// 131. A number in the mode lists can therefore admit more than one name.
uint16_t CAcxContentHandlerHome::fingerprint(const char* a_strName)
{
    uint16_t unSum = 0;
    for (const char* p = a_strName; *p != '\0'; ++p) {
        unSum = static_cast<uint16_t>(unSum + static_cast<int8_t>(*p));
    }
    return unSum;
}

bool CAcxContentHandlerHome::selects(const char* a_strName) const
{
    // Mode 0 takes everything, even an item without a name. The other modes refuse nameless items,
    // and a mode without a list selects nothing.
    if (m_unMode == 0) {
        return true;
    }
    if (a_strName[0] == '\0') {
        return false;
    }
    const uint16_t unPrint = fingerprint(a_strName);
    switch (m_unMode) {
    case 1: return listed(kMode1, unPrint);
    case 2: return listed(kMode2, unPrint);
    case 3: return listed(kMode3, unPrint);
    default: return false;
    }
}

void CAcxContentHandlerHome::startDocument(int32_t, uint16_t, uint8_t, uint8_t)
{
    m_history.clear();
}

void CAcxContentHandlerHome::startTag(const AcxTagHeader& a_header)
{
    switch (a_header.tagId) {
    case TAG_COMPONENT_LIST: m_writer.openLevel('[', "ComponentList"); break;
    case TAG_COMPONENT: m_writer.openLevel('{', ""); break;
    case TAG_ITEM:
        // Clears what the previous item left behind. VALUE_NONE is how endTag() knows that no
        // value came, and stale decimals would change the format of this item's number.
        m_unValueType = VALUE_NONE;
        std::memset(m_abyValue, 0, sizeof(m_abyValue));
        m_byDecimals = 0;
        m_szName[0] = '\0';
        m_szText[0] = '\0';
        break;
    default: break;
    }
    m_history.push_back(a_header.tagId);
}

void CAcxContentHandlerHome::startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen)
{
    a_unMaxLen = TEXT_MAX;
    a_pBuffer = nullptr;
    if (a_header.tagId == TAG_NAME) {
        a_pBuffer = reinterpret_cast<uint8_t*>(m_szName);
    } else if (a_header.tagId == TAG_VALUE) {
        // A number's type code is stored in the same field by handleData(), so the last value seen
        // in an item decides how it is written.
        m_unValueType = VALUE_TEXT;
        a_pBuffer = reinterpret_cast<uint8_t*>(m_szText);
    } else {
        a_unMaxLen = 0;
    }
    m_history.push_back(a_header.tagId);
}

void CAcxContentHandlerHome::handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue)
{
    if (m_history.empty()) {
        return;
    }
    switch (m_history.back()) {
    case TAG_DECIMALS: m_byDecimals = a_pValue[0]; break;
    case TAG_ID:
        if (m_unMode == 0) {
            m_writer.writeNumberMember("ID", m_writer.formatULongLong(unsignedValue(a_unValueTypeCode, a_pValue)));
        }
        break;
    case TAG_TYPE_ID:
        if (m_unMode == 0 || m_unMode == 2) {
            m_writer.writeNumberMember("TypeID", m_writer.formatULongLong(unsignedValue(a_unValueTypeCode, a_pValue)));
        }
        break;
    case TAG_VALUE:
        m_unValueType = a_unValueTypeCode;
        std::memcpy(m_abyValue, a_pValue, sizeof(m_abyValue));
        break;
    case TAG_KEPT: std::memcpy(&m_unKept, a_pValue, sizeof(m_unKept)); break;
    default: break;
    }
}

void CAcxContentHandlerHome::endTag(const AcxTagHeader& a_header)
{
    if (m_history.empty()) {
        hostTrace(TRACE_MASK_CONTENT, 4, "CAcxContentHandlerHome::endTag - m_History is empty");
    } else {
        m_history.pop_back();
    }
    switch (a_header.tagId) {
    case TAG_COMPONENT_LIST:
    case TAG_COMPONENT: m_writer.closeLevel(); break;
    case TAG_ITEM:
        // By now the name and value are complete, which is why the selection by name happens here
        // and not when the value arrives.
        if (m_unValueType != VALUE_NONE && selects(m_szName)) {
            writeItem();
        }
        break;
    default: break;
    }
}

void CAcxContentHandlerHome::writeItem()
{
    switch (m_unValueType) {
    case ACX_VT_I16: {
        int16_t v = 0;
        std::memcpy(&v, m_abyValue, sizeof(v));
        m_writer.writeNumberMember(m_szName, m_writer.formatShort(v));
        break;
    }
    case ACX_VT_U16: {
        uint16_t v = 0;
        std::memcpy(&v, m_abyValue, sizeof(v));
        m_writer.writeNumberMember(m_szName, m_writer.formatUShort(v));
        break;
    }
    case ACX_VT_F32: {
        float f = 0;
        std::memcpy(&f, m_abyValue, sizeof(f));
        // "%.0f" with its digit replaced by the decimals; more than 9 keep 0.
        char szFormat[] = "%.0f";
        // The format has room for a single digit, hence the limit of 9. With 2 decimals it becomes
        // "%.2f", so 3.14159 gives 3.14; as the result is written as a string, trailing zeros such
        // as in 2.50 are kept.
        if (m_byDecimals <= 9) {
            szFormat[2] = static_cast<char>('0' + m_byDecimals);
        }
        char szText[TEXT_MAX];
        std::snprintf(szText, sizeof(szText), szFormat, static_cast<double>(f));
        m_writer.writeStringMember(m_szName, szText);
        break;
    }
    // Texts end up here, as does every type without a case above; for those m_szText is what gets
    // written, not the bytes in m_abyValue.
    default: m_writer.writeStringMember(m_szName, m_szText); break;
    }
}
