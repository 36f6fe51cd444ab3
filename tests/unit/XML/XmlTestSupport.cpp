#include "XmlTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/XML/tool/XmlToolCore.h"
#include "harlune/Packages/Escaper/Escaper.h"

struct HRLN_FILESYS_FILE {
    FILE* pFile;
    uint32_t unLength;
};

namespace {

long g_nWriteBudget = -1;

HRESULT32 FsOpenEx(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t, uintptr_t, HRLN_FILESYS_FILE** a_phFile)
{
    *a_phFile = nullptr;
    const std::string strPath(MSTR_Raw(a_strPath), MSTR_Len(a_strPath));
    std::string strMode(a_strMode);
    strMode.erase(std::remove(strMode.begin(), strMode.end(), 't'), strMode.end());
    FILE* f = std::fopen(strPath.c_str(), strMode.c_str());
    if (f == nullptr) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
    }
    struct stat st = {};
    fstat(fileno(f), &st);
    *a_phFile = new HRLN_FILESYS_FILE{f, static_cast<uint32_t>(st.st_size)};
    return HRLN_RESULT(ST_OK, MODULE_FILESYS);
}

HRESULT32 FsOpen(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t a_unUser, HRLN_FILESYS_FILE** a_phFile)
{
    return FsOpenEx(a_strPath, a_strMode, 0, a_unUser, a_phFile);
}

int32_t FsRead(void* a_pBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile)
{
    return static_cast<int32_t>(std::fread(a_pBuffer, a_unSize, a_unCount, a_hFile->pFile));
}

int32_t FsFlush(HRLN_FILESYS_FILE* a_hFile)
{
    return std::fflush(a_hFile->pFile) == 0 ? 0 : -1;
}

int32_t FsClose(HRLN_FILESYS_FILE* a_hFile)
{
    const int nResult = std::fclose(a_hFile->pFile);
    delete a_hFile;
    return nResult == 0 ? 0 : -1;
}

int32_t FsWrite(const void* a_pBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile)
{
    long nCount = a_unCount;
    if (g_nWriteBudget >= 0) {
        nCount = std::min<long>(nCount, g_nWriteBudget / static_cast<long>(a_unSize));
        g_nWriteBudget -= nCount * static_cast<long>(a_unSize);
    }
    const size_t unWritten = std::fwrite(a_pBuffer, a_unSize, static_cast<size_t>(nCount), a_hFile->pFile);
    return unWritten == a_unCount ? static_cast<int32_t>(a_unCount) : -1;
}

HRESULT32 FsLength(HRLN_FILESYS_FILE* a_hFile, uint32_t* a_punLength)
{
    *a_punLength = a_hFile->unLength;
    return HRLN_RESULT(ST_OK, MODULE_FILESYS);
}

// Slot k is word k + 2; the XML service calls slots 0, 1, 9, 12, 14, 15 and 16.
struct FileSysTable {
    uintptr_t unSize = sizeof(FileSysTable);
    void* pfnGetMMI = nullptr;
    void* apSlots[39] = {};
};

const FileSysTable& Table()
{
    static FileSysTable s_table = [] {
        FileSysTable t;
        t.apSlots[0] = reinterpret_cast<void*>(FsOpen);
        t.apSlots[1] = reinterpret_cast<void*>(FsOpenEx);
        t.apSlots[9] = reinterpret_cast<void*>(FsRead);
        t.apSlots[12] = reinterpret_cast<void*>(FsFlush);
        t.apSlots[14] = reinterpret_cast<void*>(FsClose);
        t.apSlots[15] = reinterpret_cast<void*>(FsWrite);
        t.apSlots[16] = reinterpret_cast<void*>(FsLength);
        return t;
    }();
    return s_table;
}

HRESULT32 CollectText(char* a_strBuffer, uint32_t a_unLength, uint32_t, void* a_pCookie)
{
    static_cast<std::string*>(a_pCookie)->append(a_strBuffer, a_unLength);
    return HRLN_RESULT(ST_OK, MODULE_XML);
}

}  // namespace

void TestFileSys::Register(MCB* a_pMCB)
{
    g_nWriteBudget = -1;
    EXPECT_FALSE(HRLN_IS_ERROR(a_pMCB->RegisterService("FileSys", &Table(), nullptr, 0)));
}

void TestFileSys::FailWritesAfter(long a_nBytes)
{
    g_nWriteBudget = a_nBytes;
}

std::string ReadFile(const std::string& a_strPath)
{
    std::ifstream in(a_strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& a_strPath, const std::string& a_strText)
{
    std::ofstream out(a_strPath, std::ios::binary);
    out << a_strText;
}

std::string XmlLint(const std::string& a_strPath)
{
    const std::string strOut = a_strPath + ".lint";
    const std::string strCommand = "xmllint --noout '" + a_strPath + "' > '" + strOut + "' 2>&1";
    const int nStatus = std::system(strCommand.c_str());
    std::string strText = ReadFile(strOut);
    std::remove(strOut.c_str());
    // Warnings (validity, namespaces) leave the status 0; only well-formedness counts.
    if (nStatus == 0) {
        return "";
    }
    return strText.empty() ? "xmllint failed" : strText;
}

std::string TestDataPath(const std::string& a_strRelative)
{
    return std::string(WEBSRV2_TEST_DATA_DIR) + "/xml/" + a_strRelative;
}

XmlTest::XmlTest()
{
    char achDir[] = "/tmp/xmltest.XXXXXX";
    m_strDir = mkdtemp(achDir) ? achDir : "/tmp";
    MCB* pMCB = m_core.Mcb();
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "XML", &m_pHeld)));
    xml = m_pHeld;
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_ESC_Initialize("Escaper", pMCB, 0, nullptr)));
    TestFileSys::Register(pMCB);
    XmlToolRegisterTimerStandIn(pMCB);
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr))) << m_core.TraceText();
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "OMUtils", &om)));
}

XmlTest::~XmlTest()
{
    for (HRLN_XML_SHEET sht : m_sheets) {
        xml->DeleteSheet(sht);
    }
    HRLN_Free(m_core.Mcb(), "OMUtils", &om);
    HRLN_Free(m_core.Mcb(), "XML", &m_pHeld);
    std::filesystem::remove_all(m_strDir);
}

void XmlTest::ReleaseService()
{
    MCB* pMCB = m_core.Mcb();
    pMCB->unEarlyShutdown = 1;
    HRLN_Free(pMCB, "XML", &m_pHeld);
    // The Escaper and the object model hold the service as well; their shares
    // go too, as at core stop (a count at 0 stays there).
    for (int i = 0; i < 2; ++i) {
        const void* pOtherShare = xml;
        pMCB->FreeService("XML", &pOtherShare);
    }
    pMCB->unEarlyShutdown = 0;
}

HRESULT32 XmlTest::TryParse(const std::string& a_strText, uint32_t a_unDepth, HRLN_XML_SHEET* a_pSheet, uint32_t* a_punParsed)
{
    const std::string& strKept = m_texts.emplace_back(a_strText);
    const MSTR mstr = MSTR_View(strKept.data(), static_cast<uint32_t>(strKept.size()));
    const HRESULT32 r = xml->CreateSheet(&mstr, 0, a_unDepth, a_pSheet, a_punParsed);
    if (!HRLN_IS_ERROR(r)) {
        m_sheets.push_back(*a_pSheet);
    }
    return r;
}

HRLN_XML_SHEET XmlTest::Parse(const std::string& a_strText, uint32_t a_unDepth)
{
    HRLN_XML_SHEET sht = nullptr;
    const HRESULT32 r = TryParse(a_strText, a_unDepth, &sht);
    EXPECT_EQ(r, 0x0000000Cu) << a_strText << "\n" << m_core.TraceText();
    return sht;
}

void XmlTest::Forget(HRLN_XML_SHEET a_sht)
{
    m_sheets.erase(std::remove(m_sheets.begin(), m_sheets.end(), a_sht), m_sheets.end());
}

std::string XmlTest::Text(HRLN_XML_SHEET a_sht, uint32_t a_unIndent, uint32_t a_unBuffer)
{
    std::string strText;
    std::vector<char> buffer(a_unBuffer);
    uint32_t unLen = a_unBuffer;
    const HRESULT32 r = xml->GetXMLTextAsync(a_sht, buffer.data(), &unLen, a_unIndent, CollectText, &strText);
    EXPECT_FALSE(HRLN_IS_ERROR(r)) << std::hex << r;
    return strText;
}

std::string XmlTest::NodeText(HRLN_XML_NODE a_nde, uint32_t a_unIndent)
{
    std::string strText;
    char achBuffer[64];
    uint32_t unLen = sizeof(achBuffer);
    const HRESULT32 r = xml->GetNodeTextAsync(a_nde, achBuffer, &unLen, a_unIndent, CollectText, &strText);
    EXPECT_FALSE(HRLN_IS_ERROR(r)) << std::hex << r;
    return strText;
}

std::string XmlTest::TagName(HRLN_XML_NODE a_nde)
{
    MSTR mstr;
    xml->GetTagName(a_nde, &mstr);
    return ToString(mstr);
}

std::string XmlTest::Content(HRLN_XML_NODE a_nde)
{
    MSTR mstr;
    xml->GetContent(a_nde, &mstr);
    return ToString(mstr);
}

HRLN_XML_NODE XmlTest::Child(HRLN_XML_NODE a_nde, uint32_t a_unIndex, uint32_t a_unMask)
{
    HRLN_XML_NODE nde = nullptr;
    xml->GetNode(a_nde, HRLN_XML_NAV_FIRST_CHILD, a_unMask, &nde);
    for (uint32_t i = 0; i < a_unIndex && nde != nullptr; ++i) {
        xml->GetNode(nde, HRLN_XML_NAV_NEXT_SIBLING, a_unMask, &nde);
    }
    return nde;
}
