/*
 * These tests call the conversion service through the function table that a lookup returns, with a
 * fresh core for each test. The fixture registers the services, looks the table up and hands it
 * back before the core goes down. Most tests walk a table of cases and compare three things: the
 * exact result code, the output, and often a line in the core's trace. Several conversions work in
 * place, so their inputs are copied into writable buffers first. Outputs are often preset to odd
 * values, which shows that a refused call writes them too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "host/inproc/SimInProcess.h"

namespace {

// The core with the XML service, the Escaper (built-in tables) and the conversion service.
class ConvertTest : public ::testing::Test {
protected:
    // The lookup has to come last, because it finds only what has been registered. Failures are
    // reported with EXPECT, since the ASSERT macros return from the function and cannot be used in
    // a constructor.
    ConvertTest()
    {
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", m_core.Mcb(), 0, nullptr)));
        EXPECT_EQ(HRLN_ESC_Initialize("Escaper", m_core.Mcb(), 0, nullptr), 0x0000010Bu) << m_core.TraceText();
        EXPECT_EQ(InitializeConvSrvc("ConvSrvc", m_core.Mcb(), 0, nullptr), 0x00000003u) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "ConvSrvc", &m_pConv)));
    }
    // The destructor body runs before the members are destroyed, so the interface is handed back
    // while m_core is still up.
    ~ConvertTest() override { HRLN_Free(m_core.Mcb(), "ConvSrvc", &m_pConv); }

    // Returns the decoded text and passes the result code out through a_pResult. The text is
    // copied out before the stream is freed, because the stream owns the buffer.
    std::string DecodeToStream(const std::string& a_text, uint32_t a_unLength, HRESULT32* a_pResult)
    {
        STRM stream;
        HRLN_STRM_InitStream(&stream);
        *a_pResult = m_pConv->DecodeString(a_text.c_str(), a_unLength, &stream);
        // A stream without a buffer is read as an empty text. The length is passed along, so a NUL
        // inside the output would not cut the copy short.
        std::string out(HRLN_STRM_StringBuffer(&stream) != nullptr ? HRLN_STRM_StringBuffer(&stream) : "", HRLN_STRM_GetLength(&stream));
        HRLN_STRM_FreeStream(&stream);
        return out;
    }

    TestCore m_core;
    // Null until the lookup in the constructor succeeds.
    const HRLN_CONVSRVC_IF* m_pConv = nullptr;
};

// Copies by the stored length and not up to a terminator, so zero bytes inside the content are
// kept and compared.
std::string Bytes(const MSTR* a_pmstr)
{
    return std::string(a_pmstr->strContent, a_pmstr->unLength);
}

TEST_F(ConvertTest, Hexadecimal)
{
    MSTR* pmstr = nullptr;
    // Two digits make one byte and both letter cases are read: "0A" gives 0x0A and "1b" gives
    // 0x1B.
    ASSERT_EQ(m_pConv->HexToBinBuffer("0A1b", &pmstr), 0x00000003u);
    EXPECT_EQ(Bytes(pmstr), std::string("\x0A\x1B", 2));
    // The call allocates the object and the test owns it. It is freed before pmstr is reused, or
    // the earlier object would leak.
    HRLN_MSTR_Free(&pmstr);
    ASSERT_EQ(m_pConv->HexToBinBuffer("0A1b2", &pmstr), 0x00000003u) << "an odd last digit is ignored";
    EXPECT_EQ(Bytes(pmstr), std::string("\x0A\x1B", 2));
    HRLN_MSTR_Free(&pmstr);
    // Three digits are refused as too short, while five pass with the last one dropped.
    EXPECT_EQ(m_pConv->HexToBinBuffer("0A1", &pmstr), 0xE6830003u);
    EXPECT_TRUE(m_core.TraceContains("String too short."));
    EXPECT_EQ(m_pConv->HexToBinBuffer("0G12", &pmstr), 0xD3C40003u);
    EXPECT_TRUE(m_core.TraceContains("No Hex String."));
    EXPECT_EQ(pmstr, nullptr);

    // The third byte is zero, so this passes only if the conversion goes by the length 4. The
    // digits come out in lower case.
    const MSTR mstrBinary = MSTR_View("\x0A\xFF\x00\x7F", 4);
    ASSERT_EQ(m_pConv->BinBufferToHex(&mstrBinary, &pmstr), 0x00000003u);
    EXPECT_EQ(Bytes(pmstr), "0aff007f");
    HRLN_MSTR_Free(&pmstr);

    // The second argument is the number of digits to read. "1F" with 2 gives 1 * 16 + 15 = 31,
    // while "10" with 1 stops after the first digit and gives 1.
    EXPECT_EQ(m_pConv->HexToULong("1F", 2), 31u);
    EXPECT_EQ(m_pConv->HexToULong("FFFFFFFF", 8), 0xFFFFFFFFu);
    EXPECT_EQ(m_pConv->HexToULong("10", 1), 1u);
}

TEST_F(ConvertTest, GuidText)
{
    HRLN_GUID guid{};
    // The input mixes letter cases, and printing it below gives upper case only. The first three
    // groups are read as numbers, while the last sixteen digits fill abyData4 in text order, from
    // 0xB4 to 0xFF.
    ASSERT_EQ(m_pConv->Str2GUID("6f9619ff-8B86-D011-B42D-00C04FC964FF", &guid), 0x00000003u);
    EXPECT_EQ(guid.unData1, 0x6F9619FFu);
    EXPECT_EQ(guid.usData2, 0x8B86u);
    EXPECT_EQ(guid.usData3, 0xD011u);
    EXPECT_EQ(guid.abyData4[0], 0xB4);
    EXPECT_EQ(guid.abyData4[7], 0xFF);
    char strBuffer[HRLN_GUID_STRING_SIZE];
    // The view starts with length 0 over the raw buffer. GUID2Str sets the length that Bytes reads
    // afterwards.
    MSTR mstrText = MSTR_View(strBuffer, 0);
    ASSERT_EQ(m_pConv->GUID2Str(&guid, &mstrText), 0x00000003u);
    EXPECT_EQ(Bytes(&mstrText), "6F9619FF-8B86-D011-B42D-00C04FC964FF");

    // In order: one digit short, one digit too many, a wrong separator, a last character that is
    // no hex digit, and a leading sign, which a general number parser would accept.
    const char* astrBad[] = {"6F9619FF-8B86-D011-B42D-00C04FC964F", "6F9619FF-8B86-D011-B42D-00C04FC964FF0",
                             "6F9619FF+8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FG",
                             "+F9619FF-8B86-D011-B42D-00C04FC964FF"};
    for (const char* strBad : astrBad) {
        // Set to 1 again in each round, so the zero expected below proves that a refused text
        // clears the GUID.
        guid.unData1 = 1;
        EXPECT_EQ(m_pConv->Str2GUID(strBad, &guid), 0xE6830003u) << strBad;
        EXPECT_EQ(guid.unData1, 0u) << strBad;
    }
    EXPECT_TRUE(m_core.TraceContains("invalid string size for GUID conversion"));
}

TEST_F(ConvertTest, LanguageTableIsEmpty)
{
    // Starts at 9 to show that the failed search writes 0 and does not leave the old value.
    uint32_t unValue = 9;
    EXPECT_EQ(m_pConv->GetLanguageID("de-AT", HRLN_LEN_NUL_TERMINATED, &unValue), 0xD4810003u);
    EXPECT_EQ(unValue, 0u);
    EXPECT_EQ(m_pConv->GetLanguageCount(&unValue), 0x00000003u);
    EXPECT_EQ(unValue, 0u);
    const char* strName = nullptr;
    // With a count of 0, even index 0 is out of range.
    EXPECT_EQ(m_pConv->GetLanguageString(0, &strName), 0xE6830003u);
    EXPECT_TRUE(m_core.TraceContains("Invalid Language ID: 0"));
}

TEST_F(ConvertTest, EightAndSixteenBitTexts)
{
    // The text is rewritten in place and each character keeps only the low byte of its code point.
    // C3 A9 is U+00E9 and gives E9; E2 82 AC is U+20AC and gives AC.
    char strText[] = "caf\xC3\xA9 \xE2\x82\xAC";
    EXPECT_EQ(m_pConv->UTF8_To_Ascii(0, strText), 0x00000003u);
    EXPECT_STREQ(strText, "caf\xE9 \xAC");
    // 0x80 is a continuation byte and cannot start a character.
    char strBadStart[] = "a\x80z";
    EXPECT_EQ(m_pConv->UTF8_To_Ascii(0, strBadStart), 0xD3C40003u);
    EXPECT_TRUE(m_core.TraceContains("Error in UTF char decoding.\n"));
    // C3 announces one continuation byte, but "z" follows. The two letters before it stay and the
    // rest is cut off.
    char strBadNext[] = "ab\xC3z";
    EXPECT_EQ(m_pConv->UTF8_To_Ascii(0, strBadNext), 0xD3C40003u);
    EXPECT_STREQ(strBadNext, "ab") << "cut where decoding stopped";
    EXPECT_TRUE(m_core.TraceContains("(second chance)"));

    char* strUtf8 = nullptr;
    uint32_t unLength = 0;
    // A byte from 0x80 up becomes two: E9 gives C3 A9 and FF gives C3 BF. The result is allocated
    // for the caller, who frees it with HRLN_MEM_Free.
    ASSERT_EQ(m_pConv->Ascii_To_UTF8(0, "a\xE9\xFF", &strUtf8, &unLength), 0x00000003u);
    EXPECT_EQ(std::string(strUtf8, unLength), "a\xC3\xA9\xC3\xBF");
    HRLN_MEM_Free(strUtf8);
    // 0x7FF is the last value that fits two bytes and 0x800 the first that needs three. The lone
    // surrogate 0xD800 is encoded like any other three-byte value, and the 0 ends the text.
    const uint16_t awText[] = {'A', 0x7FF, 0x800, 0xD800, 0};
    ASSERT_EQ(m_pConv->Unicode_To_UTF8(awText, &strUtf8, &unLength), 0x00000003u);
    EXPECT_EQ(std::string(strUtf8, unLength), "A\xDF\xBF\xE0\xA0\x80\xED\xA0\x80");
    HRLN_MEM_Free(strUtf8);
}

// Bytes that later code trusts: an overlong form ("C0 AF" for "/"), a surrogate
// and anything that would write a NUL are refused, and the text ends where
// decoding stopped.
TEST_F(ConvertTest, EightBitTextsRefuseOverlongSurrogateAndNul)
{
    struct Case {
        std::string text;
        const char* kept;
    };
    // C4 80 decodes to 4 * 64 = 0x100, whose low byte is 0. F4 BE BE BE decodes to 0x13EFBE, whose
    // low byte is not 0, so that case is refused for its range alone. F8 would start a five-byte
    // form.
    const Case cases[] = {
        {"\xC0\xAE\xC0\xAE\xC0\xAF", ""},
        {"a\xC0\x80z", "a"},
        {"a\xE0\x80\xAFz", "a"},
        {"a\xF0\x80\x80\xAFz", "a"},
        {"a\xED\xA0\x80z", "a"},
        {"ab\xC4\x80z", "ab"},  // U+0100 would give a NUL
        {"a\xF8\x88\x80\x80\x80z", "a"},
        {"a\xF4\xBE\xBE\xBEz", "a"},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        // The conversion writes into the buffer, so it works on a copy of the constant case.
        std::string text = c.text;
        EXPECT_EQ(m_pConv->UTF8_To_Ascii(0, text.data()), 0xD3C40003u) << c.kept;
        // Compared as a C string because the conversion shortens the text with a terminator, while
        // the size of the std::string stays as it was.
        EXPECT_STREQ(text.c_str(), c.kept);
    }
    // These are U+0080, U+07FF, U+0801 and U+10001, giving the low bytes 80, FF, 01 and 01. The
    // last two sit one above the lowest value of their length, because U+0800 and U+10000 would
    // give a NUL and be refused.
    char strEdges[] = "\xC2\x80\xDF\xBF\xE0\xA0\x81\xF0\x90\x80\x81";
    EXPECT_EQ(m_pConv->UTF8_To_Ascii(0, strEdges), 0x00000003u);
    EXPECT_STREQ(strEdges, "\x80\xFF\x01\x01") << "the shortest forms pass";
}

// A path keeps "+": a blank written as "+" belongs to form bodies and queries.
TEST_F(ConvertTest, UrlDecoding)
{
    struct Case {
        const char* strIn;
        HRESULT32 result;
        const char* strOut;
    };
    // A backslash becomes "/" whether it stands in the text or is decoded from %5C. A decoded NUL
    // would end the path early, so %00 is refused and the text stays as it was.
    const Case cases[] = {
        {"/a%20b/c+d", 0x00000003u, "/a b/c+d"},
        {"/a+b", 0x00000003u, "/a+b"},
        {"/a%2Bb", 0x00000003u, "/a+b"},
        {"/%C3%A4%2f", 0x00000003u, "/\xC3\xA4/"},
        {"/a\\b%5Cc", 0x00000003u, "/a/b/c"},
        {"/plain", 0x00000003u, "/plain"},
        {"/a%00b", 0xD3C40003u, "/a%00b"},
    };
    for (const Case& c : cases) {
        // Decoding happens in place and cannot outgrow the buffer, since three characters turn
        // into one.
        char strUrl[64];
        std::strcpy(strUrl, c.strIn);
        EXPECT_EQ(m_pConv->Decode_URL(strUrl), c.result) << c.strIn;
        EXPECT_STREQ(strUrl, c.strOut) << c.strIn;
    }
    EXPECT_TRUE(m_core.TraceContains("NULL character decoded in URL"));
}

TEST_F(ConvertTest, UrlEncoding)
{
    struct Case {
        const char* strIn;
        // The buffer size told to the call, not the real size of strUrl, which is 64. "a/&b" grows
        // to the six characters of "a/%26b", so 7 is enough with the terminator and 6 is not.
        uint32_t unSize;
        HRESULT32 result;
        const char* strOut;
    };
    // The segments of a path are encoded; "/" between them stays.
    const Case cases[] = {
        {"http://host:8080/a b/c", 64, 0x00000003u, "http://host:8080/a%20b/c"},
        {"http://h/x/y z", 64, 0x00000003u, "http://h/x/y%20z"},
        {"https://host/x?y=\xC3\xA4", 64, 0x00000003u, "https://host/x%3Fy%3D%C3%A4"},
        {"http://host", 64, 0x00000003u, "http://host"},
        {"a b&c", 64, 0x00000003u, "a%20b%26c"},
        {"/a+b//c/", 64, 0x00000003u, "/a%2Bb//c/"},
        {"a&b", 5, 0xE6830003u, "a&b"},  // "a%26b" and its terminator need 6
        {"a&b", 6, 0x00000003u, "a%26b"},
        {"a/&b", 7, 0x00000003u, "a/%26b"},
        {"a/&b", 6, 0xE6830003u, "a/&b"},
    };
    for (const Case& c : cases) {
        char strUrl[64];
        std::strcpy(strUrl, c.strIn);
        // The size is checked before the text is touched: for a refused case strOut equals strIn.
        EXPECT_EQ(m_pConv->Encode_URL(strUrl, c.unSize), c.result) << c.strIn;
        EXPECT_STREQ(strUrl, c.strOut) << c.strIn;
    }
}

// Each decoded in one pass: an entity's replacement is not read again.
TEST_F(ConvertTest, EntityAndPercentDecoding)
{
    struct Case {
        std::string strIn;
        HRESULT32 result;
        std::string strOut;
    };
    // "&amp;lt;" must stop at "&lt;" and not go on to "<". An incomplete "%4" and an unknown
    // entity pass through unchanged, but a known name without its ";" is an error.
    const Case cases[] = {
        {"&amp;lt;", 0x00000003u, "&lt;"},
        {"%HRSL;x%END_HRSL;", 0x00000003u, "<HRSL>x</HRSL>"},
        {"&quot;&apos;&gt;&lt;&amp;", 0x00000003u, "\"'><&"},
        {"%41%4a%4", 0x00000003u, "AJ%4"},
        {"50% &copy;", 0x00000003u, "50% &copy;"},
        {"&amp", 0xD3C40003u, ""},
        {"&ampx;", 0xD3C40003u, ""},
    };
    for (const Case& c : cases) {
        HRESULT32 result = 0;
        const std::string out = DecodeToStream(c.strIn, static_cast<uint32_t>(c.strIn.size()), &result);
        EXPECT_EQ(result, c.result) << c.strIn;
        // After an error the output is not compared, as only the result code counts there.
        if (!HRLN_IS_ERROR(c.result)) {
            EXPECT_EQ(out, c.strOut) << c.strIn;
        }
    }
    EXPECT_TRUE(m_core.TraceContains("Missing ';'."));
    HRESULT32 result = 0;
    // The first three characters end just before the entity; reading on would add "&".
    EXPECT_EQ(DecodeToStream("abc&amp;", 3, &result), "abc") << "at most the given length";
    EXPECT_EQ(DecodeToStream("", 0, &result), "");
    EXPECT_EQ(result, 0x00000003u);
}

TEST_F(ConvertTest, FindCorresponding)
{
    struct Case {
        const char* strText;
        char chSought;
        // Index from 0 of the character that must be found.
        int nPosition;  // -1: not found
    };
    // Brackets opened on the way must close first: in "a(b)c)" the ")" at 3 belongs to the "(" at
    // 1, so the answer is 5. Characters in quotes or after a backslash do not count, and a quote
    // that is never closed hides the rest of the text.
    const Case cases[] = {
        {"a(b)c)", ')', 5},
        {"\"x)\")", ')', 4},
        {"a\\)b)", ')', 4},
        {"{[(<'\"\"'>)]}}", '}', 12},
        {"(a", ')', -1},
        {"f(a, \"b)\"), c", ',', 10},
        {"\"a)", ')', -1},
    };
    for (const Case& c : cases) {
        // An address that is neither null nor inside the text, so the null expected for a failed
        // search must have been written by the call.
        const char* pFound = reinterpret_cast<const char*>(1);
        const HRESULT32 result = m_pConv->FindCorresponding(c.strText, HRLN_LEN_NUL_TERMINATED, &c.chSought, 0, &pFound);
        if (c.nPosition < 0) {
            EXPECT_EQ(result, 0xD4810003u) << c.strText;
            EXPECT_EQ(pFound, nullptr) << c.strText;
        } else {
            EXPECT_EQ(result, 0x00000003u) << c.strText;
            EXPECT_EQ(pFound - c.strText, c.nPosition) << c.strText;
        }
    }
    const char* pFound = nullptr;
    // The ")" is at index 2, just behind the two characters that may be read.
    EXPECT_EQ(m_pConv->FindCorresponding("ab)", 2, ")", 0, &pFound), 0xD4810003u) << "only the given length";

    // What it needs grows with the nesting, not with the text.
    const std::string strLong = std::string(600000, 'x') + std::string(1000, '[') + std::string(1000, ']') + ")";
    // The sought ")" follows 600000 + 1000 + 1000 characters and so has index 602000.
    EXPECT_EQ(m_pConv->FindCorresponding(strLong.c_str(), HRLN_LEN_NUL_TERMINATED, ")", 0, &pFound), 0x00000003u);
    EXPECT_EQ(pFound - strLong.c_str(), 602000);
}

TEST_F(ConvertTest, DecodeStringWithoutText)
{
    STRM stream;
    HRLN_STRM_InitStream(&stream);
    // The length is only an upper limit. A null text is refused, while "" ends at its terminator
    // long before 5. One stream serves both calls and must still be empty afterwards.
    EXPECT_EQ(m_pConv->DecodeString(nullptr, 5, &stream), 0xE6830003u);
    EXPECT_EQ(m_pConv->DecodeString("", 5, &stream), 0x00000003u) << "an empty text is decoded to nothing";
    EXPECT_EQ(HRLN_STRM_GetLength(&stream), 0u);
    HRLN_STRM_FreeStream(&stream);
}

TEST_F(ConvertTest, MapCharInString)
{
    // A writable array, since the characters are replaced in place.
    char strText[] = "a.b.c";
    EXPECT_EQ(m_pConv->MapCharInString(strText, '.', '/'), 0x00000003u);
    EXPECT_STREQ(strText, "a/b/c");
}


struct TimeCase {
    const char* strText;
    bool bExtended;
    HRESULT32 result;
    // Null where the text is accepted but its printed form is not compared, and for refused texts.
    const char* strUtc;  // the calendar time out, printed without zone
    // 21 for a text that names its zone, 22 for one without. Not compared for refused texts.
    uint32_t unSourceType;
};

TEST_F(ConvertTest, Iso8601Texts)
{
    // The offset is subtracted to reach UTC: 10:15 at +02:00 is 08:15, and 23:30 at -01:45 is
    // 01:15 on the next day. The year 1600 is the lowest accepted. The last case is one digit
    // short.
    const TimeCase cases[] = {
        {"2023-07-28T10:15:00", true, 0x00000003u, "2023-07-28T10:15:00.000", 22},
        {"20230728101500", false, 0x00000003u, "2023-07-28T10:15:00.000", 22},
        {"20230728T101500", false, 0x00000003u, "2023-07-28T10:15:00.000", 22},
        {"2023-07-28T10:15:00.123Z", true, 0x00000003u, "2023-07-28T10:15:00.123", 21},
        {"2023-07-28T10:15:00+02:00", true, 0x00000003u, "2023-07-28T08:15:00.000", 21},
        {"2023-07-28T01:15:00.5x", true, 0xD3C40003u, nullptr, 0},
        {"2023-07-28T23:30:00-01:45", true, 0x00000003u, "2023-07-29T01:15:00.000", 21},
        {"2023-07-28T10:15:00+02", true, 0x00000003u, "2023-07-28T08:15:00.000", 21},
        {"20230728101500+0200", false, 0x00000003u, "2023-07-28T08:15:00.000", 21},
        {"1600-01-01T00:00:00", true, 0x00000003u, "1600-01-01T00:00:00.000", 22},
        // the day is bounded by 31 only
        {"2023-02-30T10:00:00", true, 0x00000003u, nullptr, 22},
        {"2023-01-05T24:00:00", true, 0xD3C40003u, nullptr, 0},
        // a leap second is read as the last second of its minute
        {"2016-12-31T23:59:60Z", true, 0x00000003u, "2016-12-31T23:59:59.000", 21},
        {"20161231235960", false, 0x00000003u, "2016-12-31T23:59:59.000", 22},
        {"2016-12-31T23:59:61Z", true, 0xD3C40003u, nullptr, 0},
        {"2023-01-05T10:00:00+13:00", true, 0xD3C40003u, nullptr, 0},
        {"2023-01-05 10:00:00", true, 0xD3C40003u, nullptr, 0},
        {"2023-01-05T10-00:00", true, 0xD3C40003u, nullptr, 0},
        {"2023-01-05T10:00:00x", true, 0xD3C40003u, nullptr, 0},
        {"2023-13-05T10:00:00", true, 0xD3C40003u, nullptr, 0},
        {"1599-01-05T10:00:00", true, 0xD3C40003u, nullptr, 0},
        {"2023-01-05T10:00", true, 0xD3C40003u, nullptr, 0},
        {"2023010510000", false, 0xD3C40003u, nullptr, 0},
    };
    for (const TimeCase& c : cases) {
        HRLN_TIME_PACKED packed{1, 1};
        HRLN_TIME calendar{};
        uint32_t unSourceType = 0;
        EXPECT_EQ(m_pConv->GetTimeFromString(c.strText, HRLN_LEN_NUL_TERMINATED, c.bExtended, &packed, &calendar, &unSourceType),
                  c.result)
            << c.strText;
        // A refused text must still write the source type, as 0xFFFF. The calendar time is not
        // looked at in that case.
        if (HRLN_IS_ERROR(c.result)) {
            EXPECT_EQ(unSourceType, 0xFFFFu) << c.strText;
            continue;
        }
        EXPECT_EQ(unSourceType, c.unSourceType) << c.strText;
        if (c.strUtc != nullptr) {
            char strText[40];
            // Printed as type 22 whatever the source type was, so texts with an offset are
            // compared by their UTC time.
            EXPECT_EQ(m_pConv->GetStringFromUtc(&packed, strText, sizeof(strText), 22), 0x00000003u);
            EXPECT_STREQ(strText, c.strUtc) << c.strText;
        }
    }
    // The trace gathers the lines of all the cases above, so these checks come after the loop.
    EXPECT_TRUE(m_core.TraceContains("Hour not found or wrong hour format"));
    EXPECT_TRUE(m_core.TraceContains("Timezone hour not found or wrong format"));
    EXPECT_TRUE(m_core.TraceContains("Time separator missing"));
    EXPECT_TRUE(m_core.TraceContains("Time string too short"));
}

TEST_F(ConvertTest, BasicAndExtendedGiveTheSameTime)
{
    HRLN_TIME basic{};
    HRLN_TIME extended{};
    uint32_t unBasicType = 0;
    uint32_t unExtendedType = 0;
    // Null is accepted for the packed time, and the length is given instead of measured.
    ASSERT_EQ(m_pConv->GetTimeFromString("20230105235959", 14, 0, nullptr, &basic, &unBasicType), 0x00000003u);
    ASSERT_EQ(m_pConv->GetTimeFromString("2023-01-05T23:59:59", 19, 1, nullptr, &extended, &unExtendedType), 0x00000003u);
    // Compares the whole structure, which is why both were initialised alike before the calls.
    EXPECT_EQ(std::memcmp(&basic, &extended, sizeof(basic)), 0);
    EXPECT_EQ(unBasicType, 22u);
    EXPECT_EQ(unExtendedType, 22u);
    EXPECT_EQ(extended.nDayOfWeek, 4) << "a Thursday";
    // Counted from 0, so 5 January gives 4.
    EXPECT_EQ(extended.nDayOfYear, 4);
}

TEST_F(ConvertTest, PrintingTimeValues)
{
    HRLN_TIME_PACKED packed{};
    // Here the calendar time and the source type are the outputs left out.
    ASSERT_EQ(m_pConv->GetTimeFromString("2023-07-28T10:15:00.042Z", HRLN_LEN_NUL_TERMINATED, 1, &packed, nullptr, nullptr),
              0x00000003u);
    char strText[40];
    EXPECT_EQ(m_pConv->GetStringFromUtc(&packed, strText, sizeof(strText), 22), 0x00000003u);
    EXPECT_STREQ(strText, "2023-07-28T10:15:00.042");
    // no zone configured: the device runs on UTC
    EXPECT_EQ(m_pConv->GetStringFromUtc(&packed, strText, sizeof(strText), 21), 0x00000003u);
    EXPECT_STREQ(strText, "2023-07-28T10:15:00.042Z");
    // Size 11 leaves room for ten characters and the terminator. The text is cut after the date
    // but still terminated, and the result code reports it.
    EXPECT_EQ(m_pConv->GetStringFromUtc(&packed, strText, 11, 22), 0x604C0003u);
    EXPECT_STREQ(strText, "2023-07-28");
    EXPECT_EQ(m_pConv->GetStringFromUtc(&packed, strText, sizeof(strText), 23), 0xE6830003u);
    EXPECT_TRUE(m_core.TraceContains("Invalid source type: 23"));
    SimInProcess sim;  // the clock for "now"
    EXPECT_EQ(m_pConv->GetStringFromUtc(nullptr, strText, sizeof(strText), 22), 0x00000003u) << "now";
    // The current time is not known here, so only the length is checked: 10 for the date, 1 for
    // "T", 8 for the time and 4 for the milliseconds.
    EXPECT_EQ(std::strlen(strText), 23u);
}

}  // namespace
