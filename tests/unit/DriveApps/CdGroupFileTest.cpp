// The document of "/CDGROUPAPP" as the file the drive reads: each kind of data
// point, the ones left out and the ones that end the walk, read back through
// the ACX reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DriveAppsTestSupport.h"
#include "TestCore.h"
#include "acxlib/tool/AcxDump.h"
#include "backend/Drv/Apps/CdGroupApp/CdGroupFile.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimAcxDocument.h"

namespace {

constexpr const char* TOKEN = "token-of-the-group";
// Also the result when single points were left out, as long as the walk reached the end.
// UNRESOLVED is that of a walk that ended early.
constexpr HRESULT32 WRITTEN = 0x00000115u;
constexpr HRESULT32 UNRESOLVED = 0xD3C40115u;

struct ClientSession {
    SimInProcess sim;
    // As a base of the fixture this runs before the fixture's own members and SetUp, so the upload
    // path exists before the first write.
    ClientSession() { MakeClientUploadPath(sim, TOKEN); }
};

struct CdGroupFile : ::testing::Test, ClientSession {
    TestCore core;
    const HRLN_JSON_IF* json = nullptr;

    void SetUp() override
    {
        // In SetUp a failed ASSERT makes GoogleTest skip the test body, so the tests can use json
        // without checking it.
        ASSERT_FALSE(HRLN_IS_ERROR(JsonTool_RegisterServices(core.Mcb(), true))) << core.TraceText();
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "HRLN_JSON", &json))) << core.TraceText();
    }
    void TearDown() override { HRLN_Free(core.Mcb(), "HRLN_JSON", &json); }

    HRESULT32 write(const std::string& a_body)
    {
        // Removes the file of the case before, so that points() cannot read an old result when
        // nothing was written. It is no error if there is no file yet.
        std::filesystem::remove(sim.hostPath("A:/UPLOAD/WEBCDGROUP.ACX"));
        HRLN_JSON_PARAM* pRoot = nullptr;
        const MSTR mstrBody = MSTR_View(a_body.c_str());
        EXPECT_FALSE(HRLN_IS_ERROR(json->Parse(&mstrBody, &pRoot))) << a_body;
        // The tree must live until the file is written; the result is kept while it is deleted.
        const HRESULT32 result = CdGroup_WriteFile(*json, pRoot, TOKEN);
        json->DeleteParam(&pRoot);
        return result;
    }
    // The data points of the file's group, as the reader sees them.
    std::string points()
    {
        AcxDump events;
        EXPECT_TRUE(readAcxFile(sim.hostPath("A:/UPLOAD/WEBCDGROUP.ACX").c_str(), events));
        EXPECT_EQ(events.errors(), 0u);
        const std::string text = events.text();
        // The leading blanks belong to the search: the group stands at four, its data points at
        // six.
        const size_t unGroup = text.find("    2282 compound");
        const size_t unEnd = text.find("    end 2282\n");
        // The whole dump comes back with a marker, so the failed comparison shows what the file
        // did hold.
        if (unGroup == std::string::npos || unEnd == std::string::npos) {
            return "<no group>\n" + text;
        }
        const size_t unFirst = text.find("      3362 compound", unGroup);
        // Without a data point unFirst is npos, which is larger than unEnd, so an empty group
        // gives an empty string.
        return unFirst < unEnd ? text.substr(unFirst, unEnd - unFirst) : "";
    }
};

TEST_F(CdGroupFile, DataPointsAsTheDriveReadsThem)
{
    // The compound sizes follow from the contents: 3 bytes ahead of each number or string, 7 ahead
    // of a binary. Point p2 is 3 + 2 for the name and 3 + 2 for the U16, so 10; "bico" with two
    // connections is 3 + 4 + 7 + 64 = 78. "Values" puts an element count (159) before the
    // elements, even a 0 for an empty list, while a single "Value" has none. Type "B" without a
    // value is still written, with 0 connections and an empty binary, whereas an I16 without one
    // is left out.
    const struct {
        const char* points;
        std::string expected;
    } cases[] = {
        {R"({"p1":{"Type":"U16","Values":[1,2,3]},"p2":{"Type":"U16","Value":7}})",
         "      3362 compound 25\n        66 string 2\n          \"p1\"\n        end 66\n"
         "        159 unsigned 2\n          U16 3\n        end 159\n"
         "        69 unsigned 2\n          U16 1\n        end 69\n        69 unsigned 2\n          U16 2\n        end 69\n"
         "        69 unsigned 2\n          U16 3\n        end 69\n      end 3362\n"
         "      3362 compound 10\n        66 string 2\n          \"p2\"\n        end 66\n"
         "        69 unsigned 2\n          U16 7\n        end 69\n      end 3362\n"},
        // Neither "Value" nor "Values", and a value out of its type's range: left out, the next one written.
        {R"({"none":{"Type":"I16"},"big":{"Type":"U8","Value":300},"neg":{"Type":"U32","Value":-1},"ok":{"Type":"U8","Value":255}})",
         "      3362 compound 9\n        66 string 2\n          \"ok\"\n        end 66\n"
         "        69 unsigned 1\n          U8 255\n        end 69\n      end 3362\n"},
        // One element out of range: the single value stands in.
        {R"({"a":{"Type":"I8","Values":[1,200],"Value":-5}})",
         "      3362 compound 8\n        66 string 1\n          \"a\"\n        end 66\n"
         "        69 signed 1\n          I8 -5\n        end 69\n      end 3362\n"},
        {R"({"f":{"Type":"F","Value":1.5},"s":{"Type":"S","Value":"abc"},"i":{"Type":"I32","Values":[]}})",
         "      3362 compound 11\n        66 string 1\n          \"f\"\n        end 66\n"
         "        69 float 4\n          F32 1.5\n        end 69\n      end 3362\n"
         "      3362 compound 10\n        66 string 1\n          \"s\"\n        end 66\n"
         "        69 string 3\n          \"abc\"\n        end 69\n      end 3362\n"
         "      3362 compound 9\n        66 string 1\n          \"i\"\n        end 66\n"
         "        159 unsigned 2\n          U16 0\n        end 159\n      end 3362\n"},
        // Connections: a bare sink, and sink, source and spare; sink and source
        // stored w3 first, little-endian; byte 24 is 1.
        {R"({"bico":{"Type":"B","Value":[[1,2,3,11],{"sink":[1,2,3,11],"source":[1,4,5,11],"spare":2}]}})",
         "      3362 compound 29\n        66 string 21\n          \"NUMBER_OF_CONNECTIONS\"\n        end 66\n"
         "        69 unsigned 2\n          U16 2\n        end 69\n      end 3362\n"
         "      3362 compound 78\n        66 string 4\n          \"bico\"\n        end 66\n        69 binary 64\n"
         "          0b00030002000100000000000000000000000000000000000100000000000000"
         "0b000300020001000b0005000400010002000000000000000100000000000000\n"
         "        end 69\n      end 3362\n"},
        {R"({"bico":{"Type":"B"}})",
         "      3362 compound 29\n        66 string 21\n          \"NUMBER_OF_CONNECTIONS\"\n        end 66\n"
         "        69 unsigned 2\n          U16 0\n        end 69\n      end 3362\n"
         "      3362 compound 14\n        66 string 4\n          \"bico\"\n        end 66\n        69 binary 0\n"
         "          \n        end 69\n      end 3362\n"},
    };
    // In the connection row the words [1,2,3,11] become 0b00 0300 0200 0100. The bare sink has
    // zeros for source and spare; the second connection has its source in bytes 8 to 15 and the
    // spare 2 in byte 16.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        ASSERT_EQ(write(std::string(R"({"GroupName":"G","DataPoints":)") + c.points + "}"), WRITTEN) << core.TraceText();
        EXPECT_EQ(points(), c.expected);
    }
    // A group without data points.
    ASSERT_EQ(write(R"({"GroupName":"G","Async":0})"), WRITTEN);
    // Empty and not "<no group>": the group itself is still written.
    EXPECT_EQ(points(), "");
}

// An unknown type (the letters' case counts) and a connection that is no
// reference end the walk; what came before stays in the closed file.
TEST_F(CdGroupFile, WalksThatEnd)
{
    // Each row has a good p1 and then a p2 that ends the walk: a type in the wrong case, a sink of
    // three words instead of four, a spare of 256, and no type at all. Where there is a p3, it is
    // valid but must not appear. This differs from a number out of its type's range, which only
    // loses its own point.
    const struct {
        const char* points;
        const char* log;
    } cases[] = {
        {R"({"p1":{"Type":"U8","Value":1},"p2":{"Type":"u16","Value":7},"p3":{"Type":"U8","Value":2}})", "Cannot resolve data"},
        {R"({"p1":{"Type":"U8","Value":1},"p2":{"Type":"B","Value":[[1,2,3]]},"p3":{"Type":"U8","Value":2}})",
         "cannot parse bico sink"},
        {R"({"p1":{"Type":"U8","Value":1},"p2":{"Type":"B","Value":[{"sink":[1,2,3,4],"spare":256}]}})", "invalid spare value"},
        {R"({"p1":{"Type":"U8","Value":1},"p2":{"Value":7}})", "Cannot parse type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        // The trace collects text across calls, so a message of the row before could otherwise be
        // found again.
        core.ClearTrace();
        const HRESULT32 result = write(std::string(R"({"GroupName":"G","DataPoints":)") + c.points + "}");
        // The four causes share this result; only the trace text tells them apart.
        EXPECT_EQ(result, UNRESOLVED);
        EXPECT_NE(core.TraceText().find(c.log), std::string::npos) << core.TraceText();
        // points() needs the group's end mark, so this also shows that the file was closed
        // properly after the failure. The size 9 is 3 + 2 for the name and 3 + 1 for the U8.
        EXPECT_EQ(points(), "      3362 compound 9\n        66 string 2\n          \"p1\"\n        end 66\n"
                            "        69 unsigned 1\n          U8 1\n        end 69\n      end 3362\n");
    }
    // A document without "GroupName" is refused even when it has no data points to write.
    EXPECT_TRUE(HRLN_IS_ERROR(write(R"({"DataPoints":{}})")));
}

}  // namespace
