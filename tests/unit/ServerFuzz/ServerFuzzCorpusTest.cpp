#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "fuzz/ServerFuzzInput.h"

namespace {

struct Corpus {
    const char* strFolder;
    ServerFuzzTarget eTarget;
    const char* strSeedAnswer;  // how the server answers every seed over the connection; null: no connection
};

// Every seed and every input the fuzzers once failed on runs through the same
// server paths as in the fuzz targets, here under the sanitizers of the unit build.
TEST(ServerFuzzCorpus, CorpusInputsRunClean)
{
    ASSERT_TRUE(ServerFuzzStart());
    // The seeds reach the code they are for: the upgrade is taken, the upload and the bodies are read.
    const Corpus corpora[] = {{"wsframes", ServerFuzzTarget::WsFrames, "HTTP/1.1 101 "},
                              {"multipart", ServerFuzzTarget::Multipart, "HTTP/1.1 200 "},
                              {"chunked", ServerFuzzTarget::ChunkedBody, "HTTP/1.1 200 "},
                              {"cookie", ServerFuzzTarget::SessionCookie, "HTTP/1.1 200 "},
                              {"certimport", ServerFuzzTarget::CertImport, nullptr},
                              {"cciparser", ServerFuzzTarget::CciRequest, nullptr},
                              {"params", ServerFuzzTarget::Params, nullptr},
                              {"login", ServerFuzzTarget::Login, "HTTP/1.1 302 "}};
    for (const Corpus& corpus : corpora) {
        const std::vector<std::string> files = SortedFiles(std::string(WEBSRV2_SOURCE_DIR) + "/fuzz/corpus/" + corpus.strFolder);
        ASSERT_FALSE(files.empty()) << corpus.strFolder;
        for (const std::string& strFile : files) {
            SCOPED_TRACE(strFile);
            const std::string strInput = ReadFile(strFile);
            const std::string strAnswer =
                ServerFuzzOneInput(corpus.eTarget, reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size());
            if (corpus.strSeedAnswer != nullptr && std::filesystem::path(strFile).filename().string().rfind("seed-", 0) == 0) {
                EXPECT_EQ(strAnswer.rfind(corpus.strSeedAnswer, 0), 0u) << strAnswer.substr(0, 200);
            }
        }
    }
    ServerFuzzStop();
}

}  // namespace
