// Binary encoding: primitives and identifiers byte for byte, each built-in
// type's wire form, round trips of arrays, matrices, values in values and
// complex types in both type modes, decodes fed in chunks of every size and
// from a file, and malformed input refused.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "OmFixture.h"
#include "fuzz/OmCodecFuzzInput.h"
#include "harlune/Core/HarluneCore/Stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes bytes as pairs of hex digits, with blanks allowed between pairs. The digits must come in
// twos: after an odd one at the end the step of two would jump past the terminator. Anything that
// is no hex digit makes std::stoul throw.
Bytes Hex(const char* a_str)
{
    Bytes bytes;
    for (const char* p = a_str; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return bytes;
}

// Writes upper-case pairs with one blank between them, so expected strings in the tables must be
// spelled the same way. Comparing text instead of bytes lets a failing test print both sides
// readably.
std::string HexOf(const Bytes& a_bytes)
{
    std::string str;
    // Two digits, a blank and the terminator fill the four characters exactly.
    char ach[4];
    for (const uint8_t by : a_bytes) {
        std::snprintf(ach, sizeof(ach), "%02X ", by);
        str += ach;
    }
    return str.empty() ? str : str.substr(0, str.size() - 1);
}

// In this mode a value starts with the identifier of its type, so the bytes alone are enough to
// decode it.
constexpr uint32_t MODE0 = HRLN_OMU_MODE_TYPED;
// In this mode the type is left out and the decoder has to be told it. Arrays still write the type
// of their elements.
constexpr uint32_t MODE1 = HRLN_OMU_MODE_NAMED;
// Here a value is a length followed by that many bytes. The malformed-input table uses it to offer
// a number with a length that doesn't suit its type.
constexpr uint32_t RAW = 2;
// Puts a length in front of each element that doesn't bring one already. Writer and reader must
// use the same setting, because nothing in the bytes tells which one was used.
constexpr uint32_t LEN = HRLN_OMU_CTXT_FLAG_LENGTH;

class OmCodecTest : public OmTest {
protected:
    const HRLN_STREAM_IF* Strm() const { return m_pCore->Mcb()->pStream; }

    // What a_fnWrite writes through an encode context over a stream.
    Bytes Write(uint32_t a_unMode, uint32_t a_unFlags, const std::function<HRESULT32(HRLN_OMU_ENCODE_CTXT*)>& a_fnWrite,
                HRESULT32* a_phr = nullptr)
    {
        STRM stream{};
        // Fixes the wire to little-endian whatever the host is, which is what lets the tests
        // compare with literal bytes.
        Strm()->InitStreamEx(&stream, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
        HRLN_OMU_ENCODE_CTXT ctxt{};
        EXPECT_EQ(om->EncodeCtxtInit(0, &ctxt, a_unFlags, HRLN_OMU_CTXT_STREAM, &stream), OM_OK);
        om->EncodeCtxtSetMode(&ctxt, a_unMode);
        const HRESULT32 hr = a_fnWrite(&ctxt);
        Bytes bytes;
        // The bytes are copied out before the context is cleaned up. If nothing was written, the
        // stream has no buffer at all and the result stays empty.
        if (stream.strStream != nullptr) {
            bytes.assign(stream.strStream, stream.strStream + stream.unStreamSize);
        }
        om->EncodeCtxtCleanup(&ctxt);
        // A caller that passes a result pointer judges the outcome itself; for the others anything
        // but success fails the test, with the trace as explanation.
        if (a_phr != nullptr) {
            *a_phr = hr;
        } else {
            EXPECT_EQ(hr, OM_OK) << m_pCore->TraceText();
        }
        return bytes;
    }
    Bytes Encode(const HRLN_OMU_VALUE& a_value, uint32_t a_unMode, uint32_t a_unFlags = 0)
    {
        return Write(a_unMode, a_unFlags, [&](HRLN_OMU_ENCODE_CTXT* a_pCtxt) { return om->EncodeValue(a_pCtxt, &a_value); });
    }
    // The type argument counts where the bytes don't name the type, as in mode 1. Tests in mode 0
    // mostly pass 0 and check which type comes back.
    HRESULT32 Decode(const Bytes& a_bytes, uint32_t a_unMode, uint32_t a_unType, HRLN_OMU_VALUE* a_pValue,
                     uint32_t a_unFlags = 0, uint32_t a_unChunk = 0)
    {
        return OmDecodeBytes(om, Strm(), a_bytes.data(), a_bytes.size(), a_unMode, a_unFlags, a_unType, a_unChunk, a_pValue);
    }
    // Runs a_fnRead with a decode context over the bytes.
    HRESULT32 Read(const Bytes& a_bytes, uint32_t a_unMode, uint32_t a_unFlags,
                   const std::function<HRESULT32(HRLN_OMU_DECODE_CTXT*)>& a_fnRead, uint32_t a_unChunk = 0)
    {
        return OmReadWith(a_bytes, a_unMode, a_unFlags, a_fnRead, a_unChunk);
    }
    // Only declared here, because the body needs the chunk feeder that is defined after the class.
    HRESULT32 OmReadWith(const Bytes& a_bytes, uint32_t a_unMode, uint32_t a_unFlags,
                         const std::function<HRESULT32(HRLN_OMU_DECODE_CTXT*)>& a_fnRead, uint32_t a_unChunk);

    // Encodes in the mode, decodes, and encodes what came back: both byte
    // strings must be the same (the reader mirrors the writer).
    void ExpectRoundTrip(const HRLN_OMU_VALUE& a_value, uint32_t a_unMode, uint32_t a_unFlags, HRLN_OMU_VALUE* a_pBack)
    {
        // Comparing the two encodings checks values that can't be compared directly and also
        // catches a reader that drops something. The caller owns the decoded value and has to
        // clean it up.
        const Bytes bytes = Encode(a_value, a_unMode, a_unFlags);
        // A failed ASSERT leaves only this helper. The calling test runs on, with whatever the
        // decode left in the output.
        ASSERT_EQ(Decode(bytes, a_unMode, a_value.unDataType, a_pBack, a_unFlags), OM_OK) << m_pCore->TraceText();
        EXPECT_EQ(HexOf(Encode(*a_pBack, a_unMode, a_unFlags)), HexOf(bytes));
    }

    // An array value owning a copy of the elements.
    HRLN_OMU_VALUE ArrayOf(void* a_pElements, uint32_t a_unCount, uint32_t a_unSize, uint32_t a_unType)
    {
        // The upper bound is inclusive, so three elements give 0 to 2. The count must be at least
        // 1: with 0 the bound wraps to 0xFFFFFFFF, which stands for an array without elements.
        HRLN_OMU_ARRAY record{};
        // Success has the value 0x00000055 here, not OM_OK, so the two must not be swapped.
        EXPECT_EQ(om->InitArray(&record, a_pElements, 0, a_unCount - 1, a_unSize, a_unType), 0x00000055u);
        HRLN_OMU_VALUE value{};
        // The caller has to clean up the returned value and still owns the elements it passed in,
        // including strings or values nested in them.
        EXPECT_EQ(om->InitValue(&value, &record, sizeof(record), HRLN_VT_ARRAY, 1, 0), OM_OK) << m_pCore->TraceText();
        return value;
    }
    // Valid only for a value that holds an array, and only until that value is cleaned up: the
    // reference leads straight into the value's data.
    const HRLN_OMU_ARRAY& ArrayIn(const HRLN_OMU_VALUE& a_value)
    {
        return *static_cast<const HRLN_OMU_ARRAY*>(a_value.pData);
    }
    MSTR* Counted(const char* a_str) { return MstrOf(a_str); }
    // The caller owns the string and either frees it through the string service or hands it over
    // to a value.
    MSTR* MstrOf(const char* a_str)
    {
        MSTR* p = nullptr;
        m_pCore->Mcb()->pString->CreateFromBuffer(a_str, HRLN_LEN_NUL_TERMINATED, &p);
        return p;
    }
};

// Cookie for the chunk feeder. It points to the caller's bytes without copying them, so they must
// outlive the stream that pulls from it.
struct FeedState {
    const HRLN_STREAM_IF* strm;
    const Bytes* pBytes;
    // Index of the first byte not handed out yet. It never passes the end of the bytes, so the
    // remainder computed from it can't wrap.
    size_t unNext;
    uint32_t unChunk;
};

// Called by the stream when it needs more input. It attaches the next piece and returns 1 while
// bytes are left after it, 0 with the last. Five bytes in chunks of two come as 2, 2 and 1, with
// the returns 1, 1 and 0. Empty input attaches a null buffer and returns 0 at once.
uint32_t FeedNext(STRM* a_pStream, uint32_t, void* a_pvCookie)
{
    FeedState* p = static_cast<FeedState*>(a_pvCookie);
    const size_t unTake = std::min<size_t>(p->unChunk, p->pBytes->size() - p->unNext);
    // Attach wants a pointer to non-const characters, so the cast is needed although the input is
    // only read. The memory stays the caller's.
    p->strm->Attach(a_pStream, unTake ? const_cast<char*>(reinterpret_cast<const char*>(p->pBytes->data() + p->unNext)) : nullptr,
                    static_cast<uint32_t>(unTake), HRLN_ENDIAN_LITTLE_ENDIAN, 0);
    p->unNext += unTake;
    return p->unNext < p->pBytes->size() ? 1 : 0;
}

HRESULT32 OmCodecTest::OmReadWith(const Bytes& a_bytes, uint32_t a_unMode, uint32_t a_unFlags,
                                  const std::function<HRESULT32(HRLN_OMU_DECODE_CTXT*)>& a_fnRead, uint32_t a_unChunk)
{
    // This record, the stream and the bytes all have to live until the context is cleaned up,
    // since a read can come back to the feeder at any point.
    FeedState feed = {Strm(), &a_bytes, 0, a_unChunk};
    STRM stream{};
    Strm()->InitStreamEx(&stream, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
    // Size 0 attaches the whole input as one buffer with nothing to follow. Otherwise no buffer is
    // attached, and the stream fetches even its first piece through the callback.
    if (a_unChunk == 0) {
        Strm()->Attach(&stream, const_cast<char*>(reinterpret_cast<const char*>(a_bytes.data())),
                       static_cast<uint32_t>(a_bytes.size()), HRLN_ENDIAN_LITTLE_ENDIAN, 0);
    } else {
        Strm()->SetBufferEventCB(&stream, FeedNext, &feed);
    }
    HRLN_OMU_DECODE_CTXT ctxt{};
    HRESULT32 hr = om->DecodeCtxtInit(0, &ctxt, a_unFlags, HRLN_OMU_CTXT_STREAM, &stream);
    // Cleaning up is only due when the init succeeded. A failed init is returned like a failed
    // read, so callers see one result for both.
    if (HRLN_IS_SUCCESS(hr)) {
        om->DecodeCtxtSetMode(&ctxt, a_unMode);
        hr = a_fnRead(&ctxt);
        EXPECT_EQ(om->DecodeCtxtCleanup(&ctxt), OM_OK);
    }
    return hr;
}

// ---- primitives -----------------------------------------------------------------------------

TEST_F(OmCodecTest, PrimitivesAndIdentifiersByteForByte)
{
    // The numbers are chosen around the limits of the compact forms. 6 in namespace 0 fits the
    // two-byte form and 1000 the four-byte one. 70000 is 0x11170 and needs more than 16 bits, and
    // namespace 300 needs more than one byte, so both of these go into the full numeric form.
    const HRLN_OMU_IDENTIFIER id6{0, 0, HRLN_OMU_ID_NUMERIC, {6}};
    const HRLN_OMU_IDENTIFIER id6attr{0, 13, HRLN_OMU_ID_NUMERIC, {6}};
    const HRLN_OMU_IDENTIFIER id70000{2, 0, HRLN_OMU_ID_NUMERIC, {70000}};
    const HRLN_OMU_IDENTIFIER id1000{0, 0, HRLN_OMU_ID_NUMERIC, {1000}};
    const HRLN_OMU_IDENTIFIER idNs300{300, 0, HRLN_OMU_ID_NUMERIC, {1}};
    HRLN_OMU_IDENTIFIER idString{0, 0, HRLN_OMU_ID_STRING, {0}};
    // Borrowed by the identifier for encoding only; the test frees the string itself at its end.
    idString.data.string = MstrOf("ab");
    uint8_t abyGuid[16];
    for (uint8_t i = 0; i < 16; ++i) {
        abyGuid[i] = i;
    }
    HRLN_OMU_IDENTIFIER idGuid{1, 0, HRLN_OMU_ID_GUID, {0}};
    idGuid.data.guid = abyGuid;
    const uint16_t w = 0x1234;
    // 5 rather than 1, to show that any non-zero value goes out as the byte 01.
    const uint32_t bTrue = 5;
    struct Case {
        const char* strName;
        uint32_t unMode;
        uint32_t unFlags;
        std::function<HRESULT32(HRLN_OMU_ENCODE_CTXT*)> fnWrite;
        const char* strHex;
    };
    // Three rules show in the rows. The length flag adds 02 00 00 00 before a word but nothing to
    // a string, which brings its own length. A missing string is written as length FF FF FF FF,
    // which sets it apart from one of length 0. In mode 0 a 16-bit attribute id follows the form
    // byte: 00, then 0D 00 for attribute 13, then 06.
    const Case cases[] = {
        {"word", MODE1, 0, [&](auto* c) { return om->EncodeWord(c, &w); }, "34 12"},
        {"word with length", MODE1, LEN, [&](auto* c) { return om->EncodeWord(c, &w); }, "02 00 00 00 34 12"},
        {"bool", MODE1, 0, [&](auto* c) { return om->EncodeBool(c, &bTrue); }, "01"},
        {"string", MODE1, 0, [&](auto* c) { return om->EncodeString(c, "abc", 3); }, "03 00 00 00 61 62 63"},
        {"string, flag set", MODE1, LEN, [&](auto* c) { return om->EncodeString(c, "abc", 3); }, "03 00 00 00 61 62 63"},
        {"missing string", MODE1, 0, [&](auto* c) { return om->EncodeString(c, nullptr, 0); }, "FF FF FF FF"},
        {"missing block", MODE1, 0, [&](auto* c) { return om->EncodeBlob(c, nullptr, 0); }, "FF FF FF FF"},
        {"two-byte identifier", MODE1, 0, [&](auto* c) { return om->EncodeIdentifier(c, &id6); }, "00 06"},
        {"with attribute in mode 0", MODE0, 0, [&](auto* c) { return om->EncodeIdentifier(c, &id6attr); }, "00 0D 00 06"},
        {"four-byte identifier", MODE1, 0, [&](auto* c) { return om->EncodeIdentifier(c, &id1000); }, "01 00 E8 03"},
        {"numeric identifier", MODE1, 0, [&](auto* c) { return om->EncodeIdentifier(c, &id70000); }, "02 02 00 70 11 01 00"},
        {"wide namespace", MODE1, 0, [&](auto* c) { return om->EncodeIdentifier(c, &idNs300); }, "02 2C 01 01 00 00 00"},
        {"string identifier in namespace 0", MODE1, 0, [&](auto* c) { return om->EncodeIdentifier(c, &idString); },
         "03 00 00 02 00 00 00 61 62"},
        {"GUID identifier", MODE1, 0, [&](auto* c) { return om->EncodeIdentifier(c, &idGuid); },
         "04 01 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        EXPECT_EQ(HexOf(Write(c.unMode, c.unFlags, c.fnWrite)), c.strHex);
    }
    // A GUID with the length prefix: 11 elements of 4 + 16 bytes.
    EXPECT_EQ(Write(MODE1, LEN, [&](auto* c) { return om->EncodeGuid(c, abyGuid); }).size(), 60u);
    m_pCore->Mcb()->pString->Free(&idString.data.string);
}

TEST_F(OmCodecTest, PrimitiveReadsCheckTheirInput)
{
    // A missing string reads back as null.
    char* str = reinterpret_cast<char*>(1);
    // Starts at 7, and the pointer at a bogus address, so that a reader which left its outputs
    // alone would be noticed.
    uint32_t unLength = 7;
    EXPECT_EQ(Read(Hex("FF FF FF FF"), MODE1, 0, [&](auto* c) { return om->DecodeString(c, 1, &str, &unLength); }), OM_OK);
    EXPECT_EQ(str, nullptr);
    EXPECT_EQ(unLength, 0u);

    // Attribute ids 0 to 33 and 255 only; a refused one leaves 255.
    uint32_t unAttribute = 0;
    // 0x22 is 34, one above the last valid id. The variable was 0 before, so the 255 checked next
    // was written by the refused read.
    EXPECT_EQ(Read(Hex("22 00"), MODE1, 0, [&](auto* c) { return om->DecodeAttributeId(c, &unAttribute); }), 0xD3C40062u);
    EXPECT_EQ(unAttribute, 255u);
    EXPECT_TRUE(m_pCore->TraceContains("Attribute ID out of bounds: 34"));
    EXPECT_EQ(Read(Hex("FF 00"), MODE1, 0, [&](auto* c) { return om->DecodeAttributeId(c, &unAttribute); }), OM_OK);
    EXPECT_EQ(unAttribute, 255u);

    // Too long an element is refused on its length alone: no byte follows it here.
    EXPECT_EQ(Read(Hex("01 7D 00 00"), MODE1, 0, [&](auto* c) { return om->DecodeString(c, 0, &str, &unLength); }),
              0xD6310062u);
    // The length 01 7D 00 00 is 0x7D01, or 32001. Refusing it before asking for data means that a
    // false length can't make the reader gather input for it.
    EXPECT_TRUE(m_pCore->TraceContains("Element to read is too large: requested 32001 bytes"));

    // A buffer present from the start is the only chunk.
    uint32_t unWord = 0;
    // Four bytes are wanted and two are there. With no feeder behind the stream, running out is an
    // error at once.
    EXPECT_EQ(Read(Hex("01 00"), MODE1, 0, [&](auto* c) { return om->DecodeDword(c, &unWord); }), 0xE68D0062u);

    // With the length prefix, the prefix must name the element's own size.
    uint16_t wValue = 0;
    // The prefix says 3 while a word has 2 bytes. Three bytes do follow, so it is the mismatch
    // that is refused and not a shortage.
    EXPECT_EQ(Read(Hex("03 00 00 00 34 12 00"), MODE1, LEN, [&](auto* c) { return om->DecodeWord(c, &wValue); }), 0xD3C40062u);
}

TEST_F(OmCodecTest, IdentifiersDecodeIntoOwnedRecords)
{
    struct Case {
        const char* strHex;
        uint32_t unMode;
        HRESULT32 hr;
        uint32_t unKind;
        uint32_t unNamespace;
        uint32_t unNumber;  // or the text's length
    };
    // In "C0 05 ..." the bits 80 and 40 announce a namespace URI and a server index on top of the
    // two-byte form: 05 is the number, 01 00 00 00 78 the one-letter URI and 07 00 00 00 the
    // index. The short input that starts with 80 promises a URI of five bytes and holds one. An
    // opaque identifier of length 0 is valid and still gets a string record.
    const Case cases[] = {
        {"00 06", MODE1, OM_OK, HRLN_OMU_ID_NUMERIC, 0, 6},
        {"00 0D 00 06", MODE0, OM_OK, HRLN_OMU_ID_NUMERIC, 0, 6},
        {"02 02 00 70 11 01 00", MODE1, OM_OK, HRLN_OMU_ID_NUMERIC, 2, 70000},
        // Namespace URI and server index are read and dropped.
        {"C0 05 01 00 00 00 78 07 00 00 00", MODE1, OM_OK, HRLN_OMU_ID_NUMERIC, 0, 5},
        {"03 04 00 02 00 00 00 61 62", MODE1, OM_OK, HRLN_OMU_ID_STRING, 4, 2},
        {"05 04 00 00 00 00 00", MODE1, OM_OK, HRLN_OMU_ID_OPAQUE, 4, 0},
        // Unknown forms, and bodies cut short.
        {"06", MODE1, 0xD3C40062u, 0, 0, 0},
        {"3F 00", MODE1, 0xD3C40062u, 0, 0, 0},
        {"03 04 00 05 00 00 00 61", MODE1, 0xE68D0062u, 0, 0, 0},
        {"04 00 00 01 02 03", MODE1, 0xE68D0062u, 0, 0, 0},
        {"80 01 05 00 00 00 61", MODE1, 0xE68D0062u, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strHex);
        // Begins as the empty identifier, so a kind that is still "none" after a failure shows
        // that nothing half-read was stored.
        HRLN_OMU_IDENTIFIER id = HRLN_OMU_ID_EMPTY();
        EXPECT_EQ(Read(Hex(c.strHex), c.unMode, 0, [&](auto* p) { return om->DecodeIdentifier(p, &id); }), c.hr);
        if (c.hr != OM_OK) {
            EXPECT_EQ(id.eIdType, HRLN_OMU_ID_NONE) << "a refused identifier leaves the output alone";
            continue;
        }
        EXPECT_EQ(id.eIdType, c.unKind);
        EXPECT_EQ(id.unNamespace, c.unNamespace);
        if (c.unKind == HRLN_OMU_ID_NUMERIC) {
            EXPECT_EQ(id.data.numeric, c.unNumber);
        } else {
            // Text and opaque identifiers both keep their content in the counted string, so one
            // check on its length serves for the two.
            ASSERT_NE(id.data.string, nullptr);
            EXPECT_EQ(id.data.string->unLength, c.unNumber);
        }
        // A decoded identifier owns its string, and clearing it is the caller's job. For numeric
        // ones the same call is made without harm.
        om->ID_ClearIdentifier(&id);
    }

    // A string identifier keeps its own copy once the bytes it was read from
    // are reused: fed a byte at a time, the text is gathered in the
    // context's buffer, which the next string overwrites.
    HRLN_OMU_IDENTIFIER id = HRLN_OMU_ID_EMPTY();
    // Points into memory of the decode context, which is cleaned up before Read returns. The test
    // therefore never looks at the text; reading it only serves to overwrite the buffer.
    char* strNext = nullptr;
    uint32_t unNext = 0;
    ASSERT_EQ(Read(Hex("03 00 00 02 00 00 00 61 62 02 00 00 00 79 7A"), MODE1, 0,
                   [&](auto* p) {
                       // Both reads have to share one context, because the point is what the
                       // second does to the first one's bytes.
                       const HRESULT32 hr = om->DecodeIdentifier(p, &id);
                       return HRLN_IS_ERROR(hr) ? hr : om->DecodeString(p, 0, &strNext, &unNext);
                   },
                   1),
              OM_OK);
    ASSERT_EQ(id.eIdType, HRLN_OMU_ID_STRING);
    EXPECT_EQ(std::string(id.data.string->strContent, id.data.string->unLength), "ab");
    om->ID_ClearIdentifier(&id);
}

// ---- built-in types ----------------------------------------------------------------------------

TEST_F(OmCodecTest, EachBuiltinTypeOnTheWire)
{
    // One row holds the value's bytes in memory, its bytes on the wire and the type that comes
    // back. The last two can differ from the first: a BOOL takes four bytes in memory and one on
    // the wire, and some types share a wire form and return as the more general one.
    struct Case {
        uint32_t unType;
        Bytes raw;
        const char* strWire;  // type mode 1, no length prefix
        uint32_t unDecodedType;
    };
    // Two types change on the way: HEXCODE comes back as UI4 and PURE_LPSTR as LPSTR, because the
    // bytes carry no trace of the difference. DATETIME has a fixed size of 8 and still travels
    // with a length in front, unlike R8 or I8.
    const Case cases[] = {
        {HRLN_VT_I1, Hex("FB"), "FB", HRLN_VT_I1},
        {HRLN_VT_UI1, Hex("C8"), "C8", HRLN_VT_UI1},
        {HRLN_VT_BOOL, Hex("01 00 00 00"), "01", HRLN_VT_BOOL},
        {HRLN_VT_I2, Hex("FE FF"), "FE FF", HRLN_VT_I2},
        {HRLN_VT_UI2, Hex("34 12"), "34 12", HRLN_VT_UI2},
        {HRLN_VT_I4, Hex("FE FF FF FF"), "FE FF FF FF", HRLN_VT_I4},
        {HRLN_VT_HEXCODE, Hex("EF BE AD DE"), "EF BE AD DE", HRLN_VT_UI4},
        {HRLN_VT_UI4, Hex("07 00 00 00"), "07 00 00 00", HRLN_VT_UI4},
        {HRLN_VT_HRESULT, Hex("05 00 07 80"), "05 00 07 80", HRLN_VT_HRESULT},
        {HRLN_VT_INT, Hex("FF FF FF FF"), "FF FF FF FF", HRLN_VT_INT},
        {HRLN_VT_UINT, Hex("02 00 00 00"), "02 00 00 00", HRLN_VT_UINT},
        {HRLN_VT_SIZET, Hex("05 00 00 00"), "05 00 00 00", HRLN_VT_SIZET},
        {HRLN_VT_PTRDIFF, Hex("FD FF FF FF"), "FD FF FF FF", HRLN_VT_PTRDIFF},
        {HRLN_VT_R4, Hex("00 00 C0 3F"), "00 00 C0 3F", HRLN_VT_R4},
        {HRLN_VT_R8, Hex("00 00 00 00 00 00 F8 3F"), "00 00 00 00 00 00 F8 3F", HRLN_VT_R8},
        {HRLN_VT_I8, Hex("FE FF FF FF FF FF FF FF"), "FE FF FF FF FF FF FF FF", HRLN_VT_I8},
        {HRLN_VT_UI8, Hex("01 02 03 04 05 06 07 08"), "01 02 03 04 05 06 07 08", HRLN_VT_UI8},
        {HRLN_VT_LPSTR, Hex("68 65 6C 6C 6F"), "05 00 00 00 68 65 6C 6C 6F", HRLN_VT_LPSTR},
        {HRLN_VT_PURE_LPSTR, Hex("61 62"), "02 00 00 00 61 62", HRLN_VT_LPSTR},
        {HRLN_VT_DATETIME, Hex("01 02 03 04 05 06 07 08"), "08 00 00 00 01 02 03 04 05 06 07 08", HRLN_VT_DATETIME},
        {HRLN_VT_GUID, Hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"),
         "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", HRLN_VT_GUID},
        // Types without a codec of their own travel as plain blocks.
        {HRLN_VT_BLOB, Hex("01 02 03"), "03 00 00 00 01 02 03", HRLN_VT_BLOB},
        {HRLN_VT_BLOB2, Hex("01 02 03 04 05"), "05 00 00 00 01 02 03 04 05", HRLN_VT_BLOB2},
        {HRLN_VT_BASE64, Hex("51 55 4A 44"), "04 00 00 00 51 55 4A 44", HRLN_VT_BASE64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unType);
        HRLN_OMU_VALUE value{};
        ASSERT_EQ(om->InitValue(&value, c.raw.data(), static_cast<uint32_t>(c.raw.size()), c.unType, 1, 0), OM_OK);
        const Bytes wire = Encode(value, MODE1);
        EXPECT_EQ(HexOf(wire), c.strWire);
        HRLN_OMU_VALUE back{};
        ASSERT_EQ(Decode(wire, MODE1, c.unType, &back), OM_OK) << m_pCore->TraceText();
        EXPECT_EQ(back.unDataType, c.unDecodedType);
        void* pRaw = nullptr;
        uint32_t unRaw = 0;
        // Hands out a pointer into the decoded value, so the comparison has to come before the
        // clean-up further down.
        ASSERT_EQ(om->GetRawValue(&back, &pRaw, &unRaw), OM_OK);
        EXPECT_EQ(HexOf(Bytes(static_cast<uint8_t*>(pRaw), static_cast<uint8_t*>(pRaw) + unRaw)), HexOf(c.raw));
        // The same value with its type first and a length before every element.
        HRLN_OMU_VALUE typed{};
        // Type 0 is passed because the bytes name the type here. The decode must be given the same
        // length flag as the encode, or the prefixes would be read as data.
        ASSERT_EQ(Decode(Encode(value, MODE0, LEN), MODE0, 0, &typed, LEN), OM_OK) << m_pCore->TraceText();
        EXPECT_EQ(typed.unDataType, c.unDecodedType);
        om->CleanupValue(&typed);
        om->CleanupValue(&back);
        om->CleanupValue(&value);
    }

    // In mode 0 the type's identifier comes first: I2 is {0, 4}.
    const int16_t nMinus2 = -2;
    HRLN_OMU_VALUE i2{};
    ASSERT_EQ(om->InitValue(&i2, &nMinus2, 2, HRLN_VT_I2, 1, 0), OM_OK);
    // Form byte 00, attribute 00 00 and number 04, then -2 as FE FF.
    EXPECT_EQ(HexOf(Encode(i2, MODE0)), "00 00 00 04 FE FF");
    // Namespace 1 numbers use the four-byte form: the empty type is {1, 1}.
    HRLN_OMU_VALUE empty{};
    ASSERT_EQ(om->InitValue(&empty, nullptr, 0, HRLN_VT_EMPTY, 0, 0), OM_OK);
    // Form byte 01, attribute 00 00, namespace 01 and number 01 00; the value itself follows as a
    // missing block, FF FF FF FF.
    EXPECT_EQ(HexOf(Encode(empty, MODE0)), "01 00 00 01 01 00 FF FF FF FF");
}

TEST_F(OmCodecTest, CountedStringTypesTravelAsBlocks)
{
    struct Case {
        uint32_t unType;
        uint32_t unDecodedType;
    };
    // Three of the four share one decoded type. A byte string or an XML element returns as
    // BINARY_STRING, and only IMAGE keeps its own type.
    const Case cases[] = {{HRLN_VT_BINARY_STRING, HRLN_VT_BINARY_STRING},
                          {HRLN_VT_BYTESTRING, HRLN_VT_BINARY_STRING},
                          {HRLN_VT_XMLELEMENT, HRLN_VT_BINARY_STRING},
                          {HRLN_VT_IMAGE, HRLN_VT_IMAGE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unType);
        MSTR* pString = MstrOf("ab");
        HRLN_OMU_VALUE value{};
        // The last two arguments, 0 and 1, hand the string over instead of copying it. That is why
        // it isn't freed separately: cleaning up the value does it.
        ASSERT_EQ(om->InitValue(&value, pString, sizeof(MSTR*), c.unType, 0, 1), OM_OK);
        const Bytes wire = Encode(value, MODE1);
        EXPECT_EQ(HexOf(wire), "02 00 00 00 61 62");
        HRLN_OMU_VALUE back{};
        ASSERT_EQ(Decode(wire, MODE1, c.unType, &back), OM_OK);
        EXPECT_EQ(back.unDataType, c.unDecodedType);
        // For these types the data pointer is the counted string itself, not a pointer to one.
        const MSTR* pBack = static_cast<const MSTR*>(back.pData);
        ASSERT_NE(pBack, nullptr);
        EXPECT_EQ(std::string(pBack->strContent, pBack->unLength), "ab");
        om->CleanupValue(&back);
        om->CleanupValue(&value);
    }
}

TEST_F(OmCodecTest, EncodingIdsAndSizes)
{
    const int32_t nValue = 7;
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, &nValue, 4, HRLN_VT_I4, 1, 0), OM_OK);
    HRLN_OMU_IDENTIFIER id{};
    // Asking for no particular encoding gives the type's own identifier, which for I4 is number 6
    // in namespace 0.
    ASSERT_EQ(om->GetEncodingId(&value, HRLN_OMU_E_Encoding_None, &id), OM_OK);
    EXPECT_EQ(id.unNamespace, 0u);
    EXPECT_EQ(id.eIdType, HRLN_OMU_ID_NUMERIC);
    EXPECT_EQ(id.data.numeric, 6u);
    EXPECT_EQ(om->GetEncodingId(&value, 2, &id), 0xE6830062u);
    EXPECT_TRUE(m_pCore->TraceContains("Unknown encoding"));
    // Built-in types bring no per-encoding identifiers.
    EXPECT_EQ(om->GetEncodingId(&value, HRLN_OMU_E_Encoding_OpcBinary, &id), 0xD4810062u);

    // The counted size is what the encoder writes.
    for (const uint32_t unMode : {MODE0, MODE1}) {
        for (const uint32_t unFlags : {0u, LEN}) {
            // Filled in by hand and never initialised: counting needs the flags and the mode but
            // no stream, so there is nothing to clean up either.
            HRLN_OMU_ENCODE_CTXT ctxt{};
            ctxt.unFlags = unFlags;
            ctxt.unTypeMode = unMode;
            uint32_t unSize = 0;
            ASSERT_EQ(om->GetEncodedSize(&ctxt, &value, &unSize), OM_OK);
            // For this I4 without length prefixes, mode 1 counts the 4 bytes of the number, and
            // mode 0 counts 8, with 00 00 00 06 in front.
            EXPECT_EQ(unSize, Encode(value, unMode, unFlags).size());
        }
    }
    om->CleanupValue(&value);
}

// ---- arrays, values in values, complex types ------------------------------------------------------

TEST_F(OmCodecTest, ArraysRoundTripInBothModes)
{
    int32_t anNumbers[] = {1, -2, 3};
    HRLN_OMU_VALUE numbers = ArrayOf(anNumbers, 3, 4, HRLN_VT_I4);
    // The whole layout in mode 1: bounds, size, element type, count, entries.
    EXPECT_EQ(HexOf(Encode(numbers, MODE1)),
              "00 00 00 00 02 00 00 00 04 00 00 00 00 06 03 00 00 00 01 00 00 00 FE FF FF FF 03 00 00 00");

    const char* astrTexts[] = {"a", "hello", "", "a longer text than the rest"};
    // The elements are pointers, so the element size is that of a pointer while the texts have
    // different lengths. The empty string is there to be told apart from a missing one.
    HRLN_OMU_VALUE texts = ArrayOf(astrTexts, 4, sizeof(char*), HRLN_VT_LPSTR);

    // A null entry and an empty string both have to survive. The null must come back as null,
    // which is checked further down.
    MSTR* apStrings[] = {MstrOf("xy"), nullptr, MstrOf("")};
    HRLN_OMU_VALUE counted = ArrayOf(apStrings, 3, sizeof(MSTR*), HRLN_VT_BINARY_STRING);

    double adbl[6] = {1, 2, 3, 4, 5, 6};
    const uint32_t aunDims[2] = {2, 3};
    HRLN_OMU_ARRAY top{};
    // Builds an array of arrays from six doubles in a row, with 2 rows of 3.
    ASSERT_EQ(om->InitMatrix(adbl, 8, HRLN_VT_R8, 2, aunDims, &top), OM_OK);
    HRLN_OMU_VALUE matrix{};
    ASSERT_EQ(om->InitValue(&matrix, &top, sizeof(top), HRLN_VT_ARRAY, 1, 0), OM_OK);
    // The value has taken a copy of the matrix, so the block that InitMatrix allocated is given
    // back here. The doubles themselves are on the stack.
    m_pCore->Mcb()->pMem->Free(top.RawArray);

    // Values of mixed types, one of them an array of values again.
    HRLN_OMU_VALUE inner[2] = {};
    om->InitValue(&inner[0], "deep", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0);
    inner[1] = ArrayOf(anNumbers, 2, 4, HRLN_VT_I4);
    HRLN_OMU_VALUE mixed[4] = {};
    const double dbl = 2.5;
    om->InitValue(&mixed[0], &anNumbers[1], 4, HRLN_VT_I4, 1, 0);
    om->InitValue(&mixed[1], "xyz", 3, HRLN_VT_LPSTR, 1, 0);
    om->InitValue(&mixed[2], &dbl, 8, HRLN_VT_R8, 1, 0);
    // Puts an array inside a value that is an element of another array, so encoding and decoding
    // have to call themselves. Each step copies, which leaves the inner and mixed values to be
    // cleaned up one by one at the end.
    mixed[3] = ArrayOf(inner, 2, sizeof(HRLN_OMU_VALUE), HRLN_VT_VALUE);
    HRLN_OMU_VALUE nested = ArrayOf(mixed, 4, sizeof(HRLN_OMU_VALUE), HRLN_VT_VALUE);

    const HRLN_OMU_VALUE* apValues[] = {&numbers, &texts, &counted, &matrix, &nested};
    for (const HRLN_OMU_VALUE* pValue : apValues) {
        for (const uint32_t unMode : {MODE0, MODE1}) {
            for (const uint32_t unFlags : {0u, LEN}) {
                SCOPED_TRACE(testing::Message() << "array of type " << ArrayIn(*pValue).unDataType << ", mode " << unMode
                                                << ", flags " << unFlags);
                HRLN_OMU_VALUE back{};
                ExpectRoundTrip(*pValue, unMode, unFlags, &back);
                // The two arrays left out are still checked, through the comparison of their
                // encoded bytes and through the look at single entries below.
                if (pValue != &counted && pValue != &nested) {
                    EXPECT_EQ(om->CompareValue(pValue, &back), 1u);
                }
                om->CleanupValue(&back);
            }
        }
    }

    // What came back holds what went in.
    HRLN_OMU_VALUE back{};
    ExpectRoundTrip(texts, MODE1, 0, &back);
    EXPECT_STREQ(static_cast<char**>(ArrayIn(back).RawArray)[3], "a longer text than the rest");
    om->CleanupValue(&back);
    ExpectRoundTrip(counted, MODE1, 0, &back);
    MSTR** apBack = static_cast<MSTR**>(ArrayIn(back).RawArray);
    EXPECT_EQ(std::string(apBack[0]->strContent, apBack[0]->unLength), "xy");
    EXPECT_EQ(apBack[1], nullptr);
    om->CleanupValue(&back);
    ExpectRoundTrip(matrix, MODE0, 0, &back);
    void* pvElements = nullptr;
    // The number of dimensions goes in as the room in the caller's array, 5, and comes out as the
    // number found, 2.
    uint32_t unCount = 0, unType = 0, unSize = 0, unDims = 5;
    uint32_t aunBackDims[5] = {};
    ASSERT_EQ(om->GetMatrixData(&ArrayIn(back), &pvElements, &unCount, &unType, &unSize, &unDims, aunBackDims), OM_OK);
    EXPECT_EQ(unDims, 2u);
    EXPECT_EQ(aunBackDims[1], 3u);
    // The last of 2 times 3 elements. Reading it by a flat index works because the elements of a
    // matrix lie in one row after another.
    EXPECT_EQ(static_cast<double*>(pvElements)[5], 6.0);
    om->CleanupValue(&back);
    ExpectRoundTrip(nested, MODE1, 0, &back);
    const HRLN_OMU_VALUE* aBack = static_cast<const HRLN_OMU_VALUE*>(ArrayIn(back).RawArray);
    EXPECT_EQ(TextOf(aBack[1]), "xyz");
    const HRLN_OMU_VALUE* aDeep = static_cast<const HRLN_OMU_VALUE*>(ArrayIn(aBack[3]).RawArray);
    EXPECT_EQ(TextOf(aDeep[0]), "deep");
    EXPECT_EQ(static_cast<const int32_t*>(ArrayIn(aDeep[1]).RawArray)[1], -2);
    om->CleanupValue(&back);

    // The order doesn't matter, since none of these values shares data with another.
    for (HRLN_OMU_VALUE* pValue : {&numbers, &texts, &counted, &matrix, &nested, &inner[0], &inner[1], &mixed[0], &mixed[1],
                                   &mixed[2], &mixed[3]}) {
        om->CleanupValue(pValue);
    }
    // The array value copied the strings, so the originals are freed here, leaving out the null
    // entry.
    for (MSTR* p : apStrings) {
        if (p != nullptr) {
            m_pCore->Mcb()->pString->Free(&p);
        }
    }
}

TEST_F(OmCodecTest, EmptyArrayDecodesToAnEmptyValue)
{
    // Bounds 0..0xFFFFFFFF hold no element; nothing is allocated for it.
    HRLN_OMU_VALUE back{};
    EXPECT_EQ(Decode(Hex("00 00 00 00 FF FF FF FF 04 00 00 00 00 06 00 00 00 00"), MODE1, HRLN_VT_ARRAY, &back), OM_OK);
    // Success with no value behind it: a caller must ask whether there is a value before treating
    // the result as an array.
    EXPECT_EQ(om->HasValue(&back), 0u);
}

// Registered by a package: a temperature derived from R8, and a record of an
// I4 and an I2 derived from a plain block with its own codec.
struct Pair {
    int32_t nFirst;
    int16_t nSecond;
    int16_t nZero;  // every byte of the block is defined
};
// The codec callbacks receive only a context and a value, so they reach the interface through
// this. The test sets it before it registers them.
const HRLN_OMUTILS_IF* g_om = nullptr;
// Filled in by the registration. Decoding stamps new values with it, so no decode may run before
// the type is registered.
uint32_t g_unPairType = 0;

// Sends the two numbers one after the other and leaves the filler out, so 8 bytes in memory become
// 6 on the wire. A value whose raw size isn't that of the record is refused before its memory is
// read as one.
HRESULT32 PairEncode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    HRESULT32 hr = g_om->GetRawValue(a_pValue, &pRaw, &unRaw);
    if (HRLN_IS_ERROR(hr) || unRaw != sizeof(Pair)) {
        return 0xE6840062u;
    }
    Pair pair;
    // Copied out instead of read through a cast pointer, which makes no assumption about how the
    // raw data is aligned.
    std::memcpy(&pair, pRaw, sizeof(pair));
    // The conversion to unsigned keeps the bit pattern: -7 becomes FFFFFFF9 and is written as F9
    // FF FF FF. The decoder casts back the same way.
    const uint32_t unFirst = static_cast<uint32_t>(pair.nFirst);
    const uint16_t wSecond = static_cast<uint16_t>(pair.nSecond);
    hr = g_om->EncodeDword(a_pCtxt, &unFirst);
    return HRLN_IS_ERROR(hr) ? hr : g_om->EncodeWord(a_pCtxt, &wSecond);
}

// Has to read in the order in which the encoder writes, the double word and then the word. Any
// failed read returns before the output is touched, so a cut-off record leaves no half-made value.
HRESULT32 PairDecode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue)
{
    uint32_t unFirst = 0;
    uint16_t wSecond = 0;
    HRESULT32 hr = g_om->DecodeDword(a_pCtxt, &unFirst);
    if (HRLN_IS_SUCCESS(hr)) {
        hr = g_om->DecodeWord(a_pCtxt, &wSecond);
    }
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    // The filler is set to 0 explicitly, so two records with the same numbers are also the same
    // byte for byte.
    const Pair pair = {static_cast<int32_t>(unFirst), static_cast<int16_t>(wSecond), 0};
    return g_om->InitValue(a_pValue, &pair, sizeof(pair), g_unPairType, 1, 0);
}

TEST_F(OmCodecTest, ComplexTypesTravelWithTheirIdentifier)
{
    g_om = om;
    const HRLN_OMU_IDENTIFIER idTemperature{3, 0, HRLN_OMU_ID_NUMERIC, {1001}};
    uint32_t unTemperature = 0;
    // Without operations of its own the new type uses the wire form of R8. Only the identifier in
    // front of the value tells the two apart.
    ASSERT_EQ(om->CT_AddValueType(&idTemperature, nullptr, HRLN_VT_R8, &unTemperature), OM_OK);
    const double dbl = 21.5;
    HRLN_OMU_VALUE temperature{};
    ASSERT_EQ(om->InitValue(&temperature, &dbl, 8, unTemperature, 1, 0), OM_OK);
    // Form 01, attribute 00 00, namespace 03 and number E9 03, which is 1001; then 21.5 as a
    // little-endian double.
    EXPECT_EQ(HexOf(Encode(temperature, MODE0)), "01 00 00 03 E9 03 00 00 00 00 00 80 35 40");
    HRLN_OMU_VALUE back{};
    ExpectRoundTrip(temperature, MODE0, 0, &back);
    EXPECT_EQ(back.unDataType, unTemperature);
    EXPECT_EQ(om->CompareValue(&temperature, &back), 1u);
    om->CleanupValue(&back);

    // Starts zeroed and gets two operations, so the others stay null and are left to the base
    // type.
    HRLN_OMU_TYPE_OPS ops{};
    ops.fpEncode = PairEncode;
    ops.fpDecode = PairDecode;
    const HRLN_OMU_IDENTIFIER idPair{3, 0, HRLN_OMU_ID_NUMERIC, {1002}};
    ASSERT_EQ(om->CT_AddValueType(&idPair, &ops, HRLN_VT_BLOB, &g_unPairType), OM_OK);
    const Pair pair = {-7, 300, 0};
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, &pair, sizeof(pair), g_unPairType, 1, 0), OM_OK);
    // -7 as four bytes and then 300, which is 0x012C and goes out as 2C 01.
    EXPECT_EQ(HexOf(Encode(value, MODE1)), "F9 FF FF FF 2C 01");
    for (const uint32_t unMode : {MODE0, MODE1}) {
        ExpectRoundTrip(value, unMode, LEN, &back);
        EXPECT_EQ(om->CompareValue(&value, &back), 1u);
        om->CleanupValue(&back);
    }
    // An array of them: slots of a block type, filled by the type's own codec.
    Pair aPairs[2] = {{1, 2, 0}, {3, 4, 0}};
    HRLN_OMU_VALUE pairs = ArrayOf(aPairs, 2, sizeof(Pair), g_unPairType);
    ExpectRoundTrip(pairs, MODE0, 0, &back);
    EXPECT_EQ(static_cast<const Pair*>(ArrayIn(back).RawArray)[1].nSecond, 4);
    om->CleanupValue(&back);

    // A type known on the wire only by an identifier of one encoding.
    const HRLN_OMU_IDENTIFIER idOpc{0, 0, HRLN_OMU_ID_NUMERIC, {884}};
    // Adds a second identifier for the same type. 884 is 0x0374, so 74 03 in the bytes below leads
    // to the temperature type, although that type was registered under 1001.
    ASSERT_EQ(om->CT_AddEncodingId(unTemperature, HRLN_OMU_E_Encoding_OpcBinary, &idOpc), OM_OK);
    ASSERT_EQ(Decode(Hex("01 00 00 00 74 03 00 00 00 00 00 80 35 40"), MODE0, 0, &back), OM_OK);
    EXPECT_EQ(back.unDataType, unTemperature);
    om->CleanupValue(&back);

    for (HRLN_OMU_VALUE* p : {&temperature, &value, &pairs}) {
        om->CleanupValue(p);
    }
    // The types go last, after the values made with them have been cleaned up.
    EXPECT_EQ(om->CT_RemoveValueType(g_unPairType), OM_OK);
    EXPECT_EQ(om->CT_RemoveValueType(unTemperature), OM_OK);
}

// ---- chunks and files ----------------------------------------------------------------------------

TEST_F(OmCodecTest, StreamDecodesStraddleChunksOfEverySize)
{
    // Mixes texts of different lengths, a GUID and a double, so that a chunk border can fall into
    // a length, a text, an identifier or a number.
    const char* astrTexts[] = {"first", "a second, longer text", "x"};
    HRLN_OMU_VALUE mixed[3] = {};
    mixed[0] = ArrayOf(astrTexts, 3, sizeof(char*), HRLN_VT_LPSTR);
    const uint8_t abyGuid[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    om->InitValue(&mixed[1], abyGuid, 16, HRLN_VT_GUID, 1, 0);
    const double dbl = -0.125;
    om->InitValue(&mixed[2], &dbl, 8, HRLN_VT_R8, 1, 0);
    HRLN_OMU_VALUE value = ArrayOf(mixed, 3, sizeof(HRLN_OMU_VALUE), HRLN_VT_VALUE);
    for (const uint32_t unFlags : {0u, LEN}) {
        const Bytes bytes = Encode(value, MODE0, unFlags);
        // Size 1 splits everything longer than a byte, and the last size brings the whole input in
        // one piece. The sizes between move the borders through the data.
        for (uint32_t unChunk = 1; unChunk <= bytes.size(); ++unChunk) {
            SCOPED_TRACE(testing::Message() << "chunks of " << unChunk << ", flags " << unFlags);
            HRLN_OMU_VALUE back{};
            ASSERT_EQ(Decode(bytes, MODE0, 0, &back, unFlags, unChunk), OM_OK) << m_pCore->TraceText();
            EXPECT_EQ(HexOf(Encode(back, MODE0, unFlags)), HexOf(bytes));
            om->CleanupValue(&back);
        }
        // Cut short anywhere, it is refused.
        for (size_t unCut = 0; unCut < bytes.size(); unCut += 7) {
            HRLN_OMU_VALUE back{};
            // Cuts at 0, 7, 14 and so on are strictly shorter than the full encoding, and each is
            // fed in chunks of 5. The temporary vector lives until the end of the statement, which
            // covers the whole decode.
            EXPECT_TRUE(HRLN_IS_ERROR(Decode(Bytes(bytes.begin(), bytes.begin() + unCut), MODE0, 0, &back, unFlags, 5)));
            // A refused decode has released what it had already built and leaves the output empty,
            // which is why there is no clean-up here.
            EXPECT_EQ(om->HasValue(&back), 0u);
        }
    }
    for (HRLN_OMU_VALUE* p : {&value, &mixed[0], &mixed[1], &mixed[2]}) {
        om->CleanupValue(p);
    }
}

TEST_F(OmCodecTest, FileSourceGathersElementsLongerThanItsChunk)
{
    // Texts longer than the file source's 16384-byte chunk, and one cut off
    // by the end of the file.
    const std::string strLong(20000, 'q');
    // Goes in front of the long text, so the long one doesn't start at the beginning of the file.
    const std::string strShort(100, 's');
    HRLN_OMU_VALUE texts[2] = {};
    om->InitValue(&texts[0], strShort.c_str(), HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0);
    om->InitValue(&texts[1], strLong.c_str(), HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0);
    HRLN_OMU_VALUE value = ArrayOf(texts, 2, sizeof(HRLN_OMU_VALUE), HRLN_VT_VALUE);

    const char* strPath = "OMCODEC:values.bin";
    HRLN_OMU_ENCODE_CTXT out{};
    ASSERT_EQ(om->EncodeCtxtInit(0, &out, LEN, HRLN_OMU_CTXT_FILE, strPath), OM_OK) << m_pCore->TraceText();
    ASSERT_EQ(om->EncodeValue(&out, &value), OM_OK);
    // The writer is closed, and the result of that checked, before the file is opened for reading.
    ASSERT_EQ(om->EncodeCtxtCleanup(&out), OM_OK);

    HRLN_OMU_DECODE_CTXT in{};
    ASSERT_EQ(om->DecodeCtxtInit(0, &in, LEN, HRLN_OMU_CTXT_FILE, strPath), OM_OK) << m_pCore->TraceText();
    // Returns OM_OK while the whole value is still unread, so success here must not be taken to
    // mean that nothing is left.
    EXPECT_EQ(om->IsDecodeEmpty(&in), OM_OK);
    HRLN_OMU_VALUE back{};
    ASSERT_EQ(om->DecodeValue(&in, 0, &back), OM_OK) << m_pCore->TraceText();
    const HRLN_OMU_VALUE* aBack = static_cast<const HRLN_OMU_VALUE*>(ArrayIn(back).RawArray);
    // 20000 characters don't fit into one chunk, so this text was put together from at least two.
    EXPECT_EQ(TextOf(aBack[1]), strLong);
    // Nothing is left to read.
    uint8_t by = 0;
    // The value took up the file to its last byte; one more byte is refused as the end of the
    // input.
    EXPECT_EQ(om->DecodeByte(&in, &by), 0xE68D0062u);
    EXPECT_EQ(om->DecodeCtxtCleanup(&in), OM_OK);
    om->CleanupValue(&back);

    // The same file cut inside the long text.
    const std::filesystem::path host = m_pSim->hostPath("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/OMCODEC/values.bin");
    // 17000 lies beyond the first chunk and inside the long text. The length announces 20000
    // characters, and the file ends while the rest is being gathered.
    std::filesystem::resize_file(host, 17000);
    ASSERT_EQ(om->DecodeCtxtInit(0, &in, LEN, HRLN_OMU_CTXT_FILE, strPath), OM_OK);
    EXPECT_EQ(om->DecodeValue(&in, 0, &back), 0xE68D0062u);
    EXPECT_EQ(om->HasValue(&back), 0u);
    // The context was opened successfully and has to be cleaned up although the decode failed. The
    // inits below fail, so they are not followed by a clean-up.
    EXPECT_EQ(om->DecodeCtxtCleanup(&in), OM_OK);

    // A missing file and an empty one are refused at init.
    EXPECT_EQ(om->DecodeCtxtInit(0, &in, 0, HRLN_OMU_CTXT_FILE, "OMCODEC:none.bin"), 0xE68D0062u);
    // Opening with truncation and closing at once leaves a file of length 0, for which the init
    // fails in the same way as for a missing file.
    std::ofstream(host, std::ios::trunc).close();
    EXPECT_EQ(om->DecodeCtxtInit(0, &in, 0, HRLN_OMU_CTXT_FILE, strPath), 0xE68D0062u);
    EXPECT_TRUE(m_pCore->TraceContains("is empty"));
    // 7 is no known kind of source. It is refused as such, with a code that differs from that of
    // an unreadable file.
    EXPECT_EQ(om->DecodeCtxtInit(0, &in, 0, 7, strPath), 0xE6B20062u);
    for (HRLN_OMU_VALUE* p : {&value, &texts[0], &texts[1]}) {
        om->CleanupValue(p);
    }
}

// ---- malformed input --------------------------------------------------------------------------------

TEST_F(OmCodecTest, MalformedInputIsRefused)
{
    // Mode and type are given per row, because some inputs name their type in the bytes and others
    // rely on the caller.
    struct Case {
        const char* strName;
        const char* strHex;
        uint32_t unMode;
        uint32_t unType;
        HRESULT32 hr;  // 0: any error
    };
    // Some rows by their numbers. Bounds 0 to 1 hold two elements, so a count of 3 is refused. E8
    // 03 is an element size of 1000 for an I4. The huge count 0xFFFFFFFF does agree with its
    // bounds, 0 to 0xFFFFFFFE, so that array fails only when the bytes run out after one entry.
    // The matrix claims 5 elements for dimensions 2 and 2, which make 4.
    const Case cases[] = {
        {"nothing", "", MODE1, HRLN_VT_I4, 0xE68D0062u},
        {"number cut short", "01 02", MODE1, HRLN_VT_I4, 0xE68D0062u},
        {"unknown identifier form", "06 00 00", MODE0, 0, 0xD3C40062u},
        {"attribute id out of range", "00 22 00 06 01 00 00 00", MODE0, 0, 0xD3C40062u},
        {"type nobody registered", "00 00 00 C8 01", MODE0, 0, 0xD4810062u},
        // Types whose raw data holds pointers never come from bytes.
        {"object from a block", "00 00 00 18 08 00 00 00 01 02 03 04 05 06 07 08", MODE0, 0, 0xD3C40062u},
        {"stream from a block", "01 00 00 01 0A 00 08 00 00 00 01 02 03 04 05 06 07 08", MODE0, 0, 0xD3C40062u},
        {"node handle from a block", "01 00 00 01 10 00 08 00 00 00 01 02 03 04 05 06 07 08", MODE0, 0, 0xD3C40062u},
        {"extension object from a block", "00 00 00 16 04 00 00 00 01 02 03 04", MODE0, 0, 0xD3C40062u},
        {"object named by the caller", "08 00 00 00 01 02 03 04 05 06 07 08", MODE1, HRLN_VT_OBJECT, 0xD3C40062u},
        {"number of the wrong size", "03 00 00 00 01 02 03", RAW, HRLN_VT_I4, 0xD3C40062u},
        {"zero-length block", "00 00 00 00", RAW, HRLN_VT_I4, 0xE6840062u},
        {"text too long", "01 7D 00 00", MODE1, HRLN_VT_LPSTR, 0xD6310062u},
        {"array bounds upside down", "05 00 00 00 01 00 00 00 04 00 00 00 00 06 01 00 00 00 01 00 00 00", MODE1,
         HRLN_VT_ARRAY, 0xD3C40062u},
        {"array count not its bounds", "00 00 00 00 01 00 00 00 04 00 00 00 00 06 03 00 00 00", MODE1, HRLN_VT_ARRAY,
         0xD3C40062u},
        {"array element size 0", "00 00 00 00 00 00 00 00 00 00 00 00 00 06 01 00 00 00 01 00 00 00", MODE1,
         HRLN_VT_ARRAY, 0xD3C40062u},
        {"array element size too large", "00 00 00 00 00 00 00 00 E8 03 00 00 00 06 01 00 00 00 01 00 00 00", MODE1,
         HRLN_VT_ARRAY, 0xD3C40062u},
        {"array of objects", "00 00 00 00 00 00 00 00 08 00 00 00 00 18 01 00 00 00", MODE1, HRLN_VT_ARRAY, 0xD3C40062u},
        {"huge count, few bytes", "00 00 00 00 FE FF FF FF 04 00 00 00 00 06 FF FF FF FF 01 00 00 00", MODE1,
         HRLN_VT_ARRAY, 0xE68D0062u},
        {"entry of another kind",
         "01 00 00 01 0F 00 00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 06 01 00 00 00 00 00 00 0C 01 00 00 00 61", MODE0, 0,
         0xD3C40062u},
        {"matrix of one dimension", "00 00 00 00 01 00 00 00 18 00 00 00 01 01 0F 00 02 00 00 00 01 00 00 00", MODE1,
         HRLN_VT_ARRAY, 0xD3C40062u},
        {"matrix dimensions not its count",
         "00 00 00 00 01 00 00 00 18 00 00 00 01 01 0F 00 05 00 00 00 02 00 00 00 02 00 00 00 02 00 00 00", MODE1,
         HRLN_VT_ARRAY, 0xD3C40062u},
        {"value in a value cut short", "00 00 00 17 00 00 00", MODE0, 0, 0xE68D0062u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        HRLN_OMU_VALUE back{};
        const HRESULT32 hr = Decode(Hex(c.strHex), c.unMode, c.unType, &back);
        if (c.hr == 0) {
            EXPECT_TRUE(HRLN_IS_ERROR(hr)) << std::hex << hr;
        } else {
            EXPECT_EQ(hr, c.hr) << m_pCore->TraceText();
        }
        // Whatever the reason for the refusal, the output must be empty. The clean-up that follows
        // matters if that check ever fails, and does nothing to an empty value.
        EXPECT_EQ(om->HasValue(&back), 0u);
        om->CleanupValue(&back);
    }
    // The trace gathers over all rows; this message belongs to the zero-length block.
    EXPECT_TRUE(m_pCore->TraceContains("Read value with zero length."));
}

TEST_F(OmCodecTest, NestingStopsAtItsLimit)
{
    // A value in a value in a value ...: 99 wrappers around a number still
    // read, 100 do not, and the context then refuses every further read.
    const auto wrapped = [](int n) {
        Bytes bytes;
        for (int i = 0; i < n; ++i) {
            // Form 00, attribute 00 00 and number 0x17: the identifier of a value whose content is
            // again a value with its type in front. Each repetition adds one level and no data.
            const Bytes wrapper = Hex("00 00 00 17");
            bytes.insert(bytes.end(), wrapper.begin(), wrapper.end());
        }
        const Bytes number = Hex("00 00 00 06 01 00 00 00");
        bytes.insert(bytes.end(), number.begin(), number.end());
        return bytes;
    };
    HRLN_OMU_VALUE back{};
    ASSERT_EQ(Decode(wrapped(99), MODE0, 0, &back), OM_OK);
    om->CleanupValue(&back);
    const Bytes deep = wrapped(100);
    uint8_t by = 0;
    // Read is used instead of Decode because the same context has to be tried again after the
    // failure. The result compared here is that of the single byte read at the end, not that of
    // the nested value.
    EXPECT_EQ(Read(deep, MODE0, 0,
                   [&](auto* c) {
                       EXPECT_EQ(om->DecodeValue(c, 0, &back), 0xE6870062u);
                       // The status stays in the context, so the next read is refused before it
                       // gets to the input.
                       EXPECT_EQ(static_cast<uint32_t>(c->nStatus), 0x80080000u);
                       return om->DecodeByte(c, &by);
                   }),
              0xE68D0062u);
    EXPECT_TRUE(m_pCore->TraceContains("too many call recursions"));
    EXPECT_EQ(om->HasValue(&back), 0u);
}

// Every seed and every input the fuzzer once failed on, under the sanitizers
// of the unit build.
TEST_F(OmCodecTest, FuzzCorpusRunsClean)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(WEBSRV2_SOURCE_DIR) + "/fuzz/corpus/omcodec")) {
        files.push_back(entry.path().string());
    }
    // A directory is listed in no fixed order; sorting makes runs repeatable and their failures
    // easy to compare.
    std::sort(files.begin(), files.end());
    // An empty folder fails the test instead of letting it pass without having run a single input.
    ASSERT_FALSE(files.empty());
    for (const std::string& strFile : files) {
        SCOPED_TRACE(strFile);
        std::ifstream file(strFile, std::ios::binary);
        const std::string strInput((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Feeds the file's raw bytes, opened in binary so that none are translated, through the
        // shared fuzz function. It reports by its return value whether the input went through as
        // it should.
        EXPECT_TRUE(OmCodecFuzzOneInput(om, Strm(), reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size()));
    }
}

}  // namespace
