// Shared by the content tests: JSON validity and ACX fixture files written
// with the simulated drive's document writer, read back through a handler.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "acxlib/tool/AcxHostFileSystem.h"
#include "backend/utils/src/base/WebAcxFile.h"
#include "host/sim/SimAcxDocument.h"

inline bool isJson(const std::string& a_text)
{
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(a_text.c_str());
    return !doc.HasParseError();
}

// Writes a fixture with a_build, then reads it into a_handler.
inline void readFixture(const std::function<void(SimAcxDocument&)>& a_build, CAcxContentHandlerBase& a_handler)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("websrv2-contents-" + std::to_string(::getpid()) + ".acx");
    {
        AcxHostFileSystem files;
        SimAcxDocument doc(files, path.c_str());
        a_build(doc);
        std::string error;
        ASSERT_TRUE(doc.finish(error)) << error;
    }
    EXPECT_TRUE(readAcxFile(path.c_str(), a_handler));
    std::filesystem::remove(path);
}
