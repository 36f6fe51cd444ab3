// The template options from WebCfg.xml and their queries.
#include "HrslTestSupport.h"
#include "harlune/Core/Services/XML/XML.h"

namespace {

// Feeds small XML sheets to the option reader and queries the result. The options live in the
// global HRLN_HRSL2_g_Config, which outlasts a single test, so each test resets it first, directly
// or through Load.
class HrslConfigTest : public HrslTest {
protected:
    HrslConfigTest()
    {
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "XML", &xml)));
    }
    ~HrslConfigTest() override
    {
        HRLN_Free(m_core.Mcb(), "XML", &xml);
    }

    // Resets the options and reads the section in a_strXml; the reading's result.
    HRESULT32 Load(const std::string& a_strXml)
    {
        HRLN_HRSL2_ResetConfig();
        const MSTR mstrText = MSTR_View(a_strXml.data(), static_cast<uint32_t>(a_strXml.size()));
        HRLN_XML_SHEET sht = nullptr;
        if (HRLN_IS_ERROR(xml->CreateSheet(&mstrText, 0, 0, &sht, nullptr))) {
            // A sheet that cannot be parsed gives a value that differs from each success code the
            // tests compare with.
            return 0xFFFFFFFF;
        }
        const HRESULT32 result = HRLN_HRSL2_LoadConfigSection(xml->GetRootNode(sht));
        // The sheet is gone before a test queries an option, so texts such as "|.html|" must
        // remain valid without it.
        xml->DeleteSheet(sht);
        return result;
    }
    uintptr_t Option(const char* a_strName, uintptr_t a_uBefore = 0x5A5A)
    {
        // The start value shows whether the query wrote anything: an unknown name also returns
        // 0x13 and leaves the value alone.
        uintptr_t uValue = a_uBefore;
        EXPECT_EQ(hrsl->GetConfigOption(a_strName, &uValue), 0x00000013u);
        return uValue;
    }
    std::string Text(const char* a_strName)
    {
        // Text options come back as the address of an MSTR, and as 0 when nothing is set.
        const MSTR* pText = reinterpret_cast<const MSTR*>(Option(a_strName));
        return pText != nullptr ? std::string(pText->strContent, pText->unLength) : "<none>";
    }

    const HRLN_XML_IF* xml = nullptr;
};

std::string Options(const std::string& a_strGlobal, const std::string& a_strPrecompiler = "")
{
    return "<HRSL2><GLOBAL>" + a_strGlobal + "</GLOBAL><PRE-COMPILER>" + a_strPrecompiler + "</PRE-COMPILER></HRSL2>";
}

std::string Opt(const std::string& a_strName, const std::string& a_strValue)
{
    return "<OPTION Name=\"" + a_strName + "\" Value=\"" + a_strValue + "\"/>";
}

TEST_F(HrslConfigTest, Defaults)
{
    HRLN_HRSL2_ResetConfig();
    EXPECT_EQ(Option("CompileLogLevel"), 1u);
    EXPECT_EQ(Option("RuntimeLogLevel"), 1u);
    EXPECT_EQ(Option("DoTranslate"), 0u);
    // When switched on, this option yields the address of its field and not 1; when off it yields
    // 0.
    EXPECT_EQ(Option("DoPrecompile"), reinterpret_cast<uintptr_t>(&HRLN_HRSL2_g_Config.unDoPrecompile));
    EXPECT_STREQ(reinterpret_cast<const char*>(Option("CompileExtension")), ".cms");
    // Option names are matched without regard to case.
    EXPECT_STREQ(reinterpret_cast<const char*>(Option("shrinkextension")), ".shk");
    EXPECT_EQ(Option("Extensions"), 0u);
    EXPECT_EQ(Option("DoShrinkHTML"), 0u);
    EXPECT_TRUE(m_core.TraceContains("Ignoring option DoShrinkHTML, omitted by compiler switch (HRLN_HRSL2_USE_SHRINK)."));
    // An unknown name leaves the output as it was.
    EXPECT_EQ(Option("NoSuchOption", 7), 7u);
    EXPECT_TRUE(m_core.TraceContains("Unknown option NoSuchOption."));
}

TEST_F(HrslConfigTest, OptionTable)
{
    // An unknown level such as "silent" or "loud" is not refused but gives 6. For DoPrecompile
    // "TRUE" counts in capitals too, while "yes" switches it off.
    const struct {
        std::string strOptions;
        const char* strName;
        uintptr_t uExpected;
    } NUMBERS[] = {
        {Opt("CompileLogLevel", "silent"), "CompileLogLevel", 6},
        {Opt("compileloglevel", "Warning"), "CompileLogLevel", 3},
        {Opt("RuntimeLogLevel", "loud"), "RuntimeLogLevel", 6},
        {Opt("DoPrecompile", "TRUE"), "DoPrecompile", reinterpret_cast<uintptr_t>(&HRLN_HRSL2_g_Config.unDoPrecompile)},
        {Opt("DoPrecompile", "yes"), "DoPrecompile", 0},
        {Opt("DoPatchVersion", "False"), "DoPatchVersion", 0},
    };
    for (const auto& c : NUMBERS) {
        // Load resets the options first, so no case sees the values of the one before.
        EXPECT_EQ(Load(Options(c.strOptions)), 0x00000013u);
        EXPECT_EQ(Option(c.strName), c.uExpected) << c.strOptions;
    }
    EXPECT_EQ(Load(Options(Opt("Extensions", "|.html|") + Opt("FromVersion", "7.1.1"),
                           Opt("ToVersion", "8.2.5") + Opt("CompileExtension", ".bin"))),
              0x00000013u);
    EXPECT_EQ(Text("Extensions"), "|.html|");
    EXPECT_EQ(Text("FromVersion"), "7.1.1");
    EXPECT_EQ(Text("ToVersion"), "8.2.5");
    EXPECT_STREQ(reinterpret_cast<const char*>(Option("CompileExtension")), ".bin");
    EXPECT_STREQ(HRLN_HRSL2_CompileExtension(), ".bin");
}

TEST_F(HrslConfigTest, PathsAndTheirLimits)
{
    std::string strIncludes;
    // Eleven paths are one more than fit. The eleventh is dropped with a trace, and the reading
    // still succeeds with paths 0 to 9 in their order.
    for (int i = 0; i < 11; ++i) {
        strIncludes += Opt("IncludePath", "A:/WEB/" + std::to_string(i));
    }
    // The log path has 521 characters, above the limit of 511.
    EXPECT_EQ(Load(Options("", strIncludes + Opt("ExcludePath", "/web/x") + Opt("LogFilePathName", "/" + std::string(520, 'p')))),
              0x00000013u);
    EXPECT_EQ(HRLN_HRSL2_g_Config.unIncludePaths, 10u);
    EXPECT_TRUE(m_core.TraceContains("Cannot store more include paths, path ignored. Increase HRLN_HRSL_PREC_MAX_INC_EXCL_PATHS."));
    // Path options yield an array of MSTR pointers, unlike the single MSTR that Text expects.
    const MSTR* const* apIncludes = reinterpret_cast<const MSTR* const*>(Option("IncludePath"));
    EXPECT_EQ(std::string(apIncludes[0]->strContent, apIncludes[0]->unLength), "A:/WEB/0");
    EXPECT_EQ(std::string(apIncludes[9]->strContent, apIncludes[9]->unLength), "A:/WEB/9");
    const MSTR* const* apExcludes = reinterpret_cast<const MSTR* const*>(Option("ExcludePath"));
    EXPECT_EQ(std::string(apExcludes[0]->strContent, apExcludes[0]->unLength), "/web/x");
    // A joined path that does not fit is not cut: it is refused.
    EXPECT_EQ(Text("LogFilePathName"), "<none>");
    EXPECT_TRUE(m_core.TraceContains("Path longer than 511 characters refused"));
}

TEST_F(HrslConfigTest, SectionsAndBrokenOptions)
{
    // Without a PRE-COMPILER section the result differs from the plain 0x13, yet the GLOBAL
    // options are taken over.
    EXPECT_EQ(Load("<HRSL2><GLOBAL>" + Opt("CompileLogLevel", "Error") + "</GLOBAL></HRSL2>"), 0x60630013u);
    EXPECT_EQ(Option("CompileLogLevel"), 4u);
    // A missing value ends the reading; what was read stays.
    EXPECT_TRUE(HRLN_IS_ERROR(Load(Options(Opt("Extensions", "|.a|") + "<OPTION Name=\"CompileLogLevel\"/>" +
                                           Opt("RuntimeLogLevel", "Fatal")))));
    EXPECT_EQ(Text("Extensions"), "|.a|");
    // This option stands behind the broken one, so it keeps its default of 1 and never becomes
    // Fatal.
    EXPECT_EQ(Option("RuntimeLogLevel"), 1u);
    EXPECT_TRUE(m_core.TraceContains(" Failed: Option value not found."));
}

TEST_F(HrslConfigTest, FileTypes)
{
    // Type and compile flag come from separate lists: .htm is HTML but missing from
    // CompileExtensions, so its flag is 0. A query such as "?x=1" does not disturb the match.
    EXPECT_EQ(Load(Options(Opt("FileTypeHTML", "|.html|.htm|") + Opt("FileTypeJS", "|.js|") + Opt("FileTypeXML", "|.xml|") +
                           Opt("CompileExtensions", "|.html|.js|"))),
              0x00000013u);
    const struct {
        const char* strPath;
        uint32_t unType;
        uint32_t bCompile;
    } CASES[] = {
        {"/a/b.js", HRLN_HRSL2_FILETYPE_JS, 1},   {"/index.htm?x=1", HRLN_HRSL2_FILETYPE_HTML, 0},
        {"/d.xml", HRLN_HRSL2_FILETYPE_XML, 0},   {"/e.txt", 99, 0},
        {"/f.html", HRLN_HRSL2_FILETYPE_HTML, 1},
    };
    for (const auto& c : CASES) {
        // Both start values are ones the lookup does not produce here. For "/e.txt" the type stays
        // at 99, while the flag is still written as 0.
        uint32_t unType = 99;
        uint32_t bCompile = 7;
        EXPECT_EQ(HRLN_HRSL2_GetFileType(c.strPath, &unType, &bCompile), 0x00000013u);
        EXPECT_EQ(unType, c.unType) << c.strPath;
        EXPECT_EQ(bCompile, c.bCompile) << c.strPath;
    }
}

}  // namespace
