/*
 * Turns a parameter table into an ACX description document: a default record first, then one block
 * for each distinct parameter number. writeDescriptionFile sorts a copy of the table, drops
 * repeated numbers and hands each remaining entry to writeBlock, which uses the pd functions to
 * translate host types, display types and limits into the file's codes. Elements nest by open and
 * close calls on one SimAcxDocument, so the calls must stay balanced. The writer's errors are
 * asked for once, by finish at the end.
 */
#include "host/tools/PdWriter.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "backend/utils/src/base/ParamDescriptionFile.h"
#include "host/sim/SimAcxDocument.h"

namespace {

// What a parameter block leaves out, the default record gives it.
constexpr uint32_t kDefaultDisplayCode = 0;  // decimal
// Both constants are written into the default record and compared in writeBlock, so the two places
// must go on sharing them, or an omitted element would stand for the wrong value.
constexpr uint32_t kDefaultProperties = 0;

// One parameter block of the file.
void writeBlock(SimAcxDocument& a_doc, const SimParamInfo& a_p)
{
    a_doc.open(PD_TAG_BLOCK);
    a_doc.value(PD_TAG_NUMBER, ACX_VT_U16, a_p.unNumber);
    a_doc.value(PD_TAG_ATTRIBUTES, ACX_VT_U32, uint32_t{a_p.bWritable ? 0u : 1u});
    // The decimals start at bit 8: 3 decimals give 0x300, while 0 decimals give 0 and the element
    // is left out.
    const uint32_t unProperties = a_p.unDecimals << 8;
    if (unProperties != kDefaultProperties) {
        a_doc.value(PD_TAG_PROPERTIES, ACX_VT_U32, unProperties);
    }
    const uint32_t unDisplayCode = pdDisplayCodeOf(a_p.unDisplay);
    if (unDisplayCode != kDefaultDisplayCode) {
        a_doc.value(PD_TAG_DISPLAY_TYPE, ACX_VT_U16, static_cast<uint16_t>(unDisplayCode));
    }
    a_doc.value(PD_TAG_FILE_TYPE, ACX_VT_U16, static_cast<uint16_t>(pdFileTypeOf(a_p.unType)));
    // A block carries either the number of the parameter that holds the index count or a fixed
    // count, not both; 0 means that there is no such parameter.
    if (a_p.unIndexCountParam != 0) {
        a_doc.value(PD_TAG_INDEX_COUNT_PARAM, ACX_VT_U16, a_p.unIndexCountParam);
    } else {
        a_doc.value(PD_TAG_INDICES, ACX_VT_U16, static_cast<uint16_t>(a_p.unIndices));
    }
    // The element is a signed 32-bit one for every type and carries a bit pattern: a float limit
    // of 1.0 is stored as 0x3F800000, an unsigned limit of 4294967295 as -1.
    a_doc.value(PD_TAG_MINIMUM, ACX_VT_I32, static_cast<int32_t>(pdLimitWord(a_p.unType, a_p.dMin)));
    a_doc.value(PD_TAG_MAXIMUM, ACX_VT_I32, static_cast<int32_t>(pdLimitWord(a_p.unType, a_p.dMax)));
    if (!a_p.defaults.empty()) {
        a_doc.open(PD_TAG_LISTS);
        a_doc.open(PD_TAG_SOURCES);
        for (const SimBicoDefault& source : a_p.defaults) {
            a_doc.open(PD_TAG_SOURCE_ENTRY);
            a_doc.value(PD_TAG_SOURCE_WORD0, ACX_VT_I16, static_cast<int16_t>(source.aunSource[0]));
            a_doc.value(PD_TAG_SOURCE_PARAM, ACX_VT_I16, static_cast<int16_t>(source.aunSource[1]));
            a_doc.value(PD_TAG_SOURCE_WORD2, ACX_VT_I16, static_cast<int16_t>(source.aunSource[2]));
            a_doc.value(PD_TAG_SOURCE_WORD3, ACX_VT_I16, static_cast<int16_t>(source.aunSource[3]));
            a_doc.value(PD_TAG_SPARE_VALUE, ACX_VT_I32, static_cast<int32_t>(source.unSpare));
            a_doc.close();
        }
        a_doc.close();
        a_doc.close();
    }
    a_doc.close();
}

}  // namespace

uint32_t pdFileTypeOf(uint32_t a_unHostType)
{
    // i8 i16 i32 i64 u8 u16 u32 u64 f32 f64
    static constexpr uint32_t kCodes[HOST_PT_COUNT] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The host type is the index, so kCodes must follow the order of the HOST_PT constants; a type
    // past the end gives 0, which no listed type has.
    return a_unHostType < HOST_PT_COUNT ? kCodes[a_unHostType] : 0;
}

uint32_t pdDisplayCodeOf(uint32_t a_unDisplay)
{
    switch (a_unDisplay) {
        case SIM_DISPLAY_HEX:
            return 2;
        case SIM_DISPLAY_BIN:
            return 3;
        case SIM_DISPLAY_CHAR:
            return 4;
        case SIM_DISPLAY_HIDDEN:
            return 6;
        default:
            return 0;
    }
}

uint32_t pdLimitWord(uint32_t a_unHostType, double a_dLimit)
{
    if (a_unHostType == HOST_PT_FLOAT || a_unHostType == HOST_PT_DOUBLE) {
        // The word has room for 32 bits, so a double limit loses precision here; memcpy then keeps
        // the float's bits instead of converting its number.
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
    // The first key is false for drive object 1, and false sorts before true. If objects 2 and 1
    // both have number 10, the entry of object 1 comes first and is the one written. Entries with
    // the same object and number keep their table order, so the earlier one wins.
    std::stable_sort(ordered.begin(), ordered.end(), [](const SimParamInfo& a, const SimParamInfo& b) {
        return std::make_pair(a.unDo != 1, std::make_pair(a.unDo, a.unNumber)) <
               std::make_pair(b.unDo != 1, std::make_pair(b.unDo, b.unNumber));
    });
    SimAcxDocument doc(a_files, a_strPath);
    doc.open(PD_TAG_DEFAULT_BLOCK);
    doc.open(PD_TAG_DEFAULT_RECORD);
    doc.value(PD_TAG_DISPLAY_TYPE, ACX_VT_U16, static_cast<uint16_t>(kDefaultDisplayCode));
    doc.value(PD_TAG_PROPERTIES, ACX_VT_U32, kDefaultProperties);
    doc.close();
    doc.close();
    std::set<uint16_t> written;
    for (const SimParamInfo& p : ordered) {
        if (written.insert(p.unNumber).second) {
            writeBlock(doc, p);
        }
    }
    return doc.finish(a_strError);
}
