#include "host/tools/PdWriter.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "acxlib/writer/src/CAcxTags.h"
#include "backend/utils/src/base/ParamDescriptionFile.h"
#include "backend/utils/src/base/WebAcxFile.h"

namespace {

// What a parameter block leaves out, the default record gives it.
constexpr uint32_t kDefaultDisplayCode = 0;  // decimal
constexpr uint32_t kDefaultProperties = 0;

class PdWriter {
public:
    PdWriter(CAcxFileSystemBase& a_files, AcxErrorRecorder& a_errors)
    {
        m_writer.setErrorHandler(&a_errors);
        m_writer.setFileSystem(&a_files);
        m_writer.setNLTagStack(&m_stack);
    }

    CAcxWriter& writer() { return m_writer; }

    void open(uint32_t a_unTagId)
    {
        CAcxCompoundNL tag(a_unTagId);
        tag.computeAcxSize();
        tag.writeStart(m_writer);
    }
    void close() { m_writer.endTagNL(); }

    template <class T>
    void value(uint32_t a_unTagId, uint32_t a_unCode, T a_value)
    {
        CAcxValueTag tag(a_unTagId);
        tag.setTyped(a_unCode, a_value);
        tag.computeAcxSize();
        tag.writeAcxTag(m_writer);
    }

    void block(const SimParamInfo& a_p)
    {
        open(PD_TAG_BLOCK);
        value(PD_TAG_NUMBER, ACX_VT_U16, a_p.unNumber);
        value(PD_TAG_ATTRIBUTES, ACX_VT_U32, uint32_t{a_p.bWritable ? 0u : 1u});
        const uint32_t unProperties = a_p.unDecimals << 8;
        if (unProperties != kDefaultProperties) {
            value(PD_TAG_PROPERTIES, ACX_VT_U32, unProperties);
        }
        const uint32_t unDisplayCode = pdDisplayCodeOf(a_p.unDisplay);
        if (unDisplayCode != kDefaultDisplayCode) {
            value(PD_TAG_DISPLAY_TYPE, ACX_VT_U16, static_cast<uint16_t>(unDisplayCode));
        }
        value(PD_TAG_FILE_TYPE, ACX_VT_U16, static_cast<uint16_t>(pdFileTypeOf(a_p.unType)));
        if (a_p.unIndexCountParam != 0) {
            value(PD_TAG_INDEX_COUNT_PARAM, ACX_VT_U16, a_p.unIndexCountParam);
        } else {
            value(PD_TAG_INDICES, ACX_VT_U16, static_cast<uint16_t>(a_p.unIndices));
        }
        value(PD_TAG_MINIMUM, ACX_VT_I32, static_cast<int32_t>(pdLimitWord(a_p.unType, a_p.dMin)));
        value(PD_TAG_MAXIMUM, ACX_VT_I32, static_cast<int32_t>(pdLimitWord(a_p.unType, a_p.dMax)));
        if (!a_p.defaults.empty()) {
            open(PD_TAG_LISTS);
            open(PD_TAG_SOURCES);
            for (const SimBicoDefault& source : a_p.defaults) {
                open(PD_TAG_SOURCE_ENTRY);
                value(PD_TAG_SOURCE_WORD0, ACX_VT_I16, static_cast<int16_t>(source.aunSource[0]));
                value(PD_TAG_SOURCE_PARAM, ACX_VT_I16, static_cast<int16_t>(source.aunSource[1]));
                value(PD_TAG_SOURCE_WORD2, ACX_VT_I16, static_cast<int16_t>(source.aunSource[2]));
                value(PD_TAG_SOURCE_WORD3, ACX_VT_I16, static_cast<int16_t>(source.aunSource[3]));
                value(PD_TAG_SPARE_VALUE, ACX_VT_I32, static_cast<int32_t>(source.unSpare));
                close();
            }
            close();
            close();
        }
        close();
    }

private:
    CAcxWriter m_writer;
    CAcxNLTagStack m_stack;
};

}  // namespace

uint32_t pdFileTypeOf(uint32_t a_unHostType)
{
    // i8 i16 i32 i64 u8 u16 u32 u64 f32 f64
    static constexpr uint32_t kCodes[HOST_PT_COUNT] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return a_unHostType < HOST_PT_COUNT ? kCodes[a_unHostType] : 0;
}

uint32_t pdDisplayCodeOf(uint32_t a_unDisplay)
{
    switch (a_unDisplay) {
    case SIM_DISPLAY_HEX: return 2;
    case SIM_DISPLAY_BIN: return 3;
    case SIM_DISPLAY_CHAR: return 4;
    case SIM_DISPLAY_HIDDEN: return 6;
    default: return 0;
    }
}

uint32_t pdLimitWord(uint32_t a_unHostType, double a_dLimit)
{
    if (a_unHostType == HOST_PT_FLOAT || a_unHostType == HOST_PT_DOUBLE) {
        const float f = static_cast<float>(a_dLimit);
        uint32_t unBits = 0;
        std::memcpy(&unBits, &f, sizeof(unBits));
        return unBits;
    }
    // Signed limits as their 32-bit two's complement; wider types keep their low word.
    return a_dLimit < 0 ? static_cast<uint32_t>(static_cast<int64_t>(a_dLimit))
                        : static_cast<uint32_t>(static_cast<uint64_t>(a_dLimit));
}

bool writeDescriptionFile(const std::vector<SimParamInfo>& a_table, CAcxFileSystemBase& a_files, const char* a_strPath,
                          std::string& a_strError)
{
    std::vector<SimParamInfo> ordered = a_table;
    std::stable_sort(ordered.begin(), ordered.end(), [](const SimParamInfo& a, const SimParamInfo& b) {
        return std::make_pair(a.unDo != 1, std::make_pair(a.unDo, a.unNumber)) <
               std::make_pair(b.unDo != 1, std::make_pair(b.unDo, b.unNumber));
    });
    AcxErrorRecorder errors;
    PdWriter pd(a_files, errors);
    pd.writer().startDocument(a_strPath, 0, 0);
    pd.open(ACX_ROOT_TAG);
    pd.open(PD_TAG_DEFAULT_BLOCK);
    pd.open(PD_TAG_DEFAULT_RECORD);
    pd.value(PD_TAG_DISPLAY_TYPE, ACX_VT_U16, static_cast<uint16_t>(kDefaultDisplayCode));
    pd.value(PD_TAG_PROPERTIES, ACX_VT_U32, kDefaultProperties);
    pd.close();
    pd.close();
    std::set<uint16_t> written;
    for (const SimParamInfo& p : ordered) {
        if (written.insert(p.unNumber).second) {
            pd.block(p);
        }
    }
    pd.close();
    pd.writer().endDocument();
    if (errors.lastCode() != 0) {
        a_strError = "ACX error " + std::to_string(errors.firstCode()) + " writing " + a_strPath;
        return false;
    }
    return true;
}
