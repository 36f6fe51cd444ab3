/*
 * Tests the JSON writer in its three forms: the tree writer, which gathers nodes and formats them
 * at the end; the text writer, which formats at once and hands text to a flush function; and the
 * binary writer. Writer_Create chooses the form by its flush function and last argument. Tests
 * feed the same calls to tree and text writers and expect the same bytes or the same refusal. The
 * flush tests collect the output through a cookie, because a drained text writer no longer holds
 * the whole document.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "JsonTestSupport.h"

namespace {

using JsonWriterTest = JsonTest;

// In order: blanks per level, line end, separator between items, and separator between a name and
// its value.
constexpr HRLN_JSON_WRITER_OPTIONS kIndent2 = {2, "\n", ",", ": "};

// One document written through any writer: every kind of item, escapes, the
// empty string, numbers at their limits and values JSON has no form for.
void WriteFixture(const HRLN_JSON_IF* json, HRLN_JSON_WRITER* w)
{
    json->Writer_BeginNode(w, nullptr, HRLN_JSON_E_Type_Object);
    // Covers a quote, a backslash, line feed, tab, a control byte and UTF-8 sequences of two and
    // three bytes. The blank after \x01 also ends that hex escape in the C++ literal.
    json->Writer_WriteStringNode(w, "name", "drive \"A\"/1\\x\n\tcontrol\x01 \xC3\xA9\xE2\x82\xAC");
    json->Writer_WriteStringNode(w, "empty", "");
    json->Writer_WriteLongNode(w, "long", INT32_MIN);
    json->Writer_WriteULongNode(w, "ulong", UINT32_MAX);
    json->Writer_WriteShortNode(w, "short", -7);
    json->Writer_WriteUCharNode(w, "uchar", 255);
    // This value needs more than 32 bits, so a size cut to 32 bits would show in the golden text.
    json->Writer_WriteSizeNode(w, "size", 123456789012u);
    json->Writer_WritePtrdiffNode(w, "ptrdiff", -5);
    json->Writer_WriteDoubleNode(w, "double", 0.1);
    json->Writer_WriteFloatNode(w, "float", 0.1f);
    json->Writer_WriteDoubleNode(w, "big", 1e21);
    // JSON has no form for NaN or infinity; the number test below expects null for both.
    json->Writer_WriteDoubleNode(w, "nan", std::nan(""));
    json->Writer_WriteDoubleNode(w, "inf", -std::numeric_limits<double>::infinity());
    json->Writer_WriteBoolNode(w, "on", 1);
    json->Writer_WriteBoolNode(w, "off", 0);
    json->Writer_WriteNull(w, "nothing");
    json->Writer_WriteStringNode(w, "null string", nullptr);
    json->Writer_BeginNode(w, "list", HRLN_JSON_E_Type_Array);
    json->Writer_WriteLongNode(w, nullptr, 1);
    json->Writer_BeginNode(w, nullptr, HRLN_JSON_E_Type_Object);
    json->Writer_WriteStringNode(w, "k", "v");
    json->Writer_EndNode(w, HRLN_JSON_E_Type_Object);
    // An empty name counts as no name here. A real name on an array element would be refused and
    // would spoil the document.
    json->Writer_BeginNode(w, "", HRLN_JSON_E_Type_Array);
    json->Writer_EndNode(w, HRLN_JSON_E_Type_Array);
    json->Writer_WriteStringNode(w, "", "");
    json->Writer_EndNode(w, HRLN_JSON_E_Type_Array);
    json->Writer_BeginNode(w, "empty object", HRLN_JSON_E_Type_Object);
    json->Writer_EndNode(w, HRLN_JSON_E_Type_Object);
    json->Writer_EndNode(w, HRLN_JSON_E_Type_Object);
}

// Never drains the writer, so Finish gets the document in one piece. Returning 0 lets the writing
// go on.
HRESULT32 KeepAll(void*, HRLN_JSON_WRITER*)
{
    return 0;
}

// The text and the tree writers give the same bytes; compact and indented
// forms match their golden files and read back in Python as the same value.
TEST_F(JsonWriterTest, TextAndTreeWritersWriteTheGoldenText)
{
    HRLN_JSON_WRITER* pTree = nullptr;
    HRLN_JSON_WRITER* pText = nullptr;
    ASSERT_EQ(json->Writer_Create(&pTree, nullptr, nullptr, 0), 0x0000012Cu);
    ASSERT_EQ(json->Writer_Create(&pText, KeepAll, nullptr, 0), 0x0000012Cu);
    WriteFixture(json, pTree);
    WriteFixture(json, pText);
    HRLN_JSON_PARAM* pRoot = nullptr;
    // Detaching hands the tree to the test but leaves the writer alive, so both are deleted at the
    // end. The text writer needs no such step, because Finish deletes it.
    ASSERT_EQ(json->Writer_DetachRootNode(pTree, &pRoot), 0x0000012Cu);
    const std::string strTree = Text(pRoot);
    const std::string strText = Finish(&pText);
    EXPECT_EQ(strText, strTree);
    EXPECT_EQ(strTree, ReadFile(TestDataPath("golden/fixture-compact.json")));
    const std::string strIndented = Text(pRoot, &kIndent2);
    EXPECT_EQ(strIndented, ReadFile(TestDataPath("golden/fixture-indent2.json")));
    EXPECT_EQ(PythonJsonError(strTree), "");
    // The two forms differ in their blanks alone, so Python must read equal values from them.
    EXPECT_TRUE(PythonJsonEqual(strTree, strIndented));
    json->DeleteParam(&pRoot);
    json->Writer_Delete(&pTree);
}

TEST_F(JsonWriterTest, IndentStopsAtAHundredBlanks)
{
    HRLN_JSON_WRITER* pWriter = nullptr;
    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    // 31 nested arrays put the innermost at depth 30, which at 4 blanks a level would need 120.
    for (int i = 0; i < 31; ++i) {
        json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Array);
    }
    for (int i = 0; i < 31; ++i) {
        json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
    }
    const HRLN_JSON_WRITER_OPTIONS options{4, "\n", ",", ": "};
    ASSERT_EQ(json->Writer_SetOptions(pWriter, &options), 0x0000012Cu);
    const std::string strText = Finish(&pWriter);
    EXPECT_NE(strText.find("\n" + std::string(100, ' ') + "[\n"), std::string::npos) << "depth 30 at 100 blanks";
    // Depth 25 reaches 25 * 4 = 100 blanks, and the deeper lines stay at that width, so no run of
    // 101 may occur.
    EXPECT_EQ(strText.find(std::string(101, ' ')), std::string::npos);
    EXPECT_EQ(PythonJsonError(strText), "");
}

// Each value is written alone into an array, once by the tree writer and once by the text writer,
// and both must give the same text in brackets.
TEST_F(JsonWriterTest, NumbersHaveOneTextInEveryWriter)
{
    // The expected text and the call that writes it. The lambdas capture nothing, so they convert
    // to plain function pointers and get the service and the writer as arguments.
    struct Case {
        const char* strExpected;
        void (*write)(const HRLN_JSON_IF*, HRLN_JSON_WRITER*);
    };
    // A double is written with 17 significant digits and a float with 10, so 0.1 becomes
    // 0.10000000000000001 and 0.1f becomes 0.1000000015. The exponent has an upper-case E.
    // SIZE_MAX expects a 64-bit size_t.
    const Case aCases[] = {
        {"0.10000000000000001", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { j->Writer_WriteDoubleNode(w, nullptr, 0.1); }},
        {"0.1000000015", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { j->Writer_WriteFloatNode(w, nullptr, 0.1f); }},
        {"1E+21", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { j->Writer_WriteDoubleNode(w, nullptr, 1e21); }},
        {"null", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { j->Writer_WriteFloatNode(w, nullptr, std::nanf("")); }},
        {"null", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) {
             j->Writer_WriteDoubleNode(w, nullptr, std::numeric_limits<double>::infinity());
         }},
        {"-128", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { j->Writer_WriteCharNode(w, nullptr, -128); }},
        {"65535", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { j->Writer_WriteUShortNode(w, nullptr, 65535); }},
        {"18446744073709551615", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { j->Writer_WriteSizeNode(w, nullptr, SIZE_MAX); }},
        {"\"\"", [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { j->Writer_WriteStringNode(w, nullptr, ""); }},
    };
    for (const Case& c : aCases) {
        // The cast gives null the same type as KeepAll, without which the list would have no
        // common element type.
        for (HRLN_JSON_PFN_FLUSH pfnFlush : {static_cast<HRLN_JSON_PFN_FLUSH>(nullptr), KeepAll}) {
            HRLN_JSON_WRITER* pWriter = nullptr;
            json->Writer_Create(&pWriter, pfnFlush, nullptr, 0);
            json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Array);
            c.write(json, pWriter);
            json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
            EXPECT_EQ(Finish(&pWriter), std::string("[") + c.strExpected + "]") << (pfnFlush ? "text" : "tree");
        }
    }
}

// A misused writer refuses the call and, from then on, its document.
TEST_F(JsonWriterTest, MisuseIsRefusedAndSpoilsTheDocument)
{
    // The message expected in the trace and the calls that provoke it. Each lambda returns the
    // result of its last call, the one that must be refused.
    struct Case {
        const char* strReason;
        HRESULT32 (*misuse)(const HRLN_JSON_IF*, HRLN_JSON_WRITER*);
    };
    // Covers a nameless member, a named array element, a named root, closing an object as an
    // array, and closing when nothing is open.
    const Case aCases[] = {
        {"Object elements needs a name.",
         [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) {
             j->Writer_BeginNode(w, nullptr, HRLN_JSON_E_Type_Object);
             return j->Writer_WriteLongNode(w, nullptr, 1);
         }},
        {"Array elements cannot have a name.",
         [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) {
             j->Writer_BeginNode(w, nullptr, HRLN_JSON_E_Type_Array);
             return j->Writer_WriteLongNode(w, "a", 1);
         }},
        {"The JSON root can't have a name.",
         [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { return j->Writer_BeginNode(w, "root", HRLN_JSON_E_Type_Object); }},
        {"Current JSON element is not of request type.",
         [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) {
             j->Writer_BeginNode(w, nullptr, HRLN_JSON_E_Type_Object);
             return j->Writer_EndNode(w, HRLN_JSON_E_Type_Array);
         }},
        {"We are already at top element.",
         [](const HRLN_JSON_IF* j, HRLN_JSON_WRITER* w) { return j->Writer_EndNode(w, HRLN_JSON_E_Type_Object); }},
    };
    for (const Case& c : aCases) {
        for (HRLN_JSON_PFN_FLUSH pfnFlush : {static_cast<HRLN_JSON_PFN_FLUSH>(nullptr), KeepAll}) {
            // Cleared for each writer, so that a message left by the run before cannot satisfy the
            // checks below.
            m_core.ClearTrace();
            HRLN_JSON_WRITER* pWriter = nullptr;
            json->Writer_Create(&pWriter, pfnFlush, nullptr, 0);
            EXPECT_EQ(c.misuse(json, pWriter), 0xE690012Cu) << c.strReason;
            EXPECT_TRUE(m_core.TraceContains(c.strReason)) << m_core.TraceText();
            EXPECT_EQ(Finish(&pWriter), "<error E690012C>");
            // This message comes from finishing the spoiled document, so it can be checked only
            // after Finish.
            EXPECT_TRUE(m_core.TraceContains("some error while writing JSON"));
        }
    }
}

// The cookie for Collect: the service to call, the text gathered so far and the size of each
// flush. For the delete test it also holds the address of the test's writer pointer, since
// Writer_Delete clears the pointer it is given, and the result of that delete.
struct Flushes {
    const HRLN_JSON_IF* json = nullptr;
    std::string strText;
    std::vector<uint32_t> sizes;
    bool bDeleteInside = false;
    HRLN_JSON_WRITER** ppWriter = nullptr;
    HRESULT32 hrDelete = 0;
};

// Takes the pending output out of the writer. It asks for the length, copies that many bytes and
// then compacts the writer, so that the next flush brings new bytes only.
HRESULT32 Collect(void* a_pvCookie, HRLN_JSON_WRITER* a_pWriter)
{
    auto* pFlushes = static_cast<Flushes*>(a_pvCookie);
    const uint32_t unPending = pFlushes->json->Writer_GetLength(a_pWriter);
    std::string strChunk(unPending, '\0');
    // Goes in as the size of the buffer and comes back as the number of bytes copied, which is
    // what gets appended and recorded.
    uint32_t unBytes = unPending;
    pFlushes->json->Writer_GetData(a_pWriter, strChunk.data(), &unBytes);
    // Must follow GetData, since it drops what has been read. Without it the same bytes would turn
    // up again in the next flush.
    pFlushes->json->Writer_Compact(a_pWriter);
    pFlushes->strText += strChunk.substr(0, unBytes);
    pFlushes->sizes.push_back(unBytes);
    // The delete comes last, after the data has been taken and the writer is no longer needed in
    // this call.
    if (pFlushes->bDeleteInside) {
        pFlushes->hrDelete = pFlushes->json->Writer_Delete(pFlushes->ppWriter);
    }
    return 0;
}

// A text writer hands its output on in pieces of at least 16384 bytes while it
// writes, and the rest when finalised.
TEST_F(JsonWriterTest, StreamsALargeDocumentInFlushes)
{
    Flushes flushes;
    flushes.json = json;
    HRLN_JSON_WRITER* pWriter = nullptr;
    ASSERT_EQ(json->Writer_Create(&pWriter, Collect, &flushes, 0), 0x0000012Cu);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Array);
    // An element takes at least 56 bytes with its escapes, so 1500 of them make more than 84000,
    // several times the flush size of 16384.
    for (int i = 0; i < 1500; ++i) {
        json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
        json->Writer_WriteLongNode(pWriter, "index", i);
        json->Writer_WriteStringNode(pWriter, "text", "parameter \"value\" \\ with escapes");
        json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
    }
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
    // Checked before Writer_Finalize, so these flushes can have come only from the writing calls.
    ASSERT_GE(flushes.sizes.size(), 2u) << "streamed before the end";
    EXPECT_EQ(json->Writer_Finalize(pWriter), 0x0000012Cu);
    EXPECT_EQ(json->Writer_IsFinalized(pWriter), 1u);
    json->Writer_Delete(&pWriter);
    ASSERT_GT(flushes.strText.size(), 40000u);
    // Leaves out the last flush, which carries the remainder and may be of any size.
    for (size_t i = 0; i + 1 < flushes.sizes.size(); ++i) {
        EXPECT_GE(flushes.sizes[i], 16384u) << "flush " << i;
    }
    EXPECT_EQ(PythonJsonError(flushes.strText), "");
}

// Deleting the writer from inside its flush callback is deferred until the
// writer call that flushed returns.
TEST_F(JsonWriterTest, DeleteFromTheFlushCallbackIsDeferred)
{
    Flushes flushes;
    flushes.json = json;
    HRLN_JSON_WRITER* pWriter = nullptr;
    json->Writer_Create(&pWriter, Collect, &flushes, 0);
    // Set only after the writer exists, as the callback deletes through the address of this very
    // variable.
    flushes.bDeleteInside = true;
    flushes.ppWriter = &pWriter;
    // Longer than 16384 bytes, so this one string makes the writer flush while the call is still
    // running.
    const std::string strLong(20000, 'x');
    // The call got the pointer by value and still succeeds, although the callback clears pWriter
    // meanwhile.
    EXPECT_EQ(json->Writer_WriteStringNode(pWriter, nullptr, strLong.c_str()), 0x0000012Cu);
    // A deferred delete has a result code of its own, different from the usual 0x0000012C.
    EXPECT_EQ(flushes.hrDelete, 0x6063012Cu);
    EXPECT_EQ(pWriter, nullptr);
    // The closing quote has arrived as well, so the deferred delete loses none of the output.
    EXPECT_EQ(flushes.strText, "\"" + strLong + "\"");
}

// Writer_IsRoot answers 1 with no node open or just the outermost, and 0 from the second open node
// on.
TEST_F(JsonWriterTest, ItemStackRootTestAndOptions)
{
    HRLN_JSON_WRITER* pWriter = nullptr;
    json->Writer_Create(&pWriter, KeepAll, nullptr, 0);
    EXPECT_EQ(json->Writer_IsRoot(pWriter), 1u);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    EXPECT_EQ(json->Writer_IsRoot(pWriter), 1u) << "only the outermost node is open";
    json->Writer_BeginNode(pWriter, "a", HRLN_JSON_E_Type_Array);
    EXPECT_EQ(json->Writer_IsRoot(pWriter), 0u);
    const HRLN_JSON_WRITER_OPTIONS options{2, "\n", ",", ": "};
    // The text writer has already formatted the opening nodes with the old separators, so a change
    // now would mix two styles.
    EXPECT_EQ(json->Writer_SetOptions(pWriter, &options), 0xE684012Cu);
    EXPECT_TRUE(m_core.TraceContains("Stream already written, cannot change options afterwards"));
    HRLN_JSON_WRITER_OPTIONS current{};
    EXPECT_EQ(json->Writer_GetOptions(pWriter, &current), 0x0000012Cu);
    // The refused options left no trace: the separator is still ":" and not ": ".
    EXPECT_STREQ(current.strNameSeparator, ":");
    json->Writer_Delete(&pWriter);
    // 20 items at most on the printf item stack.
    std::string strTemplate;
    // 21 brackets open one item more than the stack can hold.
    for (int i = 0; i < 21; ++i) {
        strTemplate += "[";
    }
    MSTR* pmstr = nullptr;
    EXPECT_EQ(json->SPrintf(&pmstr, strTemplate.c_str()), 0xE687012Cu);
    EXPECT_TRUE(m_core.TraceContains("Item stack overflow"));
    // The first closing brace ends the object, so the second finds nothing left to close.
    EXPECT_EQ(json->SPrintf(&pmstr, "{ a: 1 } }"), 0xE687012Cu);
    EXPECT_TRUE(m_core.TraceContains("Item stack underflow"));
}

TEST_F(JsonWriterTest, TreeWriterPlacesParsedAndCopiedTrees)
{
    HRLN_JSON_PARAM* pSource = Parse("{\"n\":[1,{\"deep\":true}],\"s\":\"x\"}");
    HRLN_JSON_WRITER* pWriter = nullptr;
    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    json->Writer_WriteLongNode(pWriter, nullptr, 1);
    json->Writer_WriteLongNode(pWriter, nullptr, 2);
    EXPECT_EQ(Finish(&pWriter), "2") << "a second value at root level replaces the first";
    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    EXPECT_EQ(json->Writer_WriteJson(pWriter, "pre", "[1, {\"a\": null}]"), 0x0000012Cu);
    // The text breaks off after the comma and is refused. The writer is then deleted and the
    // document begun again without it.
    EXPECT_EQ(json->Writer_WriteJson(pWriter, "bad", "[1,"), 0xD3C4012Cu);
    json->Writer_Delete(&pWriter);
    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    EXPECT_EQ(json->Writer_WriteJson(pWriter, "pre", "[1, {\"a\": null}]"), 0x0000012Cu);
    // Writes the member "n" under its own name. Its sibling "s" does not come along, so "s"
    // appears in the expected text only inside "copies".
    json->Writer_WriteParam(pWriter, pSource->value.object.pFirstChild);
    json->Writer_BeginNode(pWriter, "copies", HRLN_JSON_E_Type_Array);
    // The whole source goes in as a nameless array element. It stays with the test, which deletes
    // it at the end.
    EXPECT_EQ(json->Writer_WriteParam(pWriter, pSource), 0x0000012Cu);
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
    EXPECT_EQ(Finish(&pWriter), "{\"pre\":[1,{\"a\":null}],\"n\":[1,{\"deep\":true}],\"copies\":[{\"n\":[1,{\"deep\":true}],\"s\":\"x\"}]}");
    // The text writer takes parsed trees only: node types of the tree writer are refused.
    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Array);
    json->Writer_WriteLongNode(pWriter, nullptr, 9);
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
    HRLN_JSON_PARAM* pBuilt = nullptr;
    // Takes the built tree out, so that it outlives its writer and can be offered to a text
    // writer.
    json->Writer_DetachRootNode(pWriter, &pBuilt);
    json->Writer_Delete(&pWriter);
    json->Writer_Create(&pWriter, KeepAll, nullptr, 0);
    EXPECT_EQ(json->Writer_WriteParam(pWriter, pBuilt), 0xE683012Cu);
    EXPECT_TRUE(m_core.TraceContains("Unknown type: 9"));
    json->Writer_Delete(&pWriter);
    json->DeleteParam(&pBuilt);
    json->DeleteParam(&pSource);
}

TEST_F(JsonWriterTest, BinaryWriterTagsEveryItem)
{
    HRLN_JSON_WRITER* pWriter = nullptr;
    // The last argument, 0 in the other tests, selects the binary form here.
    ASSERT_EQ(json->Writer_Create(&pWriter, nullptr, nullptr, 1), 0x0000012Cu);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    json->Writer_WriteUShortNode(pWriter, "a", 0x1234);
    json->Writer_WriteNull(pWriter, "n");
    json->Writer_WriteJson(pWriter, "j", "[1]");
    json->Writer_WriteStringNode(pWriter, "s", "x");
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
    using namespace std::string_literals;
    // An item is a tag byte, its name with a closing zero, and then its value; the root object has
    // no name and the null no value. 0x1234 is stored as 12 34. The literals are split because
    // \x25 followed directly by a would be read as one longer hex escape, and the s suffix keeps
    // the zero bytes inside the string.
    const std::string strExpected = "\x02"s            // object
                                    "\x25" "a\0" "\x12\x34"s  // 16-bit unsigned, big-endian
                                    "\x04" "n\0"s      // null
                                    "\x41" "j\0" "[1]\0"s  // JSON text
                                    "\x40" "s\0" "x\0"s  // string
                                    "\x00"s;           // end of the object
    // The comparison covers the zero bytes too, because Finish copies the text by its counted
    // length.
    EXPECT_EQ(Finish(&pWriter), strExpected);
}

}  // namespace
