/*
 * Gives the HPACK tests a started codec with a decoding and an encoding context, and turns raw
 * results into values a test can compare. Blocks come in as bytes and go out as hex text, while
 * decoded fields and dynamic table entries become string pairs. The Huffman coder must exist
 * before HPACK starts and HPACK before its contexts, so teardown runs the other way round. Each
 * context keeps its dynamic table between calls, so the order of blocks matters.
 */
#include "HpackTestSupport.h"

#include <algorithm>
#include <memory>

#include "harlune/Core/HarluneCore/Mem.h"

namespace {

const HRLN_HPACK_FIELD INCREMENTAL[] = {
    {{"x-frame-options", 15}, {"SAMEORIGIN", 10}},
    {{"x-content-type-options", 22}, {"nosniff", 7}},
    {{"x-xss-protection", 16}, {"1; mode=block", 13}},
};
const HRLN_HPACK_FIELD NEVER_INDEXED[] = {
    {{"password", 8}, {}}, {{"cookie", 6}, {}}, {{"www-authenticate", 16}, {}}, {{"authorization", 13}, {}},
    {{"proxy-authorization", 19}, {}}, {{"content-security-policy", 23}, {}},
};

}  // namespace

std::vector<uint8_t> FromHex(const std::string& a_hex)
{
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : a_hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    // Spaces are gone by now, so a pair may span one: "8 2" gives 0x82. A last digit without a
    // partner is dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string ToHex(const uint8_t* a_pby, size_t a_unLength)
{
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < a_unLength; ++i) {
        text += HEX[a_pby[i] >> 4];
        text += HEX[a_pby[i] & 15];
    }
    return text;
}

HpackTest::HpackTest()
{
    // A constructor cannot use GoogleTest's ASSERT macros, so a failed step is reported and the
    // next one still runs.
    EXPECT_EQ(HRLN_HUFF_Create(HRLN_HUFF_BuiltInDictionary(), 0, 0, 0, &m_pCoder), 0x0000013Au);
    // The counts 3 and 6 are written by hand and must follow the sizes of the two lists.
    EXPECT_EQ(HRLN_H2_HPACK_Initialize(3, INCREMENTAL, 6, NEVER_INDEXED, m_pCoder), 0x0000013Bu);
    EXPECT_EQ(HRLN_H2_HPACK_NewContext(&m_pDecoder), 0x0000013Bu);
    EXPECT_EQ(HRLN_H2_HPACK_NewContext(&m_pEncoder), 0x0000013Bu);
}

HpackTest::~HpackTest()
{
    HRLN_H2_HPACK_FreeContext(&m_pDecoder);
    HRLN_H2_HPACK_FreeContext(&m_pEncoder);
    HRLN_H2_HPACK_Release();
    HRLN_HUFF_Free(&m_pCoder);
}

HRESULT32 HpackTest::Decode(HRLN_HPACK_Context* a_pContext, const std::vector<uint8_t>& a_block, HeaderList* a_pHeaders,
                            uint32_t a_unArena)
{
    // The arena is refilled for each call, so pointers from an earlier decode no longer hold; the
    // headers are copied out as strings.
    m_arena.assign(a_unArena, 0);
    m_fields.pArena = m_arena.data();
    m_fields.unArenaSize = a_unArena;
    const HRESULT32 result = HRLN_HPACK_DecodeBlock(a_pContext, a_block.data(), static_cast<uint32_t>(a_block.size()),
                                                    &m_fields);
    a_pHeaders->clear();
    for (uint32_t i = 0; i < m_fields.unCount; ++i) {
        const HRLN_HPACK_FIELD& f = m_fields.aFields[i];
        a_pHeaders->emplace_back(std::string(f.name.p, f.name.unLength), std::string(f.value.p, f.value.unLength));
    }
    return result;
}

HeaderList HpackTest::Table(const HRLN_HPACK_Context* a_pContext)
{
    HeaderList table;
    for (uint32_t i = 0; i < a_pContext->unCount; ++i) {
        // Dynamic indexes follow HPACK's 61 static ones, so i = 0 asks for index 62, the newest
        // entry.
        const HRLN_HPACK_Entry* pEntry = HRLN_HPACK_DynamicEntry(a_pContext, HRLN_HPACK_STATIC_COUNT + 1 + i);
        table.emplace_back(std::string(pEntry->mstrName.strContent, pEntry->mstrName.unLength),
                           std::string(pEntry->mstrValue.strContent, pEntry->mstrValue.unLength));
    }
    return table;
}

std::string HpackTest::Encode(HRLN_HPACK_Context* a_pContext, uint32_t a_unStatus, const HeaderList& a_headers, bool a_bLasting)
{
    std::vector<MSTR> names;
    std::vector<MSTR> values;
    for (const auto& [name, value] : a_headers) {
        names.push_back(MSTR_View(name.c_str(), static_cast<uint32_t>(name.size())));
        values.push_back(MSTR_View(value.c_str(), static_cast<uint32_t>(value.size())));
    }
    std::vector<MSTR*> apNames;
    std::vector<MSTR*> apValues;
    // Pointers are taken only once both vectors are full, since growth would move their elements.
    for (size_t i = 0; i < names.size(); ++i) {
        apNames.push_back(&names[i]);
        apValues.push_back(&values[i]);
    }
    MSTR encoded = MSTR_EMPTY_VIEW();
    // std::vector<bool> has no bool array to pass on, hence the plain one.
    const auto abLasting = std::make_unique<bool[]>(names.size() + 1);
    std::fill_n(abLasting.get(), names.size() + 1, a_bLasting);
    EXPECT_EQ(HRLN_HPACK_Encode(a_pContext, a_unStatus, static_cast<uint32_t>(names.size()), apNames.data(),
                                apValues.data(), &encoded, abLasting.get()),
              0x0000013Bu);
    const std::string hex = ToHex(reinterpret_cast<const uint8_t*>(encoded.strContent), encoded.unLength);
    // The caller frees the encoded buffer; the hex text is already a copy.
    HRLN_MEM_Free(encoded.strContent);
    return hex;
}
