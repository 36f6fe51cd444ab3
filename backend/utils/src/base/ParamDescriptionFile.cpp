/*
 * Turns the tag events of a drive's description file into a map of parameter records and answers
 * lookups from it. The file constructor picks the path and runs the whole load through the content
 * handler, so later lookups only read the finished map. During the load, start events push the tag
 * id and raise context flags, values go to the field of the innermost open tag, and end events pop
 * the tag and store or reset records. One working record is shared by the default section and the
 * parameter blocks, so its reset and copy points decide what a parameter inherits.
 */
#include "backend/utils/src/base/ParamDescriptionFile.h"

#include <cstring>
#include <type_traits>

#include "app/runtime/api/HostApplication.h"
#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/base/WebAcxFile.h"

namespace {

// Results of getDefaultBicoSource besides WEB_ACC_OK.
constexpr uint32_t kNotDescribed = 0;
constexpr uint32_t kNoSources = 5;

// Copies the bytes instead of casting the pointer, so a_pValue needs no alignment, but it must
// have sizeof(T) readable bytes.
template <class T>
T valueAs(const uint8_t* a_pValue)
{
    T value;
    std::memcpy(&value, a_pValue, sizeof(T));
    return value;
}

// Signed and unsigned words are both accepted because the caller copies the 16 bits unchanged into
// unsigned fields.
bool isWord(uint32_t a_unCode)
{
    return a_unCode == ACX_VT_I16 || a_unCode == ACX_VT_U16;
}

}  // namespace

// Table lookup by file value: 3 becomes 1 and 5 becomes 3. The mapping cannot be reversed, since 0
// and 1 both give 2, and 4 and 8 both give 4.
uint16_t CAcxContentHandlerParamDesc::translateDisplayType(uint32_t a_unValue, uint16_t a_unOld)
{
    static constexpr uint16_t kDisplay[] = {2, 2, 0, 1, 4, 3, 5, 6, 4};
    return a_unValue < sizeof(kDisplay) / sizeof(kDisplay[0]) ? kDisplay[a_unValue] : a_unOld;
}

// The code indexes the table, so 4 becomes 9 and 10 stays 10. Codes above 10 give 0, the same
// result as code 0.
uint32_t CAcxContentHandlerParamDesc::translateFileType(uint32_t a_unCode)
{
    static constexpr uint32_t kFormat[] = {0, 2, 4, 6, 9, 1, 3, 5, 8, 7, 10};
    return a_unCode < sizeof(kFormat) / sizeof(kFormat[0]) ? kFormat[a_unCode] : 0;
}

// The order of the tests matters when several bits are set: bit 26 beats 24, which beats 25, and
// bit 16 counts only when none of them is set. For example, 0x03000000 has bits 24 and 25 and
// yields 2, while 0x00010000 yields 1.
uint32_t CAcxContentHandlerParamDesc::classCodeOf(uint32_t a_unProperties)
{
    if ((a_unProperties & (1u << 26)) != 0) {
        return 4;
    }
    if ((a_unProperties & (1u << 24)) != 0) {
        return 2;
    }
    if ((a_unProperties & (1u << 25)) != 0) {
        return 3;
    }
    return (a_unProperties >> 16) & 1u;
}

void CAcxContentHandlerParamDesc::startTag(const AcxTagHeader& a_header)
{
    switch (a_header.tagId) {
    // Only the index count, its parameter and the sources are reset here. The other fields keep
    // what the working record already holds, which after an earlier block is the copy of the
    // default record made in endTag.
    case PD_TAG_BLOCK:
        m_current.unNumberOfIndices = 1;
        m_current.unIndexCountParam = 0;
        m_current.sources.clear();
        m_bInBlock = true;
        break;
    case PD_TAG_LISTS:
        m_bIn2116 = true;
        break;
    case PD_TAG_NUMBER_LIST:
        m_bIn2118 = true;
        break;
    case PD_TAG_SOURCES:
        m_bIn2155 = true;
        break;
    case PD_TAG_LIST_ENTRY:
    case PD_TAG_SOURCE_ENTRY:
        m_bInEntry = true;
        // A fresh source keeps words or spare bytes of the previous entry from leaking into one
        // that leaves some of them out.
        if (m_bIn2155) {
            m_source = DefaultBicoSource{};
        }
        break;
    default:
        break;
    }
    // Unknown tags are pushed too, because endTag pops one id for each end event and would
    // otherwise lose its place.
    m_tags.push_back(a_header.tagId);
    // Tested after the switch so that the entry's own start tag already counts. storeRecord copies
    // the sources only if this flag was raised.
    if (m_bInBlock && m_bIn2116 && m_bIn2155 && m_bInEntry) {
        m_bEntriesPresent = true;
    }
}

void CAcxContentHandlerParamDesc::startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer,
                                                 uint32_t& a_unMaxLen)
{
    m_tags.push_back(a_header.tagId);
    a_pBuffer = nullptr;
    a_unMaxLen = 0;
}

void CAcxContentHandlerParamDesc::startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer,
                                                 uint32_t& a_unMaxLen)
{
    startStringTag(a_header, a_pBuffer, a_unMaxLen);
}

// Fills the source entry being read. Values outside a block's source list are ignored, as the same
// tags may only count with all four context flags raised.
void CAcxContentHandlerParamDesc::takeSourceWord(uint32_t a_unTag, uint32_t a_unCode, const uint8_t* a_pValue)
{
    if (!(m_bInBlock && m_bIn2116 && m_bIn2155 && m_bInEntry)) {
        return;
    }
    if (a_unTag == PD_TAG_SPARE_VALUE) {
        // The value fills as many bytes of the spare value as it has.
        const uint32_t unWidth = a_unCode == ACX_VT_I8                           ? 1
                                 : a_unCode == ACX_VT_I16                        ? 2
                                 : (a_unCode == ACX_VT_I32 || a_unCode == ACX_VT_F32) ? 4
                                                                                 : 0;
        // The spare value was zeroed when the entry started, so a narrow value leaves the
        // remaining bytes 0 and is not sign-extended: on a little-endian machine an I8 of -1 gives
        // 0x000000FF. Other types have width 0 and change nothing.
        std::memcpy(&m_source.unSpareValue, a_pValue, unWidth);
        return;
    }
    if (!isWord(a_unCode)) {
        return;
    }
    const uint16_t unWord = valueAs<uint16_t>(a_pValue);
    switch (a_unTag) {
    case PD_TAG_SOURCE_WORD0:
        m_source.aunSource[0] = unWord;
        break;
    case PD_TAG_SOURCE_PARAM:
        m_source.aunSource[1] = unWord;
        break;
    case PD_TAG_SOURCE_WORD2:
        m_source.aunSource[2] = unWord;
        break;
    case PD_TAG_SOURCE_WORD3:
        m_source.aunSource[3] = unWord == 65535 ? 0 : unWord;
        break;
    default:
        break;
    }
}

// Values carry no tag id of their own, so the top of the tag stack tells which field is meant.
void CAcxContentHandlerParamDesc::handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue)
{
    if (m_tags.empty()) {
        return;
    }
    const uint32_t unTag = m_tags.back();
    const uint32_t c = a_unValueTypeCode;
    // A field takes only a value of its own type.
    auto take = [c, a_pValue](uint32_t a_unWanted, auto& a_field) {
        if (c == a_unWanted) {
            a_field = valueAs<std::remove_reference_t<decltype(a_field)>>(a_pValue);
        }
        // Tells the caller whether the field was written, so that dependent flags change only with
        // an accepted value.
        return c == a_unWanted;
    };
    switch (unTag) {
    case PD_TAG_NUMBER:
        take(ACX_VT_U16, m_current.unParamNumber);
        break;
    case PD_TAG_ATTRIBUTES:
        take(ACX_VT_U32, m_current.unAttributes);
        break;
    case PD_TAG_PROPERTIES:
        take(ACX_VT_U32, m_current.unProperties);
        break;
    case PD_TAG_DISPLAY_TYPE:
        if (c == ACX_VT_U16) {
            m_current.unDisplayType = translateDisplayType(valueAs<uint16_t>(a_pValue), m_current.unDisplayType);
        }
        break;
    case PD_TAG_FILE_TYPE:
        m_current.unFileType = valueAs<uint16_t>(a_pValue);
        break;
    case PD_TAG_LIST_ENTRY:
        // The entry tag also occurs in other places, so both list flags are required. The bits are
        // kept as unsigned: an I16 of -1 is stored as 65535.
        if (c == ACX_VT_I16 && m_bIn2116 && m_bIn2118) {
            m_current.listOfNumbers.push_back(valueAs<uint16_t>(a_pValue));
        }
        break;
    case PD_TAG_INDICES:
        // The fixed count and the count parameter exclude each other through byFromParam:
        // whichever accepted value comes last in the block decides.
        if (take(ACX_VT_U16, m_current.unNumberOfIndices)) {
            m_current.byFromParam = 0;
        }
        break;
    case PD_TAG_INDEX_COUNT_PARAM:
        if (take(ACX_VT_U16, m_current.unIndexCountParam)) {
            m_current.byFromParam = 1;
        }
        break;
    case PD_TAG_MINIMUM:
        // The limit must arrive with the I32 code, but its 32 bits are copied unconverted.
        take(ACX_VT_I32, m_current.unMinimum);
        break;
    case PD_TAG_MAXIMUM:
        take(ACX_VT_I32, m_current.unMaximum);
        break;
    case PD_TAG_SOURCE_WORD0:
    case PD_TAG_SOURCE_PARAM:
    case PD_TAG_SOURCE_WORD2:
    case PD_TAG_SOURCE_WORD3:
    case PD_TAG_SPARE_VALUE:
        takeSourceWord(unTag, c, a_pValue);
        break;
    default:
        break;
    }
}

// Builds the public record from the working record. It must run before endTag overwrites m_current
// with the defaults.
void CAcxContentHandlerParamDesc::storeRecord()
{
    ParamDescription d;
    d.unParamNumber = m_current.unParamNumber;
    d.unIndexCountParam = m_current.unIndexCountParam;
    d.byAttribute = static_cast<uint8_t>(m_current.unAttributes & 1u);
    d.byIndexCountFromParam = m_current.byFromParam;
    d.byDescribed = 1;
    d.unClassCode = classCodeOf(m_current.unProperties);
    // Three bits, so 0 to 7: properties of 0x00010300 give 3 decimals and, through bit 16, class
    // code 1.
    d.byDecimals = static_cast<uint8_t>((m_current.unProperties >> 8) & 7u);
    d.unNumberOfIndices = m_current.unNumberOfIndices;
    d.unDisplayType = m_current.unDisplayType;
    d.unDecimals3 = d.byDecimals;
    d.unFormat = translateFileType(m_current.unFileType);
    d.unMinimum = m_current.unMinimum;
    d.unMaximum = m_current.unMaximum;
    d.listOfNumbers = m_current.listOfNumbers;
    if (m_bEntriesPresent) {
        d.defaultBicoSources = m_current.sources;
        // Lowered for the next block, which must see an entry of its own before its sources are
        // copied.
        m_bEntriesPresent = false;
    }
    // The first block of a number wins.
    m_descriptions.emplace(d.unParamNumber, std::move(d));
}

void CAcxContentHandlerParamDesc::endTag(const AcxTagHeader&)
{
    if (m_tags.empty()) {
        return;
    }
    const uint32_t unTag = m_tags.back();
    m_tags.pop_back();
    // The end of the outermost tag stops here, so it triggers no action, and the cases below can
    // rely on a parent being on the stack.
    if (m_tags.empty()) {
        return;
    }
    switch (unTag) {
    case PD_TAG_BLOCK:
        m_bInBlock = false;
        storeRecord();
        // The next block starts from the defaults, so values of this parameter do not carry over
        // to it.
        m_current = m_default;
        break;
    case PD_TAG_LISTS:
        m_bIn2116 = false;
        break;
    case PD_TAG_NUMBER_LIST:
        m_bIn2118 = false;
        break;
    case PD_TAG_SOURCES:
        m_bIn2155 = false;
        break;
    case PD_TAG_SOURCE_ENTRY:
        m_bInEntry = false;
        if (m_bIn2155) {
            // Appended in file order, so a source's position in the vector is the index that
            // getDefaultBicoSource looks up.
            m_current.sources.push_back(m_source);
        }
        break;
    case PD_TAG_DEFAULT_RECORD:
        // The tag itself is already popped, so back() is its parent. The values read so far become
        // the defaults only directly inside the default block.
        if (m_tags.back() == PD_TAG_DEFAULT_BLOCK) {
            m_default = m_current;
        }
        break;
    default:
        break;
    }
}

ParamDescriptionFile::ParamDescriptionFile(uint32_t a_unAdoNumber)
{
    // Whether the add-on folder has a file is asked of the unnumbered name.
    const char* strPath = CFsApi::fs_Exists(ADDON_PATH) == 0 ? ADDON_PATH : STANDARD_PATH;
    // Cut to 16 bits before the comparison, so 65536 becomes 0 and also selects the fallback drive
    // object 8.
    const uint16_t unAdo = static_cast<uint16_t>(a_unAdoNumber);
    const uint32_t unDriveObject = (unAdo == 0 || unAdo == 65535) ? FALLBACK_DRIVE_OBJECT : unAdo;
    WebAcxFile file(strPath, true);
    // The number has to be set before the path is recorded and the file is loaded.
    file.setFileNumber(unDriveObject);
    m_strPath = file.path();
    // A load error is only traced, not reported to the creator, and descriptions stored before it
    // stay available.
    file.load(m_handler);
    hostTrace(TRACE_MASK_PARAM_DESC, 3, "ParamDescriptionFile %s: %u descriptions, load error %u", m_strPath.c_str(),
              static_cast<unsigned>(size()), static_cast<unsigned>(file.loadError()));
}

uint32_t ParamDescriptionFile::getDescription(uint16_t a_unParamNumber, ParamDescription& a_out) const
{
    const auto it = m_handler.descriptions().find(a_unParamNumber);
    if (it == m_handler.descriptions().end()) {
        return 0;
    }
    // Copies the whole record with both lists, so the caller's copy does not depend on this
    // object. On a result of 0, a_out is left untouched.
    a_out = it->second;
    return 1;
}

uint32_t ParamDescriptionFile::getDefaultBicoSource(uint16_t a_unParamNumber, uint32_t a_unIndex,
                                                    DefaultBicoSource& a_out) const
{
    const auto it = m_handler.descriptions().find(a_unParamNumber);
    if (it == m_handler.descriptions().end()) {
        return kNotDescribed;
    }
    const auto& sources = it->second.defaultBicoSources;
    if (sources.empty()) {
        return kNoSources;
    }
    // Entry 0 exists because the empty list returned above. With two entries, index 1 reads entry
    // 1 and index 2 falls back to entry 0.
    a_out = sources[a_unIndex < sources.size() ? a_unIndex : 0];
    return WEB_ACC_OK;
}
