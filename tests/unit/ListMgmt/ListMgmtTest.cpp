/*
 * Drives the HRLN_LIST_ functions against a live core: inserting, sorting, searching, walking,
 * removing and shutting down. The fixture owns a core and one list handle; a test creates the list
 * itself, and the fixture's destructor deletes what is left without releasing elements. Two kinds
 * of walk are covered: the stateful one moves a cursor kept inside the list, the stateless one
 * works on a cursor held by the caller. Expected results are literal codes, with 0x00000003 as
 * plain success, so a test also pins which kind of failure comes back. Failed calls are checked
 * further through the trace text and through the outputs they reset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "HeapExhausted.h"
#include "TestCore.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

// Makes a recognisable element out of a number. The pointer refers to no memory, so a list filled
// with tags must be deleted without releasing its elements, or have a release callback of its own
// that only records them.
void* Tag(uintptr_t a_n)
{
    return reinterpret_cast<void*>(a_n);
}

// The destructor body runs before the members are destroyed, so the core is still up when the list
// is deleted. A test that deletes the list itself ends with a null handle, and the destructor then
// has nothing to do.
class ListMgmt : public ::testing::Test {
protected:
    ~ListMgmt() override
    {
        if (list != nullptr) {
            // The 0 leaves the elements alone. They are often tags or records on a test's stack
            // that are already gone when the fixture is torn down.
            HRLN_LIST_DeleteList(&list, 0);
        }
    }

    // Keys from head to tail through the stateless walk.
    std::vector<uintptr_t> Keys()
    {
        std::vector<uintptr_t> keys;
        HRLN_LIST_CURSOR cursor = nullptr;
        uintptr_t key = 0;
        // The loop ends on the first result other than 0x00000003, be it the end of the list or an
        // error. A refused walk therefore shows up as a list of keys that is too short. The list's
        // own cursor stays where it was, so tests can check it after calling this.
        for (HRESULT32 r = HRLN_LIST_GetFirstElementStateless(list, &key, nullptr, &cursor); r == 0x00000003u;
             r = HRLN_LIST_GetNextElementStateless(list, &key, nullptr, &cursor)) {
            keys.push_back(key);
        }
        return keys;
    }
    // Elements from tail to head through the stateful walk.
    std::vector<void*> ElementsBackwards()
    {
        std::vector<void*> elements;
        void* element = nullptr;
        // A null cursor argument selects the list's own cursor, so this helper moves it and leaves
        // it run out at the head end. Don't call it between two steps that rely on the list's
        // position.
        for (HRESULT32 r = HRLN_LIST_GetLastElement(list, nullptr, &element, nullptr); r == 0x00000003u;
             r = HRLN_LIST_GetPrevElement(list, nullptr, &element, nullptr)) {
            elements.push_back(element);
        }
        return elements;
    }

    // Declared before the handle, and needed by every list call: the services are up before a list
    // can be made and go down after the handle is gone.
    TestCore core{HRLN_LVL_DEBUG};
    HRLN_LIST_HANDLE list = nullptr;
};

TEST_F(ListMgmt, ServiceIsRegistered)
{
    const HRLN_LISTMGMT_IF* pList = nullptr;
    // The look-up reports success as 0x00000002, not as the 0x00000003 of the list functions. The
    // low half of a result differs between services, so codes from two of them can't be compared
    // as whole numbers.
    ASSERT_EQ(HRLN_LookUp(core.Mcb(), "ListMgmt", &pList), 0x00000002u);
    EXPECT_EQ(pList, core.Mcb()->pListMgmt);
    EXPECT_EQ(pList->unSize, sizeof(HRLN_LISTMGMT_IF));
    EXPECT_EQ(pList->GetEntries, &HRLN_LIST_GetEntries);
    // Gives back the interface pointer that the look-up handed out.
    HRLN_Free(core.Mcb(), "ListMgmt", &pList);
    EXPECT_EQ(HRLN_LIST_InitializeService("ListMgmt", nullptr, 0), 0xE6830000u);
}

TEST_F(ListMgmt, InsertKeepsDescendingOrderAndSortAscends)
{
    ASSERT_EQ(HRLN_LIST_NewList(HRLN_LIST_COMPARE_NUMERIC, nullptr, nullptr, &list), 0x00000003u);
    for (uintptr_t key : {1, 3, 2}) {
        // Insertion places a key by value: 1 goes in first, 3 in front of it, 2 between them,
        // which reads 3, 2, 1 from the head. Elements are ten times the key, so the backward walk
        // can be checked against the keys.
        ASSERT_EQ(HRLN_LIST_InsertElement(list, key, Tag(key * 10)), 0x00000003u);
    }
    EXPECT_EQ(Keys(), (std::vector<uintptr_t>{3, 2, 1}));
    EXPECT_EQ(ElementsBackwards(), (std::vector<void*>{Tag(10), Tag(20), Tag(30)}));
    // Sorting turns the order round to ascending, the opposite of what insertion keeps.
    EXPECT_EQ(HRLN_LIST_SortList(list), 0x00000003u);
    EXPECT_EQ(Keys(), (std::vector<uintptr_t>{1, 2, 3}));

    // The sort leaves the cursor on the last entry.
    uintptr_t key = 0;
    EXPECT_EQ(HRLN_LIST_GetActualElement(list, &key, nullptr, nullptr), 0x00000003u);
    EXPECT_EQ(key, 3u);
    EXPECT_EQ(HRLN_LIST_GetEntries(list), 3u);
}

// Numeric keys are whole words: keys that differ only above 32 bits, or by
// 2^31 or more, are told apart and ordered by value.
TEST_F(ListMgmt, NumericKeysCompareOnTheirFullWidth)
{
    ASSERT_EQ(HRLN_LIST_NewList(HRLN_LIST_COMPARE_NUMERIC, nullptr, nullptr, &list), 0x00000003u);
    // Needs a 64-bit uintptr_t, since a shift by 33 is undefined for a narrower type.
    const uintptr_t unHigh = uintptr_t{1} << 33;
    const uintptr_t unLow = uintptr_t{1} << 32;
    // Cut down to 32 bits, 2^32, 2^33 and 0 would all be equal, and the difference between 2^31
    // and 0 would turn negative as a signed 32-bit number. Either shortcut in the comparison
    // breaks the order expected below. The element is key + 1, so that key 0 also has a non-null
    // element.
    for (uintptr_t key : {unLow, uintptr_t{0}, unHigh, uintptr_t{0x80000000u}}) {
        ASSERT_EQ(HRLN_LIST_InsertElement(list, key, Tag(key + 1)), 0x00000003u);
    }
    EXPECT_EQ(Keys(), (std::vector<uintptr_t>{unHigh, unLow, 0x80000000u, 0}));
    void* element = nullptr;
    EXPECT_EQ(HRLN_LIST_SearchElement(list, unLow, 1, &element), 0x00000003u);
    EXPECT_EQ(element, Tag(unLow + 1));
    // The low 32 bits of this key are zero as well, so a truncating search would report a match
    // here.
    EXPECT_EQ(HRLN_LIST_SearchElement(list, uintptr_t{3} << 32, 1, &element), 0xD4810003u);
}

TEST_F(ListMgmt, EqualKeysKeepTheirOrder)
{
    ASSERT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &list), 0x00000003u);
    // From head to tail the four calls give elements 3, 1, 2, 4: the first two share key 5, the
    // third is put at the head whatever its key, and the last at the tail.
    HRLN_LIST_InsertElement(list, 5, Tag(1));
    HRLN_LIST_InsertElement(list, 5, Tag(2));  // goes behind the equal key
    HRLN_LIST_AddHead(list, 5, Tag(3));
    HRLN_LIST_AddTail(list, 4, Tag(4));
    EXPECT_EQ(ElementsBackwards(), (std::vector<void*>{Tag(4), Tag(2), Tag(1), Tag(3)}));
    // The sort is stable. Key 4 moves to the head and the three entries with key 5 keep their
    // order 3, 1, 2, so the backward walk reads 2, 1, 3, 4.
    HRLN_LIST_SortList(list);
    EXPECT_EQ(ElementsBackwards(), (std::vector<void*>{Tag(2), Tag(1), Tag(3), Tag(4)}));
}

TEST_F(ListMgmt, SearchWithTheListCursor)
{
    ASSERT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &list), 0x00000003u);
    HRLN_LIST_AddTail(list, 5, Tag(1));
    HRLN_LIST_AddTail(list, 7, Tag(2));
    HRLN_LIST_AddTail(list, 5, Tag(3));
    void* element = nullptr;
    // A third argument of 1 starts at the head and leaves the list's cursor on the match. With 0
    // the search goes on behind the cursor, which is how the second entry with key 5 is reached in
    // the next call.
    EXPECT_EQ(HRLN_LIST_SearchElement(list, 5, 1, &element), 0x00000003u);
    EXPECT_EQ(element, Tag(1));
    EXPECT_EQ(HRLN_LIST_SearchElement(list, 5, 0, &element), 0x00000003u);
    EXPECT_EQ(element, Tag(3));
    // No further 5 follows. The search reports not found, sets the output to null instead of
    // leaving the old element in it, and runs the cursor off the end. Only a search from the head,
    // as below, gets the list going again.
    EXPECT_EQ(HRLN_LIST_SearchElement(list, 5, 0, &element), 0xD4810003u);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(HRLN_LIST_GetActualElement(list, nullptr, nullptr, nullptr), 0xD4810003u);  // the cursor ran out
    EXPECT_EQ(HRLN_LIST_SearchElement(list, 7, 1, &element), 0x00000003u);
    EXPECT_EQ(element, Tag(2));
    EXPECT_EQ(HRLN_LIST_SearchElement(list, 9, 1, nullptr), 0xD4810003u);
}

TEST_F(ListMgmt, StatelessSearchAndWalk)
{
    ASSERT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &list), 0x00000003u);
    for (uintptr_t key : {1, 2, 1}) {
        HRLN_LIST_AddTail(list, key, Tag(key + 100));
    }
    // A null cursor makes the stateless search begin at the head.
    HRLN_LIST_CURSOR cursor = nullptr;
    void* element = nullptr;
    ASSERT_EQ(HRLN_LIST_SearchElementStateless(list, 1, &cursor, &element), 0x00000003u);
    const HRLN_LIST_CURSOR first = cursor;
    // Searching again from the returned cursor finds the same entry.
    EXPECT_EQ(HRLN_LIST_SearchElementStateless(list, 1, &cursor, &element), 0x00000003u);
    EXPECT_EQ(cursor, first);
    // A stateless search looks at the entry under the cursor first, so a caller must step on
    // before searching for the next match or it finds the same entry again. The stateful search
    // with 0 differs: it starts behind its cursor.
    EXPECT_EQ(HRLN_LIST_GetNextElementStateless(list, nullptr, nullptr, &cursor), 0x00000003u);
    EXPECT_EQ(HRLN_LIST_SearchElementStateless(list, 1, &cursor, &element), 0x00000003u);
    EXPECT_NE(cursor, first);
    const HRLN_LIST_CURSOR kept = cursor;
    EXPECT_EQ(HRLN_LIST_SearchElementStateless(list, 3, &cursor, &element), 0xD4810003u);
    EXPECT_EQ(cursor, kept);  // unchanged when nothing matched
    EXPECT_EQ(element, nullptr);

    uintptr_t key = 0;
    EXPECT_EQ(HRLN_LIST_GetActualElementStateless(list, &key, &element, &cursor), 0x00000003u);
    EXPECT_EQ(element, Tag(101));
    // Walking off the end clears the cursor and resets the key to 0, so the caller can't mistake
    // the previous entry for a new one. A failed search, by contrast, leaves the cursor as it was.
    EXPECT_EQ(HRLN_LIST_GetNextElementStateless(list, &key, &element, &cursor), 0xD4810003u);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(HRLN_LIST_GetLastElementStateless(list, &key, nullptr, &cursor), 0x00000003u);
    EXPECT_EQ(HRLN_LIST_GetPrevElementStateless(list, &key, nullptr, &cursor), 0x00000003u);
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(HRLN_LIST_GetNextElementStateless(list, &key, nullptr, nullptr), 0xE6830003u);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_ppCursor\n"));

    // A cursor handed to the stateful walk moves the list's own cursor.
    HRLN_LIST_CURSOR mine = first;
    // Starting from the first entry, this steps to key 2 and moves both cursors there. The next
    // call, without a cursor, goes on from the list's own and gets 1. The caller's cursor is still
    // on key 2 after the list is reset.
    EXPECT_EQ(HRLN_LIST_GetNextElement(list, &key, nullptr, &mine), 0x00000003u);
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(HRLN_LIST_GetNextElement(list, &key, nullptr, nullptr), 0x00000003u);
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(HRLN_LIST_ResetList(list), 0x00000003u);
    EXPECT_EQ(HRLN_LIST_GetActualElement(list, &key, nullptr, &mine), 0x00000003u);
    EXPECT_EQ(key, 2u);  // Actual reads where the caller's cursor points
}

TEST_F(ListMgmt, Removing)
{
    std::vector<std::pair<uintptr_t, void*>> released;
    // The callback has to be a plain function pointer, so the lambda can't capture anything and
    // reaches the vector through a static. The vector dies with the test body, before the fixture
    // deletes the list, which works because the fixture asks for no release.
    static std::vector<std::pair<uintptr_t, void*>>* s_released = nullptr;
    s_released = &released;
    auto release = [](uintptr_t a_key, void* a_element) -> HRESULT32 {
        s_released->emplace_back(a_key, a_element);
        return 0xE6830003u;  // ignored
    };
    ASSERT_EQ(HRLN_LIST_NewList(nullptr, release, nullptr, &list), 0x00000003u);
    for (uintptr_t key : {1, 2, 3, 4}) {
        HRLN_LIST_AddTail(list, key, Tag(key));
    }
    // With both flags at 1 the entry is looked up from the head and its key and element are passed
    // to the callback.
    EXPECT_EQ(HRLN_LIST_RemoveElement(list, 2, 1, 1), 0x00000003u);
    EXPECT_EQ(released, (std::vector<std::pair<uintptr_t, void*>>{{2, Tag(2)}}));
    uintptr_t key = 0;
    EXPECT_EQ(HRLN_LIST_GetActualElement(list, &key, nullptr, nullptr), 0x00000003u);
    EXPECT_EQ(key, 3u);  // the cursor moved behind the removed entry
    EXPECT_EQ(HRLN_LIST_RemoveElement(list, 2, 1, 1), 0xD4810003u);
    EXPECT_TRUE(core.TraceContains("Entry not found.\n"));

    HRLN_LIST_CURSOR cursor = nullptr;
    HRLN_LIST_SearchElementStateless(list, 3, &cursor, nullptr);
    // Removing at a cursor moves that cursor on to the following entry, from 3 to 4, so a loop can
    // remove while it walks. The 0 skips the callback, which is why the count of released entries
    // is still 1 below.
    EXPECT_EQ(HRLN_LIST_RemoveAt(list, 0, &cursor), 0x00000003u);
    EXPECT_EQ(HRLN_LIST_GetActualElementStateless(list, &key, nullptr, &cursor), 0x00000003u);
    EXPECT_EQ(key, 4u);
    HRLN_LIST_CURSOR none = nullptr;
    EXPECT_EQ(HRLN_LIST_RemoveAt(list, 0, &none), 0xD4810003u);
    EXPECT_EQ(released.size(), 1u);
    EXPECT_EQ(Keys(), (std::vector<uintptr_t>{1, 4}));

    // Releases the two entries left, 1 and 4, which brings the count from 1 to 3. The empty list
    // stays usable: it can be sorted and filled again.
    EXPECT_EQ(HRLN_LIST_RemoveAllElements(list, 1), 0x00000003u);
    EXPECT_EQ(released.size(), 3u);
    EXPECT_EQ(HRLN_LIST_GetEntries(list), 0u);
    EXPECT_EQ(HRLN_LIST_GetFirstElement(list, nullptr, nullptr, nullptr), 0xD4810003u);
    EXPECT_EQ(HRLN_LIST_SortList(list), 0x00000003u);

    HRLN_LIST_AddTail(list, 9, nullptr);
    // Emptying the list this way returns a code of its own, so a caller that compares with
    // 0x00000003 would take this removal for a failure.
    EXPECT_EQ(HRLN_LIST_RemoveElement(list, 9, 1, 0), 0x604D0003u);  // the list became empty
    EXPECT_EQ(HRLN_LIST_GetEntries(list), 0u);
}

// Without a release callback a released element goes back to the Mem service;
// TestCore's block count shows that nothing stays behind.
TEST_F(ListMgmt, DefaultReleaseFreesElements)
{
    ASSERT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &list), 0x00000003u);
    HRLN_LIST_AddTail(list, 1, HRLN_MEM_New(24));
    HRLN_LIST_AddTail(list, 2, HRLN_MEM_New(24));
    // A null element is put in on purpose: the default release has to get past it when the list is
    // deleted.
    HRLN_LIST_AddTail(list, 3, nullptr);
    EXPECT_EQ(HRLN_LIST_RemoveElement(list, 1, 1, 1), 0x00000003u);
    EXPECT_EQ(HRLN_LIST_DeleteList(&list, 1), 0x00000003u);
    EXPECT_EQ(list, nullptr);
    // After a delete the handle is null, and deleting it again is refused as a null argument, just
    // like passing no handle pointer at all.
    EXPECT_EQ(HRLN_LIST_DeleteList(&list, 1), 0xE6830003u);
    EXPECT_EQ(HRLN_LIST_DeleteList(nullptr, 1), 0xE6830003u);
}

TEST_F(ListMgmt, StringKeys)
{
    ASSERT_EQ(HRLN_LIST_NewList(HRLN_LIST_COMPARE_STRING, nullptr, nullptr, &list), 0x00000003u);
    const MSTR b = MSTR_View("beta");
    const MSTR a = MSTR_View("alpha");
    const MSTR c = MSTR_View("gamma");
    for (const MSTR* key : {&b, &a, &c}) {
        // The key is the address of a counted string, which the comparison reads through. The
        // strings must therefore outlive every insert, sort and search; here they live on the
        // test's stack and double as elements.
        HRLN_LIST_InsertElement(list, reinterpret_cast<uintptr_t>(key), const_cast<MSTR*>(key));
    }
    HRLN_LIST_SortList(list);
    std::vector<std::string> order;
    for (uintptr_t key : Keys()) {
        const MSTR* m = reinterpret_cast<const MSTR*>(key);
        order.emplace_back(m->strContent, m->unLength);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"alpha", "beta", "gamma"}));

    // A key of other characters but the same text matches.
    char text[] = "beta";
    MSTR probe = MSTR_View(text);
    void* element = nullptr;
    EXPECT_EQ(HRLN_LIST_SearchElement(list, reinterpret_cast<uintptr_t>(&probe), 1, &element), 0x00000003u);
    EXPECT_EQ(element, &b);
    // Matching is by text but sensitive to case, so the upper-case form is not found.
    const MSTR upper = MSTR_View("BETA");
    EXPECT_EQ(HRLN_LIST_SearchElement(list, reinterpret_cast<uintptr_t>(&upper), 1, &element), 0xD4810003u);
}

TEST_F(ListMgmt, AFullHeapIsReportedNotLost)
{
    ASSERT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &list), 0x00000003u);
    HRLN_LIST_AddTail(list, 1, nullptr);
    {
        // Allocation fails while this object lives. Both insert positions are tried because each
        // links the new entry at a different place.
        HeapExhausted full;
        EXPECT_EQ(HRLN_LIST_InsertElement(list, 0, nullptr), 0xE6870003u);  // would go to the tail
        EXPECT_EQ(HRLN_LIST_InsertElement(list, 5, nullptr), 0xE6870003u);  // would go in front
        EXPECT_EQ(HRLN_LIST_AddHead(list, 5, nullptr), 0xE6870003u);
        HRLN_LIST_HANDLE other = nullptr;
        EXPECT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &other), 0xE6870003u);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_TRUE(core.TraceContains(" Memory Error:pEntry\n"));
    EXPECT_TRUE(core.TraceContains("Cannot Create Entry.\n"));
    EXPECT_TRUE(core.TraceContains(" Memory Error:pList\n"));
    // The failed calls have linked nothing: the one entry made before is still there, and the
    // count agrees with the walk.
    EXPECT_EQ(Keys(), (std::vector<uintptr_t>{1}));
    EXPECT_EQ(HRLN_LIST_GetEntries(list), 1u);
}

TEST_F(ListMgmt, StoppedServiceOnlyReleases)
{
    ASSERT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &list), 0x00000003u);
    HRLN_LIST_AddTail(list, 1, nullptr);
    HRLN_LIST_AddTail(list, 2, nullptr);

    // Even a clean-up that can't finish marks the service as stopped, so the very next call that
    // would add an entry is refused.
    EXPECT_EQ(HRLN_LIST_Cleanup(1, 0), 0x60460004u);  // still in use, not forced: keeps its pools
    EXPECT_EQ(HRLN_LIST_AddTail(list, 3, nullptr), 0xE68B0003u);
    EXPECT_TRUE(core.TraceContains(" Failed: INFO: Server is shutting down.\n"));
    EXPECT_EQ(HRLN_LIST_Cleanup(0, 1), 0x60450004u);
    EXPECT_EQ(HRLN_LIST_Cleanup(0, 1), 0x60450004u);

    HRLN_LIST_HANDLE other = nullptr;
    EXPECT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &other), 0xE68B0003u);
    EXPECT_EQ(HRLN_LIST_SortList(list), 0xE68B0003u);
    EXPECT_EQ(HRLN_LIST_SearchElement(list, 1, 1, nullptr), 0xE68B0003u);
    EXPECT_EQ(HRLN_LIST_GetFirstElement(list, nullptr, nullptr, nullptr), 0xE68B0003u);
    // A count has no room for an error code, so a stopped service answers 0 although two entries
    // are still linked. Don't read it as an empty list.
    EXPECT_EQ(HRLN_LIST_GetEntries(list), 0u);
    // Removing and deleting still work after the stop, so owners can take their lists down late.
    EXPECT_EQ(HRLN_LIST_RemoveElement(list, 2, 1, 0), 0x00000003u);
    EXPECT_EQ(HRLN_LIST_DeleteList(&list, 0), 0x00000003u);
}

TEST_F(ListMgmt, NullHandles)
{
    EXPECT_EQ(HRLN_LIST_AddTail(nullptr, 1, nullptr), 0xE6830003u);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_pListHandle\n"));
    EXPECT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, nullptr), 0xE6830003u);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_ppListHandle\n"));
    EXPECT_EQ(HRLN_LIST_Enter(nullptr), 0xE6830003u);
    EXPECT_EQ(HRLN_LIST_GetEntries(nullptr), 0u);
    ASSERT_EQ(HRLN_LIST_NewList(nullptr, nullptr, nullptr, &list), 0x00000003u);
    // The pair must balance, so that the list is no longer entered when the fixture deletes it.
    EXPECT_EQ(HRLN_LIST_Enter(list), 0x00000003u);
    EXPECT_EQ(HRLN_LIST_Leave(list), 0x00000003u);
}

}  // namespace
