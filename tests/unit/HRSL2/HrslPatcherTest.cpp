// The compiled-file patcher: versions from the configuration, a page taken
// to an older version's codes and patched back, and the refusals.
#include <cstring>
#include <map>

#include "HrslTestSupport.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcherInternal.h"
#include "harlune/Packages/HRSL2/tool/HrslToolCore.h"

namespace {

// The current version and an older one whose text, script-call and end
// records have other codes and which had no InsertFile redirection.
const char* const VERSIONS = R"(<CmsPatcher>
  <VersionEntry Name="8.2.5">
    <Version Major="8" Minor="2" Fix="5" Has8ByteNumbers="true" HasCScriptCall="false" HasSrcLevelDebug="true" Endianess="little"/>
    <LittleEndian Value="1"/>
    <FragtypeIllegal Value="0"/><FragtypeText Value="1"/><FragtypeReference Value="2"/><FragtypeFastcall Value="3"/>
    <FragtypeScript Value="4"/><FragtypeScript2 Value="5"/><FragtypeCompiledScript Value="6"/><FragtypeCallScript Value="7"/>
    <FragtypeDseg Value="8"/><FragtypeInclude Value="9"/><FragtypeEnd Value="10"/>
    <PatchInsertFile Value="1"/>
    <DeletedFunctions><Function Name="Foo"/></DeletedFunctions>
  </VersionEntry>
  <VersionEntry Name="7.1.1">
    <Version Major="7" Minor="1" Fix="1" Has8ByteNumbers="TRUE" HasSrcLevelDebug="true" Endianess="Little"/>
    <LittleEndian Value="1"/>
    <FragtypeIllegal Value="0"/><FragtypeText Value="2"/><FragtypeReference Value="3"/><FragtypeFastcall Value="4"/>
    <FragtypeScript Value="5"/><FragtypeScript2 Value="13"/><FragtypeCompiledScript Value="6"/><FragtypeCallScript Value="12"/>
    <FragtypeDseg Value="8"/><FragtypeInclude Value="9"/><FragtypeEnd Value="11"/>
    <PatchInsertFile Value="0"/>
  </VersionEntry>
</CmsPatcher>)";

// The 7.1.1 code of each 8.2.5 fragment kind a page holds.
const std::map<uint8_t, uint8_t> OLD_CODES = {{1, 2}, {7, 12}, {10, 11}};

class HrslPatcherTest : public HrslTest {
protected:
    HrslPatcherTest()
    {
        const HRLN_XML_IF* xml = nullptr;
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "XML", &xml)));
        const MSTR mstrText = MSTR_View(VERSIONS);
        HRLN_XML_SHEET sht = nullptr;
        EXPECT_FALSE(HRLN_IS_ERROR(xml->CreateSheet(&mstrText, 0, 0, &sht, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_CMSP_LoadVersions(*xml, xml->GetRootNode(sht))));
        xml->DeleteSheet(sht);
        HRLN_Free(m_core.Mcb(), "XML", &xml);
        EXPECT_EQ(HRLN_CMSP_g_unVersions, 2u);
        m_core.Mcb()->pStream->InitStream(&m_log);
    }
    ~HrslPatcherTest() override { m_core.Mcb()->pStream->FreeStream(&m_log); }

    // Compiles a page into "<name>.cms" and answers the file's bytes.
    std::string CompiledFile(const std::string& a_strName, const std::string& a_strSource)
    {
        WriteFile(Path(a_strName), a_strSource);
        HRLN_HRSL2_ParseOption("CompileLogLevel", "Error");
        EXPECT_FALSE(HRLN_IS_ERROR(HrslTool_CompileFile(Path(a_strName).c_str(), 0, nullptr)));
        return ReadFile(Path(a_strName) + ".cms");
    }

    HRESULT32 Patch(const std::string& a_strPath, const char* a_strOld, const char* a_strNew)
    {
        m_core.Mcb()->pStream->Clear(&m_log);
        return patcher->Run(a_strPath.c_str(), nullptr, a_strOld, nullptr, a_strNew, &m_log);
    }
    std::string Log() const { return StreamText(m_log); }

    STRM m_log{};
};

uint32_t U32(const std::string& a_str, size_t a_unAt)
{
    uint32_t unValue = 0;
    std::memcpy(&unValue, a_str.data() + a_unAt, sizeof(unValue));
    return unValue;
}
uint16_t U16(const std::string& a_str, size_t a_unAt)
{
    uint16_t wValue = 0;
    std::memcpy(&wValue, a_str.data() + a_unAt, sizeof(wValue));
    return wValue;
}

// The offset of the fragment stream's head in a compiled file (with its
// persisted-stream head), walking the layout field by field.
size_t FragmentStreamAt(const std::string& a_strFile)
{
    size_t unAt = 14 + 12;                      // persisted head, version
    unAt += 1 + 14 + U32(a_strFile, unAt + 6);  // data segment: tag, head, bytes
    unAt += 1 + 14 + U32(a_strFile, unAt + 6);  // code segment
    const uint16_t wFunctions = U16(a_strFile, unAt + 2);
    unAt += 4;
    for (uint16_t i = 0; i < wFunctions; ++i) {
        unAt += 4 + U16(a_strFile, unAt + 2);
    }
    unAt += 2;  // symbols
    const uint16_t wLines = U16(a_strFile, unAt);
    unAt += 2;
    for (uint16_t i = 0; i < wLines; ++i) {
        unAt += 2 + U16(a_strFile, unAt);
    }
    return unAt;
}

// A compiled file as the older version writes it: its numbers and codes.
std::string ToOldVersion(std::string a_strFile, const std::map<uint8_t, uint8_t>& a_codes)
{
    a_strFile.replace(16, 6, std::string("\x07\x00\x01\x00\x01\x00", 6));
    const size_t unHead = FragmentStreamAt(a_strFile);
    const size_t unEnd = unHead + 14 + U32(a_strFile, unHead + 5);
    for (size_t unAt = unHead + 14; unAt + 8 <= unEnd;) {
        const uint8_t byKind = static_cast<uint8_t>(a_strFile[unAt]);
        const uint32_t unLength = U32(a_strFile, unAt + 4);
        a_strFile[unAt] = static_cast<char>(a_codes.at(byKind));
        unAt += 8 + (byKind == 1 ? unLength : 0);
    }
    return a_strFile;
}

const char* const PAGE = "<p>:=name:</p>\n<HRSL>\nfor (i = 0; i < 3; i++) write(i)\n</HRSL>\n<p>done</p>\n";

TEST_F(HrslPatcherTest, OlderFilePatchedBackEqualsTheOriginal)
{
    const std::string strOriginal = CompiledFile("page.html", PAGE);
    const std::string strOld = ToOldVersion(strOriginal, OLD_CODES);
    ASSERT_NE(strOld, strOriginal);
    const std::string strCms = Path("page.html.cms");
    WriteFile(strCms, strOld);

    HRLN_FILESYS_FILE* hFile = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_CMSP_g_pFileSys->FileOpenEx(strCms.c_str(), "rb", 0, 0, &hFile)));
    uint32_t bNeedsPatch = 0;
    EXPECT_EQ(patcher->FileNeedsPatch(hFile, "7.1.1", "8.2.5", &bNeedsPatch), 0x00000013u);
    EXPECT_EQ(bNeedsPatch, 1u);
    HRLN_CMSP_g_pFileSys->fclose(hFile);

    EXPECT_EQ(Patch(strCms, "7.1.1", "8.2.5"), 0x00000013u) << m_core.TraceText();
    EXPECT_EQ(Log(), "+ patched successfully  : " + strCms + "\n");
    EXPECT_EQ(ReadFile(strCms), strOriginal);

    // A file of the new version is left alone.
    EXPECT_EQ(Patch(strCms, "7.1.1", "8.2.5"), 0x60630013u);
    EXPECT_EQ(Log(), "- Skipping patch        : " + strCms + "\n");
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_CMSP_g_pFileSys->FileOpenEx(strCms.c_str(), "rb", 0, 0, &hFile)));
    EXPECT_EQ(patcher->FileNeedsPatch(hFile, "7.1.1", "8.2.5", &bNeedsPatch), 0x60630013u);
    EXPECT_EQ(bNeedsPatch, 0u);
    HRLN_CMSP_g_pFileSys->fclose(hFile);
    // Without an old name the file's own numbers find its version.
    WriteFile(strCms, strOld);
    EXPECT_EQ(Patch(strCms, "", "8.2.5"), 0x00000013u);
    EXPECT_EQ(ReadFile(strCms), strOriginal);
}

TEST_F(HrslPatcherTest, FunctionNamesOfTheNewVersion)
{
    const std::string strOriginal = CompiledFile("calls.html", "<HRSL>\nInsertFile(\"a\")\nFoo()\n</HRSL>");
    const std::string strCms = Path("calls.html.cms");
    WriteFile(strCms, ToOldVersion(strOriginal, OLD_CODES));
    EXPECT_EQ(Patch(strCms, "7.1.1", "8.2.5"), 0x00000013u);
    EXPECT_EQ(Log(), "! WARNING: Deleted function used: Foo (file " + strCms + ") \n+ patched successfully  : " + strCms + "\n");
    std::string strDump;
    ASSERT_FALSE(HRLN_IS_ERROR(HrslTool_DumpFile(strCms.c_str(), &strDump)));
    EXPECT_NE(strDump.find("functions:\n  [0014] OldInsertF\n  [0015] Foo\n"), std::string::npos) << strDump;
}

TEST_F(HrslPatcherTest, RefusedPatchesLeaveTheFile)
{
    const std::string strOriginal = CompiledFile("page.html", PAGE);
    const std::string strCms = Path("page.html.cms");
    // A record kind that only exists while compiling.
    std::map<uint8_t, uint8_t> codes = OLD_CODES;
    codes[1] = 9;
    const std::string strBad = ToOldVersion(strOriginal, codes);
    WriteFile(strCms, strBad);
    EXPECT_EQ(Patch(strCms, "7.1.1", "8.2.5"), 0xD3C40013u);
    EXPECT_EQ(Log(), "! PATCH FAILED          : " + strCms + "\n");
    EXPECT_TRUE(m_core.TraceContains("Unknown Fragtype: 9."));
    EXPECT_EQ(ReadFile(strCms), strBad);
    // A version nobody configured; a file whose numbers match no version.
    EXPECT_EQ(Patch(strCms, "6.0.0", "8.2.5"), 0xD4810013u);
    WriteFile(strCms, strOriginal.substr(0, 20) + std::string("\x09\x00", 2) + strOriginal.substr(22));
    EXPECT_EQ(Patch(strCms, "", "8.2.5"), 0xD4810013u);
    EXPECT_TRUE(m_core.TraceContains(" Failed: Old version not configured"));
    // A cut file, and a path that does not fit.
    WriteFile(strCms, ToOldVersion(strOriginal, OLD_CODES).substr(0, 200));
    EXPECT_TRUE(HRLN_IS_ERROR(Patch(strCms, "7.1.1", "8.2.5")));
    EXPECT_EQ(Patch("/" + std::string(520, 'x'), "7.1.1", "8.2.5"), 0xD6610013u);
}

}  // namespace
