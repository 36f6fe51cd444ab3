/*
 * These tests read a parsed JSON tree back through its accessors: values converted into native
 * types, members found by path, children visited by cursor or index, and whole arrays turned into
 * native ones. A test parses a small literal text, calls the accessors on the resulting nodes, and
 * compares the returned code together with what landed in the out parameter. Some results are
 * views into the tree and others are allocations of the caller's, so the order of checks, frees
 * and the final DeleteParam matters. Where a code alone says too little, the trace recorded by
 * m_core is searched as well.
 */
#include <cstring>
#include <string>

#include "JsonTestSupport.h"
#include "harlune/Packages/Convert/Convert.h"

namespace {

// A value the service wrote into the buffer, read as the type it wrote.
template <class T>
int64_t ValueAs(const void* a_pvBuffer)
{
    // The buffer is declared as uint64_t, so reading it through a pointer to another type would
    // break the aliasing rules. Copying bytes avoids that and touches just sizeof(T) of them.
    T value;
    std::memcpy(&value, a_pvBuffer, sizeof(value));
    // Widening keeps the value's meaning: int8_t -128 stays -128, and uint32_t 4294967295 stays
    // positive instead of turning into -1.
    return static_cast<int64_t>(value);
}

using JsonAccessTest = JsonTest;

// One row of the table below. In rows that expect a failure llExpected is 0 and is still compared,
// because the target must then read as zero.
struct Conversion {
    const char* strValue;  // JSON text of the value
    uint32_t unType;
    HRESULT32 unResult;
    int64_t llExpected;    // integer results
};

// Ranges are the 32-bit ones of the controller on this 64-bit build too; a
// number text must be a number of the type as a whole.
TEST_F(JsonAccessTest, ConvertsIntoNativeTypesWithinTheirRanges)
{
    // The rows sit on the edges of each range: 255 fits HRLN_VT_UI1 and 256 does not, -128 fits
    // HRLN_VT_I1 and 128 does not. A negative number for an unsigned type has its own code,
    // 0xE68D012C, apart from the 0xE865012C of a value that is too large or not whole. For
    // HRLN_VT_BOOL the number 0 and the text "no" both give 1; the zeros come from false and
    // "FALSE".
    const Conversion aCases[] = {
        {"40000", HRLN_VT_I2, 0xE865012C, 0},         {"-32768", HRLN_VT_I2, 0x0000012C, -32768},
        {"3000000000", HRLN_VT_I4, 0xE865012C, 0},    {"-2147483648", HRLN_VT_I4, 0x0000012C, INT32_MIN},
        {"-0", HRLN_VT_I4, 0x0000012C, 0},            {"5e9", HRLN_VT_I4, 0xE865012C, 0},
        {"1.5", HRLN_VT_I4, 0xE865012C, 0},           {"\"12\"", HRLN_VT_I4, 0x0000012C, 12},
        {"-5", HRLN_VT_UI1, 0xE68D012C, 0},           {"255", HRLN_VT_UI1, 0x0000012C, 255},
        {"256", HRLN_VT_UI1, 0xE865012C, 0},          {"65536", HRLN_VT_UI2, 0xE865012C, 0},
        {"4294967295", HRLN_VT_UI4, 0x0000012C, UINT32_MAX},
        {"5000000000", HRLN_VT_UI4, 0xE865012C, 0},   {"-1", HRLN_VT_UI4, 0xE68D012C, 0},
        {"128", HRLN_VT_I1, 0xE865012C, 0},           {"-128", HRLN_VT_I1, 0x0000012C, -128},
        {"4294967295", HRLN_VT_SIZET, 0x0000012C, UINT32_MAX},
        {"4294967296", HRLN_VT_SIZET, 0xE865012C, 0}, {"-7", HRLN_VT_PTRDIFF, 0x0000012C, -7},
        {"\"FALSE\"", HRLN_VT_BOOL, 0x0000012C, 0},   {"false", HRLN_VT_BOOL, 0x0000012C, 0},
        {"0", HRLN_VT_BOOL, 0x0000012C, 1},           {"\"no\"", HRLN_VT_BOOL, 0x0000012C, 1},
        {"true", HRLN_VT_BOOL, 0x0000012C, 1},        {"null", HRLN_VT_I4, 0x6063012C, 0},
        {"1", 7, 0xE684012C, 0},
    };
    for (const Conversion& c : aCases) {
        SCOPED_TRACE(std::string(c.strValue) + " as " + std::to_string(c.unType));
        HRLN_JSON_PARAM* pRoot = Parse(std::string("{\"v\":") + c.strValue + "}");
        uint64_t aullOut[4];
        // The filler makes an untouched target visible: an int32_t nobody wrote would read as
        // 0xA5A5A5A5 and not as the zero a failed row expects.
        std::memset(aullOut, 0xA5, sizeof(aullOut));
        const HRESULT32 r = json->GetParamAs(pRoot, "v", c.unType, aullOut);
        EXPECT_EQ(Hex(r), Hex(c.unResult)) << m_core.TraceText();
        int64_t llValue = 0;
        // The width read must be the width written. HRLN_VT_SIZET is read as a full size_t
        // although its range ends at 4294967295, so on a 64-bit build an upper half left unwritten
        // would show the filler.
        switch (c.unType) {
            case HRLN_VT_I1: llValue = ValueAs<int8_t>(aullOut); break;
            case HRLN_VT_I2: llValue = ValueAs<int16_t>(aullOut); break;
            case HRLN_VT_I4: llValue = ValueAs<int32_t>(aullOut); break;
            case HRLN_VT_UI1: llValue = ValueAs<uint8_t>(aullOut); break;
            case HRLN_VT_UI2: llValue = ValueAs<uint16_t>(aullOut); break;
            case HRLN_VT_UI4:
            case HRLN_VT_BOOL: llValue = ValueAs<uint32_t>(aullOut); break;
            case HRLN_VT_SIZET: llValue = ValueAs<size_t>(aullOut); break;
            case HRLN_VT_PTRDIFF: llValue = ValueAs<ptrdiff_t>(aullOut); break;
            default: llValue = 0; break;
        }
        // Type 7 has no case in the switch, so llValue is 0 whatever the buffer holds and
        // comparing it would prove nothing.
        if (c.unType != 7) {
            EXPECT_EQ(llValue, c.llExpected) << "a failed conversion leaves zero";
        }
        // Of the rows above, this selects "40000" as HRLN_VT_I2; the message names the target
        // type.
        if (c.unResult == 0xE865012C && c.unType == HRLN_VT_I2) {
            EXPECT_TRUE(m_core.TraceContains("HRLN_VT_I2 value out of range"));
        }
        json->DeleteParam(&pRoot);
    }
}

TEST_F(JsonAccessTest, ConvertsFloatsStringsAndValues)
{
    // 1e39 fits a double but lies beyond the largest float, about 3.4e38, so the member "big" is a
    // valid number that only the narrower type refuses.
    HRLN_JSON_PARAM* pRoot = Parse("{\"f\":0.1,\"big\":1e39,\"d\":2.5,\"s\":\"text\",\"t\":\"2023-07-28T10:15:00Z\","
                                   "\"g\":\"00112233-4455-6677-8899-AABBCCDDEEFF\",\"h\":\"0aFF\"}");
    float f = 0;
    EXPECT_EQ(json->GetParamAs(pRoot, "f", HRLN_VT_R4, &f), 0x0000012Cu);
    // 0.1 has no exact binary form, hence the tolerant comparison; 2.5 has one and is compared
    // exactly below.
    EXPECT_FLOAT_EQ(f, 0.1f);
    EXPECT_EQ(json->GetParamAs(pRoot, "big", HRLN_VT_R4, &f), 0xE865012Cu);
    EXPECT_TRUE(m_core.TraceContains("HRLN_VT_R4 value out of range"));
    double d = 0;
    EXPECT_EQ(json->GetParamAs(pRoot, "d", HRLN_VT_R8, &d), 0x0000012Cu);
    EXPECT_EQ(d, 2.5);
    // A counted string is a view into the tree.
    MSTR mstr{};
    EXPECT_EQ(json->GetParamAs(pRoot, "s", HRLN_VT_BYTESTRING, &mstr), 0x0000012Cu);
    EXPECT_EQ(ToString(mstr), "text");
    // The members come in text order, so three steps from "f" lead to "s". Equal pointers prove
    // that nothing was copied: mstr must not be freed, and it ends with the tree.
    EXPECT_EQ(mstr.strContent, pRoot->value.object.pFirstChild->pNext->pNext->pNext->pmstrValue->strContent);
    HRLN_TIME_PACKED time{};
    EXPECT_EQ(json->GetParamAs(pRoot, "t", HRLN_VT_DATETIME, &time), 0x0000012Cu) << m_core.TraceText();
    HRLN_GUID guid{};
    EXPECT_EQ(json->GetParamAs(pRoot, "g", HRLN_VT_GUID, &guid), 0x0000012Cu);
    // The first group is read as one hexadecimal number, not as four bytes in memory order.
    EXPECT_EQ(guid.unData1, 0x00112233u);
    MSTR* pmstrBytes = nullptr;
    // Unlike the view above, the decoded bytes are a new string that the caller frees: the four
    // digits "0aFF" become the two bytes 0A and FF.
    EXPECT_EQ(json->GetParamAs(pRoot, "h", HRLN_VT_BINARY_STRING, &pmstrBytes), 0x0000012Cu);
    EXPECT_EQ(ToString(pmstrBytes), std::string("\x0a\xff", 2));
    m_core.Mcb()->pString->Free(&pmstrBytes);
    HRLN_OMU_VALUE value{};
    EXPECT_EQ(json->GetParamAs(pRoot, "s", HRLN_VT_VALUE, &value), 0x0000012Cu);
    EXPECT_EQ(value.unDataType, HRLN_VT_LPSTR);
    om->CleanupValue(&value);
    json->DeleteParam(&pRoot);
}

TEST_F(JsonAccessTest, FindsMembersByPath)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"a\":{\"b\":1},\"x\":[{\"b\":2}],\"d.e\":3}");
    HRLN_JSON_PARAM* pFound = nullptr;
    EXPECT_EQ(json->GetParam(pRoot, "a.b", &pFound), 0x0000012Cu);
    EXPECT_EQ(Text(pFound), "\"b\":1") << "a member serialised alone keeps its name";
    // "x" is an array, and a path step does not reach through it into its elements. That is a
    // different failure from a missing name and, unlike one, is logged.
    EXPECT_EQ(json->GetParam(pRoot, "x.b", &pFound), 0xD3C4012Cu);
    EXPECT_TRUE(m_core.TraceContains("Object doesn't reflect the JSON object."));
    // Clearing here limits the empty-trace check below to the two lookups of missing members.
    m_core.ClearTrace();
    EXPECT_EQ(json->GetParam(pRoot, "c", &pFound), 0xD481012Cu);
    EXPECT_EQ(json->GetParam(pRoot, "d.e", &pFound), 0xD481012Cu) << "a '.' in a name splits the path";
    EXPECT_TRUE(m_core.TraceLines().empty()) << "a missing member is no failure worth a log line";
    // A null path names the start node itself.
    EXPECT_EQ(json->GetParam(pRoot, nullptr, &pFound), 0x0000012Cu);
    EXPECT_EQ(pFound, pRoot);
    // The start node is the array "x" here. Starting at a node that is no object has another code
    // than meeting one on the way, as "x.b" did.
    EXPECT_EQ(json->GetParam(pRoot->value.object.pFirstChild->pNext, "b", &pFound), 0xE683012Cu);
    json->DeleteParam(&pRoot);
}

TEST_F(JsonAccessTest, IteratesForwardsAndBackOverDuplicates)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"k\":1,\"k\":2,\"m\":3}");
    HRLN_JSON_CURSOR* pCursor = nullptr;
    ASSERT_EQ(json->StartIteration(pRoot, &pCursor), 0x0000012Cu);
    HRLN_JSON_PARAM* pChild = nullptr;
    MSTR mstrName{};
    EXPECT_EQ(json->GetPrevParam(pCursor, &mstrName, &pChild), 0xD481012Cu) << "backwards only from a position reached forwards";
    std::string strSeen;
    int32_t lValue = 0;
    // Any code but plain success ends the loop, the end of the members as well as a failed
    // conversion; the collected text tells which it was.
    while (json->GetNextParamAs(pCursor, HRLN_VT_I4, &mstrName, &lValue) == 0x0000012Cu) {
        strSeen += ToString(mstrName) + std::to_string(lValue) + " ";
    }
    EXPECT_EQ(strSeen, "k1 k2 m3 ");
    EXPECT_EQ(json->GetNextParam(pCursor, &mstrName, &pChild), 0xD481012Cu);
    strSeen.clear();
    // The cursor still stands on m3 after running off the end twice, so the first step back yields
    // k2 and m3 is not repeated.
    while (json->GetPrevParamAs(pCursor, HRLN_VT_I4, &mstrName, &lValue) == 0x0000012Cu) {
        strSeen += ToString(mstrName) + std::to_string(lValue) + " ";
    }
    EXPECT_EQ(strSeen, "k2 k1 ");
    EXPECT_EQ(json->EndIteration(&pCursor), 0x0000012Cu);
    EXPECT_EQ(pCursor, nullptr);
    // The first child is the number 1, which has no members to iterate.
    EXPECT_EQ(json->StartIteration(pRoot->value.object.pFirstChild, &pCursor), 0xE683012Cu);
    json->DeleteParam(&pRoot);
}

TEST_F(JsonAccessTest, ChildAccessByIndex)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"list\":[10,20,30],\"o\":{\"a\":1}}");
    HRLN_JSON_PARAM* pList = nullptr;
    json->GetParam(pRoot, "list", &pList);
    uint32_t unCount = 0;
    EXPECT_EQ(json->GetArrayLength(pList, &unCount), 0x0000012Cu);
    EXPECT_EQ(unCount, 3u);
    HRLN_JSON_PARAM* pChild = nullptr;
    EXPECT_EQ(json->GetArrayElement(pList, 2, &pChild), 0x0000012Cu);
    EXPECT_EQ(Text(pChild), "30");
    // Indexes start at 0, so 3, the count itself, is the first one out of bounds. The name is
    // optional and may be passed as null.
    EXPECT_EQ(json->GetNthChild(pList, 3, nullptr, &pChild), 0xE683012Cu);
    EXPECT_TRUE(m_core.TraceContains("Child access out of bounds."));
    MSTR mstrName = MSTR_View("untouched");
    EXPECT_EQ(json->GetNthChild(pRoot, 1, &mstrName, &pChild), 0x0000012Cu);
    EXPECT_EQ(ToString(mstrName), "o");
    EXPECT_EQ(json->GetName(pList->value.object.pFirstChild, &mstrName), 0x0000012Cu);
    EXPECT_EQ(ToString(mstrName), "o") << "an element has no name: the out string stays";
    HRLN_JSON_PARAM* pParent = nullptr;
    // pChild is the node "o" since the access by index 1 above, so its parent is the root and its
    // only child is "a".
    EXPECT_EQ(json->GetParent(pChild, &pParent), 0x0000012Cu);
    EXPECT_EQ(pParent, pRoot);
    EXPECT_EQ(json->GetChildCount(pChild, &unCount), 0x0000012Cu);
    EXPECT_EQ(unCount, 1u);
    EXPECT_EQ(json->GetChildCount(pChild->value.object.pFirstChild, &unCount), 0xE683012Cu);
    EXPECT_EQ(json->IsType(pList, HRLN_JSON_E_Type_Array), 1u);
    EXPECT_EQ(json->GetType(nullptr), 0u);
    EXPECT_EQ(json->Reserved1(), 0x0000012Cu);
    json->DeleteParam(&pRoot);
}

// A native array is whole or not at all: a failing element takes what the
// earlier ones allocated with it.
TEST_F(JsonAccessTest, NativeArraysAreWholeOrNothing)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"n\":[1,2,3],\"mixed\":[1,\"x\",3],\"hex\":[\"0a\",\"0b\",\"zz\"],\"none\":[]}");
    void* pvValues = nullptr;
    uint32_t unCount = 0;
    ASSERT_EQ(json->GetParamAsArray(pRoot, "n", HRLN_VT_I2, &pvValues, &unCount), 0x0000012Cu);
    ASSERT_EQ(unCount, 3u);
    EXPECT_EQ(static_cast<int16_t*>(pvValues)[2], 3);
    m_core.Mcb()->pMem->Free(pvValues);
    // The count is taken with the tree alive and the first array freed, so a difference later
    // comes from the failing conversions alone.
    const size_t unBlocks = WebHeapBlocksInUse();
    EXPECT_EQ(json->GetParamAsArray(pRoot, "mixed", HRLN_VT_I4, &pvValues, &unCount), 0xE683012Cu) << "no number: the conversion's code";
    // pvValues still held the address freed above, so null here shows that the failing call reset
    // it.
    EXPECT_EQ(pvValues, nullptr);
    EXPECT_EQ(unCount, 0u);
    EXPECT_TRUE(HRLN_IS_ERROR(json->GetParamAsArray(pRoot, "hex", HRLN_VT_BINARY_STRING, &pvValues, &unCount)));
    EXPECT_EQ(WebHeapBlocksInUse(), unBlocks) << "the byte strings of the first two elements are freed";
    // An empty array is a success without a block, so a null pointer alone does not mean failure.
    EXPECT_EQ(json->GetParamAsArray(pRoot, "none", HRLN_VT_I4, &pvValues, &unCount), 0x0000012Cu);
    EXPECT_EQ(pvValues, nullptr);
    EXPECT_EQ(json->GetParamAsArray(pRoot, nullptr, HRLN_VT_I4, &pvValues, &unCount), 0xE683012Cu) << "the root is no array";
    json->DeleteParam(&pRoot);
}

}  // namespace
