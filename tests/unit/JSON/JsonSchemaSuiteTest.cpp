/*
 * Runs the draft 2019-09 JSON Schema test files against the schema service. Each file is an array
 * of groups, and each group holds one schema with several instances and the verdict expected for
 * them. The schema and each instance are copied out of the file into documents of their own, then
 * compiled and validated, and the result is compared with the verdict. Tables of keywords, groups
 * and tests decide beforehand what is left out, and a minimum count at the end keeps the run from
 * passing with nearly nothing tested.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "JsonTestSupport.h"

namespace {

// The draft 2019-09 groups that use a keyword the schema service does not
// support are left out; each entry says why.
struct Exclusion {
    const char* strKeyword;
    const char* strReason;
};
// Excluded compares these with member names at any depth, whatever role the member plays. A schema
// such as {"properties":{"format":{}}} is therefore left out too, although "format" is only a
// property name there.
constexpr Exclusion kExcludedKeywords[] = {
    {"format", "refused at compile: formats are not checked"},
    {"pattern", "refused at compile: there is no regular-expression engine"},
    {"patternProperties", "no regular-expression engine: the keyword is ignored"},
    {"unevaluatedProperties", "not part of the supported keyword set: ignored"},
    {"unevaluatedItems", "not part of the supported keyword set: ignored"},
    {"$recursiveRef", "not part of the supported keyword set: ignored"},
    {"$recursiveAnchor", "not part of the supported keyword set: ignored"},
    {"$vocabulary", "meta-schemas are not read"},
};
// A reference that is not a pointer or anchor of the same document ("#...")
// names another document, which is never fetched.
constexpr const char* kRemoteReason = "references into other documents are not fetched";
// A "$schema" other than the draft's names a meta-schema that would switch
// keywords off; meta-schemas are not read.
constexpr const char* kDraft = "https://json-schema.org/draft/2019-09/schema";
constexpr const char* kMetaSchemaReason = "meta-schemas are not read: every keyword of the set validates";

struct GroupExclusion {
    const char* strFile;
    const char* strGroup;
    const char* strReason;
};
// File name and group description must both match exactly. If the description changes in the test
// data, the group runs again.
constexpr GroupExclusion kExcludedGroups[] = {
    {"ref.json", "empty tokens in $ref json-pointer", "pointers drop empty fields: a member named \"\" cannot be reached"},
};

// Single tests that count characters the way this service does not.
struct TestExclusion {
    const char* strFile;
    const char* strTest;
    const char* strReason;
};
constexpr TestExclusion kExcludedTests[] = {
    {"maxLength.json", "two graphemes is long enough", "lengths count bytes, not characters"},
    {"minLength.json", "one grapheme is not long enough", "lengths count bytes, not characters"},
};

class JsonSchemaSuiteTest : public JsonTest {
protected:
    JsonSchemaSuiteTest() : JsonTest(HRLN_LVL_FATAL) {}

    // A subtree of the test file as a document of its own.
    HRLN_JSON_PARAM* Standalone(const HRLN_JSON_PARAM* a_pNode)
    {
        // Writing the node out and parsing the text again makes it the root of a new tree. A
        // reference such as "#/$defs/x" then starts at the schema and not at the array that spans
        // the whole test file. The caller deletes the returned tree.
        HRLN_JSON_WRITER* pWriter = nullptr;
        json->Writer_Create(&pWriter, nullptr, nullptr, 0);
        json->Writer_WriteParam(pWriter, a_pNode);
        return Parse(Finish(&pWriter));
    }

    // Why a group is left out, or null.
    const char* Excluded(const HRLN_JSON_PARAM* a_pSchema)
    {
        // All levels of the walk share this variable by reference. Once it is set, each loop ends
        // at its next condition check, so the reason found first in document order is kept.
        const char* strReason = nullptr;
        // A lambda cannot name itself, so it receives itself as a second argument. The return type
        // has to be spelled out because the body calls the lambda before a type could be deduced.
        const auto Visit = [&](const HRLN_JSON_PARAM* a_pNode, const auto& a_visit) -> void {
            // Arrays keep their elements in the same child chain as objects. For other types,
            // including a schema that is just true or false, the walk starts at null and finds
            // nothing.
            for (const HRLN_JSON_PARAM* p = a_pNode->eType == HRLN_JSON_E_Type_Object || a_pNode->eType == HRLN_JSON_E_Type_Array
                                                ? a_pNode->value.object.pFirstChild
                                                : nullptr;
                 p != nullptr && strReason == nullptr; p = p->pNext) {
                const std::string strName = ToString(p->pmstrName);
                for (const Exclusion& e : kExcludedKeywords) {
                    if (strName == e.strKeyword) {
                        strReason = e.strReason;
                    }
                }
                // Searching backwards from position 0 can only match at the start, so this is a
                // prefix test: "#/$defs/a" gives 0, and "other.json#/a" gives npos and is left
                // out.
                if (strName == "$ref" && (p->eType != HRLN_JSON_E_Type_String || ToString(p->pmstrValue).rfind('#', 0) != 0)) {
                    strReason = kRemoteReason;
                }
                if (strName == "$schema" && ToString(p->pmstrValue) != kDraft) {
                    strReason = kMetaSchemaReason;
                }
                a_visit(p, a_visit);
            }
        };
        Visit(a_pSchema, Visit);
        return strReason;
    }
};

TEST_F(JsonSchemaSuiteTest, Draft2019_09)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(TestDataPath("schema-draft2019-09"))) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path().string());
        }
    }
    // Directory iteration has no specified order; sorting gives the same sequence of failures in
    // each run.
    std::sort(files.begin(), files.end());
    size_t unRun = 0;
    size_t unLeftOut = 0;
    for (const std::string& strFile : files) {
        const std::string strName = std::filesystem::path(strFile).filename().string();
        HRLN_JSON_PARAM* pFile = Parse(ReadFile(strFile));
        ASSERT_NE(pFile, nullptr) << strName;
        for (const HRLN_JSON_PARAM* pGroup = pFile->value.object.pFirstChild; pGroup != nullptr; pGroup = pGroup->pNext) {
            HRLN_JSON_PARAM* pGroupNode = const_cast<HRLN_JSON_PARAM*>(pGroup);
            HRLN_JSON_PARAM* pSchemaNode = nullptr;
            HRLN_JSON_PARAM* pTests = nullptr;
            const MSTR* pmstrDescription = nullptr;
            json->GetParam(pGroupNode, "schema", &pSchemaNode);
            json->GetParam(pGroupNode, "tests", &pTests);
            uint32_t unCount = 0;
            json->JScanf(pGroupNode, "{ description: %M }", &unCount, &pmstrDescription);
            const std::string strGroup = strName + ": " + ToString(pmstrDescription);
            const bool bGroupExcluded = std::any_of(std::begin(kExcludedGroups), std::end(kExcludedGroups), [&](const GroupExclusion& e) {
                return strName == e.strFile && ToString(pmstrDescription) == e.strGroup;
            });
            if (bGroupExcluded || Excluded(pSchemaNode) != nullptr) {
                ++unLeftOut;
                continue;
            }
            HRLN_JSON_PARAM* pSchemaTree = Standalone(pSchemaNode);
            HRLN_JSONS_SCHEMA* pSchema = nullptr;
            const HRESULT32 r = schemas->Create(pSchemaTree, &pSchema);
            EXPECT_EQ(r, 0x0000012Cu) << strGroup << "\n" << m_core.TraceText();
            // A schema that did not compile has already been reported above. The loop is then
            // skipped, not the whole test, so the remaining groups still run.
            for (const HRLN_JSON_PARAM* pTest = pTests->value.object.pFirstChild; pSchema != nullptr && pTest != nullptr; pTest = pTest->pNext) {
                HRLN_JSON_PARAM* pTestNode = const_cast<HRLN_JSON_PARAM*>(pTest);
                const MSTR* pmstrTest = nullptr;
                uint32_t bValid = 0;
                HRLN_JSON_PARAM* pData = nullptr;
                json->JScanf(pTestNode, "{ description: %M, valid: %B }", &unCount, &pmstrTest, &bValid);
                json->GetParam(pTestNode, "data", &pData);
                const std::string strTest = ToString(pmstrTest);
                const bool bSkip = std::any_of(std::begin(kExcludedTests), std::end(kExcludedTests), [&](const TestExclusion& e) {
                    return strName == e.strFile && strTest == e.strTest;
                });
                if (bSkip) {
                    continue;
                }
                HRLN_JSON_PARAM* pInstance = Standalone(pData);
                const HRESULT32 rValid = schemas->Validate(pInstance, pSchema);
                // Any error code counts as "invalid" here; which code a failed check returns is
                // tested elsewhere, in the hand-written schema tests.
                EXPECT_EQ(!HRLN_IS_ERROR(rValid), bValid != 0) << strGroup << " / " << strTest << " " << Hex(rValid);
                json->DeleteParam(&pInstance);
                ++unRun;
            }
            // The source tree is kept until the schema compiled from it has been deleted.
            schemas->Delete(&pSchema);
            json->DeleteParam(&pSchemaTree);
        }
        json->DeleteParam(&pFile);
    }
    // Without this floor an empty data directory or an exclusion that matches too much would leave
    // the loops with nothing to check, and the test would pass. Tests skipped by name are in
    // neither of the two counts.
    EXPECT_GT(unRun, 700u);
    std::cout << unRun << " tests run, " << unLeftOut << " groups left out\n";
}

}  // namespace
