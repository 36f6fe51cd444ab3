#include "fuzz/H2FuzzInput.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "harlune/Packages/H2/H2Frame.h"
#include "harlune/Packages/H2/Hpack.h"
#include "harlune/Packages/Huffman/Huffman.h"

namespace {

const HRLN_HPACK_FIELD INCREMENTAL[] = {
    {{"x-frame-options", 15}, {"SAMEORIGIN", 10}},
    {{"x-content-type-options", 22}, {"nosniff", 7}},
};
const HRLN_HPACK_FIELD NEVER_INDEXED[] = {{{"cookie", 6}, {}}, {{"authorization", 13}, {}}};

using Fields = std::vector<std::pair<std::string, std::string>>;

// A context freed at the end of the input.
struct Context {
    HRLN_HPACK_Context* p = nullptr;
    Context() { HRLN_H2_HPACK_NewContext(&p); }
    ~Context() { HRLN_H2_HPACK_FreeContext(&p); }
};

const char* CheckTable(const HRLN_HPACK_Context* a_pContext)
{
    uint32_t unSize = 0;
    for (uint32_t i = 0; i < a_pContext->unCount; ++i) {
        const HRLN_HPACK_Entry* pEntry = HRLN_HPACK_DynamicEntry(a_pContext, HRLN_HPACK_STATIC_COUNT + 1 + i);
        if (pEntry == nullptr || pEntry->unSize != pEntry->mstrName.unLength + pEntry->mstrValue.unLength + 32) {
            return "dynamic table entries are consistent";
        }
        unSize += pEntry->unSize;
    }
    if (unSize != a_pContext->unSize || unSize > a_pContext->unMaxSize || a_pContext->unCount > HRLN_HPACK_SLOTS) {
        return "dynamic table size within its maximum";
    }
    return nullptr;
}

Fields Kept(const HRLN_HPACK_FIELDS& a_fields)
{
    Fields fields;
    for (uint32_t i = 0; i < a_fields.unCount; ++i) {
        const HRLN_HPACK_FIELD& f = a_fields.aFields[i];
        fields.emplace_back(std::string(f.name.p, f.name.unLength), std::string(f.value.p, f.value.unLength));
    }
    return fields;
}

// Encodes the fields as a response on a_pEncoder and decodes them with
// a_pMirror: what comes back must be what the encoder was to send.
const char* RoundTrip(HRLN_HPACK_Context* a_pEncoder, HRLN_HPACK_Context* a_pMirror, const Fields& a_fields)
{
    std::vector<MSTR> names;
    std::vector<MSTR> values;
    Fields expected = {{":status", "200"}};
    for (const auto& [name, value] : a_fields) {
        names.push_back(MSTR_View(name.data(), static_cast<uint32_t>(name.size())));
        values.push_back(MSTR_View(value.data(), static_cast<uint32_t>(value.size())));
        std::string lower = name;
        for (char& c : lower) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        if (!name.empty() && !value.empty() && lower != "connection") {
            expected.emplace_back(lower, value);
        }
    }
    std::vector<MSTR*> apNames;
    std::vector<MSTR*> apValues;
    for (size_t i = 0; i < names.size(); ++i) {
        apNames.push_back(&names[i]);
        apValues.push_back(&values[i]);
    }
    std::vector<uint8_t> block(HRLN_HPACK_EncodedBound(static_cast<uint32_t>(names.size()), apNames.data(), apValues.data()));
    uint32_t unLength = 0;
    if (HRLN_IS_ERROR(HRLN_HPACK_EncodeTo(a_pEncoder, 200, static_cast<uint32_t>(names.size()), apNames.data(),
                                          apValues.data(), block.data(), &unLength)) ||
        unLength > block.size()) {
        return "a response encodes within its bound";
    }
    static std::vector<char> s_arena(1 << 20);
    HRLN_HPACK_FIELDS decoded{};
    decoded.pArena = s_arena.data();
    decoded.unArenaSize = static_cast<uint32_t>(s_arena.size());
    if (HRLN_IS_ERROR(HRLN_HPACK_DecodeBlock(a_pMirror, block.data(), unLength, &decoded))) {
        return "the encoder's output decodes";
    }
    if (decoded.bTooLarge && expected.size() <= HRLN_HPACK_MAX_FIELDS) {
        return "the encoder's output fits where its input did";
    }
    if (!decoded.bTooLarge && Kept(decoded) != expected) {
        return "the encoder's output decodes to its input";
    }
    return CheckTable(a_pMirror);
}

}  // namespace

bool H2FuzzSetUp()
{
    static HRLN_HUFF_CODER* s_pCoder = nullptr;
    if (s_pCoder == nullptr && HRLN_IS_ERROR(HRLN_HUFF_Create(HRLN_HUFF_BuiltInDictionary(), 0, 0, 0, &s_pCoder))) {
        return false;
    }
    return !HRLN_IS_ERROR(HRLN_H2_HPACK_Initialize(2, INCREMENTAL, 2, NEVER_INDEXED, s_pCoder));
}

const char* HpackFuzzOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    if (a_unSize == 0) {
        return nullptr;
    }
    static const uint32_t ARENAS[] = {65536, 256, 16, 4096};
    static std::vector<char> s_arena(65536);
    const uint32_t unArena = ARENAS[a_pData[0] & 3];
    Context decoder;
    Context encoder;
    Context mirror;
    size_t unPos = 1;
    while (unPos < a_unSize) {
        const size_t unLength = std::min<size_t>(a_pData[unPos], a_unSize - unPos - 1);
        // A copy of its own, so a read past the block shows.
        std::vector<uint8_t> block(a_pData + unPos + 1, a_pData + unPos + 1 + unLength);
        unPos += 1 + unLength;
        HRLN_HPACK_FIELDS fields{};
        fields.pArena = s_arena.data();
        fields.unArenaSize = unArena;
        const HRESULT32 result = HRLN_HPACK_DecodeBlock(decoder.p, block.data(), static_cast<uint32_t>(block.size()), &fields);
        if (const char* strBroken = CheckTable(decoder.p)) {
            return strBroken;
        }
        if (HRLN_IS_ERROR(result)) {
            return result == HRLN_RESULT(ST_H2_COMPRESSION, MODULE_H2) ? nullptr : "decoding fails only as COMPRESSION_ERROR";
        }
        if (fields.unCount > fields.unDecoded || fields.unCount > HRLN_HPACK_MAX_FIELDS ||
            fields.unArenaUsed > fields.unArenaSize || (fields.unCount < fields.unDecoded && !fields.bTooLarge)) {
            return "the field counts agree";
        }
        if (!fields.bTooLarge) {
            if (const char* strBroken = RoundTrip(encoder.p, mirror.p, Kept(fields))) {
                return strBroken;
            }
        }
    }
    return nullptr;
}

const char* H2FrameFuzzOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    static std::vector<char> s_arena(16384);
    Context decoder;
    std::vector<uint8_t> headerBlock;
    uint32_t unBlockStream = 0;
    size_t unPos = 0;
    while (a_unSize - unPos >= HRLN_H2_FRAME_HEADER_SIZE) {
        HRLN_H2_FrameHeader header{};
        HRLN_H2_ReadFrameHeader(a_pData + unPos, &header);
        unPos += HRLN_H2_FRAME_HEADER_SIZE;
        if (header.unLength > HRLN_H2_MAX_FRAME_SIZE || header.unLength > a_unSize - unPos) {
            return nullptr;
        }
        const std::vector<uint8_t> payload(a_pData + unPos, a_pData + unPos + header.unLength);
        unPos += header.unLength;
        HRLN_H2_FrameView view{};
        if (HRLN_IS_ERROR(HRLN_H2_ParseFrame(header, payload.data(), &view))) {
            return nullptr;
        }
        if (view.pbyData < payload.data() || view.pbyData + view.unDataLength > payload.data() + payload.size() ||
            view.unDataLength + view.unPadLength > header.unLength) {
            return "a frame's parts lie inside its payload";
        }
        if (unBlockStream != 0 && (header.unType != HRLN_H2_FRAME_CONTINUATION || header.unSID != unBlockStream)) {
            return nullptr;  // a connection error: the block is interrupted
        }
        if (header.unType == HRLN_H2_FRAME_SETTINGS) {
            for (uint32_t i = 0; i + HRLN_H2_SETTING_WIRE_SIZE <= view.unDataLength; i += HRLN_H2_SETTING_WIRE_SIZE) {
                uint16_t usId = 0;
                uint32_t unValue = 0;
                HRLN_H2_ReadSetting(view.pbyData + i, &usId, &unValue);
                if (usId == HRLN_H2_SETTINGS_HEADER_TABLE_SIZE && unValue <= HRLN_HPACK_DEFAULT_TABLE_SIZE) {
                    HRLN_HPACK_ReduceTableSize(decoder.p, unValue);
                }
            }
        }
        if (header.unType == HRLN_H2_FRAME_HEADERS || header.unType == HRLN_H2_FRAME_CONTINUATION) {
            if (header.unType == HRLN_H2_FRAME_CONTINUATION && unBlockStream == 0) {
                return nullptr;
            }
            if (headerBlock.size() + view.unDataLength > 65536) {
                return nullptr;
            }
            headerBlock.insert(headerBlock.end(), view.pbyData, view.pbyData + view.unDataLength);
            unBlockStream = header.unSID;
            if ((header.unFlags & HRLN_H2_FLAG_END_HEADERS) != 0) {
                HRLN_HPACK_FIELDS fields{};
                fields.pArena = s_arena.data();
                fields.unArenaSize = static_cast<uint32_t>(s_arena.size());
                if (HRLN_IS_ERROR(HRLN_HPACK_DecodeBlock(decoder.p, headerBlock.data(),
                                                         static_cast<uint32_t>(headerBlock.size()), &fields))) {
                    return nullptr;
                }
                if (const char* strBroken = CheckTable(decoder.p)) {
                    return strBroken;
                }
                headerBlock.clear();
                unBlockStream = 0;
            }
        }
    }
    return nullptr;
}
