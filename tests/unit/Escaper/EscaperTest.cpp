/*
 * Converts texts with the escaper's tables in both directions and checks result codes, change
 * marks, trace messages and who owns the result. The first fixture loads the built-in tables and
 * adds configured ones by direct calls, which reaches limits and malformed rules without any XML.
 * The second starts the XML service, as the escaper needs it, and takes tables from configuration
 * texts. Tables and the shutdown flag are global to the package, so each fixture resets the flag
 * first and frees the tables at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Escaper/EscaperInternal.h"

namespace {

// Both are successes. Failures expected below, such as 0xD481010B, have the top bit set. UNCHANGED
// says that nothing had to be converted and the result merely views the source.
constexpr HRESULT32 CHANGED = 0x0000010B;
constexpr HRESULT32 UNCHANGED = 0x6063010B;

// Holds borrowed pointers, so the texts must live until AddTable returns. With bUseTableSettings
// the table's prefix is put in front of the replacement: prefix "!" and "lt" give "!lt".
struct Replacement {
    const char* strSrcType;
    const char* strSrc;
    const char* strDestType;
    const char* strDest;
    bool bUseTableSettings;
};
// strRange lists the characters that are converted, strWhitelist those that are not; giving both
// is an error. An empty strDirection serves both ways, while "encoding" keeps the pattern out of
// decoding.
struct Pattern {
    const char* strPattern;
    const char* strRange;
    const char* strWhitelist;
    const char* strDirection;
    bool bUseTableSettings;
};

// The core with the built-in tables; configured tables are fed directly.
class EscaperTest : public ::testing::Test {
protected:
    EscaperTest()
    {
        HRLN_ESC_g_bShuttingDown = false;  // a service test before may have stopped the package
        // EXPECT and not ASSERT, because an ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(HRLN_ESC_LoadDefaultTables(), 0x0000010Bu);
    }
    // Runs before m_core is destroyed, so the tables are freed while the core is still there.
    ~EscaperTest() override { HRLN_ESC_FreeAllTables(); }

    // Builds a table step by step and returns the first error; once a step has failed the rest are
    // skipped. Tests use it for wrong definitions as well, so it has no expectations of its own.
    static HRESULT32 AddTable(const char* a_strName, const char* a_strContext, const char* a_strPrefix, const char* a_strPostfix,
                              const char* a_strType, const std::vector<Replacement>& a_replacements,
                              const std::vector<Pattern>& a_patterns)
    {
        HRLN_ESC_TABLE* pTable = nullptr;
        // a_strType fills the last two fields alike.
        HRESULT32 result = HRLN_ESC_NewTable({MSTR_View(a_strName), MSTR_View(a_strContext), MSTR_View(a_strPrefix),
                                              MSTR_View(a_strPostfix), MSTR_View(a_strType), MSTR_View(a_strType)},
                                             &pTable);
        for (const Replacement& r : a_replacements) {
            if (!HRLN_IS_ERROR(result)) {
                result = HRLN_ESC_AddReplacement(pTable, {MSTR_View(r.strSrcType), MSTR_View(r.strSrc), MSTR_View(r.strDestType),
                                                          MSTR_View(r.strDest), r.bUseTableSettings});
            }
        }
        for (const Pattern& p : a_patterns) {
            if (!HRLN_IS_ERROR(result)) {
                result = HRLN_ESC_AddPattern(pTable, {MSTR_View(p.strPattern), MSTR_View(p.strRange), MSTR_View(p.strWhitelist),
                                                      MSTR_View(p.strDirection), p.bUseTableSettings});
            }
        }
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_ESC_AddConfiguredTable(pTable);
        }
        // A table that was added belongs to the package and goes with HRLN_ESC_FreeAllTables. One
        // that failed on the way is in no list and has to be freed here.
        if (HRLN_IS_ERROR(result)) {
            HRLN_ESC_FreeTable(&pTable);
        }
        return result;
    }

    // Encodes or decodes a text by table name; the result text or "<error>".
    static std::string Run(bool a_bEncode, const std::string& a_text, const char* a_strName, const char* a_strContext = nullptr,
                           HRESULT32* a_pResult = nullptr)
    {
        // The length is passed explicitly so that a NUL inside the text is converted like other
        // bytes and does not end it.
        const MSTR mstrSource = MSTR_View(a_text.data(), static_cast<uint32_t>(a_text.size()));
        MSTR mstrResult = MSTR_EMPTY_VIEW();
        uint32_t bChanged = 0;
        const HRESULT32 result = a_bEncode ? HRLN_ESC_Encode(&mstrSource, a_strName, a_strContext, 0, &mstrResult, &bChanged)
                                           : HRLN_ESC_Decode(&mstrSource, a_strName, a_strContext, 0, &mstrResult, &bChanged);
        // Stored before the error return, so a caller can check the code together with "<error>".
        if (a_pResult != nullptr) {
            *a_pResult = result;
        }
        if (HRLN_IS_ERROR(result)) {
            return "<error>";
        }
        // The flag and the result code report the same fact and have to agree in each conversion
        // made through this helper.
        EXPECT_EQ(bChanged != 0, result == CHANGED);
        EXPECT_EQ(bChanged == 0, mstrResult.strContent == a_text.data()) << "unchanged results view the source";
        // Copied first, because the buffer is released below.
        std::string text(mstrResult.strContent, mstrResult.unLength);
        // A changed result is a buffer of its own that the caller must free. An unchanged one
        // points into a_text and must not be freed.
        if (bChanged) {
            EXPECT_EQ(mstrResult.strContent[mstrResult.unLength], '\0');
            HRLN_ESC_FreeBuffer(&mstrResult.strContent);
        }
        return text;
    }
    static std::string Encode(const std::string& a_text, const char* a_strName, const char* a_strContext = nullptr,
                              HRESULT32* a_pResult = nullptr)
    {
        return Run(true, a_text, a_strName, a_strContext, a_pResult);
    }
    static std::string Decode(const std::string& a_text, const char* a_strName, const char* a_strContext = nullptr,
                              HRESULT32* a_pResult = nullptr)
    {
        return Run(false, a_text, a_strName, a_strContext, a_pResult);
    }

    TestCore m_core;
};

TEST_F(EscaperTest, FormUrlEncoding)
{
    struct Case {
        std::string plain, form, noPlus;
    };
    // "ä" is C3 A4 in UTF-8 and becomes "%C3%A4": the tables escape byte by byte, not by
    // character. The two tables differ in the space, which is "+" in one and "%20" in the other;
    // both therefore write a real plus as "%2B".
    const std::vector<Case> cases = {
        {"a b", "a+b", "a%20b"},
        {"a+b", "a%2Bb", "a%2Bb"},
        {"/x?y=1&z", "%2Fx%3Fy%3D1%26z", "%2Fx%3Fy%3D1%26z"},
        {"-_.*~", "-_.*%7E", "-_.*%7E"},
        {"\xC3\xA4\xE2\x82\xAC", "%C3%A4%E2%82%AC", "%C3%A4%E2%82%AC"},
        {std::string("a\0b", 3), "a%00b", "a%00b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.plain, "WWW-URLENCODED"), c.form);
        EXPECT_EQ(Decode(c.form, "WWW-URLENCODED"), c.plain);
        EXPECT_EQ(Encode(c.plain, "WWW-URLENCODED_WITHOUT_PLUS"), c.noPlus);
        EXPECT_EQ(Decode(c.noPlus, "WWW-URLENCODED_WITHOUT_PLUS"), c.plain);
    }
    EXPECT_EQ(Decode("%c3%a4+%2b", "WWW-URLENCODED"), "\xC3\xA4 +") << "either case of hex digits";
    // The counterpart to the line above: without the plus rule a "+" is ordinary text and no
    // space.
    EXPECT_EQ(Decode("a+b", "WWW-URLENCODED_WITHOUT_PLUS"), "a+b");
    EXPECT_EQ(Decode("100%zz", "WWW-URLENCODED"), "100%zz") << "no escape: kept as it is";
}

TEST_F(EscaperTest, PercentEncodingRoundTripsEveryByte)
{
    // The 256 bytes in a row include NUL and are not valid UTF-8, which these tables must accept.
    // The JSON table refuses such input.
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    for (const char* strName : {"WWW-URLENCODED", "WWW-URLENCODED_WITHOUT_PLUS"}) {
        const std::string encoded = Encode(all, strName);
        EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+-_.*"), std::string::npos);
        EXPECT_EQ(Decode(encoded, strName), all) << strName;
    }
}

TEST_F(EscaperTest, TextWithoutEscapesComesBackUnchanged)
{
    // Run also checks that the returned text points into the source, so these calls cover the
    // missing copy as well as the code.
    HRESULT32 result = 0;
    EXPECT_EQ(Encode("plain_text-1.2", "WWW-URLENCODED", nullptr, &result), "plain_text-1.2");
    EXPECT_EQ(result, UNCHANGED);
    EXPECT_EQ(Decode("plain text", "XML", "Text", &result), "plain text");
    EXPECT_EQ(result, UNCHANGED);
}

TEST_F(EscaperTest, JsonEscapes)
{
    const std::string plain = "He said \"hi\"\\\n\t/\x01\x1F\xC3\xA9";
    const std::string escaped = "He said \\\"hi\\\"\\\\\\n\\t\\/\\u0001\\u001F\xC3\xA9";
    EXPECT_EQ(Encode(plain, "JSON"), escaped);
    EXPECT_EQ(Decode(escaped, "JSON"), plain);
    EXPECT_EQ(Decode("\\b\\f\\r\\u00e9\\u20AC", "JSON"), "\b\f\r\xC3\xA9\xE2\x82\xAC");
    // an escaped UTF-16 pair is one character
    EXPECT_EQ(Decode("\\ud83d\\ude00", "JSON"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Decode("\\q", "JSON"), "\\q") << "not an escape of the table";
    HRESULT32 result = 0;
    // C0 80 is an overlong form of NUL and no valid UTF-8. The conversion fails as a whole; there
    // is no partly encoded text.
    EXPECT_EQ(Encode("bad \xC0\x80", "JSON", nullptr, &result), "<error>");
    EXPECT_TRUE(m_core.TraceContains("Reading next character failed"));
}

// Decoded text stays valid UTF-8 without NUL: a half of a UTF-16 pair alone and
// a NUL do not decode and stay as they were written.
TEST_F(EscaperTest, JsonAndXmlRefuseLoneSurrogatesAndNul)
{
    struct Case {
        const char* table;
        const char* context;
        std::string escaped;
        std::string plain;
    };
    const Case cases[] = {
        {"JSON", nullptr, "\\ud800", "\\ud800"},
        {"JSON", nullptr, "a\\udc00b", "a\\udc00b"},
        {"JSON", nullptr, "\\ud800\\u0041", "\\ud800A"},
        {"JSON", nullptr, "\\ud800\\ud800\\udc00", "\\ud800\xF0\x90\x80\x80"},
        {"JSON", nullptr, "\\udbff\\udfff", "\xF4\x8F\xBF\xBF"},
        {"JSON", nullptr, "\\ud800\\", "<error>"},  // a lone prefix at the end, as without the half before it
        {"JSON", nullptr, "x\\u0000y", "x\\u0000y"},
        {"XML", "Text", "&#xD800;&#xDFFF;&#55296;", "&#xD800;&#xDFFF;&#55296;"},
        {"XML", "Text", "&#xD800;&#xDC00;", "&#xD800;&#xDC00;"},  // references name code points, never halves
        {"XML", "Attribute", "&#0;&#x0;&#x00;", "&#0;&#x0;&#x00;"},
        {"XML", "Text", "&#x10000;&#x1;", "\xF0\x90\x80\x80\x01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.escaped, c.table, c.context), c.plain) << c.escaped;
    }
    EXPECT_EQ(Decode("a%00b", "WWW-URLENCODED"), std::string("a\0b", 3)) << "bytes, not text: NUL is a byte";
}

TEST_F(EscaperTest, JsonStringValidation)
{
    // Validation looks at text that is already escaped: escapes and characters beyond ASCII pass,
    // a raw tab does not.
    EXPECT_EQ(HRLN_ESC_Validate("raw \\n \\u00e9 \xC3\xA9", "JSON-String", nullptr), 0x0000010Bu);
    EXPECT_EQ(HRLN_ESC_Validate("tab\there", "JSON-String", nullptr), 0xD3C4010Bu);
    // ED A0 80 would be the code point D800, a surrogate, which UTF-8 does not permit.
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_ESC_Validate("bad \xED\xA0\x80", "JSON-String", nullptr)));
}

TEST_F(EscaperTest, XmlEntities)
{
    for (const char* strContext : {"Attribute", "Text"}) {
        EXPECT_EQ(Encode("<a href=\"x\">&'\xC3\xA9", "XML", strContext), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;\xC3\xA9");
        EXPECT_EQ(Decode("&lt;a&gt; &amp; &quot;&apos;", "XML", strContext), "<a> & \"'");
    }
    // Decimal and hex references mixed: 65 is "A", 0x42 is "B", and 128512 is 0x1F600, which takes
    // four bytes in UTF-8.
    EXPECT_EQ(Decode("&#65;&#x42;&#x20ac;&#128512;", "XML", "Attribute"), "AB\xE2\x82\xAC\xF0\x9F\x98\x80");
    // one pass: an escaped ampersand stays the start of text
    EXPECT_EQ(Decode("&amp;lt;", "XML", "Attribute"), "&lt;");
    // A bare ampersand, an unknown entity and a reference without valid digits are no errors; they
    // remain as text.
    EXPECT_EQ(Decode("a & b &unknown; &#xZZ;", "XML", "Attribute"), "a & b &unknown; &#xZZ;");
}

// An escape is looked for no further than the longest text a pattern stands
// for (100 characters), so a lone '&' never costs a scan to the end of the input.
TEST_F(EscaperTest, XmlEscapesEndWithinThePatternLength)
{
    // Between "&" and ";" there are exactly 100 characters here: "#x" and 98 digits. The decimal
    // form has "#" and 99 digits. One more zero, as in strTooLong, and the reference is left as
    // text.
    const std::string strLongest = "&#x" + std::string(96, '0') + "41;";
    EXPECT_EQ(Decode(strLongest + "&#" + std::string(97, '0') + "66;", "XML", "Text"), "AB");
    const std::string strTooLong = "&#x" + std::string(97, '0') + "41;";
    EXPECT_EQ(Decode(strTooLong, "XML", "Text"), strTooLong);
    std::string strMany;
    for (int i = 0; i < 1000; ++i) {
        strMany += "&#x1";
    }
    // Of the 1000 beginnings only the last is closed by the semicolon. The 3996 characters before
    // it come back as they were, and "&#x1;" becomes the byte 1.
    EXPECT_EQ(Decode(strMany + ";", "XML", "Text"), strMany.substr(0, strMany.size() - 4) + "\x01");
}

TEST_F(EscaperTest, UnknownTableGivesNoInstance)
{
    // Starts as a pointer that is not null, so the null afterwards proves that the failing call
    // wrote it.
    HRLN_ESC_INSTANCE* pInstance = reinterpret_cast<HRLN_ESC_INSTANCE*>(1);
    EXPECT_EQ(HRLN_ESC_NewInstance("NO-SUCH-TABLE", nullptr, &pInstance), 0xD481010Bu);
    EXPECT_EQ(pInstance, nullptr);
    EXPECT_TRUE(m_core.TraceContains("Searching escaper tables failed"));
    ASSERT_EQ(HRLN_ESC_NewInstance("XML", "Attribute", &pInstance), CHANGED);
    // The built-in XML rules exist per context, with no table for the bare name, so the context
    // slot alone is filled.
    EXPECT_EQ(pInstance->pNameTable, nullptr);
    EXPECT_NE(pInstance->pContextTable, nullptr);
    EXPECT_EQ(pInstance->unEncType, static_cast<uint32_t>(HRLN_ESC_ENC_UTF8));
    // Instances are released through the same function as result buffers, and the caller's pointer
    // is set to null.
    EXPECT_EQ(HRLN_ESC_FreeBuffer(&pInstance), CHANGED);
    EXPECT_EQ(pInstance, nullptr);
}

// A configured table replaces the built-in one of the same name.
TEST_F(EscaperTest, ConfiguredPercentTable)
{
    ASSERT_EQ(AddTable("WWW-URLENCODED", "", "%", "", "ASCII", {}, {{"%02X", "0x20;0x25", "", "", true}}), CHANGED);
    // The range names two characters, 0x20 and 0x25. The percent sign has to be among them, or a
    // "%" in the plain text could not be told from an escape when decoding.
    EXPECT_EQ(Encode("a b%", "WWW-URLENCODED"), "a%20b%25");
    EXPECT_EQ(Decode("a%20b%25", "WWW-URLENCODED"), "a b%");
    // The built-in table would return "a b" here, so the kept plus shows that the configured table
    // is the one in use.
    EXPECT_EQ(Decode("a+b", "WWW-URLENCODED"), "a+b");
    HRESULT32 result = 0;
    // The table is declared ASCII, so a byte above 0x7F is an error even though no rule mentions
    // it.
    EXPECT_EQ(Encode("\xC3\xA4", "WWW-URLENCODED", nullptr, &result), "<error>");
    EXPECT_TRUE(m_core.TraceContains("Stream contains non ASCII characters.\n"));
}

TEST_F(EscaperTest, ReplacementValues)
{
    // "0x3C" and "x3E" are hex, while a bare "38" is decimal and means "&". "0x0D,0x0A" is a
    // sequence of two bytes and matches only as a whole. The last entry has no source and is
    // dropped without an error.
    ASSERT_EQ(AddTable("T", "", "", "", "",
                       {{"", "0x3C", "String", "[lt]", false},
                        {"Byte", "x3E", "String", "[gt]", false},
                        {"Str", "38", "String", "[amp]", false},
                        {"", "0x0D,0x0A", "String", "[crlf]", false},
                        {"", "", "String", "dropped", false}},
                       {}),
              CHANGED);
    // The final "\r" has no "\n" behind it, so the two-byte rule leaves it alone.
    EXPECT_EQ(Encode("<&>\r\n\r", "T"), "[lt][amp][gt][crlf]\r");
    HRLN_ESC_INSTANCE instance;
    ASSERT_EQ(HRLN_ESC_FindTables("T", nullptr, &instance), CHANGED);
    // Single-character sources are counted apart from longer ones: "<", ">" and "&" make three, CR
    // LF makes one, and the dropped entry appears in neither count.
    EXPECT_EQ(instance.pNameTable->unCharacterReplacements, 3u);
    EXPECT_EQ(instance.pNameTable->unStringReplacements, 1u);
    EXPECT_EQ(AddTable("U", "", "", "", "", {{"", "0xZZ", "String", "x", false}}, {}), 0xE683010Bu);
    EXPECT_TRUE(m_core.TraceContains("Error too many hex byte characters given."));
    // The empty place between the two commas is an error and not a zero byte.
    EXPECT_EQ(AddTable("U", "", "", "", "", {{"", "1,,2", "String", "x", false}}, {}), 0xE683010Bu);
    EXPECT_TRUE(m_core.TraceContains("getting char!"));
}

TEST_F(EscaperTest, TableLimits)
{
    std::vector<Replacement> replacements;
    for (int i = 0; i < 31; ++i) {
        replacements.push_back({"", "", "String", "x", false});
    }
    std::vector<std::string> values;
    for (int i = 0; i < 31; ++i) {
        values.push_back(std::to_string(i + 1));
    }
    // The pointers are taken only after values has stopped growing. A vector moves its strings
    // when it grows, and short strings keep their characters inside the object, so earlier
    // pointers would dangle.
    for (int i = 0; i < 31; ++i) {
        replacements[i].strSrc = values[i].c_str();
    }
    EXPECT_EQ(AddTable("R", "", "", "", "", replacements, {}), 0xE682010Bu);
    EXPECT_TRUE(m_core.TraceContains("Too much replacements in escape table"));
    // 31 replacements were refused and 30 are accepted. The refused table was freed and does not
    // count towards the limit on tables below.
    replacements.pop_back();
    EXPECT_EQ(AddTable("R", "", "", "", "", replacements, {}), CHANGED);

    // "R" is the first configured table, and these 19 bring the number to 20. Tables of the same
    // name count separately, so the next one is refused.
    for (int i = 1; i < 20; ++i) {
        ASSERT_EQ(AddTable("T", "", "", "", "", {}, {}), CHANGED) << i;
    }
    EXPECT_EQ(AddTable("T", "", "", "", "", {}, {}), 0xE683010Bu);
    EXPECT_TRUE(m_core.TraceContains("Too many escape tables in web config"));
}

TEST_F(EscaperTest, PatternsAndRanges)
{
    EXPECT_EQ(AddTable("P", "", "", "", "", {}, {{"%d", "1-5;3", "0x20", "", false}}), 0xE683010Bu);
    EXPECT_TRUE(m_core.TraceContains("EITHER range (==blacklist) OR whitelist"));
    EXPECT_EQ(AddTable("P", "", "", "", "", {}, {{"%d", "9-5", "", "", false}}), 0xD3C4010Bu);
    EXPECT_TRUE(m_core.TraceContains("Decoded range start is after range end"));
    // Eleven ranges are too many in either form. The whitelist in the next call is turned into its
    // gaps: 0, the nine even numbers from 2 to 18, and all from 20 up.
    EXPECT_EQ(AddTable("P", "", "", "", "", {}, {{"%d", "1;2;3;4;5;6;7;8;9;10;11", "", "", false}}), 0xE683010Bu);
    EXPECT_EQ(AddTable("P", "", "", "", "", {}, {{"%d", "", "1;3;5;7;9;11;13;15;17;19", "", false}}), 0xE683010Bu)
        << "a whitelist of ten points leaves eleven ranges";
    EXPECT_EQ(AddTable("P", "", "", "", "UTF-9", {}, {}), 0xD481010Bu);
    EXPECT_TRUE(m_core.TraceContains("No mapping found for encoding UTF-9"));

    // Entities without width need the postfix to end them.
    ASSERT_EQ(AddTable("N", "", "&", "", "", {}, {{"#%d", "0x80-0x10FFFF", "", "", true}}), CHANGED);
    // 0xE9 is 233. The table has a prefix but no postfix, so nothing marks where the digits stop.
    // Encoding works nevertheless; decoding reports an error instead of guessing.
    EXPECT_EQ(Encode("\xC3\xA9", "N"), "&#233");
    HRESULT32 result = 0;
    EXPECT_EQ(Decode("&#233", "N", nullptr, &result), "<error>");
    EXPECT_TRUE(m_core.TraceContains("no postfix character is given"));
    ASSERT_EQ(AddTable("B", "", "", "", "", {}, {{"<%x", "0x41", "", "encoding", false}}), CHANGED);
    // The unusable "%s" is accepted when the table is built and shows up at the first character
    // that needs the pattern.
    EXPECT_EQ(AddTable("V", "", "", "", "", {}, {{"%s", "0x41", "", "", false}}), CHANGED);
    EXPECT_EQ(Encode("A", "V", nullptr, &result), "<error>");
    EXPECT_TRUE(m_core.TraceContains("Invalid format specifier."));
    EXPECT_EQ(Encode("AB", "B"), "<41B");
    EXPECT_EQ(Decode("<41B", "B"), "<41B") << "encoding-only pattern";
}

// A text in which no rule can act is handed back without a run: over every table
// and a table of texts, the same result, text and change mark as the full run.
TEST_F(EscaperTest, TextsWithoutStartBytesConvertAsTheFullRunDoes)
{
    // The first three tables differ in how an escape begins: directly with a hex digit, with "#",
    // and with "&#". The bytes at which decoding may start thus differ from table to table.
    ASSERT_EQ(AddTable("C", "lead", "", "", "", {}, {{"%02X", "0x41-0x43", "", "", false}}), CHANGED);
    ASSERT_EQ(AddTable("C", "one", "", "", "", {}, {{"#%02d", "0x30-0x39", "", "", false}}), CHANGED);
    ASSERT_EQ(AddTable("C", "two", "", "", "", {}, {{"&#%02X", "0x7E", "", "", false}}), CHANGED);
    // Puts the other kinds of rules into one table: a string source, a replacement with the table
    // prefix, one that yields its own source, and a pattern for encoding alone.
    ASSERT_EQ(AddTable("R", "", "!", "", "ASCII",
                       {{"String", "ab", "String", "[ab]", false}, {"", "0x3C", "String", "lt", true}, {"", "0x7C", "String", "|", false}},
                       {{"x%02X", "0x41-0x43", "", "encoding", false}}),
              CHANGED);
    // Replaces "=" with itself: the rule acts but the text stays the same, which is why the
    // outcomes compare the change mark and the view as well as the text. It has no context, unlike
    // the three other "C" tables.
    ASSERT_EQ(AddTable("C", "", "", "", "", {{"", "0x3D", "String", "=", false}}, {}), CHANGED);
    const std::vector<std::pair<const char*, const char*>> tables = {
        {"WWW-URLENCODED", nullptr}, {"WWW-URLENCODED_WITHOUT_PLUS", nullptr}, {"JSON", nullptr}, {"JSON-String", nullptr},
        {"XML", "Attribute"},        {"XML", "Text"},                          {"XUDB", nullptr}, {"URL", nullptr},
        {"C", "lead"},               {"C", "one"},                             {"C", "two"},      {"R", nullptr}};
    std::vector<std::string> texts = {"",      "plain",   "a b",     "a+b",   "a%20b", "100%",  "%zz",    "&amp;", "&#65;",
                                      "&#x41", "\\n",   "\\u0041", "u0041", "#12",   "x41",   "ab",     "[ab]",  "!lt",
                                      "|",     "A",       "~",       "12&#",  "lt",    "<41B",  "\xC3\xA4", "a=b"};
    texts.emplace_back("a\0b", 3);
    // Puts each ASCII character except NUL alone and between two letters, so a possible start byte
    // is met at the beginning of a text and inside it.
    for (int c = 1; c < 128; ++c) {
        texts.push_back(std::string(1, static_cast<char>(c)));
        texts.push_back("q" + std::string(1, static_cast<char>(c)) + "q");
    }
    for (const auto& [strName, strContext] : tables) {
        HRLN_ESC_INSTANCE instance;
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_ESC_FindTables(strName, strContext, &instance))) << strName;
        for (const std::string& text : texts) {
            for (const bool bEncode : {true, false}) {
                struct Outcome {
                    HRESULT32 result;
                    uint32_t bChanged;
                    std::string text;
                    bool bView;
                } outcomes[2];
                // The first pass uses the start bytes as noted for the tables, the second runs
                // with all of them marked.
                for (Outcome& o : outcomes) {
                    const MSTR mstrSource = MSTR_View(text.data(), static_cast<uint32_t>(text.size()));
                    MSTR mstrResult = MSTR_EMPTY_VIEW();
                    // Neither 0 nor 1, so a path that forgets to set the flag differs from one
                    // that sets it.
                    o.bChanged = 7;
                    o.result = bEncode ? HRLN_ESC_EncodeEx(&mstrSource, &instance, 0, &mstrResult, &o.bChanged)
                                       : HRLN_ESC_internal_Decode(&mstrSource, &instance, 0, &mstrResult, &o.bChanged);
                    o.bView = mstrResult.strContent == text.data();
                    if (!HRLN_IS_ERROR(o.result)) {
                        o.text.assign(mstrResult.strContent, mstrResult.unLength);
                    }
                    // Only a changed result owns a buffer. Freeing an unchanged one would release
                    // memory of text.
                    if (o.bChanged == 1) {
                        HRLN_ESC_FreeBuffer(&mstrResult.strContent);
                    }
                    // the second time every byte is a start byte: the full run
                    for (const HRLN_ESC_TABLE* pTable : {instance.pNameTable, instance.pContextTable}) {
                        if (pTable != nullptr) {
                            auto* p = const_cast<HRLN_ESC_TABLE*>(pTable);
                            p->aunEncodeStarts[0] = p->aunEncodeStarts[1] = p->aunDecodeStarts[0] = p->aunDecodeStarts[1] = ~0ull;
                        }
                    }
                }
                for (const HRLN_ESC_TABLE* pTable : {instance.pNameTable, instance.pContextTable}) {
                    if (pTable != nullptr) {
                        // Works out the real start bytes again. Without this the next text's first
                        // pass would also be a full run, and the comparison would prove nothing.
                        HRLN_ESC_NoteStarts(const_cast<HRLN_ESC_TABLE*>(pTable));
                    }
                }
                const std::string where = std::string(strName) + "/" + (strContext != nullptr ? strContext : "") +
                                          (bEncode ? " encoding " : " decoding ") + ::testing::PrintToString(text);
                EXPECT_EQ(outcomes[0].result, outcomes[1].result) << where;
                EXPECT_EQ(outcomes[0].bChanged, outcomes[1].bChanged) << where;
                EXPECT_EQ(outcomes[0].text, outcomes[1].text) << where;
                EXPECT_EQ(outcomes[0].bView, outcomes[1].bView) << where;
            }
        }
    }
}

// In place the result replaces the source only within the source's own length.
TEST_F(EscaperTest, InPlace)
{
    char strBuffer[32] = "a b&c";
    MSTR mstrText = MSTR_View(strBuffer);
    // A fresh view counts as read-only, as mstrReadOnly below shows; clearing the flags permits
    // writing in place.
    mstrText.byFlags = 0;
    // "a b&amp;c" needs 9 characters where the source has 5. It is refused although strBuffer has
    // room for 32, because the text's length is the bound and not the array's. The source stays
    // untouched.
    EXPECT_EQ(HRLN_ESC_Encode(&mstrText, "XML", "Text", 1, nullptr, nullptr), 0xE68C010Bu);
    EXPECT_STREQ(strBuffer, "a b&c");
    EXPECT_EQ(mstrText.unLength, 5u);

    char strEncoded[32] = "a%20b%26c+d";
    MSTR mstrEncoded = MSTR_View(strEncoded);
    mstrEncoded.byFlags = 0;
    MSTR mstrResult = MSTR_EMPTY_VIEW();
    // 11 characters shrink to 7. Both the source's own length and the result are updated, and the
    // result points into the same array, so there is nothing to free.
    EXPECT_EQ(HRLN_ESC_Decode(&mstrEncoded, "WWW-URLENCODED", nullptr, 1, &mstrResult, nullptr), CHANGED);
    EXPECT_EQ(std::string(mstrEncoded.strContent, mstrEncoded.unLength), "a b&c d");
    EXPECT_EQ(mstrResult.strContent, strEncoded);
    EXPECT_EQ(mstrResult.unLength, 7u);

    EXPECT_EQ(HRLN_ESC_Decode(strEncoded, "WWW-URLENCODED", nullptr, 1, nullptr, nullptr), 0xE683010Bu);
    EXPECT_TRUE(m_core.TraceContains("No C strings allowed as decoding source"));
    const MSTR mstrReadOnly = MSTR_View("a b");
    EXPECT_EQ(HRLN_ESC_Encode(&mstrReadOnly, "WWW-URLENCODED", nullptr, 1, nullptr, nullptr), 0xE683010Bu);

    // same length fits, also for a C text
    char strPlain[] = "a b";
    EXPECT_EQ(HRLN_ESC_Encode(strPlain, "WWW-URLENCODED", nullptr, 1, nullptr, nullptr), CHANGED);
    EXPECT_STREQ(strPlain, "a+b");
}

}  // namespace

namespace {

// The service as the core starts it: the XML service first, then the Escaper
// with its tables.
class EscaperServiceTest : public ::testing::Test {
protected:
    // The XML service is started and looked up first, because the escaper reads its configuration
    // through it. The escaper itself is left to the tests, some of which load sections without
    // starting it.
    EscaperServiceTest()
    {
        HRLN_ESC_g_bShuttingDown = false;
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", m_core.Mcb(), 0, nullptr))) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "XML", &m_pXml)));
    }
    ~EscaperServiceTest() override
    {
        // The sheets are deleted through m_pXml, so the interface is given back last.
        HRLN_ESC_FreeAllTables();
        for (HRLN_XML_SHEET sht : m_sheets) {
            m_pXml->DeleteSheet(sht);
        }
        HRLN_Free(m_core.Mcb(), "XML", &m_pXml);
    }

    // The Escaper section of a configuration text.
    HRLN_XML_NODE EscaperSection(const std::string& a_strText)
    {
        // The sheet is created from the stored copy's own characters. A std::list never moves its
        // elements, so that pointer stays valid while more texts are added, and the copies outlive
        // the sheets, which the destructor deletes.
        m_texts.push_back(a_strText);
        HRLN_XML_SHEET sht = nullptr;
        EXPECT_FALSE(HRLN_IS_ERROR(m_pXml->CreateSheet(m_texts.back().c_str(), 0, 0, &sht, nullptr)));
        m_sheets.push_back(sht);
        HRLN_XML_NODE ndeData = nullptr;
        HRLN_XML_NODE ndeEscaper = nullptr;
        m_pXml->FindNodeByTagname(m_pXml->GetRootNode(sht), HRLN_XML_NAV_FIRST_CHILD, "CONFIGURATION_DATA", &ndeData);
        m_pXml->FindNodeByTagname(ndeData, HRLN_XML_NAV_FIRST_CHILD, "Escaper", &ndeEscaper);
        EXPECT_NE(ndeEscaper, nullptr);
        // The node belongs to the sheet and can be used until the fixture is torn down.
        return ndeEscaper;
    }

    TestCore m_core;
    const HRLN_XML_IF* m_pXml = nullptr;
    std::list<std::string> m_texts;
    std::vector<HRLN_XML_SHEET> m_sheets;
};

// The same conversion as EscaperTest::Run but without its checks on flag and view, for the service
// tests, which do not derive from that fixture.
std::string Convert(bool a_bEncode, const std::string& a_text, const char* a_strName, const char* a_strContext = nullptr)
{
    const MSTR mstrSource = MSTR_View(a_text.data(), static_cast<uint32_t>(a_text.size()));
    MSTR mstrResult = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    const HRESULT32 result = a_bEncode ? HRLN_ESC_Encode(&mstrSource, a_strName, a_strContext, 0, &mstrResult, &bChanged)
                                       : HRLN_ESC_Decode(&mstrSource, a_strName, a_strContext, 0, &mstrResult, &bChanged);
    if (HRLN_IS_ERROR(result)) {
        return "<error>";
    }
    std::string text(mstrResult.strContent, mstrResult.unLength);
    if (bChanged) {
        HRLN_ESC_FreeBuffer(&mstrResult.strContent);
    }
    return text;
}

// Without a configuration section the built-in tables serve.
TEST_F(EscaperServiceTest, StartsOnBuiltInTables)
{
    ASSERT_EQ(HRLN_ESC_Initialize("Escaper", m_core.Mcb(), 0, nullptr), 0x0000010Bu) << m_core.TraceText();
    EXPECT_TRUE(m_core.TraceContains("Cannot find Escaper Section in WebCfg.xml"));
    const HRLN_ESCAPER_IF* pEscaper = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "Escaper", &pEscaper)));
    // The structure carries its own size, which must match the declaration this test is compiled
    // with.
    EXPECT_EQ(pEscaper->unSize, sizeof(HRLN_ESCAPER_IF));
    HRLN_ESC_INSTANCE* pInstance = nullptr;
    EXPECT_EQ(pEscaper->NewInstance("WWW-URLENCODED", nullptr, &pInstance), 0x0000010Bu);
    MSTR mstrResult = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    EXPECT_EQ(pEscaper->EncodeEx("a b", pInstance, 0, &mstrResult, &bChanged), 0x0000010Bu);
    EXPECT_EQ(std::string(mstrResult.strContent, mstrResult.unLength), "a+b");
    // The result buffer and the instance are freed through the interface, so the interface is
    // released after them.
    pEscaper->FreeBuffer(&mstrResult.strContent);
    pEscaper->FreeBuffer(&pInstance);
    HRLN_Free(m_core.Mcb(), "Escaper", &pEscaper);
}

TEST_F(EscaperServiceTest, MissingXmlServiceFailsTheStart)
{
    // The fixture's own hold on the service is given back before the service is withdrawn.
    HRLN_Free(m_core.Mcb(), "XML", &m_pXml);
    ASSERT_EQ(m_core.Mcb()->UnregisterService("XML"), 0x00000002u);
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_ESC_Initialize("Escaper", m_core.Mcb(), 0, nullptr)));
    EXPECT_TRUE(m_core.TraceContains("Service 'XML' not found."));
    // The destructor still passes this pointer to HRLN_Free, and must not find the interface that
    // was released above. No sheet was created, so its loop does not use the pointer.
    m_pXml = nullptr;
}

// The project's default configuration defines the tables the way the built-in
// ones work, through the XML service and the unescaping of attribute values.
TEST_F(EscaperServiceTest, DefaultConfigurationTables)
{
    std::ifstream file(WEBSRV2_SOURCE_DIR "/data/KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml");
    ASSERT_TRUE(file.good());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The default tables are not loaded in this fixture, so the tables found below come from the
    // file. DecodeTables has to follow the loading; the lookups rely on both steps.
    ASSERT_EQ(HRLN_ESC_LoadConfigSection(*m_pXml, EscaperSection(text)), 0x0000010Bu) << m_core.TraceText();
    ASSERT_EQ(HRLN_ESC_DecodeTables(), 0x0000010Bu) << m_core.TraceText();
    HRLN_ESC_INSTANCE instance;
    ASSERT_EQ(HRLN_ESC_FindTables("XML", "Attribute", &instance), 0x0000010Bu);
    EXPECT_EQ(instance.pContextTable->unPrefix, static_cast<uint32_t>('&')) << "\"&amp;\" unescaped";
    ASSERT_EQ(HRLN_ESC_FindTables("JSON", nullptr, &instance), 0x0000010Bu);
    // Matches the eight short escapes of JSON: quote, backslash, slash, and b, f, n, r, t.
    EXPECT_EQ(instance.pNameTable->unCharacterReplacements, 8u);
    struct Case {
        const char* strName;
        const char* strContext;
        std::string plain, escaped;
    };
    const Case cases[] = {
        {"WWW-URLENCODED", nullptr, "a b/\xC3\xA4", "a+b%2F%C3%A4"},
        {"WWW-URLENCODED_WITHOUT_PLUS", nullptr, "a b+", "a%20b%2B"},
        {"JSON", nullptr, "\"\\/\n\x01", "\\\"\\\\\\/\\n\\u0001"},
        {"XML", "Attribute", "<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
        {"XML", "Text", "a<b", "a&lt;b"},
    };
    // Each case runs both ways, so a rule that encodes correctly but is not recognized when
    // decoding is found too.
    for (const Case& c : cases) {
        EXPECT_EQ(Convert(true, c.plain, c.strName, c.strContext), c.escaped) << c.strName;
        EXPECT_EQ(Convert(false, c.escaped, c.strName, c.strContext), c.plain) << c.strName;
    }
    EXPECT_EQ(Convert(false, "&#x41;&#66;", "XML", "Text"), "AB");
    EXPECT_EQ(HRLN_ESC_Validate("x\ty", "JSON-String", nullptr), 0xD3C4010Bu);
}

TEST_F(EscaperServiceTest, ConfigurationErrors)
{
    std::string tables;
    // One table more than the 20 that are allowed.
    for (int i = 0; i < 21; ++i) {
        tables += "<EscapeTable name=\"T" + std::to_string(i) + "\"/>";
    }
    EXPECT_EQ(HRLN_ESC_LoadConfigSection(*m_pXml, EscaperSection("<SERVERPAGES><CONFIGURATION_DATA><Escaper>" + tables +
                                                        "</Escaper></CONFIGURATION_DATA></SERVERPAGES>")),
              0xE683010Bu);
    EXPECT_TRUE(m_core.TraceContains("Too many escape tables in web config"));
    // The tables read before the limit was hit may still be registered; they are removed so that
    // the next section is judged by its encoding and not by their number.
    HRLN_ESC_FreeAllTables();
    EXPECT_EQ(HRLN_ESC_LoadConfigSection(*m_pXml, EscaperSection(
                  "<SERVERPAGES><CONFIGURATION_DATA><Escaper><EscapeTable name=\"T\" encType=\"UTF-16\"/></Escaper>"
                  "</CONFIGURATION_DATA></SERVERPAGES>")),
              0xD481010Bu);
    // Two trace lines are expected, the cause from the encoding lookup and the place from the
    // section parser.
    EXPECT_TRUE(m_core.TraceContains("No mapping found for encoding UTF-16"));
    EXPECT_TRUE(m_core.TraceContains("Error parsing escape table."));
    HRLN_ESC_FreeAllTables();
}

}  // namespace
