/*
 * These tests define which texts the parser takes and what it leaves behind. Tables of refused and
 * accepted texts are checked by code, trace message and the compact text written back, followed by
 * the limits on depth and node count, the storage of strings, and parsing from files. A count of
 * heap blocks taken before a parse and compared afterwards shows that a refusal keeps nothing and
 * that deleting the root frees everything. The last test runs a directory of sample files whose
 * first letter tells the expected outcome.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "JsonTestSupport.h"

namespace {

using JsonParserTest = JsonTest;

// A refused text with its expected code and reason. The message is needed because many different
// faults share the code 0xD3C4012C.
struct Refused {
    const char* strText;
    HRESULT32 unCode;
    const char* strMessage;  // part of the trace
};

// The refusals of the parser, with the faults it mends: "-e5", a dot behind the
// exponent and junk between a name's closing quote and its colon.
TEST_F(JsonParserTest, RefusesWithCodeAndReason)
{
    const Refused aCases[] = {
        {"[True]", 0xD3C4012C, "Unexpected token 1."},
        {"[01]", 0xD3C4012C, "Numbers mustn't have leading zeroes"},
        {"[-01]", 0xD3C4012C, "Unexpected token 3."},
        {"[-.5]", 0xD3C4012C, "Unexpected token 2."},
        {"[-e5]", 0xD3C4012C, "Unexpected token 2."},
        {"[1.]", 0xD3C4012C, "Missing decimal place: 0x2e"},
        {"[1e]", 0xD3C4012C, "Missing exponent: 0x65"},
        {"[1+5]", 0xD3C4012C, "Sig without exp"},
        {"[0x1F]", 0xD3C4012C, "Number carries illegal char: 0x78"},
        {"[1e5.3]", 0xD3C4012C, "Dot after exponent"},
        {"[1e5+3]", 0xD3C4012C, "Sign inside the exponent"},
        {"[1 2]", 0xD3C4012C, "Number carries illegal char: 0x20"},
        {"[1,,2]", 0xD3C4012C, "Parsed empty value"},
        {"[1,]", 0xD3C4012C, "Item with trailing terminator"},
        {"{\"a\":1,}", 0xD3C4012C, "Item with trailing terminator"},
        {"\"a\" x", 0xD3C4012C, "Trailing data in JSON string"},
        {"[1] x", 0xD3C4012C, "Trailing data in JSON string"},
        {"{\"a\" 1}", 0xD481012C, "Parsing name failed"},
        {"{\"a\" x:1}", 0xD481012C, "Name not followed by a colon"},
        {"{a:1}", 0xD3C4012C, "Invalid characters before name"},
        {"[\"a\"1]", 0xD3C4012C, "Invalid object value separator: 1"},
        {"[1", 0xD3C4012C, "Array not properly terminated"},
        {"{\"a\":1", 0xD3C4012C, "Object not properly terminated"},
        {"[\"abc]", 0xD3C4012C, "Unterminated string value"},
        {"[\"a\\qb\"]", 0xE683012C, "Invalid escape sequence"},
        {"\"\\u12\"", 0xE683012C, "incomplete hex value"},
        {"[\"\\u12\"]", 0xE683012C, "invalid hex value"},
        {"[\"a\\", 0xE683012C, "Empty escape sequence"},
        {"[\"tab\there\"]", 0xD3C4012C, "JSON string contains illegal characters"},
        {"{\"tab\tname\":1}", 0xD3C4012C, "JSON string contains illegal characters"},
        // Every string and name is UTF-8, with escapes or without.
        {"[\"\xC3\x28\"]", 0xD3C4012C, "JSON string contains illegal characters"},
        {"{\"\xED\xA0\x80\":1}", 0xD3C4012C, "JSON string contains illegal characters"},
        {"[\"\\ud800\"]", 0xE6830003, "JSON string value provides invalid UTF8 sequence"},
        {"{\"\\udc00x\":1}", 0xE683012C, "JSON name provides invalid UTF8 sequence"},
        {"[\"\\ud800\\u0041\"]", 0xE683012C, "JSON string value provides invalid UTF8 sequence"},
    };
    for (const Refused& c : aCases) {
        SCOPED_TRACE(c.strText);
        // Without this a message left by an earlier row could satisfy the check for this one.
        m_core.ClearTrace();
        const size_t unBlocks = WebHeapBlocksInUse();
        // A pointer that is not null on entry shows that Parse itself resets it on failure. The
        // value is never dereferenced.
        HRLN_JSON_PARAM* pRoot = reinterpret_cast<HRLN_JSON_PARAM*>(1);
        const std::string strText(c.strText);
        const MSTR mstr = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
        const HRESULT32 r = json->Parse(&mstr, &pRoot);
        // Just the leading characters of the formatted codes are compared, so the low half of
        // unCode plays no part. The module is checked apart, against 0x012C for all rows.
        EXPECT_EQ(Hex(r).substr(0, 4), Hex(c.unCode).substr(0, 4));
        EXPECT_TRUE(HRLN_IS_ERROR(r) && HRLN_MODULE(r) == 0x012C) << Hex(r);
        EXPECT_EQ(pRoot, nullptr);
        EXPECT_TRUE(m_core.TraceContains(c.strMessage)) << m_core.TraceText();
        EXPECT_EQ(WebHeapBlocksInUse(), unBlocks) << "nothing kept";
    }
}

TEST_F(JsonParserTest, AcceptsValuesAndKeepsNumbersAsWritten)
{
    // strCompact is null where the root has type None and there is no text to compare.
    struct Case {
        const char* strText;
        uint32_t eType;
        const char* strCompact;
    };
    const Case aCases[] = {
        {"", HRLN_JSON_E_Type_None, nullptr},
        {" \t\r\n", HRLN_JSON_E_Type_None, nullptr},
        {"123 ", HRLN_JSON_E_Type_Number, "123"},
        {"\"x\"", HRLN_JSON_E_Type_String, "\"x\""},
        // White space may follow any value.
        {"\"abc\"\n", HRLN_JSON_E_Type_String, "\"abc\""},
        {" \"a\" \t\r\n", HRLN_JSON_E_Type_String, "\"a\""},
        {"true\n", HRLN_JSON_E_Type_True, "true"},
        {"{}\r\n", HRLN_JSON_E_Type_Object, "{}"},
        {" [ 0 , -0 ,0.5, 1E+5 , 12.5e-3 ,-1.5E-7] ", HRLN_JSON_E_Type_Array, "[0,-0,0.5,1E+5,12.5e-3,-1.5E-7]"},
        {"{\"a\" :true, \"b\": false,\"c\":null}", HRLN_JSON_E_Type_Object, "{\"a\":true,\"b\":false,\"c\":null}"},
        {"{\"k\":1,\"k\":2}", HRLN_JSON_E_Type_Object, "{\"k\":1,\"k\":2}"},
        // A name that ends with an escaped quote stays whole.
        {"{\"a\\\"\":1}", HRLN_JSON_E_Type_Object, "{\"a\\\"\":1}"},
        {"[\"\\ud83d\\ude00\\u00e9\\t\"]", HRLN_JSON_E_Type_Array, "[\"\xF0\x9F\x98\x80\xC3\xA9\\t\"]"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.strText);
        HRLN_JSON_PARAM* pRoot = Parse(c.strText);
        // Even an empty text yields a node, so there is a root to delete in every accepted case.
        ASSERT_NE(pRoot, nullptr);
        EXPECT_EQ(json->GetType(pRoot), c.eType);
        if (c.strCompact != nullptr) {
            EXPECT_EQ(Text(pRoot), c.strCompact);
        }
        json->DeleteParam(&pRoot);
        EXPECT_EQ(pRoot, nullptr);
    }
}

TEST_F(JsonParserTest, TwentyNestedArraysParseTwentyOneDoNot)
{
    const std::string strTwenty = std::string(20, '[') + std::string(20, ']');
    HRLN_JSON_PARAM* pRoot = Parse(strTwenty);
    json->DeleteParam(&pRoot);
    // The second text has just twenty arrays, but the number inside the innermost is a value on
    // level 21 and is refused too. The third never closes its brackets, yet it must report the
    // depth and not the missing end: the limit has to act on the way down, before the nesting can
    // use up the stack.
    for (const std::string& strText : {std::string(21, '[') + std::string(21, ']'), std::string(20, '[') + "1" + std::string(20, ']'),
                                       std::string(100000, '[')}) {
        const MSTR mstr = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
        EXPECT_EQ(json->Parse(&mstr, &pRoot), 0xE68D012Cu);
    }
    EXPECT_TRUE(m_core.TraceContains("Too deep"));
}

// One parse makes at most HRLN_JSON_MAX_PARSED_NODES nodes, whatever holds them;
// a text of more is refused and leaves nothing behind.
TEST_F(JsonParserTest, OneParseMakesAtMostItsShareOfNodes)
{
    // Builds an array that repeats one item, so 3 and "1" give [1,1,1]. The array itself costs one
    // node more than its items.
    const auto items = [](uint32_t a_unCount, const std::string& a_strItem) {
        std::string strText = "[";
        for (uint32_t i = 0; i < a_unCount; ++i) {
            strText += (i == 0 ? "" : ",") + a_strItem;
        }
        return strText + "]";
    };
    const uint32_t unMax = HRLN_JSON_MAX_PARSED_NODES;
    const size_t unBlocks = WebHeapBlocksInUse();
    // The containers count as well. unMax - 1 numbers and their array make exactly unMax nodes and
    // pass; one number more is refused. With an even limit, unMax / 2 - 1 objects of two nodes
    // each plus the array stay one below it, and another object goes one above. The last row needs
    // 20002 nodes: the root, the array "x" and its 20000 empty arrays.
    const struct {
        std::string strText;
        bool bTaken;
    } cases[] = {
        {items(unMax - 1, "1"), true},
        {items(unMax, "1"), false},
        {items(unMax / 2 - 1, "{\"a\":1}"), true},   // an object and its member: two each
        {items(unMax / 2, "{\"a\":1}"), false},
        {"{\"x\":" + items(20000, "[]") + "}", false},
    };
    for (const auto& c : cases) {
        // The length identifies the row, since the texts themselves are far too long for a failure
        // message.
        SCOPED_TRACE(c.strText.size());
        const MSTR mstr = MSTR_View(c.strText.data(), static_cast<uint32_t>(c.strText.size()));
        HRLN_JSON_PARAM* pRoot = nullptr;
        const HRESULT32 result = json->Parse(&mstr, &pRoot);
        if (c.bTaken) {
            EXPECT_FALSE(HRLN_IS_ERROR(result));
        } else {
            EXPECT_TRUE(HRLN_HAS_STATUS(result, ST_TOO_MANY_VALUES));
            // The status must also map to HTTP 413, the answer for content that is too large, so a
            // client learns that its request was too big.
            EXPECT_EQ(HRLN_StatusToHttp(HRLN_STATUS(result)).unCode, 413u);
            EXPECT_EQ(pRoot, nullptr);
        }
        // After a refusal pRoot is null and this call has nothing to free; its result is ignored
        // for that reason.
        json->DeleteParam(&pRoot);
        EXPECT_EQ(WebHeapBlocksInUse(), unBlocks);
    }
}

// Without escapes the names and values are views into the one copy of the text,
// which goes with the root; with escapes the decoded texts are the nodes' own.
TEST_F(JsonParserTest, ViewsIntoOneCopyThatGoesWithTheRoot)
{
    const size_t unBlocks = WebHeapBlocksInUse();
    HRLN_JSON_PARAM* pRoot = Parse("{\"name\":\"value\",\"list\":[1,2]}");
    const HRLN_JSON_PARAM* pMember = pRoot->value.object.pFirstChild;
    // pmstrName and pmstrValue are what readers follow. Pointing at the field inside the node
    // itself marks a view, pointing elsewhere a decoded string of its own.
    EXPECT_EQ(pMember->pmstrName, &pMember->mstrName);
    EXPECT_EQ(pMember->pmstrValue, &pMember->value.mstrValue);
    HRLN_JSON_PARAM* pEscaped = Parse("{\"name\":\"a\\nb\",\"plain\":\"c\"}");
    const HRLN_JSON_PARAM* pDecoded = pEscaped->value.object.pFirstChild;
    EXPECT_NE(pDecoded->pmstrValue, &pDecoded->value.mstrValue);
    EXPECT_EQ(ToString(pDecoded->pmstrValue), "a\nb");
    // Decoding is decided for each value, not for the whole text: the escape in "name" does not
    // turn "plain" into a copy.
    EXPECT_EQ(pDecoded->pNext->pmstrValue, &pDecoded->pNext->value.mstrValue) << "nothing decoded, still a view";
    // An escaped NUL is a byte of the counted value, not text left undecoded.
    HRLN_JSON_PARAM* pNul = Parse("[\"a\\u0000b\\\\u0000\"]");
    // Nine bytes: a, NUL, b, a backslash and the five characters u0000. The escaped backslash must
    // not start a new escape, and the length is given because the literal would otherwise end at
    // the NUL.
    EXPECT_EQ(ToString(pNul->value.object.pFirstChild->pmstrValue), std::string("a\0b\\u0000", 9));
    json->DeleteParam(&pNul);
    json->DeleteParam(&pEscaped);
    json->DeleteParam(&pRoot);
    EXPECT_EQ(WebHeapBlocksInUse(), unBlocks);
}

// Request bodies come as plain texts: their first bytes are never read as a
// counted-string header.
TEST_F(JsonParserTest, TextThatStartsLikeACountedStringIsText)
{
    const char strBody[] = "\xFC\x7A\x01\x02{}";
    HRLN_JSON_PARAM* pRoot = nullptr;
    // The plain text overload is used here. The text is refused as bad JSON, with the parser's own
    // code and message, and not as a malformed counted string.
    EXPECT_EQ(json->Parse(strBody, &pRoot), 0xD3C4012Cu);
    EXPECT_TRUE(m_core.TraceContains("Unexpected token 1."));
}

TEST_F(JsonParserTest, ParsesFilesAndRefusesOnesThatStartWithTheMarker)
{
    WriteFile(Dir() + "/ok.json", "{\"a\": [1, 2]}\n");
    WriteFile(Dir() + "/marker.json", "\xFC\x7A{}");
    HRLN_JSON_PARAM* pRoot = nullptr;
    ASSERT_EQ(json->ParseFile((Dir() + "/ok.json").c_str(), 0, &pRoot), 0x0000012Cu) << m_core.TraceText();
    EXPECT_EQ(Text(pRoot), "{\"a\":[1,2]}");
    json->DeleteParam(&pRoot);
    // A file differs from a text in memory here: the same two leading bytes are refused with
    // 0xE683012C, not with the parser's 0xD3C4012C. A missing file has a third code, so callers
    // can tell the cases apart.
    EXPECT_EQ(json->ParseFile((Dir() + "/marker.json").c_str(), 0, &pRoot), 0xE683012Cu);
    EXPECT_EQ(json->ParseFile((Dir() + "/missing.json").c_str(), 0, &pRoot), 0xD481012Cu);
    EXPECT_EQ(pRoot, nullptr);
}

// JSONTestSuite: every y_ file is accepted, every n_ file refused, no i_ file
// crashes. Two n_ files are accepted on purpose: an empty or blank text is a
// root of type None.
TEST_F(JsonParserTest, JsonTestSuiteCorpus)
{
    const std::vector<std::string> astrAcceptedOnPurpose = {"n_single_space.json", "n_structure_no_data.json"};
    m_core.SetTraceLevel(HRLN_LVL_FATAL);
    size_t unFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TestDataPath("test_parsing"))) {
        const std::string strName = entry.path().filename().string();
        if (entry.path().extension() != ".json") {
            continue;
        }
        ++unFiles;
        const std::string strText = ReadFile(entry.path().string());
        // The length is passed along because files of this suite may contain NUL bytes, at which a
        // plain C string would end early.
        const MSTR mstr = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
        HRLN_JSON_PARAM* pRoot = nullptr;
        const HRESULT32 r = json->Parse(&mstr, &pRoot);
        const bool bOnPurpose = std::find(astrAcceptedOnPurpose.begin(), astrAcceptedOnPurpose.end(), strName) != astrAcceptedOnPurpose.end();
        // Files starting with i match neither branch: either outcome is fine as long as the call
        // returns, and if a tree comes back it still goes through the round trip below.
        if (strName[0] == 'y' || bOnPurpose) {
            EXPECT_FALSE(HRLN_IS_ERROR(r)) << strName << " " << Hex(r);
        } else if (strName[0] == 'n') {
            EXPECT_TRUE(HRLN_IS_ERROR(r)) << strName;
        }
        if (pRoot != nullptr) {
            // What was accepted serialises to JSON that parses again.
            const std::string strCompact = json->GetType(pRoot) == HRLN_JSON_E_Type_None ? std::string("null") : Text(pRoot);
            HRLN_JSON_PARAM* pAgain = Parse(strCompact);
            // Writing must be stable: the compact text, parsed and written again, has to come out
            // the same. A None root has no text, so null stands in for it and just the parsing of
            // that word is exercised.
            EXPECT_EQ(json->GetType(pRoot) == HRLN_JSON_E_Type_None ? strCompact : Text(pAgain), strCompact) << strName;
            json->DeleteParam(&pAgain);
            json->DeleteParam(&pRoot);
        }
    }
    // With an incomplete directory the loop would pass while testing little, so the number of
    // files is fixed here and has to change along with the test data.
    EXPECT_EQ(unFiles, 318u);
}

}  // namespace
