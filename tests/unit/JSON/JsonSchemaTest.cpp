/*
 * Compiles small schemas and checks instances against them, looking at exact result codes, at the
 * error report and at the trace. Schemas compiled through the fixture's helpers are collected and
 * deleted when the fixture is destroyed, so a test may drop or overwrite its pointer freely.
 * Instances live only for the length of one check. The error report is fetched from the schema
 * after that, so it has to outlast the instance it describes.
 */
#include <string>

#include "JsonTestSupport.h"

namespace {

class JsonSchemaTest : public JsonTest {
protected:
    ~JsonSchemaTest() override
    {
        // This body runs before the base class is torn down, while the schema service can still be
        // called. Delete gets the address of the loop's copy, so the pointers in the vector stay
        // as they were, which does no harm because the vector is destroyed next.
        for (HRLN_JSONS_SCHEMA* pSchema : m_schemas) {
            schemas->Delete(&pSchema);
        }
    }

    HRESULT32 TryCompile(const std::string& a_strSchema, HRLN_JSONS_SCHEMA** a_ppSchema)
    {
        const MSTR mstr = MSTR_View(a_strSchema.data(), static_cast<uint32_t>(a_strSchema.size()));
        const HRESULT32 r = schemas->Parse(&mstr, a_ppSchema);
        // The caller's pointer must be null on entry. A leftover pointer from an earlier compile,
        // if still there after a failure, would be stored a second time and deleted twice.
        if (*a_ppSchema != nullptr) {
            m_schemas.push_back(*a_ppSchema);
        }
        return r;
    }
    HRLN_JSONS_SCHEMA* Compile(const std::string& a_strSchema)
    {
        HRLN_JSONS_SCHEMA* pSchema = nullptr;
        // The expectation does not stop the test, so a failed compile returns null here; loops
        // over many schemas therefore assert on the result before using it.
        EXPECT_EQ(TryCompile(a_strSchema, &pSchema), 0x0000012Cu) << a_strSchema << "\n" << m_core.TraceText();
        return pSchema;
    }
    // The result of validating a text against a schema.
    HRESULT32 Check(HRLN_JSONS_SCHEMA* a_pSchema, const std::string& a_strInstance)
    {
        HRLN_JSON_PARAM* pInstance = Parse(a_strInstance);
        const HRESULT32 r = schemas->Validate(pInstance, a_pSchema);
        // The instance is gone before the caller sees the result, so whatever LastError returns
        // afterwards cannot lean on the instance tree.
        json->DeleteParam(&pInstance);
        return r;
    }
    std::string LastError(HRLN_JSONS_SCHEMA* a_pSchema)
    {
        const MSTR* pmstr = nullptr;
        EXPECT_EQ(schemas->GetLastErrorMessage(a_pSchema, &pmstr), 0x0000012Cu);
        return pmstr != nullptr ? ToString(pmstr) : "<none>";
    }

    std::vector<HRLN_JSONS_SCHEMA*> m_schemas;
};

// What does not compile: the refused keywords anywhere, references that
// resolve nowhere, and chains of references that lead back to themselves.
TEST_F(JsonSchemaTest, RefusesToCompile)
{
    struct Case {
        const char* strSchema;
        HRESULT32 unResult;
        const char* strReason;
    };
    // The refused keyword in the second row sits three levels down, which shows that subschemas
    // are compiled with the same strictness. Of the two cycles, the first runs from "a" to "b" and
    // back and is entered from the root. In the second, "a" refers to itself and nothing refers to
    // "a", yet the schema is still refused: definitions are checked whether or not they are used.
    const Case aCases[] = {
        {"{\"format\":\"email\"}", 0xE6B2012C, "Keyword not implemented: format"},
        {"{\"properties\":{\"a\":{\"items\":{\"pattern\":\"^x\"}}}}", 0xE6B2012C, "Keyword not implemented: pattern"},
        {"{\"$ref\":\"#nowhere\"}", 0xD481012C, "Deferred resolving of path failed: #nowhere"},
        {"{\"$defs\":{\"a\":{\"$ref\":\"#/$defs/b\"},\"b\":{\"$ref\":\"#/$defs/a\"}},\"$ref\":\"#/$defs/a\"}", 0xE68D012C,
         "Reference cycle"},
        {"{\"$defs\":{\"a\":{\"$ref\":\"#/$defs/a\"}}}", 0xE68D012C, "Reference cycle"},
        {"{\"items\":5}", 0xE683012C, "Items might only be arrays or objects"},
        {"{\"allOf\":{}}", 0xE68D012C, nullptr},
        {"{\"uniqueItems\":1}", 0xE68D012C, nullptr},
        {"{\"maximum\":\"ten\"}", 0xD481012C, nullptr},  // the conversion's code
        {"{\"$defs\":[]}", 0xE683012C, "$defs node is no object!"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.strSchema);
        // Several rows expect the same text, such as "Reference cycle", so a message left over
        // from the row before could satisfy the check.
        m_core.ClearTrace();
        // The block count is taken before the compile and compared after it. Equality means that
        // the parts built before the error was met have been released as well.
        const size_t unBlocks = WebHeapBlocksInUse();
        HRLN_JSONS_SCHEMA* pSchema = nullptr;
        EXPECT_EQ(Hex(TryCompile(c.strSchema, &pSchema)), Hex(c.unResult));
        EXPECT_EQ(pSchema, nullptr);
        if (c.strReason != nullptr) {
            EXPECT_TRUE(m_core.TraceContains(c.strReason)) << m_core.TraceText();
        }
        EXPECT_EQ(WebHeapBlocksInUse(), unBlocks) << "a failed compile keeps nothing";
    }
}

TEST_F(JsonSchemaTest, CompilesWhatItDoesNotCheck)
{
    // Unknown members are passed over with their contents, so the "format" inside "x-vendor" is
    // not refused. A "type" that is neither a string nor an array does not stop the compile and
    // restricts nothing: the array below passes.
    HRLN_JSONS_SCHEMA* pSchema = Compile("{\"title\":\"x\",\"x-vendor\":{\"format\":1},\"type\":5,\"additionalProperties\":\"x\"}");
    EXPECT_EQ(Check(pSchema, "[1,\"a\"]"), 0x0000012Cu);
    // Overwriting the pointer loses nothing, because Compile has already stored the first schema
    // for deletion.
    pSchema = Compile("{\"type\":\"decimal\"}");
    EXPECT_EQ(Check(pSchema, "1"), 0xE68D012Cu) << "an unknown type name admits nothing";
    EXPECT_EQ(schemas->Create(nullptr, &pSchema), 0x0000012Cu);
    // A schema made without a source tree admits everything tried here. It did not come through
    // TryCompile, so it has to be added to the list by hand.
    m_schemas.push_back(pSchema);
    EXPECT_EQ(Check(pSchema, "{\"anything\":true}"), 0x0000012Cu);
}

// References by pointer, to the document and by anchor; a reference back into
// the schema through the instance (a recursive structure) is followed.
TEST_F(JsonSchemaTest, FollowsReferences)
{
    // The schema refers to itself, but the recursion follows the instance: the innermost node has
    // no "children", so no further reference is entered. The wrong value in the second check is on
    // the third level, which proves that the definition is still applied there.
    HRLN_JSONS_SCHEMA* pTree = Compile(
        "{\"$ref\":\"#/$defs/node\",\"$defs\":{\"node\":{\"type\":\"object\",\"properties\":{\"value\":{\"type\":\"integer\"},"
        "\"children\":{\"type\":\"array\",\"items\":{\"$ref\":\"#/$defs/node\"}}},\"required\":[\"value\"]}}}");
    EXPECT_EQ(Check(pTree, "{\"value\":1,\"children\":[{\"value\":2,\"children\":[{\"value\":3}]}]}"), 0x0000012Cu);
    EXPECT_EQ(Check(pTree, "{\"value\":1,\"children\":[{\"value\":2,\"children\":[{\"value\":\"x\"}]}]}"), 0xE68D012Cu);
    // The reference uses the anchor's name "int", not the name "A" under which the definition is
    // stored.
    HRLN_JSONS_SCHEMA* pAnchor = Compile("{\"$ref\":\"#int\",\"$defs\":{\"A\":{\"$anchor\":\"int\",\"type\":\"integer\"}}}");
    EXPECT_EQ(Check(pAnchor, "1"), 0x0000012Cu);
    EXPECT_EQ(Check(pAnchor, "\"1\""), 0xE68D012Cu);
    HRLN_JSONS_SCHEMA* pRoot = Compile("{\"properties\":{\"next\":{\"$ref\":\"#\"}},\"additionalProperties\":false}");
    EXPECT_EQ(Check(pRoot, "{\"next\":{\"next\":{}}}"), 0x0000012Cu);
    // "#" applies the root schema again, including its ban on other members, so "other" is refused
    // one level down. An unadmitted member has its own result code, different from that of a value
    // that fails its type.
    EXPECT_EQ(Check(pRoot, "{\"next\":{\"other\":1}}"), 0xD481012Cu);
}

// An array of 2000 different items between the first and the last.
std::string LongArray(const std::string& a_strFirst, const std::string& a_strLast)
{
    std::string strText = "[" + a_strFirst;
    // Round i adds an object and a string, for i = 7 {"n":7} and "s7". That makes 2000 elements,
    // and callers build a duplicate by passing one of them as the first or last element.
    for (int i = 0; i < 1000; ++i) {
        strText += ",{\"n\":" + std::to_string(i) + "},\"s" + std::to_string(i) + "\"";
    }
    return strText + "," + a_strLast + "]";
}

// The faults the checks mend: no properties under additionalProperties false
// admits no member, names are never split at '.', integers are told by value,
// a one-element tuple limits the length, and uniqueItems finds a duplicate
// wherever its twin stands in a long array.
TEST_F(JsonSchemaTest, ChecksByTheRules)
{
    struct Case {
        const char* strSchema;
        // This is an owning string because LongArray builds some of the instances at run time.
        std::string strInstance;
        bool bValid;
    };
    const Case aCases[] = {
        {"{\"additionalProperties\":false}", "{}", true},
        {"{\"additionalProperties\":false}", "{\"a\":1}", false},
        {"{\"properties\":{\"a\":{}},\"additionalProperties\":false}", "{\"a\":1,\"a\":2}", false},
        {"{\"required\":[\"a.b\"]}", "{\"a\":{\"b\":1}}", false},
        {"{\"required\":[\"a.b\"]}", "{\"a.b\":1}", true},
        {"{\"properties\":{\"a.b\":{\"type\":\"string\"}}}", "{\"a.b\":5}", false},
        {"{\"properties\":{\"a.b\":{\"type\":\"string\"}}}", "{\"a\":{\"b\":5}}", true},
        {"{\"dependentRequired\":{\"a\":[\"b.c\"]}}", "{\"a\":1,\"b\":{\"c\":1}}", false},
        {"{\"type\":\"integer\"}", "1e-5", false},
        {"{\"type\":\"integer\"}", "5.0", true},
        {"{\"type\":\"integer\"}", "1E2", true},
        {"{\"type\":\"integer\"}", "\"5\"", false},
        {"{\"items\":[{}],\"additionalItems\":false}", "[1,2]", false},
        {"{\"items\":[{}],\"additionalItems\":false}", "[1]", true},
        {"{\"items\":{},\"additionalItems\":false}", "[1,2]", true},
        {"{\"items\":[{}],\"additionalItems\":{\"type\":\"string\"}}", "[1,\"a\",2]", false},
        {"{\"multipleOf\":0.0001}", "0.0075", true},
        {"{\"multipleOf\":0.0001}", "0.00751", false},
        {"{\"multipleOf\":2}", "-4", true},
        {"{\"multipleOf\":0}", "0", false},
        {"{\"contains\":{\"type\":\"string\"},\"minContains\":0}", "[]", true},
        {"{\"contains\":{\"type\":\"string\"}}", "[]", false},
        {"{\"contains\":{\"type\":\"string\"},\"maxContains\":1}", "[\"a\",\"b\"]", false},
        {"{\"minLength\":2}", "\"\xC3\xA9\"", true},
        {"{\"uniqueItems\":true}", "[1,1.0]", false},
        {"{\"uniqueItems\":true}", "[0,-0]", false},
        {"{\"uniqueItems\":true}", "[{\"a\":1,\"b\":[2,\"x\"]},3,{\"b\":[2.0,\"x\"],\"a\":1}]", false},
        {"{\"uniqueItems\":true}", "[{\"a\":1,\"b\":2},{\"a\":2,\"b\":1},[1,2],[2,1],\"1\",1,true,\"true\",null,{}]", true},
        {"{\"uniqueItems\":true}", LongArray("-1", "-2"), true},
        {"{\"uniqueItems\":true}", LongArray("-1", "-1.0"), false},
        {"{\"uniqueItems\":true}", LongArray("\"s7\"", "0"), false},
        {"{\"uniqueItems\":true}", LongArray("[]", "{\"n\":999}"), false},
        {"{\"enum\":[{\"a\":[1,\"x\"]}]}", "{\"a\":[1.0,\"x\"]}", true},
        {"{\"const\":\"a\\u0000b\"}", "\"a\\u0000c\"", false},
        {"{\"if\":{\"type\":\"string\"},\"then\":{\"minLength\":2},\"else\":{\"minimum\":0}}", "-1", false},
        {"{\"oneOf\":[{\"type\":\"integer\"},{\"minimum\":0}]}", "1", false},
        {"{\"not\":{\"type\":\"null\"}}", "null", false},
        {"{\"propertyNames\":{\"maxLength\":2}}", "{\"abc\":1}", false},
    };
    for (const Case& c : aCases) {
        // The instance is cut to 80 characters, otherwise a failure in a long-array row would
        // print over two thousand elements.
        SCOPED_TRACE(std::string(c.strSchema) + " " + c.strInstance.substr(0, 80));
        HRLN_JSONS_SCHEMA* pSchema = Compile(c.strSchema);
        ASSERT_NE(pSchema, nullptr);
        EXPECT_EQ(!HRLN_IS_ERROR(Check(pSchema, c.strInstance)), c.bValid);
    }
}

// A number is held as its nearest double: one beyond the double range is an
// infinity that fails every bound it lies beyond (never a value that "does not
// convert" and so passes), one below it a zero. A string is checked by the
// number its text holds, as before; one that holds none passes.
TEST_F(JsonSchemaTest, NumbersBeyondTheDoubleRangeMeetTheirBounds)
{
    struct Case {
        const char* strInstance;
        bool bMinimum;           // "minimum": 0
        bool bMaximum;           // "maximum": 10
        bool bExclusiveMinimum;  // "exclusiveMinimum": 0
        bool bExclusiveMaximum;  // "exclusiveMaximum": 10
    };
    // The plain bounds include their limit and the exclusive ones do not, so 10 passes "maximum"
    // and fails "exclusiveMaximum". -1e-400 rounds to zero, which lets it pass "minimum" 0
    // although the written number is negative. The string "20" is measured as 20 and fails both
    // upper bounds, whereas the string "1e309" passes all four.
    const Case aCases[] = {
        {"1e309", true, false, true, false},
        {"-1e309", false, true, false, true},
        {"1E+400", true, false, true, false},
        {"-123456789e999", false, true, false, true},
        {"1e-400", true, true, false, true},  // the nearest double is 0
        {"-1e-400", true, true, false, true},
        {"1e308", true, false, true, false},
        {"5", true, true, true, true},
        {"10", true, true, true, false},
        {"0", true, true, false, true},
        {"\"1e309\"", true, true, true, true},  // a string that holds no double
        {"\"20\"", true, false, true, false},
        {"\"x\"", true, true, true, true},
    };
    // Each bound has a schema of its own, so that a failing row tells which of the four went
    // wrong.
    HRLN_JSONS_SCHEMA* pMinimum = Compile("{\"minimum\":0}");
    HRLN_JSONS_SCHEMA* pMaximum = Compile("{\"maximum\":10}");
    HRLN_JSONS_SCHEMA* pExclusiveMinimum = Compile("{\"exclusiveMinimum\":0}");
    HRLN_JSONS_SCHEMA* pExclusiveMaximum = Compile("{\"exclusiveMaximum\":10}");
    ASSERT_TRUE(pMinimum != nullptr && pMaximum != nullptr && pExclusiveMinimum != nullptr && pExclusiveMaximum != nullptr);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.strInstance);
        EXPECT_EQ(!HRLN_IS_ERROR(Check(pMinimum, c.strInstance)), c.bMinimum);
        EXPECT_EQ(!HRLN_IS_ERROR(Check(pMaximum, c.strInstance)), c.bMaximum);
        EXPECT_EQ(!HRLN_IS_ERROR(Check(pExclusiveMinimum, c.strInstance)), c.bExclusiveMinimum);
        EXPECT_EQ(!HRLN_IS_ERROR(Check(pExclusiveMaximum, c.strInstance)), c.bExclusiveMaximum);
    }
    // Nor is such a number whole, equal to a finite one, or a multiple.
    const struct {
        const char* strSchema;
        const char* strInstance;
        bool bValid;
    } aOthers[] = {
        {"{\"type\":\"integer\"}", "1e309", false},
        {"{\"multipleOf\":2}", "1e309", false},
        {"{\"enum\":[1e308]}", "1e309", false},
        {"{\"properties\":{\"speed\":{\"maximum\":3000}}}", "{\"speed\":1e999}", false},
    };
    // In the enum row, 1e308 is still finite while 1e309 has become infinity, so the two must not
    // compare equal. The last row puts the bound under "properties" to show that the rule also
    // holds below the root.
    for (const auto& c : aOthers) {
        SCOPED_TRACE(std::string(c.strSchema) + " " + c.strInstance);
        HRLN_JSONS_SCHEMA* pSchema = Compile(c.strSchema);
        ASSERT_NE(pSchema, nullptr);
        EXPECT_EQ(!HRLN_IS_ERROR(Check(pSchema, c.strInstance)), c.bValid);
    }
}

// The report says where the schema and the instance parted; the log says
// where, never what: a refused value may be a password.
TEST_F(JsonSchemaTest, ReportsWhereAValidationFailed)
{
    HRLN_JSONS_SCHEMA* pSchema = Compile("{\"properties\":{\"age\":{\"type\":\"integer\"},\"password\":{\"minLength\":8}}}");
    EXPECT_EQ(Check(pSchema, "{\"age\":5.0}"), 0x0000012Cu);
    // 5.0 is a whole number by value, so the check succeeds and leaves no report behind.
    EXPECT_EQ(LastError(pSchema), "<none>");
    EXPECT_EQ(Check(pSchema, "{\"age\":5.5}"), 0xE68D012Cu);
    const std::string strReport = LastError(pSchema);
    // The golden file fixes the report byte for byte. The Python comparison after it looks at the
    // parsed content only, so it can be written without escaped slashes.
    EXPECT_EQ(strReport, ReadFile(TestDataPath("golden/schema-report-age.json")));
    EXPECT_TRUE(PythonJsonEqual(strReport, "{\"validation_path\":\"properties/age/type/\",\"error_path\":\"{}/age/\",\"error_value\":\"5.5\"}"));
    // The trace is searched as raw text, so here the slashes must be spelled escaped, as the
    // writer puts them out. The closing brace right after "error_path" shows that the logged form
    // ends without the value.
    EXPECT_TRUE(m_core.TraceContains("Schema validation failed: {\"validation_path\":\"properties\\/age\\/type\\/\","
                                     "\"error_path\":\"{}\\/age\\/\"}"))
        << m_core.TraceText();
    // The failure above logged the same words; clearing the trace ensures that the next ones
    // belong to the password check.
    m_core.ClearTrace();
    EXPECT_EQ(Check(pSchema, "{\"password\":\"s3cr3t\"}"), 0xE68D012Cu);
    // The value has six bytes where eight are needed. For this member even the report kept in the
    // schema carries a placeholder, while the "age" report above shows the real value.
    EXPECT_TRUE(PythonJsonEqual(LastError(pSchema), "{\"validation_path\":\"properties/password/minLength/\","
                                                    "\"error_path\":\"{}/password/\",\"error_value\":\"(redacted)\"}"));
    EXPECT_TRUE(m_core.TraceContains("Schema validation failed"));
    EXPECT_FALSE(m_core.TraceContains("s3cr3t")) << m_core.TraceText();

    HRLN_JSONS_SCHEMA* pArray = Compile("{\"items\":{\"type\":\"string\"}}");
    EXPECT_EQ(Check(pArray, "[\"a\",\"b\",3]"), 0xE68D012Cu);
    // The error path begins with the kind of the root, "[]" for an array and "{}" for an object,
    // followed by the steps down to the value. The 3 stands at index 2.
    EXPECT_TRUE(PythonJsonEqual(LastError(pArray), "{\"validation_path\":\"items/type/\",\"error_path\":\"[]/2/\",\"error_value\":\"3\"}"));
    HRLN_JSONS_SCHEMA* pNames = Compile("{\"propertyNames\":{\"maxLength\":2}}");
    EXPECT_EQ(Check(pNames, "{\"ok\":1,\"long\":{}}"), 0xE68D012Cu);
    // What fails under "propertyNames" is the name, so the reported value is "long" itself and not
    // the object stored under it. "ok" has exactly two bytes and passes.
    EXPECT_TRUE(PythonJsonEqual(LastError(pNames), "{\"validation_path\":\"propertyNames/maxLength/\",\"error_path\":\"{}/long/\","
                                                   "\"error_value\":\"long\"}"));
}

// 18 nested schema levels validate; the 19th is refused, also for chains of
// references that never end.
TEST_F(JsonSchemaTest, NestingOfValidationsIsBounded)
{
    // Builds a root that refers to d1, each definition referring to the next and the last one
    // asking for null. Chain(2) gives
    // {"$ref":"#/$defs/d1","$defs":{"d1":{"$ref":"#/$defs/d2"},"d2":{"type":"null"}}}. The root is
    // a level too, so n references take n + 1 levels: Chain(17) uses 18 and Chain(18) uses 19.
    const auto Chain = [](int a_nRefs) {
        std::string strDefs;
        for (int i = 1; i <= a_nRefs; ++i) {
            strDefs += (i > 1 ? "," : "") + std::string("\"d") + std::to_string(i) + "\":" +
                       (i < a_nRefs ? "{\"$ref\":\"#/$defs/d" + std::to_string(i + 1) + "\"}" : std::string("{\"type\":\"null\"}"));
        }
        return "{\"$ref\":\"#/$defs/d1\",\"$defs\":{" + strDefs + "}}";
    };
    EXPECT_EQ(Check(Compile(Chain(17)), "null"), 0x0000012Cu);
    EXPECT_EQ(Check(Compile(Chain(18)), "null"), 0xE687012Cu);
    EXPECT_TRUE(m_core.TraceContains("Too many schema recursions"));
    // A way back to the root through "allOf" is not refused as a reference cycle at compile time.
    // It never moves on in the instance, so only the nesting bound ends it, with the bound's own
    // code and not that of an ordinary mismatch.
    HRLN_JSONS_SCHEMA* pEndless = Compile("{\"allOf\":[{\"$ref\":\"#\"}]}");
    EXPECT_EQ(Check(pEndless, "1"), 0xE687012Cu);
}

TEST_F(JsonSchemaTest, ParsesAndValidatesInOneStep)
{
    HRLN_JSONS_SCHEMA* pSchema = Compile("{\"type\":\"object\",\"required\":[\"user\"]}");
    // The pointer starts as a non-null dummy, so the first null check shows that ParseValidated
    // clears it on failure.
    HRLN_JSON_PARAM* pTree = reinterpret_cast<HRLN_JSON_PARAM*>(1);
    EXPECT_EQ(schemas->ParseValidated("{\"user\":", pSchema, &pTree), 0xD3C4012Cu);
    EXPECT_EQ(pTree, nullptr);
    // This text is well-formed but lacks "user". The parser accepts it and the validation refuses
    // it, hence a different code from the broken text above; in both cases the caller gets no tree
    // to delete.
    EXPECT_EQ(schemas->ParseValidated("{\"name\":1}", pSchema, &pTree), 0xE68D012Cu);
    EXPECT_EQ(pTree, nullptr);
    ASSERT_EQ(schemas->ParseValidated("{\"user\":1}", pSchema, &pTree), 0x0000012Cu);
    json->DeleteParam(&pTree);
    WriteFile(Dir() + "/schema.json", "{\"maximum\":3}");
    HRLN_JSONS_SCHEMA* pLoaded = nullptr;
    ASSERT_EQ(schemas->LoadSchema((Dir() + "/schema.json").c_str(), 0, &pLoaded), 0x0000012Cu);
    // LoadSchema bypasses TryCompile, so the loaded schema is handed to the fixture here for
    // deletion.
    m_schemas.push_back(pLoaded);
    EXPECT_EQ(Check(pLoaded, "4"), 0xE68D012Cu);
}

}  // namespace
