/*
 * These tests check the structure of the node tree while it is edited: deleting, inserting in each
 * mode, building through the writer, and using trees after the services are released. Consistency
 * walks a container's links and names the first disagreement it finds, and the tests call it after
 * edits because a text can look right while a back link is wrong. Ownership is the other thread:
 * an accepted insertion takes the child and nulls the caller's pointer, a refused one leaves it,
 * and deleting the root frees what is linked below it.
 */
#include <string>
#include <vector>

#include "JsonTestSupport.h"

namespace {

using JsonNodeTest = JsonTest;

// The links of a container agree forwards, backwards, with the parent, the
// count and the last-sibling field (the first child's names the last, the
// others' are null).
std::string Consistency(const HRLN_JSON_PARAM* a_pContainer)
{
    std::vector<const HRLN_JSON_PARAM*> forward;
    for (const HRLN_JSON_PARAM* p = a_pContainer->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        forward.push_back(p);
    }
    // The forward walk ends at a null pNext, so a stored count that was not adjusted on insertion
    // or deletion differs from the number of nodes met.
    if (forward.size() != a_pContainer->value.object.unChildren) {
        return "count";
    }
    const HRLN_JSON_PARAM* pBack = forward.empty() ? nullptr : forward.back();
    // The comparison comes before pPrev is read, so a back chain that ends too early returns
    // "backwards" and never dereferences null. Testing i before decrementing it lets the unsigned
    // index include 0.
    for (size_t i = forward.size(); i-- > 0; pBack = pBack->pPrev) {
        if (pBack != forward[i]) {
            return "backwards";
        }
        if (forward[i]->pParent != a_pContainer) {
            return "parent";
        }
        // With a single child the first is also the last, so its pLastSibling must point to
        // itself.
        if (forward[i]->pLastSibling != (i == 0 ? forward.back() : nullptr)) {
            return "last sibling";
        }
    }
    // An empty result means that the links agree, which an empty container also satisfies.
    return forward.empty() || forward.front()->pPrev == nullptr ? "" : "first has a previous node";
}

TEST_F(JsonNodeTest, DeletingALinkedSubtreeUnlinksItFirst)
{
    const size_t unBlocks = WebHeapBlocksInUse();
    HRLN_JSON_PARAM* pRoot = Parse("{\"a\":1,\"b\":{\"c\":[1,2]},\"d\":3}");
    HRLN_JSON_PARAM* pB = nullptr;
    json->GetParam(pRoot, "b", &pB);
    // "b" is a middle node, so both neighbours must be joined again, and its own array with two
    // elements goes with it.
    EXPECT_EQ(json->DeleteParam(&pB), 0x0000012Cu);
    EXPECT_EQ(pB, nullptr);
    EXPECT_EQ(Consistency(pRoot), "");
    EXPECT_EQ(Text(pRoot), "{\"a\":1,\"d\":3}");
    // The first call nulled pB, so this one gets a null node and refuses it instead of freeing
    // twice.
    EXPECT_EQ(json->DeleteParam(&pB), 0xE683012Cu);
    json->DeleteParam(&pRoot);
    EXPECT_EQ(WebHeapBlocksInUse(), unBlocks) << "every node and the copy of the text are freed once";
}

// The last node is kept by the first: deleting either end moves it along.
TEST_F(JsonNodeTest, DeletingTheEndsKeepsTheLinksConsistent)
{
    HRLN_JSON_PARAM* pRoot = Parse("[1,2,3,4]");
    // The walk has no bounds check: the index must be below the number of children.
    const auto nth = [&](uint32_t a_unIndex) {
        HRLN_JSON_PARAM* p = pRoot->value.object.pFirstChild;
        for (uint32_t i = 0; i < a_unIndex; ++i) {
            p = p->pNext;
        }
        return p;
    };
    struct Step {
        uint32_t unIndex;
        const char* strAfter;
    };
    // Each index applies to the list left by the step before: index 3 removes 4, index 0 removes
    // 1, index 1 then removes 3, and index 0 removes the remaining 2.
    const Step aSteps[] = {{3, "[1,2,3]"}, {0, "[2,3]"}, {1, "[2]"}, {0, "[]"}};
    for (const Step& step : aSteps) {
        HRLN_JSON_PARAM* pNode = nth(step.unIndex);
        ASSERT_EQ(json->DeleteParam(&pNode), 0x0000012Cu);
        EXPECT_EQ(Text(pRoot), step.strAfter);
        EXPECT_EQ(Consistency(pRoot), "") << step.strAfter;
        // Appending relies on the record of the last node, so a stale one left by the deletion
        // would show here. After the final step the 9 goes into an empty array and becomes first
        // and last at once.
        HRLN_JSON_PARAM* pAppended = Parse("9");
        ASSERT_EQ(json->Writer_InsertNode(pRoot, nullptr, &pAppended, HRLN_JSON_INSERT_LAST_CHILD), 0x0000012Cu);
        EXPECT_EQ(Consistency(pRoot), "") << step.strAfter;
        // The 9 is taken out again so that the next step starts from the list its index was
        // written for.
        HRLN_JSON_PARAM* pLast = nth(pRoot->value.object.unChildren - 1);
        json->DeleteParam(&pLast);
    }
    json->DeleteParam(&pRoot);
}

TEST_F(JsonNodeTest, InsertsInEveryModeKeepingTheLinksConsistent)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"b\":2,\"d\":4}");
    HRLN_JSON_PARAM* pB = pRoot->value.object.pFirstChild;
    HRLN_JSON_PARAM* pD = pB->pNext;
    struct Step {
        HRLN_JSON_PARAM* pReference;
        const char* strName;
        const char* strValue;
        uint32_t unMode;
        const char* strAfter;
    };
    // The steps build on each other, each text being the state after its row. "a" becomes a new
    // first node and "e" a new last one, the two cases in which pLastSibling has to move. The
    // replacing row comes last because pD leaves the tree with it and cannot serve as a reference
    // afterwards.
    const Step aSteps[] = {
        {pB, "a", "1", HRLN_JSON_INSERT_BEFORE, "{\"a\":1,\"b\":2,\"d\":4}"},
        {pB, "c", "3", HRLN_JSON_INSERT_AFTER, "{\"a\":1,\"b\":2,\"c\":3,\"d\":4}"},
        {pD, "e", "5", HRLN_JSON_INSERT_AFTER, "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}"},
        {pRoot, "first", "0", HRLN_JSON_INSERT_FIRST_CHILD, "{\"first\":0,\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}"},
        {pRoot, "last", "[6]", HRLN_JSON_INSERT_LAST_CHILD, "{\"first\":0,\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"last\":[6]}"},
        {pD, "D", "\"x\"", HRLN_JSON_INSERT_REPLACE, "{\"first\":0,\"a\":1,\"b\":2,\"c\":3,\"D\":\"x\",\"e\":5,\"last\":[6]}"},
    };
    for (const Step& step : aSteps) {
        HRLN_JSON_PARAM* pChild = Parse(step.strValue);
        ASSERT_EQ(json->Writer_InsertNode(step.pReference, step.strName, &pChild, step.unMode), 0x0000012Cu) << m_core.TraceText();
        EXPECT_EQ(pChild, nullptr) << "the tree owns the child";
        EXPECT_EQ(Text(pRoot), step.strAfter);
        EXPECT_EQ(Consistency(pRoot), "");
    }
    json->DeleteParam(&pRoot);
}

// A refused insertion changes nothing and leaves the child with the caller.
TEST_F(JsonNodeTest, RefusesInsertionsThatWouldBreakATree)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"a\":[1,2],\"b\":{}}");
    HRLN_JSON_PARAM* pA = pRoot->value.object.pFirstChild;
    HRLN_JSON_PARAM* pOther = Parse("{\"x\":1}");
    HRLN_JSON_PARAM* pLinked = pOther->value.object.pFirstChild;
    HRLN_JSON_PARAM* pFree = Parse("7");
    // A separate variable receives any change to the child pointer, so pRoot stays usable for the
    // checks and the final delete.
    HRLN_JSON_PARAM* pSelf = pRoot;
    struct Case {
        HRLN_JSON_PARAM* pReference;
        HRLN_JSON_PARAM** ppChild;
        uint32_t unMode;
    };
    const Case aCases[] = {
        {pRoot, &pFree, HRLN_JSON_INSERT_REPLACE},     // replacing a root would free the caller's tree
        {pRoot, &pFree, HRLN_JSON_INSERT_BEFORE},
        {pA, &pLinked, HRLN_JSON_INSERT_LAST_CHILD},   // the child still belongs to another tree
        {pA, &pFree, 9},                               // unknown mode
        {pA->value.object.pFirstChild, &pFree, HRLN_JSON_INSERT_FIRST_CHILD},  // no container
        {pA, &pSelf, HRLN_JSON_INSERT_LAST_CHILD},     // the tree into itself
    };
    for (const Case& c : aCases) {
        HRLN_JSON_PARAM* pBefore = *c.ppChild;
        EXPECT_EQ(json->Writer_InsertNode(c.pReference, "n", c.ppChild, c.unMode), 0xE683012Cu);
        // The pointer must be unchanged as well, since the caller would otherwise lose the node it
        // still has to free.
        EXPECT_EQ(*c.ppChild, pBefore);
    }
    EXPECT_EQ(Text(pRoot), "{\"a\":[1,2],\"b\":{}}");
    EXPECT_EQ(Text(pOther), "{\"x\":1}");
    // After the refusals pFree belongs to no tree and needs its own delete. pLinked and pSelf do
    // not: they go with pOther and pRoot.
    json->DeleteParam(&pFree);
    json->DeleteParam(&pOther);
    json->DeleteParam(&pRoot);
}

// Names belong to object members only: an element inserted with a name, and
// a parsed root, are written without one.
TEST_F(JsonNodeTest, NamesAreWrittenForObjectMembersOnly)
{
    HRLN_JSON_PARAM* pRoot = Parse("[1]");
    HRLN_JSON_PARAM* pChild = Parse("2");
    ASSERT_EQ(json->Writer_InsertNode(pRoot, "ignored", &pChild, HRLN_JSON_INSERT_LAST_CHILD), 0x0000012Cu);
    EXPECT_EQ(Text(pRoot), "[1,2]");
    json->DeleteParam(&pRoot);
}

TEST_F(JsonNodeTest, TheFirstNodeOfAChainHoldsItsLastNode)
{
    HRLN_JSON_WRITER* pWriter = nullptr;
    ASSERT_EQ(json->Writer_Create(&pWriter, nullptr, nullptr, 0), 0x0000012Cu);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Array);
    for (int i = 0; i < 3; ++i) {
        json->Writer_WriteLongNode(pWriter, nullptr, i);
    }
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
    HRLN_JSON_PARAM* pRoot = nullptr;
    // The tree is detached before the writer is deleted, and from then on it is the caller's to
    // free.
    ASSERT_EQ(json->Writer_DetachRootNode(pWriter, &pRoot), 0x0000012Cu);
    json->Writer_Delete(&pWriter);
    EXPECT_EQ(Consistency(pRoot), "");
    // Three elements were written, so the last is two steps behind the first. This checks that the
    // writer keeps the same link as parsing and inserting do.
    EXPECT_EQ(pRoot->value.object.pFirstChild->pLastSibling, pRoot->value.object.pFirstChild->pNext->pNext);
    json->DeleteParam(&pRoot);
}

// After the clean-up the operations refuse with "shutting down".
TEST_F(JsonNodeTest, OperationsRefuseAfterCleanUp)
{
    HRLN_JSON_PARAM* pRoot = Parse("{\"a\":1}");
    m_core.SetTraceLevel(HRLN_LVL_VERBOSE);
    // The tree was parsed before this point, so the refusals below come from the released services
    // and not from a bad node.
    ReleaseServices();
    HRLN_JSON_PARAM* pOut = nullptr;
    EXPECT_EQ(json->Parse("[]", &pOut), 0xE68B012Cu);
    EXPECT_EQ(json->GetParam(pRoot, "a", &pOut), 0xE68B012Cu);
    int32_t lValue = 0;
    EXPECT_EQ(json->GetParamAs(pRoot, "a", HRLN_VT_I4, &lValue), 0xE68B012Cu);
    HRLN_JSON_WRITER* pWriter = nullptr;
    EXPECT_EQ(json->Writer_Create(&pWriter, nullptr, nullptr, 0), 0xE68B012Cu);
    // GetType returns a type and no result code, so its refusal is 0, the same answer it gives for
    // a null node.
    EXPECT_EQ(json->GetType(pRoot), 0u);
    EXPECT_TRUE(m_core.TraceContains(" Failed: INFO: Server is shutting down."));
    // Trees made before stay the caller's to free.
    EXPECT_EQ(json->DeleteParam(&pRoot), 0x0000012Cu);
}

}  // namespace
