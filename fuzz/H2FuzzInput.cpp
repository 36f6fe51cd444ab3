#include "fuzz/H2FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "harlune/Packages/H2/H2Conn.h"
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

namespace {

// The connection's socket over the fuzz input (after the preface), and a
// request layer that answers some streams at once, some at the end of their
// body, and leaves the rest to the end of the connection.
struct FuzzPeer {
    const uint8_t* pbyIn;
    size_t unLength;
    size_t unPos;
    std::string out;
    bool bClosed;
    bool bWantRead;
};

HRESULT32 FuzzRead(void* a_pvCookie, void* a_pvBuffer, uint32_t* a_punBytes)
{
    FuzzPeer& peer = *static_cast<FuzzPeer*>(a_pvCookie);
    // Short reads too: the connection must wait for the rest.
    const size_t unTake = std::min<size_t>({*a_punBytes, peer.unLength - peer.unPos, 1000});
    std::memcpy(a_pvBuffer, peer.pbyIn + peer.unPos, unTake);
    peer.unPos += unTake;
    *a_punBytes = static_cast<uint32_t>(unTake);
    return HRLN_RESULT(ST_OK, MODULE_H2);
}
HRESULT32 FuzzSend(void* a_pvCookie, const void* a_pvData, uint32_t a_unBytes, uint32_t* a_punSent)
{
    FuzzPeer& peer = *static_cast<FuzzPeer*>(a_pvCookie);
    if (peer.out.size() < (1u << 20)) {
        peer.out.append(static_cast<const char*>(a_pvData), a_unBytes);
    }
    *a_punSent = a_unBytes;
    return HRLN_RESULT(ST_OK, MODULE_H2);
}
HRESULT32 FuzzGiveBack(void* a_pvCookie, const void*, uint32_t a_unBytes)
{
    static_cast<FuzzPeer*>(a_pvCookie)->unPos -= a_unBytes;
    return HRLN_RESULT(ST_OK, MODULE_H2);
}
void FuzzWantRead(void* a_pvCookie, bool a_bEnable) { static_cast<FuzzPeer*>(a_pvCookie)->bWantRead = a_bEnable; }
void FuzzWantWrite(void*, bool) {}
void FuzzClose(void* a_pvCookie) { static_cast<FuzzPeer*>(a_pvCookie)->bClosed = true; }

HRESULT32 Answer(HRLN_H2_Stream* a_pStream)
{
    MSTR name = MSTR_View("Content-Type");
    MSTR value = MSTR_View("text/plain");
    MSTR* pName = &name;
    MSTR* pValue = &value;
    HRLN_H2_SendHeaders(a_pStream, 200, 1, &pName, &pValue, false);
    uint32_t unSent = 0;
    HRLN_H2_SendData(a_pStream, a_pStream->pHead, a_pStream->unHeadLength, true, &unSent);
    HRLN_H2_Stream* pStream = a_pStream;
    return HRLN_H2_FreeStream(&pStream);
}
HRESULT32 FuzzOnRequest(HRLN_H2_Stream* a_pStream)
{
    return a_pStream->unSID % 4 == 1 ? Answer(a_pStream) : HRLN_RESULT(ST_OK, MODULE_H2);
}
HRESULT32 FuzzOnData(HRLN_H2_Stream* a_pStream)
{
    char ach[700];
    uint32_t unBytes = sizeof(ach);
    const HRESULT32 result = HRLN_H2_ReadData(a_pStream, ach, &unBytes);
    if (result == HRLN_RESULT(ST_HANDLED, MODULE_H2) && a_pStream->pHead != nullptr) {
        return Answer(a_pStream);
    }
    return HRLN_RESULT(ST_OK, MODULE_H2);
}
HRESULT32 FuzzOnWritable(HRLN_H2_Stream*) { return HRLN_RESULT(ST_OK, MODULE_H2); }
void FuzzOnStreamGone(HRLN_H2_Stream*) {}
void FuzzProgress(void*) {}
const HRLN_H2_REQUESTS FUZZ_REQUESTS = {FuzzOnRequest, FuzzOnData, FuzzOnWritable, FuzzOnStreamGone};

}  // namespace

const char* H2FrameFuzzOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // The preface and an empty SETTINGS frame: the input starts where a client's frames would.
    std::vector<uint8_t> in(HRLN_H2_PREFACE, HRLN_H2_PREFACE + HRLN_H2_PREFACE_SIZE);
    in.insert(in.end(), {0, 0, 0, HRLN_H2_FRAME_SETTINGS, 0, 0, 0, 0, 0});
    in.insert(in.end(), a_pData, a_pData + a_unSize);
    FuzzPeer peer{in.data(), in.size(), 0, {}, false, true};
    HRLN_H2_Conn* pConn = nullptr;
    if (HRLN_IS_ERROR(HRLN_H2_NewConn({&peer, FuzzRead, FuzzSend, FuzzWantRead, FuzzWantWrite, FuzzClose, FuzzProgress, FuzzGiveBack}, &FUZZ_REQUESTS, &pConn))) {
        return "a connection can be made";
    }
    for (int i = 0; i < 10000 && pConn != nullptr && peer.unPos < peer.unLength; ++i) {
        if (!peer.bWantRead) {
            break;  // a body nobody reads: the connection waits
        }
        HRLN_H2_OnNewData(&pConn);
    }
    if (pConn != nullptr) {
        HRLN_H2_OnWrite(&pConn);
    }
    HRLN_H2_DeleteConnection(&pConn);
    if (!peer.bClosed) {
        return "a deleted connection closes its transport";
    }
    if (HRLN_H2_StreamsInUse() != 0) {
        return "every stream goes back to the pool with its connection";
    }
    // What the server wrote is a sequence of whole frames, SETTINGS first.
    size_t unPos = 0;
    bool bFirst = true;
    while (unPos + HRLN_H2_FRAME_HEADER_SIZE <= peer.out.size()) {
        HRLN_H2_FrameHeader header{};
        HRLN_H2_ReadFrameHeader(reinterpret_cast<const uint8_t*>(peer.out.data()) + unPos, &header);
        if (header.unLength > HRLN_H2_DEFAULT_FRAME_SIZE || (bFirst && header.unType != HRLN_H2_FRAME_SETTINGS)) {
            return "the server writes frames of at most 16384 bytes, SETTINGS first";
        }
        bFirst = false;
        unPos += HRLN_H2_FRAME_HEADER_SIZE + header.unLength;
    }
    return peer.out.size() < (1u << 20) && unPos != peer.out.size() ? "the server writes whole frames" : nullptr;
}
