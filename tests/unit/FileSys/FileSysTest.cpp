#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"
#include "host/inproc/SimInProcess.h"

namespace {

constexpr const char* SYSTEM_ROOT = "C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/";

// A simulated controller with its drives, the core and FileSys.
class FileSysTest : public ::testing::Test {
protected:
    FileSysTest()
    {
        EXPECT_EQ(InitializeFileSysService("FileSys", m_core.Mcb(), 0, nullptr), 0x00000006u) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "FileSys", &fs)));
    }
    ~FileSysTest() override { HRLN_Free(m_core.Mcb(), "FileSys", &fs); }

    // Host path of a file below the system root on the writable drive.
    std::filesystem::path StoragePath(const std::string& a_strRelative) { return m_sim.hostPath(SYSTEM_ROOT + a_strRelative); }

    void WriteHostFile(const std::string& a_strRelative, const std::string& a_strText)
    {
        const std::filesystem::path path = StoragePath(a_strRelative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << a_strText;
    }
    std::string ReadHostFile(const std::string& a_strRelative)
    {
        std::ifstream file(StoragePath(a_strRelative), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    // Writes a storage file through FileSys.
    void WriteThroughFileSys(const char* a_strName, const char* a_strKind, const std::string& a_strData, const char* a_strMode = "wb")
    {
        HRLN_FILESYS_FILE* pFile = nullptr;
        ASSERT_EQ(fs->SecureFileOpen(a_strName, a_strKind, 0, a_strMode, &pFile), 0x00000006u) << m_core.TraceText();
        EXPECT_EQ(fs->fwrite(a_strData.data(), 1, static_cast<uint32_t>(a_strData.size()), pFile), static_cast<int32_t>(a_strData.size()));
        EXPECT_EQ(fs->fclose(pFile), 0);
    }
    std::string Sha256Sum(const std::string& a_strRelative)
    {
        const std::string command = "sha256sum '" + StoragePath(a_strRelative).string() + "'";
        FILE* pipe = popen(command.c_str(), "r");
        char strLine[256] = "";
        if (pipe != nullptr) {
            if (std::fgets(strLine, sizeof(strLine), pipe) == nullptr) {
                strLine[0] = '\0';
            }
            pclose(pipe);
        }
        return std::string(strLine).substr(0, 64);
    }

    SimInProcess m_sim;
    TestCore m_core;
    const HRLN_FILESYS_IF* fs = nullptr;
};

TEST_F(FileSysTest, NormalizePath)
{
    struct Case {
        const char* strIn;
        HRESULT32 result;
        const char* strOut;
    };
    const Case cases[] = {
        {"/a/./b//c/../d", 0x00000006u, "/a/b/d"},
        {"/a/b/../../c", 0x00000006u, "/c"},
        {"\\a\\b\\", 0x00000006u, "/a/b/"},
        {"//index.html", 0x00000006u, "/index.html"},
        {"/", 0x00000006u, "/"},
        {"/./x", 0x00000006u, "/x"},
        {"/../x", 0xD4810006u, nullptr},
        {"/a/../../x", 0xD4810006u, nullptr},
        {"/..", 0xD4810006u, nullptr},  // would name the parent of the web root
        {"/a/..", 0xD4810006u, nullptr},  // kept as it is, then refused by the path check
        {"a\\b", 0xD3C40006u, nullptr},
        {"", 0xD3C40006u, nullptr},
        {"/a%20b", 0xD4810006u, nullptr},
    };
    for (const Case& c : cases) {
        char strPath[64];
        std::snprintf(strPath, sizeof(strPath), "%s", c.strIn);
        EXPECT_EQ(fs->NormalizePath(strPath), c.result) << c.strIn << "\n" << m_core.TraceText();
        if (c.strOut != nullptr) {
            EXPECT_STREQ(strPath, c.strOut) << c.strIn;
        }
    }
    EXPECT_TRUE(m_core.TraceContains("All file paths have to be absolute."));
    // refused as leaving the root, not only by the check of trailing dots
    char strParent[] = "/..";
    m_core.ClearTrace();
    EXPECT_EQ(fs->NormalizePath(strParent), 0xD4810006u);
    EXPECT_TRUE(m_core.TraceContains("Directory traversal attempt"));
    EXPECT_FALSE(m_core.TraceContains("Verifying path failed"));
}

// The one path every file rule reads and the drives open: a trailing
// separator, however spelt, comes off and tells that a folder was named.
TEST_F(FileSysTest, CanonicalPath)
{
    struct Case {
        const char* strIn;
        HRESULT32 result;
        const char* strOut;
        bool bFolder;
    };
    const Case cases[] = {
        {"/pub/k1.key", 0x00000006u, "/pub/k1.key", false},
        {"/pub/k1.key/", 0x00000006u, "/pub/k1.key", true},
        {"/pub/k1.key//", 0x00000006u, "/pub/k1.key", true},
        {"/pub/k1.key\\", 0x00000006u, "/pub/k1.key", true},
        {"//pub///k1.key", 0x00000006u, "/pub/k1.key", false},
        {"/pub/./x/../k1.key/", 0x00000006u, "/pub/k1.key", true},
        {"\\pub\\k1.key", 0x00000006u, "/pub/k1.key", false},
        {"/", 0x00000006u, "/", false},
        {"//", 0x00000006u, "/", false},
        {"/docs/", 0x00000006u, "/docs", true},
        // what would name the file under another spelling is no name at all
        {"/pub/k1.key/.", 0xD4810006u, nullptr, false},
        {"/pub/k1.key/..", 0xD4810006u, nullptr, false},
        {"/pub/k1.key.", 0xD4810006u, nullptr, false},
        {"/pub/k1.key ", 0xD4810006u, nullptr, false},
        {"/pub/k1.key:x", 0xD4810006u, nullptr, false},
    };
    for (const Case& c : cases) {
        char strPath[64];
        std::snprintf(strPath, sizeof(strPath), "%s", c.strIn);
        bool bFolder = !c.bFolder;
        EXPECT_EQ(HRLN_FILESYS_CanonicalPath(strPath, &bFolder), c.result) << c.strIn;
        if (c.strOut != nullptr) {
            EXPECT_STREQ(strPath, c.strOut) << c.strIn;
            EXPECT_EQ(bFolder, c.bFolder) << c.strIn;
        }
    }
}

TEST_F(FileSysTest, StorageFilesReadAndWrite)
{
    WriteThroughFileSys("notes/a.txt", "Kind", "hello, world");
    EXPECT_EQ(ReadHostFile("Kind/notes/a.txt"), "hello, world") << "missing folders are made";

    HRLN_FILESYS_FILE* pFile = nullptr;
    ASSERT_EQ(fs->FileOpenEx("Kind:notes/a.txt", "rb", 0, 0, &pFile), 0x00000006u);
    uint32_t unLength = 0;
    EXPECT_EQ(fs->GetFileLength(pFile, &unLength), 0x00000006u);
    EXPECT_EQ(unLength, 12u);
    char strBuffer[32] = "";
    EXPECT_EQ(fs->fread(strBuffer, 1, sizeof(strBuffer), pFile), 12);
    EXPECT_STREQ(strBuffer, "hello, world");
    EXPECT_NE(fs->feof(pFile), 0);
    EXPECT_EQ(fs->fseek(pFile, 7, SEEK_SET), 0x00000006u);
    EXPECT_EQ(fs->fread(strBuffer, 5, 1, pFile), 1);
    uint32_t unTime = 0;
    EXPECT_EQ(fs->GetFileDate(pFile, HRLN_FILESYS_TIME_WRITE, &unTime), 0x00000006u);
    EXPECT_GT(unTime, 1600000000u);
    EXPECT_EQ(fs->GetFileDate(pFile, 4, &unTime), 0xE6830006u);
    EXPECT_TRUE(m_core.TraceContains("Unknown time to fetch: 4"));
    EXPECT_EQ(fs->fclose(pFile), 0);

    ASSERT_EQ(fs->SecureFileOpen("b.txt", "Kind", 0, "wb", &pFile), 0x00000006u);
    EXPECT_EQ(fs->fprintf(pFile, "%s=%d;", "n", 42), 5);
    EXPECT_EQ(fs->fwrite("tail", 1, HRLN_LEN_NUL_TERMINATED, pFile), 4) << "a count of -1 writes the text";
    EXPECT_EQ(fs->fclose(pFile), 0);
    EXPECT_EQ(ReadHostFile("Kind/b.txt"), "n=42;tail");

    EXPECT_EQ(fs->fclose(nullptr), -1);
    HRLN_FILESYS_FILE* pMissing = nullptr;
    EXPECT_TRUE(HRLN_IS_ERROR(fs->SecureFileOpen("none.txt", "Kind", 0, "rb", &pMissing)));
    EXPECT_EQ(pMissing, nullptr);
    EXPECT_TRUE(m_core.TraceContains("SecureFileOpen failed for path Kind:none.txt"));
}

// Storage files are opened without access test: nothing may lead out of the area.
TEST_F(FileSysTest, StorageNamesCannotLeaveTheStorageArea)
{
    struct Case {
        const char* strName;
        const char* strKind;
    };
    const Case cases[] = {{"../x.txt", "Kind"}, {"a/../../x.txt", "Kind"}, {"x.txt", ".."}, {"x.txt", "a/.."}, {"..\\x.txt", ""}};
    for (const Case& c : cases) {
        HRLN_FILESYS_FILE* pFile = nullptr;
        EXPECT_TRUE(HRLN_IS_ERROR(fs->SecureFileOpen(c.strName, c.strKind, 0, "wb", &pFile))) << c.strKind << ":" << c.strName;
        EXPECT_EQ(pFile, nullptr);
    }
    HRLN_FILESYS_FILE* pFile = nullptr;
    EXPECT_TRUE(HRLN_IS_ERROR(fs->FileOpenEx("Kind:../../WEBAPP/x.txt", "wb", 0, 0, &pFile)));
    EXPECT_TRUE(HRLN_IS_ERROR(fs->FileOpenEx("../Kind:x.txt", "wb", 0, 0, &pFile)));
    EXPECT_TRUE(m_core.TraceContains("Directory traversal attempt"));
    EXPECT_FALSE(std::filesystem::exists(m_sim.hostPath("C:/KORVANE/QUORVANT/WEBAPP/x.txt")));
}

TEST_F(FileSysTest, CopyAndRename)
{
    WriteThroughFileSys("src.bin", "One", std::string(40000, 'x') + "end");
    EXPECT_EQ(fs->Copy("src.bin", "One", 0, "dst.bin", "Two", 0), 0x00000006u);
    EXPECT_EQ(ReadHostFile("Two/dst.bin"), std::string(40000, 'x') + "end");
    // another folder: copied, then the source deleted
    EXPECT_EQ(fs->Rename("src.bin", "One", 0, "moved.bin", "Two", 0), 0x00000006u) << m_core.TraceText();
    EXPECT_EQ(ReadHostFile("Two/moved.bin").size(), 40003u);
    EXPECT_FALSE(std::filesystem::exists(StoragePath("One/src.bin")));
    // the same folder: renamed by the platform
    EXPECT_EQ(fs->Rename("moved.bin", "Two", 0, "renamed.bin", "Two", 0), 0x00000006u);
    EXPECT_TRUE(std::filesystem::exists(StoragePath("Two/renamed.bin")));
    // onto an existing name (which the platform refuses): replaced, nothing left beside it
    WriteThroughFileSys("newer.bin", "Two", "newer");
    EXPECT_EQ(fs->Rename("newer.bin", "Two", 0, "renamed.bin", "Two", 0), 0x00000006u) << m_core.TraceText();
    EXPECT_EQ(ReadHostFile("Two/renamed.bin"), "newer");
    EXPECT_FALSE(std::filesystem::exists(StoragePath("Two/newer.bin")));
    EXPECT_FALSE(std::filesystem::exists(StoragePath("Two/renamed.bin.old")));
    EXPECT_TRUE(HRLN_IS_ERROR(fs->Copy("none.bin", "One", 0, "x.bin", "Two", 0)));
    EXPECT_TRUE(m_core.TraceContains("Cannot open source file (1)."));
    EXPECT_EQ(fs->MakeDir("made/deeper", "Kind", 0), 0x00000006u);
    EXPECT_TRUE(std::filesystem::is_directory(StoragePath("Kind/made/deeper")));
}

// Without external mappings a search lists the local folder, "." left out.
TEST_F(FileSysTest, DirectorySearch)
{
    WriteThroughFileSys("b.txt", "List", "b");
    WriteThroughFileSys("a.txt", "List", "a");
    HRLN_FILESYS_FIND* pFind = nullptr;
    ASSERT_EQ(HRLN_FILESYS_NewFindHandle("KORVANE/QUORVANT/WEBAPP/WEBCONF/List/*.txt", &pFind), 0x00000006u);
    HRLNP_FINDDATA data;
    std::vector<std::string> names;
    for (HRESULT32 result = HRLN_FILESYS_InternalFindFirst(pFind, &data); !HRLN_IS_ERROR(result);
         result = HRLN_FILESYS_InternalFindNext(pFind, &data)) {
        names.push_back(fs->GetFindName(&data));
    }
    HRLN_FILESYS_InternalFindClose(&pFind);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(fs->GetFindName(nullptr), nullptr);
}

TEST_F(FileSysTest, StartupFlag)
{
    EXPECT_EQ(fs->ClearStateFlag(5), 0xD4540006u);
    EXPECT_TRUE(HRLN_FILESYS_IsStartup());
    EXPECT_EQ(fs->ClearStateFlag(HRLN_FILESYS_CLEAR_STARTUP), 0x00000006u);
    EXPECT_FALSE(HRLN_FILESYS_IsStartup());
}

// A file written through FileSys gets the SHA-256 of its bytes in the catalogue
// when its name is listed there.
TEST_F(FileSysTest, EtagCatalogueCarriesTheDigest)
{
    const std::string zeros(64, '0');
    WriteHostFile("FileSystem/ETAGCatalog", "#SHA256\n" + zeros + " /x.txt\r\n" + zeros + " /up.bin\n");
    ASSERT_EQ(HRLN_FILESYS_ETAG_CatalogLoad(), 0x00000006u);
    EXPECT_TRUE(m_core.TraceContains("ETAGS supported, using hashalgo 'SHA256'"));

    WriteThroughFileSys("/x.txt", "", "during start-up");
    EXPECT_NE(ReadHostFile("FileSystem/ETAGCatalog").find(zeros + " /x.txt"), std::string::npos) << "no ETags while starting";

    fs->ClearStateFlag(HRLN_FILESYS_CLEAR_STARTUP);
    WriteThroughFileSys("/x.txt", "", "The quick brown fox jumps over the lazy dog\n");
    const std::string digest = Sha256Sum("x.txt");
    ASSERT_EQ(digest.size(), 64u);
    std::string catalogue = ReadHostFile("FileSystem/ETAGCatalog");
    EXPECT_NE(catalogue.find(digest + " /x.txt\r\n"), std::string::npos) << catalogue;
    HRLN_FILESYS_FILE* pFile = nullptr;
    ASSERT_EQ(fs->SecureFileOpen("/x.txt", "", 0, "rb", &pFile), 0x00000006u);
    char* strETag = nullptr;
    EXPECT_EQ(fs->GetFileETAG(pFile, &strETag), 0x00000006u);
    EXPECT_EQ(std::string(strETag), digest);
    HRLN_MEM_Free(strETag);
    fs->fclose(pFile);

    // not listed: no ETag
    WriteThroughFileSys("/other.txt", "", "x");
    EXPECT_EQ(ReadHostFile("FileSystem/ETAGCatalog").find("/other.txt"), std::string::npos);

    // an upload takes over its target's line when it is renamed into place
    WriteThroughFileSys("/up.bin.upl", "", "uploaded bytes");
    const std::string uplDigest = Sha256Sum("up.bin.upl");
    ASSERT_EQ(fs->Rename("/up.bin.upl", "", 0, "/up.bin", "", 0), 0x00000006u) << m_core.TraceText();
    catalogue = ReadHostFile("FileSystem/ETAGCatalog");
    EXPECT_NE(catalogue.find(uplDigest + " /up.bin\n"), std::string::npos) << catalogue;
    EXPECT_EQ(catalogue.find(".upl"), std::string::npos) << catalogue;
    EXPECT_EQ(catalogue.rfind("#SHA256\n", 0), 0u);
}

TEST_F(FileSysTest, CatalogueOfAnotherHashIsReplaced)
{
    WriteHostFile("FileSystem/ETAGCatalog", "#MD5\n0123 /x.txt\n");
    ASSERT_EQ(HRLN_FILESYS_ETAG_CatalogLoad(), 0x00000006u);
    EXPECT_TRUE(m_core.TraceContains("DIFFERENT hashalgos: catalog 'MD5', configured SHA256"));
    fs->ClearStateFlag(HRLN_FILESYS_CLEAR_STARTUP);
    EXPECT_EQ(HRLN_FILESYS_ETAG_CatalogUpdate("/y.txt", "ab", 2), 0x00000006u);
    EXPECT_EQ(ReadHostFile("FileSystem/ETAGCatalog"), "#SHA256\nab /y.txt\n");
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_FILESYS_ETAG_CatalogUpdate("/a\nb", "ab", 2)));

    WriteHostFile("FileSystem/ETAGCatalog", "no header\n");
    ASSERT_EQ(HRLN_FILESYS_ETAG_CatalogLoad(), 0x00000006u);
    EXPECT_TRUE(m_core.TraceContains("ETAGs: invalid catalog, starting new catalog"));
}

// A save cut short after the old catalogue stepped aside: the next load finds it.
TEST_F(FileSysTest, CatalogueSaveCutShortIsRecovered)
{
    WriteHostFile("FileSystem/ETAGCatalog.old", "#SHA256\ncd /kept.txt\n");
    ASSERT_EQ(HRLN_FILESYS_ETAG_CatalogLoad(), 0x00000006u);
    fs->ClearStateFlag(HRLN_FILESYS_CLEAR_STARTUP);
    EXPECT_EQ(HRLN_FILESYS_ETAG_CatalogUpdate("/y.txt", "ab", 2), 0x00000006u);
    EXPECT_EQ(ReadHostFile("FileSystem/ETAGCatalog"), "#SHA256\ncd /kept.txt\nab /y.txt\n");
    EXPECT_FALSE(std::filesystem::exists(StoragePath("FileSystem/ETAGCatalog.old")));
    EXPECT_FALSE(std::filesystem::exists(StoragePath("FileSystem/ETAGCatalog.new")));
}

// The catalogue file stays within its limit.
TEST_F(FileSysTest, CatalogueLimit)
{
    ASSERT_EQ(HRLN_FILESYS_ETAG_CatalogLoad(), 0x00000006u);
    const std::string etag(64, 'a');
    HRESULT32 result = 0x00000006u;
    int nAdded = 0;
    for (; nAdded < 1000 && !HRLN_IS_ERROR(result); ++nAdded) {
        result = HRLN_FILESYS_ETAG_CatalogUpdate(("/file" + std::to_string(nAdded)).c_str(), etag.c_str(), 64);
    }
    EXPECT_EQ(result, 0xE68C0006u);
    EXPECT_TRUE(m_core.TraceContains("Max ETAG_CATALOG size exceeded!"));
    EXPECT_LE(ReadHostFile("FileSystem/ETAGCatalog").size(), 32766u);
    EXPECT_GT(nAdded, 400);
}

}  // namespace
