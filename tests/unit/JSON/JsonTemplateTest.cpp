/*
 * Prints JSON from templates with SPrintf and reads values back out of trees with JScanf and
 * Scanf. Arguments are matched to the % directives purely by order and type, as in printf, so a
 * wrong width or a missing argument is not caught by a conversion. Printed turns each SPrintf
 * result into a plain string and releases the output, which lets one pointer serve many calls in a
 * row. Answers with awkward characters are also read back by Python as a second opinion.
 */
#include <string>

#include "JsonTestSupport.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"

namespace {

using JsonTemplateTest = JsonTest;

// Takes the address of the output pointer and not its value. Callers run SPrintf inside the same
// argument list, and the order in which arguments are evaluated is unspecified, so a plain pmstr
// could be read before SPrintf has set it. An error comes back as text in angle brackets, which
// cannot be confused with printed JSON.
std::string Printed(const HRLN_JSON_IF* json, HRESULT32 a_result, MSTR** a_ppmstr)
{
    if (HRLN_IS_ERROR(a_result)) {
        return "<error " + Hex(a_result) + ">";
    }
    const std::string strText = ToString(*a_ppmstr);
    if (*a_ppmstr != nullptr) {
        HRLN_g_pMCB->pString->Free(a_ppmstr);
    }
    (void)json;
    return strText;
}

// Callback for %C. It takes its own arguments from the caller's list through a pointer, so the
// reading position moves on for the directive that follows. Types and order must match the call:
// first an int, then the interface as const void*. With 4 it writes 4 and 5 into the array that
// the template has opened.
HRESULT32 PrintTwoElements(HRLN_JSON_WRITER* a_pWriter, va_list* a_pArgs)
{
    const int nFirst = va_arg(*a_pArgs, int);
    HRLN_JSON_WRITER* w = a_pWriter;
    const HRLN_JSON_IF* json = static_cast<const HRLN_JSON_IF*>(va_arg(*a_pArgs, const void*));
    json->Writer_WriteLongNode(w, nullptr, nFirst);
    return json->Writer_WriteLongNode(w, nullptr, nFirst + 1);
}

TEST_F(JsonTemplateTest, PrintsTemplates)
{
    MSTR* pmstr = nullptr;
    // The view covers only the first 12 bytes, "counted text", so the rest must not appear in the
    // output.
    const MSTR mstrCounted = MSTR_View("counted text that goes on", 12);
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ %M: %M }", HRLN_JSON_Str("a"), HRLN_JSON_Str("b")), &pmstr), "{\"a\":\"b\"}");
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "\"standalone\""), &pmstr), "\"standalone\"");
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ a: 5, \"b\": \"x y\" }"), &pmstr), "{\"a\":\"5\",\"b\":\"x y\"}")
        << "literal values are strings";
    // The casts fix the width each directive reads: %S takes a size_t and %P a ptrdiff_t, and a
    // bare 7 or -3 would be passed as an int. An empty HRLN_JSON_STR prints as null.
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ on: %B, d: %D, s: %S, p: %P, m: %M, none: %M }", 1u, 2.5, size_t{7},
                                          ptrdiff_t{-3}, HRLN_JSON_Str(&mstrCounted), HRLN_JSON_STR{}),
                      &pmstr),
              "{\"on\":true,\"d\":2.5,\"s\":7,\"p\":-3,\"m\":\"counted text\",\"none\":null}");
    const MSTR mstrA = MSTR_View("a");
    const MSTR mstrB = MSTR_View("b\"");
    // An array directive takes a count and then the array. The first use passes 2, and the second
    // passes HRLN_LEN_NUL_TERMINATED and relies on the null entry at the end to stop.
    const MSTR* apmstrNames[] = {&mstrA, &mstrB, nullptr};
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ REMOTE_NAME: %M, LOCAL_NAMES: [ %M ], ALL: [ %M ] }", HRLN_JSON_Str("r"), 2u,
                                          apmstrNames, HRLN_LEN_NUL_TERMINATED, apmstrNames),
                      &pmstr),
              "{\"REMOTE_NAME\":\"r\",\"LOCAL_NAMES\":[\"a\",\"b\\\"\"],\"ALL\":[\"a\",\"b\\\"\"]}");
    const double adValues[] = {1.5, -2};
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "[ %D ]", 2u, adValues), &pmstr), "[1.5,-2]");
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ c: [ %C ] }", PrintTwoElements, 4, static_cast<const void*>(json)), &pmstr),
              "{\"c\":[4,5]}");
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ a: %X }"), &pmstr), "<error E6B2012C>");
    EXPECT_TRUE(m_core.TraceContains("Missing type"));
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ a: 1 } }"), &pmstr), "<error E687012C>");
    EXPECT_TRUE(m_core.TraceContains(" Failed: Popping type failed"));
}

// The problem answers of the certificate store, the user editor and the drive
// applications: every text escaped, the whole read back by Python as written.
TEST_F(JsonTemplateTest, ProblemAnswersAreValidAndEscaped)
{
    // A hex escape swallows all hex digits that follow it, so \x01 must be followed by a character
    // that is not one; here that is the space.
    const char* strDetail = "Name \"admin\\root\"\n\tis\x01 taken \xC3\xA9</script>";
    for (const char* strType : {"urn:com:korvane:harlune:certstore:IMPORT_FAILED", "urn:com:korvane:harlune:usereditor:USER_EXISTS",
                                "urn:com:korvane:ruvoapp:NOT_FOUND"}) {
        MSTR* pmstr = nullptr;
        const std::string strText = Printed(json,
                                            json->SPrintf(&pmstr, "{ type: %M, title: %M, detail: %M, instance: %M }",
                                                          HRLN_JSON_Str(strType), HRLN_JSON_Str("Conflict"), HRLN_JSON_Str(strDetail),
                                                          HRLN_JSON_Str("/userapi/users/admin")),
                                            &pmstr);
        EXPECT_EQ(PythonJsonError(strText), "");
        // Parsed values are compared, so it does not matter whether the accented letter is printed
        // as raw UTF-8 or as an escape.
        EXPECT_TRUE(PythonJsonEqual(strText, std::string("{\"type\":\"") + strType +
                                                 "\",\"title\":\"Conflict\",\"detail\":\"Name \\\"admin\\\\root\\\"\\n\\tis\\u0001 taken "
                                                 "\\u00e9</script>\",\"instance\":\"/userapi/users/admin\"}"))
            << strText;
    }
}

TEST_F(JsonTemplateTest, PrintsListsOfKeysAndValues)
{
    const HRLN_LISTMGMT_IF* list = m_core.Mcb()->pListMgmt;
    HRLN_LIST* pList = nullptr;
    // The callback does nothing, because the keys and data added below are string literals that
    // must not be freed.
    ASSERT_FALSE(HRLN_IS_ERROR(list->NewList(nullptr, [](uintptr_t, void*) -> HRESULT32 { return 0; }, nullptr, &pList)));
    static const char* const s_astrKeys[] = {"READ", "WRITE"};
    static const char* const s_astrData[] = {"r", "w"};
    list->AddTail(pList, reinterpret_cast<uintptr_t>(s_astrKeys[0]), const_cast<char*>(s_astrData[0]));
    list->AddTail(pList, reinterpret_cast<uintptr_t>(s_astrKeys[1]), const_cast<char*>(s_astrData[1]));
    MSTR* pmstr = nullptr;
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ NAME: %M, PROTECTED: %B, PRIVILEGES: %K }", HRLN_JSON_Str("admin"), 1u, pList,
                                          HRLN_JSON_STR{}),
                      &pmstr),
              "{\"NAME\":\"admin\",\"PROTECTED\":true,\"PRIVILEGES\":[\"READ\",\"WRITE\"]}");
    // %V and %K take the list and a name, and %L takes the list and two names. With an empty name,
    // %V and %K give plain strings; with "id", %K wraps each key in an object. %L gives pairs, and
    // its empty first name falls back to "key".
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ v: %V, k: %K, l: %L }", pList, HRLN_JSON_STR{}, pList, HRLN_JSON_Str("id"), pList,
                                          HRLN_JSON_STR{}, HRLN_JSON_Str("right")),
                      &pmstr),
              "{\"v\":[\"r\",\"w\"],\"k\":[{\"id\":\"READ\"},{\"id\":\"WRITE\"}],\"l\":[{\"key\":\"READ\",\"right\":\"r\"},"
              "{\"key\":\"WRITE\",\"right\":\"w\"}]}");
    // A null list still prints as an empty array, not as null.
    EXPECT_EQ(Printed(json, json->SPrintf(&pmstr, "{ none: %K }", static_cast<HRLN_LIST*>(nullptr), HRLN_JSON_STR{}), &pmstr),
              "{\"none\":[]}");
    list->DeleteList(&pList, 0);
}

TEST_F(JsonTemplateTest, ScansTrees)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"a\":{\"b\":42,\"on\":true},\"d\":-1.5,\"p\":-9,\"n\":null,\"s\":\"text\","
                                   "\"LOCAL_NAMES\":[\"x\",\"y\",\"z\",\"u\",\"v\"],\"nums\":[1,null,3],\"bad\":[1,\"x\"]}");
    size_t unB = 0;
    uint32_t bOn = 0;
    double d = 0;
    ptrdiff_t nP = 0;
    const MSTR* pmstrS = nullptr;
    // The dummy start value shows that JSON null is really stored as a null pointer and not merely
    // skipped.
    const MSTR* pmstrN = reinterpret_cast<const MSTR*>(1);
    uint32_t unCount = 0;
    EXPECT_EQ(json->JScanf(pRoot, "{ a: { b: %S, on: %B }, d: %D, p: %P, s: %M, n: %M }", &unCount, &unB, &bOn, &d, &nP, &pmstrS, &pmstrN),
              0x0000012Cu)
        << m_core.TraceText();
    // Only directives are counted: six values, including the null, but not the object "a" that
    // encloses two of them.
    EXPECT_EQ(unCount, 6u);
    EXPECT_EQ(unB, 42u);
    EXPECT_EQ(bOn, 1u);
    EXPECT_EQ(d, -1.5);
    EXPECT_EQ(nP, -9);
    EXPECT_EQ(ToString(pmstrS), "text");
    EXPECT_EQ(pmstrN, nullptr) << "JSON null";
    // Cleared so that the 42 below must come from this scan and not from the one before.
    unB = 0;
    EXPECT_EQ(json->JScanf(pRoot, "{ a.b: %S }", &unCount, &unB), 0x0000012Cu) << "keys are member paths";
    EXPECT_EQ(unB, 42u);
    const MSTR* apmstr[5] = {};
    // On entry unMax is the room in the array. Five names are there but only two are stored, and
    // apmstr[2] keeps its null.
    uint32_t unMax = 2;
    EXPECT_EQ(json->JScanf(pRoot, "{ LOCAL_NAMES: [ %M ] }", &unCount, &unMax, apmstr), 0x0000012Cu);
    EXPECT_EQ(unMax, 2u);
    EXPECT_EQ(ToString(apmstr[1]), "y");
    EXPECT_EQ(apmstr[2], nullptr);
    // The nines show what is written: the null element must store 0, giving 1 + 0 + 3 = 4, whereas
    // an untouched slot would make the sum 13.
    size_t aunNums[3] = {9, 9, 9};
    unMax = 3;
    EXPECT_EQ(json->JScanf(pRoot, "{ nums: [ %S ] }", &unCount, &unMax, aunNums), 0x0000012Cu) << "a null element is no failure";
    EXPECT_EQ(aunNums[0] + aunNums[1] + aunNums[2], 4u);
    unMax = 2;
    EXPECT_TRUE(HRLN_IS_ERROR(json->JScanf(pRoot, "{ bad: [ %S ] }", &unCount, &unMax, aunNums))) << "a failed element is reported";
    EXPECT_EQ(json->JScanf(pRoot, "{ missing: %S }", &unCount, &unB), 0xD481012Cu);
    EXPECT_EQ(unCount, 0u);
    EXPECT_EQ(json->JScanf(pRoot, "{ a: %X }", &unCount, &unB), 0xE6B2012Cu);
    json->DeleteParam(&pRoot);

    HRLN_JSON_PARAM* pTree = nullptr;
    EXPECT_EQ(json->Scanf("{\"a\":1}", "{ b: %S }", &pTree, &unCount, &unB), 0xD481012Cu);
    EXPECT_EQ(pTree, nullptr) << "the tree goes with a failed scan";
    // After a successful scan the tree belongs to the caller, who deletes it once the values have
    // been used.
    EXPECT_EQ(json->Scanf("{\"a\":1}", "{ a: %S }", &pTree, &unCount, &unB), 0x0000012Cu);
    EXPECT_EQ(unB, 1u);
    json->DeleteParam(&pTree);
}

}  // namespace
