/*
 * Turns the callbacks of a streaming reader into JSON as they arrive, keeping only the state that
 * later tags need. The start callbacks push the tag id on m_history, so that the data callbacks
 * can tell from innermost() whether they hold a name, a count or a value; endTag() pops it again.
 * A name has to come before its value, because m_szName supplies the key and also selects how a
 * binary block is treated. Numbers and binary data are written at once, while a record's text
 * waits in m_szValue until the record ends.
 */
#include "backend/utils/src/contents/CAcxContentHandlerCd.h"

#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/utils/src/base/ParamValueFormatter.h"
#include "backend/utils/src/contents/BinaryCdContentTopo.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

using Fmt = ParamValueFormatter;

// Copies the bytes instead of casting the pointer, since the value may lie at an address that is
// not aligned for T. The bytes are taken in the machine's own order, whereas le16() fixes the low
// byte first.
template <class T>
T valueAs(const uint8_t* a_pValue)
{
    T v{};
    std::memcpy(&v, a_pValue, sizeof(T));
    return v;
}

uint16_t le16(const uint8_t* a_p)
{
    return static_cast<uint16_t>(a_p[0] | (a_p[1] << 8));
}

// The value of a BICO record as the sink parameter's kind reads it; false for
// kinds without a value.
bool formatSpare(ContentJsonWriter& a_writer, uint32_t a_unKind, const uint8_t* a_pValue, const char*& a_strOut)
{
    switch (a_unKind) {
    case Fmt::FMT_UINT8: a_strOut = a_writer.formatInt(a_pValue[0]); return true;
    case Fmt::FMT_UINT16: a_strOut = a_writer.formatUShort(valueAs<uint16_t>(a_pValue)); return true;
    case Fmt::FMT_DRVUWORD: a_strOut = a_writer.formatUInt(valueAs<uint32_t>(a_pValue)); return true;
    case Fmt::FMT_FLOAT: a_strOut = a_writer.formatFloat(valueAs<float>(a_pValue)); return true;
    default: return false;
    }
}

// The default is a 32-bit word that is cut to the width of the kind: for FMT_UINT8, 0x1234 is
// compared as 0x34. For FMT_FLOAT the word is a bit pattern, 0x3F800000 being 1.0, and the
// comparison is numeric. A kind without a case here is reported as different.
bool sameValue(uint32_t a_unKind, const uint8_t* a_pValue, uint32_t a_unDefault)
{
    switch (a_unKind) {
    case Fmt::FMT_UINT8: return a_pValue[0] == (a_unDefault & 0xFF);
    case Fmt::FMT_UINT16: return valueAs<uint16_t>(a_pValue) == (a_unDefault & 0xFFFF);
    case Fmt::FMT_DRVUWORD: return valueAs<uint32_t>(a_pValue) == a_unDefault;
    case Fmt::FMT_FLOAT: {
        float fDefault = 0;
        std::memcpy(&fDefault, &a_unDefault, sizeof(fDefault));
        return valueAs<float>(a_pValue) == fDefault;
    }
    default: return false;
    }
}

void writeWordArray(ContentJsonWriter& a_writer, const char* a_strKey, const uint16_t (&a_aunWords)[4])
{
    a_writer.openLevel('[', a_strKey);
    for (uint16_t w : a_aunWords) {
        a_writer.writeNumberMember("", a_writer.formatUShort(w));
    }
    a_writer.closeLevel();
}

}  // namespace

// The writer and the filter list are only referred to, so both must outlive the handler. m_data
// gets its full size here because startBinaryTag() hands out its address with DATA_MAX as the
// limit; 16000 bytes hold 500 BICO records of 32 bytes.
CAcxContentHandlerCd::CAcxContentHandlerCd(ContentJsonWriter& a_writer, std::string_view a_secId,
                                           const uint16_t* a_punFilter)
    : m_writer(a_writer), m_secId(a_secId.data(), a_secId.size()), m_data(DATA_MAX), m_punFilter(a_punFilter)
{
}

void CAcxContentHandlerCd::startDocument(int32_t, uint16_t, uint8_t, uint8_t)
{
    m_history.clear();
}

void CAcxContentHandlerCd::startTag(const AcxTagHeader& a_header)
{
    switch (a_header.tagId) {
    // The element's object cannot be opened yet, as its key is known only when the name has
    // arrived in handleStringData().
    case TAG_ELEMENT: m_bInElement = true; break;
    case TAG_TRACE_DATA:
        m_writer.openLevel('{', "TraceData");
        m_bTraceDataOpen = true;
        break;
    case TAG_RECORD: m_bInRecord = true; break;
    case TAG_CD: m_writer.openLevel('{', "CD"); break;
    default: break;
    }
    m_history.push_back(a_header.tagId);
}

void CAcxContentHandlerCd::startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen)
{
    a_unMaxLen = TEXT_MAX;
    a_pBuffer = nullptr;
    if (a_header.tagId == TAG_NAME) {
        a_pBuffer = reinterpret_cast<uint8_t*>(m_szName);
    } else if (a_header.tagId == TAG_VALUE && (m_bInRecord || m_bInElement)) {
        // The text is filled in after this call; the flag makes endTag() write it when the record
        // closes.
        m_bPendingText = true;
        a_pBuffer = reinterpret_cast<uint8_t*>(m_szValue);
    } else {
        a_unMaxLen = 0;
    }
    m_history.push_back(a_header.tagId);
}

void CAcxContentHandlerCd::handleStringData(const uint8_t*, uint32_t)
{
    // Only names need work here, because a text value already sits in m_szValue and is left for
    // endTag().
    if (innermost() != TAG_NAME) {
        return;
    }
    if (m_bInElement) {
        // The element's Name opens its object.
        m_writer.openLevel('{', m_szName);
        m_szName[0] = '\0';
        m_szValue[0] = '\0';
        // Names that follow belong to the element's content and must not open another object.
        m_bInElement = false;
    } else if (!m_bInRecord) {
        m_writer.writeStringMember("Name", m_szName);
    }
}

void CAcxContentHandlerCd::startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen)
{
    a_unMaxLen = DATA_MAX;
    a_pBuffer = a_header.tagId == TAG_VALUE ? m_data.data() : nullptr;
    if (a_pBuffer == nullptr) {
        a_unMaxLen = 0;
    }
    m_history.push_back(a_header.tagId);
}

void CAcxContentHandlerCd::handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue)
{
    const uint32_t unTag = innermost();
    if (unTag == TAG_COUNT) {
        if (a_unValueTypeCode == ACX_VT_U16) {
            m_unCount = valueAs<uint16_t>(a_pValue);
        }
        return;
    }
    if (unTag != TAG_VALUE) {
        return;
    }
    const char* strNumber = nullptr;
    switch (a_unValueTypeCode) {
    case ACX_VT_U8: strNumber = m_writer.formatInt(a_pValue[0]); break;
    case ACX_VT_I16: strNumber = m_writer.formatShort(valueAs<int16_t>(a_pValue)); break;
    case ACX_VT_U16: strNumber = m_writer.formatUShort(valueAs<uint16_t>(a_pValue)); break;
    case ACX_VT_I32: strNumber = m_writer.formatInt(valueAs<int32_t>(a_pValue)); break;
    case ACX_VT_U32: strNumber = m_writer.formatUInt(valueAs<uint32_t>(a_pValue)); break;
    case ACX_VT_F32: strNumber = m_writer.formatFloat(valueAs<float>(a_pValue)); break;
    default: return;  // I8, I64, U64 and F64 are not shown
    }
    // A nonzero count has to arrive before the values to make them an array: U16 values 5, 6 and 7
    // after such a count become one array of three. Types other than U8 and U16 are written singly
    // whatever the count says.
    const bool bArray = (a_unValueTypeCode == ACX_VT_U8 || a_unValueTypeCode == ACX_VT_U16) && m_unCount != 0;
    if (bArray) {
        // The first value opens the array and later ones join it; endTag() closes it with the
        // record.
        if (!m_bArrayOpen) {
            m_writer.openLevel('[', m_szName);  // leaves the formatted number alone
            m_bArrayOpen = true;
        }
        m_writer.writeNumberMember("", strNumber);
        return;
    }
    m_writer.writeNumberMember(m_szName, strNumber);
}

void CAcxContentHandlerCd::handleBinaryData(const uint8_t* a_pData, uint32_t a_unLength)
{
    if (innermost() != TAG_VALUE) {
        return;
    }
    if (std::strcmp(m_szName, "DATA") == 0) {
        m_writer.openLevel('[', "DATA");
        writeBicoRecords(a_pData, a_unLength);
        m_writer.closeLevel();
        m_writer.writeNumberMember("macro_original", "0");
        m_writer.writeNumberMember("macro", "0");
    } else if (std::strcmp(m_szName, "BINARY_TOPO") == 0) {
        BinaryCdContentTopo(m_writer).process(a_pData, a_unLength);
    } else {
        // Any other block becomes an array within an array under its name: bytes 1 and 2 give
        // [[1,2]].
        m_writer.openLevel('[', m_szName);
        m_writer.openLevel('[', "");
        for (uint32_t i = 0; i < a_unLength; ++i) {
            hostTrace(TRACE_MASK_WEBACX, 0, "Adding to json: %d", a_pData[i]);
            m_writer.writeNumberMember("", m_writer.formatInt(a_pData[i]));
        }
        m_writer.closeLevel();
        m_writer.closeLevel();
    }
}

// True means that the record is written, and a match on either the sink or the source is enough.
// Only the terminating 0 stops the scan, so 0 cannot itself be a number to look for.
bool CAcxContentHandlerCd::filtered(uint16_t a_unSink, uint16_t a_unSource) const
{
    if (m_punFilter == nullptr) {
        return true;
    }
    for (const uint16_t* p = m_punFilter; *p != 0; ++p) {
        if (*p == a_unSink || *p == a_unSource) {
            return true;
        }
    }
    return false;
}

void CAcxContentHandlerCd::writeBicoRecords(const uint8_t* a_pData, uint32_t a_unLength)
{
    m_writer.setQuoteValues(false);
    // Returns before the drive side is touched; a block shorter than one record leaves the
    // caller's "DATA" array empty.
    if (a_pData == nullptr || a_unLength < BICO_RECORD) {
        return;
    }
    DriveParamsIf& params = driveSide()->params();
    const uint32_t unAccess = DriveParamsIf::accessWord(m_secId);
    // Only whole records are read: of 70 bytes, those at 0 and 32 are written and the last 6 bytes
    // are ignored.
    for (uint32_t r = 0; r + BICO_RECORD <= a_unLength; r += BICO_RECORD) {
        const uint8_t* p = a_pData + r;
        uint16_t w[8];
        for (uint32_t i = 0; i < 8; ++i) {
            w[i] = le16(p + 2 * i);
        }
        if (!filtered(w[2], w[6])) {
            continue;
        }
        m_writer.openLevel('{', "");
        // The words are listed last to first, so w[2] and w[6], the two numbers given to the
        // filter, stand second in their arrays.
        writeWordArray(m_writer, "sink", {w[3], w[2], w[1], w[0]});
        writeWordArray(m_writer, "source", {w[7], w[6], w[5], w[4]});
        const uint32_t unKind = params.getParamDescriptionKind(w[2], unAccess);
        // The value follows the eight words, and how many of its bytes count depends on the kind
        // of the sink parameter, not on anything in the record.
        const uint8_t* pValue = p + 16;
        const char* strSpare = nullptr;
        if (formatSpare(m_writer, unKind, pValue, strSpare)) {
            m_writer.writeNumberMember("spare", strSpare);
        }
        m_writer.writeNumberMember("quality", m_writer.formatUInt(p[24]));
        DefaultBicoSource def;
        // If no default can be obtained, the member is left out instead of being written as 0.
        if (params.getDefaultValue(w[2], w[1], def) == WEB_ACC_OK) {
            const bool bSameSource = def.aunSource[0] == w[7] && def.aunSource[1] == w[6] && def.aunSource[2] == w[5] &&
                                     def.aunSource[3] == w[4];
            // Both the four source words and the value must agree. The source comparison uses the
            // same reversed word order as the "source" array above.
            const bool bDefault = bSameSource && sameValue(unKind, pValue, def.unSpareValue);
            m_writer.writeNumberMember("default", bDefault ? "1" : "0");
        }
        m_writer.closeLevel();
    }
}

void CAcxContentHandlerCd::endTag(const AcxTagHeader& a_header)
{
    if (m_history.empty()) {
        hostTrace(TRACE_MASK_CONTENT, 4, "CAcxContentHandlerCd::endTag - m_History is empty");
    } else {
        m_history.pop_back();
    }
    // What to close depends on the tag that ends, not on the popped entry, so an empty history
    // costs only a trace.
    switch (a_header.tagId) {
    case TAG_ELEMENT:
    case TAG_CD: m_writer.closeLevel(); break;
    case TAG_RECORD:
        if (m_bPendingText) {
            m_writer.writeStringMember(m_szName, m_szValue);
            m_bPendingText = false;
        }
        if (m_bArrayOpen) {
            m_writer.closeLevel();
        }
        m_szName[0] = '\0';
        m_bInRecord = false;
        m_bArrayOpen = false;
        // A count left over from this record would turn a single U16 value of the next one into an
        // array.
        m_unCount = 0;
        break;
    default: break;
    }
}

void CAcxContentHandlerCd::endDocument()
{
    // Only the trace-data object stays open to here; the caller's levels are its own.
    if (m_bTraceDataOpen) {
        m_writer.closeLevel();
        m_bTraceDataOpen = false;
    }
}
