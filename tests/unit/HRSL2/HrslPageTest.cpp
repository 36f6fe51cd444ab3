// Pages: the fragmenter's records, includes and guards, byte-order marks, the
// compiled file of the example page and the loader's refusals.
#include <cstring>

#include "HrslTestSupport.h"
#include "harlune/Packages/HRSL2/tool/HrslToolCore.h"

namespace {

using HrslPageTest = HrslTest;

const std::string GUARD_START =
    "<!-- INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE -->";
// The uneven dashes, as in STOP--INSERTFILE, are part of the marker. Evening them out would make
// it a different text from the one the guard tests rely on.
const std::string GUARD_STOP =
    "<!-- INSERTFILE---STOP---INSERTFILE---STOP--INSERTFILE---STOP---INSERTFILE---STOP---INSERTFILE--STOP---INSERTFILE---STOP--->";
// Opens a JavaScript comment and has no closing part; FragmentTable uses it for a script block
// that is left open.
const std::string JS_START =
    "/* --- HRSL - START -- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START ---";

// The example page of the factory content.
std::string ReadExamplePage()
{
    return ReadFile(std::string(WEBSRV2_SOURCE_DIR) + "/data/KORVANE/QUORVANT/WEBAPP/test/hrsl/index.html");
}

TEST_F(HrslPageTest, FragmentTable)
{
    // In the guards row the script and the A stand before the start marker and still carry scope
    // 0x0100, so a marker also affects the fragments made before it: those outside the guards get
    // 0x0100, those between them 0x0000. The rows without guards have 0x0000 throughout. The 20000
    // bytes of text are split at 16384, which leaves 3616. A reference not closed on its own line
    // is sent as text, its := as a piece of 2 bytes and the rest after it. An empty block or
    // reference leaves no fragment.
    const struct {
        const char* strName;
        std::string strSource;
        // The type changes the result for the same source: a:=x:b has a script call between its
        // texts in an HTML file, but in a JS file the reference is dropped and just the two texts
        // remain.
        uint32_t unFileType;
        // The dump shows the first 60 characters of a long text and then three dots, while its
        // byte count is that of the whole fragment.
        std::string strFragments;  // empty: the compile fails
    } CASES[] = {
        {"reference", "a:=x:b", HRLN_HRSL2_FILETYPE_HTML,
         "  [000] TEXT        scope 0x0000 1 bytes \"a\"\n  [001] SCRIPT_CALL scope 0x0000 code [0000]\n"
         "  [002] TEXT        scope 0x0000 1 bytes \"b\"\n  [003] END         scope 0x0000 length 0\n"},
        {"fastcall with a quoted ':'", ":=write(\"a:b\"):", HRLN_HRSL2_FILETYPE_HTML,
         "  [000] SCRIPT_CALL scope 0x0000 code [0000]\n  [001] END         scope 0x0000 length 0\n"},
        {"references in a JS file", "a:=x:b", HRLN_HRSL2_FILETYPE_JS,
         "  [000] TEXT        scope 0x0000 1 bytes \"a\"\n  [001] TEXT        scope 0x0000 1 bytes \"b\"\n"
         "  [002] END         scope 0x0000 length 0\n"},
        {"empty script block", "<HRSL></HRSL>rest", HRLN_HRSL2_FILETYPE_HTML,
         "  [000] TEXT        scope 0x0000 4 bytes \"rest\"\n  [001] END         scope 0x0000 length 0\n"},
        {"empty reference", "a:=:rest", HRLN_HRSL2_FILETYPE_HTML,
         "  [000] TEXT        scope 0x0000 1 bytes \"a\"\n  [001] TEXT        scope 0x0000 4 bytes \"rest\"\n"
         "  [002] END         scope 0x0000 length 0\n"},
        {"reference without end on its line", "a:=x\ny:", HRLN_HRSL2_FILETYPE_HTML,
         "  [000] TEXT        scope 0x0000 1 bytes \"a\"\n  [001] TEXT        scope 0x0000 2 bytes \":=\"\n"
         "  [002] TEXT        scope 0x0000 4 bytes \"x\\ny:\"\n  [003] END         scope 0x0000 length 0\n"},
        // A block without its end would send its script as text.
        {"script block without end", "<HRSL>x", HRLN_HRSL2_FILETYPE_HTML, ""},
        {"script comment without end", "a" + JS_START + "x", HRLN_HRSL2_FILETYPE_JS, ""},
        {"include without end", "<HRSL_INCLUDE src=\"/a.html\">", HRLN_HRSL2_FILETYPE_HTML, ""},
        {"text in pieces", std::string(20000, 'a'), HRLN_HRSL2_FILETYPE_HTML,
         "  [000] TEXT        scope 0x0000 16384 bytes \"" + std::string(60, 'a') + "\"...\n" +
             "  [001] TEXT        scope 0x0000 3616 bytes \"" + std::string(60, 'a') + "\"...\n" +
             "  [002] END         scope 0x0000 length 0\n"},
        {"guards", "<HRSL>x = 1</HRSL>A" + GUARD_START + "B" + GUARD_STOP + "C", HRLN_HRSL2_FILETYPE_HTML,
         "  [000] SCRIPT_CALL scope 0x0100 code [0000]\n  [001] TEXT        scope 0x0100 1 bytes \"A\"\n"
         "  [002] TEXT        scope 0x0000 1 bytes \"B\"\n  [003] TEXT        scope 0x0100 1 bytes \"C\"\n"
         "  [004] END         scope 0x0000 length 0\n"},
        {"second guard start", GUARD_START + "a" + GUARD_START, HRLN_HRSL2_FILETYPE_HTML, ""},
        {"guard stop twice", GUARD_START + "a" + GUARD_STOP + "b" + GUARD_STOP, HRLN_HRSL2_FILETYPE_HTML, ""},
        {"invalid reference", ":=x!:", HRLN_HRSL2_FILETYPE_HTML, ""},
    };
    for (const auto& c : CASES) {
        const HrslCompiled compiled = Compile(c.strSource, "Error", c.unFileType);
        if (c.strFragments.empty()) {
            EXPECT_TRUE(HRLN_IS_ERROR(compiled.result)) << c.strName;
        } else {
            // The messages are added to the failure text because a compile that failed
            // unexpectedly shows up here as a wrong dump, without its reason.
            EXPECT_EQ(Fragments(compiled.strCompiled), c.strFragments) << c.strName << "\n" << compiled.strMessages;
        }
    }
}

// What a reference turns into: a name, a name and its source, a name ending in '!'.
TEST_F(HrslPageTest, ReferenceScripts)
{
    // Blanks around the reference are trimmed, and one closing ! is taken off: n!f! splits into
    // the name n and the source f, while a!! keeps one ! as part of the name a!. Quotes in a name
    // are escaped so that the generated string literal stays whole. A reference in parentheses
    // becomes an expression for write() and not a name for WriteVar().
    const struct {
        const char* strSource;
        const char* strScript;
    } CASES[] = {
        {":=x:", "# WriteVar(\"x\");\n"},
        {":= n!f! :", "# WriteVar(\"n\", \"f\");\n"},
        {":=a!!:", "# WriteVar(\"a!\");\n"},
        {":=say \"hi\":", "# WriteVar(\"say \\\"hi\\\"\");\n"},
        {":=(x):", "# write((x));\n"},
    };
    for (const auto& c : CASES) {
        // Level Compiler puts the generated script into the messages, each line after a #, which
        // is where the expected call is looked up.
        const HrslCompiled compiled = Compile(c.strSource, "Compiler");
        EXPECT_NE(compiled.strMessages.find(c.strScript), std::string::npos) << c.strSource << "\n" << compiled.strMessages;
    }
    const HrslCompiled invalid = Compile(":=x!:", "Error");
    EXPECT_NE(invalid.strMessages.find("In line 1 at position 0:\r\n':=x!:'\r\n ^-- here\r\nERROR  : Invalid var source reference syntax!\n"),
              std::string::npos) << invalid.strMessages;
}

// A mark stays page text; the messages say which one it was.
TEST_F(HrslPageTest, ByteOrderMarks)
{
    // The number tells the mark: 0 is UTF-8, 1 UTF-16 big-endian, 2 UTF-16 little-endian and 3
    // UTF-32 big-endian. FF FE 00 00, the UTF-32 little-endian mark, starts with the UTF-16 one
    // and is reported as 2. Sources with zero bytes are built with an explicit length of 4, since
    // a plain literal would end at its first zero. EF BB alone is an incomplete mark and gives no
    // message.
    const struct {
        std::string strSource;
        const char* strMessage;  // null: no mark found
    } CASES[] = {
        {"\xEF\xBB\xBFhi", "! BOM found at buffer start: 0\n"},
        {"\xFE\xFFhi", "! BOM found at buffer start: 1\n"},
        {"\xFF\xFE", "! BOM found at buffer start: 2\n"},
        {std::string("\xFF\xFE\x00\x00", 4), "! BOM found at buffer start: 2\n"},
        {std::string("\x00\x00\xFE\xFF", 4), "! BOM found at buffer start: 3\n"},
        {"\xEF\xBB", nullptr},
    };
    for (const auto& c : CASES) {
        const HrslCompiled compiled = Compile(c.strSource, "Error");
        EXPECT_FALSE(HRLN_IS_ERROR(compiled.result));
        if (c.strMessage == nullptr) {
            EXPECT_EQ(compiled.strMessages, "");
        } else {
            EXPECT_EQ(compiled.strMessages, c.strMessage);
        }
    }
    // The mark's 3 bytes count as text together with the 2 of "hi", hence 5 bytes in one fragment.
    EXPECT_EQ(Fragments(Compile("\xEF\xBB\xBFhi").strCompiled),
              "  [000] TEXT        scope 0x0000 5 bytes \"\\xEF\\xBB\\xBFhi\"\n  [001] END         scope 0x0000 length 0\n");
}

TEST_F(HrslPageTest, ExamplePageCompiledFile)
{
    // Works on a copy in the test's own directory, because the compiler writes index.html.cms next
    // to its source.
    WriteFile(Path("index.html"), ReadExamplePage());
    HRLN_HRSL2_ParseOption("CompileLogLevel", "Error");
    ASSERT_FALSE(HRLN_IS_ERROR(HrslTool_CompileFile(Path("index.html").c_str(), 0, nullptr))) << m_core.TraceText();
    const std::string strFile = ReadFile(Path("index.html.cms"));
    // Guards the fixed offsets read below, which reach up to byte 26.
    ASSERT_GT(strFile.size(), 40u);
    // The persisted-stream head (order, capacity, length, position, flags), then the page.
    uint32_t aunHead[3];
    // The order byte comes first, so the three 32-bit fields start at the odd offset 1 and are
    // copied out rather than read through a pointer. They fill bytes 1 to 12, the flags are byte
    // 13, and the page starts at 14.
    std::memcpy(aunHead, strFile.data() + 1, sizeof(aunHead));
    EXPECT_EQ(strFile[0], 1);
    // Capacity and length both equal the page size, the file without its 14-byte head, and the
    // stored position is 0 so that reading starts at the front.
    EXPECT_EQ(aunHead[0], strFile.size() - 14);
    EXPECT_EQ(aunHead[1], strFile.size() - 14);
    EXPECT_EQ(aunHead[2], 0u);
    // The 12 bytes of the page header, followed by the 0x08 that tags the data segment.
    // LoaderRefusesCutAndInconsistentFiles patches these same offsets, so a change of the layout
    // affects both tests.
    EXPECT_EQ(strFile.substr(14, 13), std::string("\xC3\x00\x08\x00\x02\x00\x05\x00\x0B\x00\x00\x00\x08", 13));

    std::string strDump;
    ASSERT_FALSE(HRLN_IS_ERROR(HrslTool_DumpFile(Path("index.html.cms").c_str(), &strDump)));
    EXPECT_NE(strDump.find("functions:\n  [0014] write\n  [0015] WriteVar\nglobal symbols: 9\n"), std::string::npos) << strDump;
    EXPECT_EQ(strDump.substr(strDump.find("fragments:\n")),
              "fragments:\n"
              "  [000] TEXT        scope 0x0000 13 bytes \"<html><body>\\n\"\n"
              "  [001] SCRIPT_CALL scope 0x0000 code [0000]\n"
              "  [002] TEXT        scope 0x0000 7 bytes \"\\n<p>sq=\"\n"
              "  [003] SCRIPT_CALL scope 0x0000 code [0032]\n"
              "  [004] TEXT        scope 0x0000 14 bytes \"</p>\\n<p>Hello \"\n"
              "  [005] SCRIPT_CALL scope 0x0000 code [0035]\n"
              "  [006] TEXT        scope 0x0000 20 bytes \"</p>\\n</body></html>\\n\"\n"
              "  [007] END         scope 0x0000 length 0\n");

    // The same source gives the same bytes, and a loaded page is written back unchanged.
    const HrslCompiled compiled = Compile(ReadExamplePage(), "Error");
    // The file is the compiled page behind the 14-byte head, so cutting that off must leave
    // exactly what Compile() returns.
    EXPECT_EQ(compiled.strCompiled, strFile.substr(14));
    const HRLN_STREAM_IF& strm = *m_core.Mcb()->pStream;
    STRM in{};
    STRM out{};
    strm.InitStream(&in);
    strm.Write(&in, compiled.strCompiled.data(), static_cast<uint32_t>(compiled.strCompiled.size()));
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_HRSL2_STRM_CmplStrm2Page(&in, &page)));
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_HRSL2_STRM_Page2CmplStrm(&page, &out)));
    EXPECT_EQ(StreamText(out), compiled.strCompiled);
    HRLN_HRSL2_FreePage(&page);
    strm.FreeStream(&in);
    strm.FreeStream(&out);
}

// Text, a reference, a fastcall, a script, an include, guards and a mark in one page.
TEST_F(HrslPageTest, PageWithEveryKindOfPiece)
{
    // The included file has to exist before page.html is compiled, since its content is compiled
    // into the page.
    WriteFile(Path("part.html"), "<b>:=title:</b>");
    WriteFile(Path("page.html"), "\xEF\xBB\xBF<html>" + GUARD_START + "<p>:=name!URL!:</p>:=write(1):<HRSL>x = 2</HRSL>" +
                                     "<HRSL_INCLUDE src=\"" + Path("part.html") + "\"></HRSL_INCLUDE>" + GUARD_STOP + "</html>");
    STRM messages{};
    m_core.Mcb()->pStream->InitStream(&messages);
    HRLN_HRSL2_ParseOption("CompileLogLevel", "Error");
    EXPECT_FALSE(HRLN_IS_ERROR(HrslTool_CompileFile(Path("page.html").c_str(), 0, &messages))) << m_core.TraceText();
    // An exact comparison: apart from the note on the mark, neither the page nor its include may
    // cause a message.
    EXPECT_EQ(StreamText(messages), "! BOM found at buffer start: 0\n");
    m_core.Mcb()->pStream->FreeStream(&messages);
    std::string strDump;
    ASSERT_FALSE(HRLN_IS_ERROR(HrslTool_DumpFile(Path("page.html.cms").c_str(), &strDump)));
    // The guards enclose everything but the first and last text, so those two carry scope 0x0100.
    // The first has 9 bytes, 3 of the mark and 6 of <html>. Fragments 006 to 008 come from
    // part.html; they take the scope of the place they are included at, and their script call
    // continues the page's own code at 0013.
    EXPECT_EQ(strDump.substr(strDump.find("fragments:\n")),
              "fragments:\n"
              "  [000] TEXT        scope 0x0100 9 bytes \"\\xEF\\xBB\\xBF<html>\"\n"
              "  [001] TEXT        scope 0x0000 3 bytes \"<p>\"\n"
              "  [002] SCRIPT_CALL scope 0x0000 code [0000]\n"
              "  [003] TEXT        scope 0x0000 4 bytes \"</p>\"\n"
              "  [004] SCRIPT_CALL scope 0x0000 code [0004]\n"
              "  [005] SCRIPT_CALL scope 0x0000 code [0008]\n"
              "  [006] TEXT        scope 0x0000 3 bytes \"<b>\"\n"
              "  [007] SCRIPT_CALL scope 0x0000 code [0013]\n"
              "  [008] TEXT        scope 0x0000 4 bytes \"</b>\"\n"
              "  [009] TEXT        scope 0x0100 7 bytes \"</html>\"\n"
              "  [010] END         scope 0x0000 length 0\n");
}

TEST_F(HrslPageTest, IncludesThatNeverEndAreRefused)
{
    const auto include = [this](const char* a_strName) { return "<HRSL_INCLUDE src=\"" + Path(a_strName) + "\"></HRSL_INCLUDE>"; };
    WriteFile(Path("self.html"), "a" + include("self.html") + "b");
    // A loop over two files: one.html includes two.html, which includes one.html again. Comparing
    // a file just with its direct includer would miss it; the whole chain of open includes counts.
    WriteFile(Path("one.html"), "1" + include("two.html"));
    WriteFile(Path("two.html"), "2" + include("one.html"));
    HRLN_HRSL2_ParseOption("CompileLogLevel", "Error");
    for (const char* strPage : {"self.html", "one.html"}) {
        STRM messages{};
        m_core.Mcb()->pStream->InitStream(&messages);
        EXPECT_TRUE(HRLN_IS_ERROR(HrslTool_CompileFile(Path(strPage).c_str(), 0, &messages))) << strPage;
        // Both rows expect the name of the page the compile started with, as that is the file met
        // a second time: self.html in its own text, one.html in two.html.
        EXPECT_NE(StreamText(messages).find("Cannot include file, it includes itself: " + Path(strPage)), std::string::npos) << StreamText(messages);
        m_core.Mcb()->pStream->FreeStream(&messages);
    }
    // A file that cannot be read is reported and left out.
    const HrslCompiled missing = Compile("a<HRSL_INCLUDE src=\"/none.html\"></HRSL_INCLUDE>b", "Error");
    EXPECT_FALSE(HRLN_IS_ERROR(missing.result));
    // The position is 1 because the letter a takes position 0. Unlike a circular include, a
    // missing file leaves the compile successful, so the message is what tells of the gap.
    EXPECT_NE(missing.strMessages.find("In line 1 at position 1:\r\n'<HRSL_INCLUDE src=\"/none.html\"></HRSL_INCLUDE>b'\r\n ^-- here\r\n"
                                       "ERROR  : Cannot include file: /none.html\r\n"),
              std::string::npos) << missing.strMessages;
}

// Every cut of a compiled page is refused, and so is every inconsistent field.
TEST_F(HrslPageTest, LoaderRefusesCutAndInconsistentFiles)
{
    const std::string strGood = Compile(ReadExamplePage(), "Compiler").strCompiled;
    // The untouched page must load first; otherwise the refusals below would prove nothing about
    // the cuts and patches.
    ASSERT_FALSE(HRLN_IS_ERROR(Dump(strGood, nullptr)));
    // The loop below causes one refusal for each byte of the page, so tracing is turned down for
    // it. It goes back to INFO afterwards because the table checks the trace texts.
    m_core.SetTraceLevel(HRLN_LVL_FATAL);
    // Runs from the empty input up to the page without its last byte.
    for (size_t unCut = 0; unCut < strGood.size(); ++unCut) {
        ASSERT_TRUE(HRLN_IS_ERROR(Dump(strGood.substr(0, unCut), nullptr))) << "cut at " << unCut;
    }
    m_core.SetTraceLevel(HRLN_LVL_INFO);
    // Offsets in the page: header 0..11, DSeg tag 12 and head 13..26, its data, CSeg tag and head.
    uint32_t unDSeg = 0;
    // An embedded stream has the same 14-byte head as the file: order at 13, capacity at 14,
    // length at 18, position at 22, flags at 26, data from 27.
    std::memcpy(&unDSeg, strGood.data() + 18, 4);
    // With a data segment of 100 bytes the code tag would be at 127, the code length at 127 + 6 =
    // 133 and the code itself from 127 + 15 = 142, as the tag takes one byte and the head 14.
    const size_t unCSegTag = 27 + unDSeg;
    uint32_t unCSeg = 0;
    std::memcpy(&unCSeg, strGood.data() + unCSegTag + 6, 4);
    const size_t unFunctions = unCSegTag + 15 + unCSeg;
    // Overwrites as many bytes as it is given, so the size and all later offsets stay valid.
    // Patches with zero bytes need std::string's explicit length.
    const auto patched = [&](size_t a_unAt, std::string a_strBytes) {
        std::string strBad = strGood;
        strBad.replace(a_unAt, a_strBytes.size(), a_strBytes);
        return strBad;
    };
    // The four header rows share one result, so the trace text tells the checks apart. The example
    // page's flag byte is 0x0B: 0x03 clears the source-line bit, 0x0F sets the feature bit, and
    // 0x0D clears the number bit and sets the feature bit at once, which fixes that the number
    // size is checked first. Capacity 0x40000000 is a gigabyte and must be refused against the
    // data at hand. Slots end at 39, so slot 40 and a count of 41 are each one too many.
    const struct {
        const char* strName;
        std::string strCompiled;
        HRESULT32 result;
        const char* strTrace;
    } CASES[] = {
        {"fix", patched(6, std::string("\x04\x00", 2)), 0xD6030013, "Invalid fix version."},
        {"no source lines", patched(8, std::string("\x03", 1)), 0xD6030013, "Invalid source level debug setting."},
        {"numbers and feature", patched(8, std::string("\x0D", 1)), 0xD6030013, "Invalid floating point number size in File."},
        {"feature", patched(8, std::string("\x0F", 1)), 0xD6030013, "Feature 'CScriptCall' mismatch."},
        {"data tag", patched(12, std::string("\x06", 1)), 0xD6040013, "DSeg expected."},
        {"code tag", patched(unCSegTag, std::string("\x08", 1)), 0xD6040013, "CSeg expected."},
        {"length above capacity", patched(18, std::string("\xFF\x00\x00\x00", 4)), 0xD3C40013, "Embedded stream refused"},
        {"capacity far beyond the data", patched(14, std::string("\x00\x00\x00\x40", 4)), 0xD3C40013, "Embedded stream refused"},
        {"position beyond the data", patched(22, std::string("\xFF\x00\x00\x00", 4)), 0xD3C40013, "Embedded stream refused"},
        {"function slot 40", patched(unFunctions + 4, std::string("\x28\x00", 2)), 0xD3C40013, "Function slot 40"},
        {"41 functions", patched(unFunctions + 2, std::string("\x29\x00", 2)), 0xD3C40013, "More functions than slots"},
    };
    for (const auto& c : CASES) {
        // Several rows expect the same text, so a trace left from the row before could make a
        // wrong one pass.
        m_core.ClearTrace();
        EXPECT_EQ(Hex(Dump(c.strCompiled, nullptr)), Hex(c.result)) << c.strName;
        EXPECT_TRUE(m_core.TraceContains(c.strTrace)) << c.strName << "\n" << m_core.TraceText();
    }
    // Major and minor are not compared.
    EXPECT_FALSE(HRLN_IS_ERROR(Dump(patched(2, std::string("\x07\x00\x01\x00", 4)), nullptr)));
}

}  // namespace
