// Inserted pages and files, and XML templates: their files, compiled files
// and runs.
#include "HrslTestSupport.h"

#include <unistd.h>

#include <filesystem>

#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Fixture that serves the test directory as the web root, so a script's "/inc.html" is the file
// written at Path("inc.html"). Pages ending in .html are both compiled and treated as HTML, while
// .txt files are inserted as they stand.
class HrslTemplateTest : public HrslTest {
protected:
    HrslTemplateTest()
    {
        UseWebRoot();
        HRLN_HRSL2_ParseOption("CompileExtensions", "|.html|");
        HRLN_HRSL2_ParseOption("FileTypeHTML", "|.html|");
        HRLN_HRSL2_ParseOption("CompileLogLevel", "Error");
        HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Warning");
    }

    // Puts output and result into one string, so a test can compare both at once. A successful run
    // gives the bare output; a failed one has its code appended, as in "<E6870013>", after
    // whatever was written before the failure.
    std::string Output(const std::string& a_strScript)
    {
        const HrslRun run = RunPushed("<HRSL>\n" + a_strScript + "\n</HRSL>");
        return run.strOutput + (HRLN_IS_ERROR(run.result) ? "<" + Hex(run.result) + ">" : "");
    }
};

// Text outside the two guard lines is dropped when a page is inserted. The dashes of the stop line
// are uneven, and the strings are to be kept exactly as they are.
constexpr const char* GUARD_START =
    "<!-- INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE -->";
constexpr const char* GUARD_STOP =
    "<!-- INSERTFILE---STOP---INSERTFILE---STOP--INSERTFILE---STOP---INSERTFILE---STOP---INSERTFILE--STOP---INSERTFILE---STOP--->";

TEST_F(HrslTemplateTest, InsertedPagesAndFiles)
{
    WriteFile(Path("inc.html"), std::string("outside") + GUARD_START + "[<HRSL>write(GetParamFromInsertFile(0), \"|\", "
                                                                 "GetParamFromInsertFile(1))</HRSL>]" +
                              GUARD_STOP + "outside");
    WriteFile(Path("a.txt"), "plain <text>");
    // Parameter 0 is the path as the caller wrote it, and parameter 1 is the first argument after
    // it.
    EXPECT_EQ(Output("InsertFile(\"/inc.html\", 5)"), "[/inc.html|5]");
    // ReadFile answers the page's output instead of writing it, which the added brackets show. The
    // query is ignored when the file is looked up but stays in parameter 0.
    EXPECT_EQ(Output("x = ReadFile(\"/inc.html?q=1\", \"p\")\nwrite(\"(\", x, \")\")"), "([/inc.html?q=1|p])");
    EXPECT_EQ(Output("x = ReadFile(\"/a.txt?x=1\")\nwrite(x.length())"), "12");
    EXPECT_EQ(Output("InsertFile(\"/a.txt\")"), "plain <text>");
    // ExistFile answers the size in bytes, not a plain yes: "plain <text>" has 12 characters, and
    // a missing file gives 0.
    EXPECT_EQ(Output("write(ExistFile(\"/a.txt\"), \" \", ExistFile(\"/none.txt\"))"), "12 0");
    // A page's compiled form counts for the page.
    WriteFile(Path("gone.html.cms"), "x");
    // The 1 is the size of the compiled file, which holds the single byte "x"; no gone.html was
    // written.
    EXPECT_EQ(Output("write(ExistFile(\"/gone.html\"))"), "1");
    // A page inserting itself ends after a bounded depth, with a message.
    WriteFile(Path("self.html"), "<HRSL>InsertFile(\"/self.html\")</HRSL>");
    // The depth message is looked for in the page's own output, so the runtime level is changed
    // first. It stays at Info for the rest of the test.
    HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Info");
    const std::string strSelf = Output("InsertFile(\"/self.html\")");
    EXPECT_NE(strSelf.find("Pages inserted deeper than 16 levels."), std::string::npos) << strSelf;
    EXPECT_NE(strSelf.find("<E6870013>"), std::string::npos) << strSelf;
    const std::string strMissing = Output("InsertFile(\"/missing.txt\")");
    EXPECT_NE(strMissing.find("Error opening file."), std::string::npos) << strMissing;
    EXPECT_NE(strMissing.find("Cannot insert file '/missing.txt'"), std::string::npos) << strMissing;
    // The message becomes part of an HTML page, so the file name in it must arrive escaped.
    const std::string strName = Output("InsertFile(\"/<b>.txt\")");
    EXPECT_NE(strName.find("Cannot insert file '/&lt;b&gt;.txt'"), std::string::npos) << strName;
    const std::string strOut = Output("x = GetParamFromInsertFile(0)");
    EXPECT_NE(strOut.find("Page not inserted via insertFile()."), std::string::npos) << strOut;
}

// ITEM is nested in ROOT just as the elements are in the data. The sections are CDATA because a
// lone <ul> would not be well-formed XML. For items a and b the parts come out as HEAD, LINE with
// a, LINE with b, FOOT.
constexpr const char* LIST_TEMPLATE = R"(<TEMPLATES><TEMPLATE NAME="ROOT">
  <POSITION NAME="HEAD"><![CDATA[<ul>]]></POSITION>
  <POSITION NAME="FOOT"><![CDATA[</ul>]]></POSITION>
  <TEMPLATE NAME="ITEM"><POSITION NAME="LINE"><![CDATA[<li>:=CONTENT!XML!:</li>]]></POSITION></TEMPLATE>
</TEMPLATE></TEMPLATES>)";

TEST_F(HrslTemplateTest, ListFromTemplateFileAndItsCompiledForm)
{
    std::filesystem::create_directories(Path("t"));
    WriteFile(Path("t/list.tmpl"), LIST_TEMPLATE);
    SourcesBehindTheClock();
    const std::string strScript = "x = ProcessXMLData(\"<ROOT><ITEM>a</ITEM><ITEM>b</ITEM></ROOT>\", \"/t/list.tmpl\")\nwrite(x)";
    EXPECT_EQ(Output(strScript), "<ul><li>a</li><li>b</li></ul>");
    const std::string strCompiled = ReadFile(Path("t/list.tmpl.cms"));
    ASSERT_NE(strCompiled, "");
    // The compiled page, then the table: 2 templates, ROOT (HEAD and FOOT) and ROOT&ITEM (LINE).
    EXPECT_NE(strCompiled.find(std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00ROOT", 16)), std::string::npos);
    // A nested template is stored under its whole path, with the names joined by an ampersand.
    EXPECT_NE(strCompiled.find("ROOT&ITEM"), std::string::npos);
    ::unlink(Path("t/list.tmpl").c_str());
    // The source is gone by now, so this output can only come from the compiled form written by
    // the first run.
    EXPECT_EQ(Output(strScript), "<ul><li>a</li><li>b</li></ul>");
    // Values are escaped before the second stage runs the output as a page.
    EXPECT_EQ(Output("x = ProcessXMLData(\"<ROOT><ITEM>&lt;HRSL&gt;die()&lt;/HRSL&gt;</ITEM></ROOT>\", \"/t/list.tmpl\")\nwrite(x)"),
              "<ul><li>&lt;HRSL&gt;die()&lt;/HRSL&gt;</li></ul>");
    // A reference or a call in the data stays text: the ':' that opens it is a character reference.
    WriteFile(Path("s.txt"), "FILE-CONTENT");
    // Three ways for a section to output the element's content: a reference, a call in an inline
    // expression and a script that writes it. The escaping must give the same text for all of
    // them.
    for (const char* strSection : {":=CONTENT!XML!:", ":=GetVar(\"CONTENT\",\"XML\"):",
                                   "<HRSL>c = GetVar(\"CONTENT\", \"XML\")\nwrite(c)</HRSL>"}) {
        // 15 is the length of ":=CONTENT!XML!:". The compiled form is deleted on each round too,
        // so that the new section is compiled instead of the one before it being run again.
        WriteFile(Path("t/inject.tmpl"), std::string(LIST_TEMPLATE).replace(std::string(LIST_TEMPLATE).find(":=CONTENT!XML!:"),
                                                                            15, strSection));
        ::unlink(Path("t/inject.tmpl.cms").c_str());
        // The character codes spell "/s.txt". If the data were run as script, FILE-CONTENT would
        // appear in the output.
        const std::string strOut = Output(
            "x = ProcessXMLData(\"<ROOT><ITEM>a:=1);s=new String(1);InsertFile(s.fromCharCode(47,115,46,116,120,116)):b</ITEM>"
            "<ITEM>t:=x:</ITEM></ROOT>\", \"/t/inject.tmpl\")\nwrite(x)");
        // Only the colon in front of an equals sign is replaced; the closing colons in ":b" and
        // "x:" stay, as they open nothing.
        EXPECT_EQ(strOut, "<ul><li>a&#58;=1);s=new String(1);InsertFile(s.fromCharCode(47,115,46,116,120,116)):b</li>"
                          "<li>t&#58;=x:</li></ul>")
            << strSection;
    }
    // The compiled form is refused when cut.
    WriteFile(Path("t/list.tmpl.cms"), strCompiled.substr(0, strCompiled.size() - 7));
    // The source was deleted above, so the run cannot fall back on it and has to fail. "<E" is the
    // start of the code that Output appends.
    EXPECT_NE(Output(strScript).find("<E"), std::string::npos);
}

TEST_F(HrslTemplateTest, SectionsRunInWalkOrderWithTheirCounters)
{
    // Every section prints ArrayIndex, NodeIndex and NodeLevel in this order, so the expected text
    // shows both the sequence of the sections and the counters at each step.
    const char* strCounters = ":=ArrayIndex!XML!:/:=NodeIndex!XML!:/:=NodeLevel!XML!:;";
    std::string strTemplate = "<TEMPLATES><TEMPLATE NAME=\"ROOT\">";
    for (const char* strSection : {"BEFORE", "HEAD", "LINE", "FOOT", "AFTER"}) {
        strTemplate += std::string("<POSITION NAME=\"") + strSection + "\"><![CDATA[ROOT " + strSection + " " + strCounters + "]]></POSITION>";
    }
    strTemplate += "<TEMPLATE NAME=\"ITEM\">";
    for (const char* strSection : {"HEAD", "LINE", "FOOT"}) {
        strTemplate += std::string("<POSITION NAME=\"") + strSection + "\"><![CDATA[ITEM " + strSection + " " + strCounters + "]]></POSITION>";
    }
    strTemplate += "</TEMPLATE><TEMPLATE NAME=\"NOTE\"><POSITION NAME=\"LINE\"><![CDATA[NOTE LINE ";
    strTemplate += strCounters;
    strTemplate += "]]></POSITION></TEMPLATE><TEMPLATE NAME=\"SECRET\" INDEX=\"1\"><POSITION NAME=\"LINE\"><![CDATA[pass 1;]]>";
    strTemplate += "</POSITION></TEMPLATE></TEMPLATE></TEMPLATES>";
    WriteFile(Path("walk.tmpl"), strTemplate);
    // The two ITEM siblings share one HEAD and one FOOT. Their lines count 0 and 1, and NOTE goes
    // on with 2, since ArrayIndex belongs to the level and not to the name. ROOT's LINE comes
    // before its children and its FOOT after them.
    const std::string strOutput =
        Output("x = ProcessXMLData(\"<ROOT><ITEM/><ITEM/><NOTE/><SECRET/><SECRET REALM='admins'/></ROOT>\", \"/walk.tmpl\")\nwrite(x)");
    // In pass 0 ArrayIndex counts the lines of a level; NodeIndex every step.
    // SECRET runs in pass 1 only, and without a user not where a REALM is named.
    EXPECT_EQ(strOutput,
              "ROOT BEFORE 0/0/0;ROOT HEAD 0/0/0;ROOT LINE 0/0/0;ITEM HEAD 0/1/1;ITEM LINE 0/1/1;ITEM LINE 1/3/1;"
              "ITEM FOOT 2/4/1;NOTE LINE 2/5/1;ROOT FOOT 1/10/0;ROOT AFTER 1/10/0;pass 1;");
}

TEST_F(HrslTemplateTest, DieEndsOnlyTheTemplate)
{
    WriteFile(Path("die.tmpl"), "<T><TEMPLATE NAME=\"R\"><TEMPLATE NAME=\"I\"><POSITION NAME=\"LINE\"><![CDATA[<HRSL>c = GetVar(\"CONTENT\", "
                          "\"XML\"); write(c); if (c == \"b\") die(\"!\");</HRSL>]]></POSITION></TEMPLATE></TEMPLATE></T>");
    // For b the write comes before die, which adds the "!". Item c is no longer reached, but the
    // calling script goes on and writes " after".
    EXPECT_EQ(Output("x = ProcessXMLData(\"<R><I>a</I><I>b</I><I>c</I></R>\", \"/die.tmpl\")\nwrite(x, \" after\")"), "ab! after");
}

TEST_F(HrslTemplateTest, TemplateFileLimits)
{
    // An eight-character tag other than TEMPLATE and POSITION stops the compilation.
    WriteFile(Path("bad.tmpl"), "<T><TEMPLATX NAME=\"A\"/></T>");
    EXPECT_EQ(hrsl->CompileFile("/bad.tmpl", 0, nullptr), 0xD3C40013u);
    // 99 templates are taken, the 100th is refused.
    std::string strMany = "<T>";
    // The closing tag is left out of strMany, so that the same 99 templates can be ended here or
    // be given one more below.
    for (int i = 0; i < 99; ++i) {
        strMany += "<TEMPLATE NAME=\"N" + std::to_string(i) + "\"><POSITION NAME=\"LINE\"><![CDATA[x]]></POSITION></TEMPLATE>";
    }
    WriteFile(Path("many.tmpl"), strMany + "</T>");
    SourcesBehindTheClock();
    // The last check of this test reads the log of this compile; the level is put back right after
    // it.
    HRLN_HRSL2_ParseOption("CompileLogLevel", "Compiler");
    EXPECT_EQ(hrsl->CompileFile("/many.tmpl", 0, nullptr), 0x00000013u) << m_core.TraceText();
    HRLN_HRSL2_ParseOption("CompileLogLevel", "Error");
    WriteFile(Path("toomany.tmpl"), strMany + "<TEMPLATE NAME=\"L\"><POSITION NAME=\"LINE\"><![CDATA[x]]></POSITION></TEMPLATE></T>");
    EXPECT_EQ(hrsl->CompileFile("/toomany.tmpl", 0, nullptr), 0xE6870013u);
    EXPECT_TRUE(m_core.TraceContains("Too many Templates in File, increase HRLN_HRSL2_MAX_TEMPLATES."));
    // A name of 99 characters comes back from the compiled file.
    const std::string strLong(99, 'L');
    WriteFile(Path("long.tmpl"), "<T><TEMPLATE NAME=\"" + strLong + "\"><POSITION NAME=\"LINE\"><![CDATA[long;]]></POSITION></TEMPLATE></T>");
    SourcesBehindTheClock();
    const std::string strScript = "x = ProcessXMLData(\"<" + strLong + "/>\", \"/long.tmpl\")\nwrite(x)";
    // Run once from the source and once, after it is deleted, from the compiled form alone. The
    // element only finds its template if the name survives at full length.
    EXPECT_EQ(Output(strScript), "long;");
    ::unlink(Path("long.tmpl").c_str());
    EXPECT_EQ(Output(strScript), "long;");
    // The compile of a file writes its compiler output beside it.
    EXPECT_NE(ReadFile(Path("many.tmpl.log")), "");
}

}  // namespace
