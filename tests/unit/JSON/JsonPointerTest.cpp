/*
 * Selects nodes of a parsed JSON tree by relative pointers, then asks for the key under which a
 * node hangs in its parent. The selected nodes belong to the tree that Parse built, so only its
 * root is deleted, whereas a key from RJP_HashOperator is a tree of its own and is deleted
 * separately.
 */
#include <string>

#include "JsonTestSupport.h"

namespace {

using JsonPointerTest = JsonTest;

TEST_F(JsonPointerTest, SelectsByRelativePointers)
{
    HRLN_JSON_PARAM* pRoot =
        Parse("{\"paths\":{\"/attributes\":{\"put\":{\"requestBody\":{\"content\":{\"application/json\":{\"schema\":{\"type\":\"object\"}}}}}}},"
              "\"a\":{\"b\":[10,{\"x\":1}],\"c.d\":2,\"c\":{\"d\":3},\"~t\":4,\"12\":5}}");
    HRLN_JSON_PARAM* pA = nullptr;
    json->GetParam(pRoot, "a", &pA);
    // pB is the member "b" itself. From it "1/c" climbs one step to "a" and goes down to the
    // sibling "c", while "2/a" climbs two steps to the root before it selects "a" again.
    HRLN_JSON_PARAM* pB = pA->value.object.pFirstChild;
    struct Case {
        HRLN_JSON_PARAM* pStart;
        const char* strPointer;
        HRESULT32 unResult;
        const char* strSelected;
    };
    const Case aCases[] = {
        {pRoot, "paths/~1attributes/put/requestBody/content/application~1json/schema", 0x0000012C, "\"schema\":{\"type\":\"object\"}"},
        {pRoot, "/a/b/", 0x0000012C, "\"b\":[10,{\"x\":1}]"},
        {pRoot, "a//b", 0x0000012C, "\"b\":[10,{\"x\":1}]"},
        {pRoot, "0/a/b/1/x", 0x0000012C, "\"x\":1"},   // a leading number counts parent steps
        {pB, "1/c", 0x0000012C, "\"c\":{\"d\":3}"},
        {pB, "2/a", 0x0000012C, "\"a\":{\"b\":[10,{\"x\":1}],\"c.d\":2,\"c\":{\"d\":3},\"~t\":4,\"12\":5}"},
        {pRoot, "a/c.d", 0x0000012C, "\"d\":3"},       // '.' splits a name
        {pRoot, "a/~0t", 0x0000012C, "\"~t\":4"},
        {pRoot, "a/~2t", 0xD3C4012C, nullptr},
        {pRoot, "a/t~", 0xD3C4012C, nullptr},
        {pRoot, "a/12", 0xE683012C, nullptr},          // digits select elements, never members
        {pRoot, "a/b/5", 0xE683012C, nullptr},
        {pRoot, "a/missing", 0xD481012C, nullptr},
        {pRoot, "3/a", 0xE683012C, nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.strPointer);
        // The start value is neither null nor a real node, so the null check below passes only if
        // RJP_Get itself clears the pointer when it fails.
        HRLN_JSON_PARAM* pFound = reinterpret_cast<HRLN_JSON_PARAM*>(1);
        EXPECT_EQ(Hex(json->RJP_Get(c.pStart, c.strPointer, &pFound)), Hex(c.unResult));
        if (c.strSelected != nullptr) {
            EXPECT_EQ(Text(pFound), c.strSelected);
        } else {
            EXPECT_EQ(pFound, nullptr);
        }
    }
    json->DeleteParam(&pRoot);
}

TEST_F(JsonPointerTest, HashOperatorGivesKeyOrIndex)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"list\":[\"a\",\"b\",\"c\"],\"id\":1}");
    HRLN_JSON_PARAM* pThird = nullptr;
    // Indexes count from zero: "list/2" is "c", and the hash operator then gives the number 2, not
    // the element's value.
    json->RJP_Get(pRoot, "list/2", &pThird);
    HRLN_JSON_PARAM* pKey = nullptr;
    ASSERT_EQ(json->RJP_HashOperator(pThird, &pKey), 0x0000012Cu);
    EXPECT_EQ(json->GetType(pKey), HRLN_JSON_E_Type_Number);
    EXPECT_EQ(Text(pKey), "2");
    json->DeleteParam(&pKey);
    ASSERT_EQ(json->RJP_HashOperator(pRoot->value.object.pFirstChild->pNext, &pKey), 0x0000012Cu);
    EXPECT_EQ(json->GetType(pKey), HRLN_JSON_E_Type_String);
    EXPECT_EQ(Text(pKey), "\"id\"");
    json->DeleteParam(&pKey);
    // The root hangs in no parent, so it has neither a name nor an index to give.
    EXPECT_EQ(json->RJP_HashOperator(pRoot, &pKey), 0xD481012Cu);
    EXPECT_TRUE(m_core.TraceContains("parent not found"));
    json->DeleteParam(&pRoot);
}

}  // namespace
