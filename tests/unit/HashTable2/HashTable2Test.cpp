/*
 * Drives the hash table service through the function table in the MCB and checks its results, its
 * trace text and the order in which it releases elements. The fixture creates one table per test,
 * with RecordRelease as its callback and g_released as the cookie. The table holds keys by
 * pointer, so Add first copies each key into a deque that outlives the core and then stores that
 * copy as both key and value. Lookups and the release callback can therefore check a value against
 * its key. Iteration follows slots while deletion follows buckets, and several expected orders
 * rest on that difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Packages/HashTable2/HashTable2.h"

namespace {

// Success is the bare module number and not 0, so results have to be compared with this constant.
constexpr HRESULT32 kOk = MODULE_HASHTABLE2;
constexpr HRESULT32 kNotFound = HRLN_RESULT(ST_NOT_FOUND, MODULE_HASHTABLE2);
constexpr HRESULT32 kFull = HRLN_RESULT(ST_NO_MEMORY, MODULE_HASHTABLE2);
constexpr HRESULT32 kNull = HRLN_RESULT(ST_NULL_PARAM, MODULE_HASHTABLE2);

// Shared by the tests of this file, so SetUp clears it. Its address is also the cookie, which lets
// the callback check that the cookie arrives unchanged.
std::vector<std::string> g_released;

// Keys come as pointer and length and need no terminator. The comparison is of addresses: a
// released value must be the very pointer stored, not a copy with equal bytes.
void RecordRelease(void* a_pCookie, const void* a_pvKey, uint32_t a_unKeyLen, void* a_pvValue)
{
    EXPECT_EQ(a_pCookie, &g_released);
    EXPECT_EQ(a_pvValue, a_pvKey) << "the tests store each key as its own value";
    g_released.emplace_back(static_cast<const char*>(a_pvKey), a_unKeyLen);
}

// Member order matters: ht is read from core and so must follow it, and stored comes first so that
// the keys outlive the service that points at them.
class HashTable2 : public ::testing::Test {
protected:
    void SetUp() override { g_released.clear(); }
    void TearDown() override
    {
        // DeleteTable clears the pointer, so a test that deletes its table itself is skipped here.
        // Deleting also runs the release callback for what is left, while the keys still exist.
        if (table != nullptr) {
            EXPECT_EQ(ht->DeleteTable(&table), kOk);
        }
    }

    void Create(uint32_t a_unEntries, uint32_t a_unBuckets)
    {
        ASSERT_EQ(ht->CreateTable(a_unEntries, a_unBuckets, RecordRelease, &g_released, &table), kOk);
    }
    // The table holds keys by reference: the fixture keeps them alive.
    HRESULT32 Add(const std::string& a_key)
    {
        // A deque does not move its elements when it grows at the end. In a vector, growth would
        // move short strings with their characters, and the pointers held by the table would
        // dangle.
        const std::string& key = stored.emplace_back(a_key);
        return ht->AddElement(table, key.data(), static_cast<uint32_t>(key.size()), const_cast<char*>(key.data()));
    }
    bool Has(const std::string& a_key)
    {
        void* value = nullptr;
        const HRESULT32 hr = ht->LookupElement(table, a_key.data(), static_cast<uint32_t>(a_key.size()), &value);
        // The output must agree with the result: set on success, and null on failure. The bytes
        // are then compared too, so a hit on the wrong element does not count as found.
        EXPECT_EQ(hr == kOk, value != nullptr);
        return hr == kOk && std::string(static_cast<const char*>(value), a_key.size()) == a_key;
    }
    uint32_t Count()
    {
        uint32_t n = 0;
        EXPECT_EQ(ht->GetElementCount(table, &n), kOk);
        return n;
    }
    using Step = HRESULT32 (*)(HRLN_HT2_TABLE*, uint32_t*, const void**, uint32_t*, void**);
    // Both directions share this loop. The first step sets the cursor, so its initial 0 does not
    // matter even when walking backward. A result other than kOk ends the walk, and the value must
    // then have been reset to null.
    std::vector<std::string> Iterate(Step a_first, Step a_next)
    {
        std::vector<std::string> keys;
        uint32_t cursor = 0;
        const void* key = nullptr;
        uint32_t length = 0;
        void* value = nullptr;
        for (HRESULT32 hr = a_first(table, &cursor, &key, &length, &value); hr == kOk;
             hr = a_next(table, &cursor, &key, &length, &value)) {
            keys.emplace_back(static_cast<const char*>(key), length);
        }
        EXPECT_EQ(value, nullptr) << "the value output is null at the end";
        return keys;
    }
    std::vector<std::string> Forward() { return Iterate(ht->GetFirstElement, ht->GetNextElement); }
    std::vector<std::string> Backward() { return Iterate(ht->GetLastElement, ht->GetPrevElement); }

    std::deque<std::string> stored;
    TestCore core;
    const HRLN_HASHTABLE2_IF* ht = core.Mcb()->pHashTable2;
    HRLN_HT2_TABLE* table = nullptr;
};

TEST_F(HashTable2, TableIsWordSixtyFiveAndRegisteredFirst)
{
    ASSERT_NE(ht, nullptr);
    EXPECT_EQ(ht->unSize, sizeof(HRLN_HASHTABLE2_IF));
    const auto& lines = core.TraceLines();
    // The trace reaches back to the start of the core, so the first registration line shows which
    // service came before the others.
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.find("Registering") != std::string::npos; });
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(*first, "Registering (STATIC       ) Service:     HashTable2\n");
}

TEST_F(HashTable2, FillRemoveAndIterateAtCapacity)
{
    // 223 buckets for 100 entries: the entry count alone limits the table here.
    Create(100, 223);
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.push_back("service-" + std::to_string(i));
    }
    for (const std::string& key : keys) {
        ASSERT_EQ(Add(key), kOk) << key;
    }
    EXPECT_EQ(Count(), 100u);
    const std::string extra = "one-more";
    // The 101st element is refused, and the count and lookup below show that the failed attempt
    // left nothing behind.
    EXPECT_EQ(Add(extra), kFull);
    EXPECT_TRUE(core.TraceContains("Cannot store an additional entry. Raise a_unEntries on CreateTable()\n"));
    EXPECT_TRUE(core.TraceContains(" Failed: Cannot find free entry\n"));
    EXPECT_EQ(Count(), 100u);
    EXPECT_FALSE(Has(extra));
    // Slots are taken in order while nothing was removed.
    EXPECT_EQ(Forward(), keys);
    std::vector<std::string> reversed(keys.rbegin(), keys.rend());
    // The cursor is unsigned, so a backward walk that stops too early would lose slot 0, or one
    // that runs on would wrap round.
    EXPECT_EQ(Backward(), reversed) << "index 0 included";

    // Removes indexes 0, 2, 4 up to 98, which is 50 keys. The survivors are the odd ones, as the
    // parity check below expects.
    for (size_t i = 0; i < keys.size(); i += 2) {
        ASSERT_EQ(ht->RemoveElement(table, keys[i].data(), static_cast<uint32_t>(keys[i].size())), kOk);
    }
    EXPECT_EQ(Count(), 50u);
    EXPECT_EQ(g_released.size(), 50u);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(Has(keys[i]), i % 2 == 1) << keys[i];
    }
    EXPECT_EQ(Forward().size(), 50u);
    EXPECT_EQ(Backward().size(), 50u);

    std::vector<std::string> refill;
    for (int i = 0; i < 50; ++i) {
        refill.push_back("again-" + std::to_string(i));
    }
    for (const std::string& key : refill) {
        ASSERT_EQ(Add(key), kOk) << key;
    }
    EXPECT_EQ(Count(), 100u);
    EXPECT_EQ(Add(extra), kFull);
    // The refill landed in freed slots between the survivors, so insertion order no longer holds.
    // Sorting puts equal keys side by side: 100 keys without an equal pair are 100 different ones.
    std::vector<std::string> all = Forward();
    EXPECT_EQ(all.size(), 100u);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "every element visited once";
}

TEST_F(HashTable2, ZeroEntriesMeansOnePerBucket)
{
    // With an entry count of 0 the capacity is taken from the buckets: five keys fit and the sixth
    // is refused, whichever buckets they hash to.
    Create(0, 5);
    const std::vector<std::string> keys = {"k1", "k2", "k3", "k4", "k5", "k6"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Add(keys[i]), kOk);
    }
    EXPECT_EQ(Add(keys[5]), kFull);
}

TEST_F(HashTable2, KeysAreLengthAndBytes)
{
    Create(10, 7);
    const std::string abc = "abc";
    const std::string abcAgain = "abc";
    const std::string ab = "ab";
    const std::string abcd = "abcd";
    EXPECT_EQ(Add(abc), kOk);
    // The same bytes at another address: duplicates are found by content, not by pointer.
    EXPECT_EQ(Add(abcAgain), HRLN_RESULT(ST_ALREADY_REGISTERED, MODULE_HASHTABLE2));
    EXPECT_EQ(Add(ab), kOk);
    EXPECT_EQ(Add(abcd), kOk);
    EXPECT_EQ(Count(), 3u);
    void* value = nullptr;
    // Three of the four characters are passed, so this looks up "abc", and the X takes no part in
    // the hash or the comparison.
    EXPECT_EQ(ht->LookupElement(table, "abcX", 3, &value), kOk) << "only the given length counts";
    EXPECT_EQ(std::string(static_cast<const char*>(value)), "abc");
    EXPECT_EQ(ht->LookupElement(table, "abcde", 5, &value), kNotFound);
    // The value was set by the lookup before, so the null shows that a miss clears it.
    EXPECT_EQ(value, nullptr);
}

TEST_F(HashTable2, TerminatedKeysAreMeasured)
{
    Create(4, 4);
    // Static, because the table keeps the pointer and this key does not pass through the fixture's
    // deque.
    static const char key[] = "measured";
    ASSERT_EQ(ht->AddElement(table, key, HRLN_LEN_NUL_TERMINATED, const_cast<char*>(key)), kOk);
    void* value = nullptr;
    // The measured length excludes the terminator: "measured" has 8 characters, and a lookup with
    // an explicit 8 finds the same element.
    EXPECT_EQ(ht->LookupElement(table, "measured", 8, &value), kOk);
    uint32_t cursor = 0;
    uint32_t length = 0;
    EXPECT_EQ(ht->GetFirstElement(table, &cursor, nullptr, &length, &value), kOk);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(ht->RemoveElement(table, key, HRLN_LEN_NUL_TERMINATED), kOk);
    // Measuring gives 0, which is refused just like an explicit length of 0.
    EXPECT_EQ(ht->AddElement(table, "", HRLN_LEN_NUL_TERMINATED, nullptr), kNull) << "an empty key";
}

TEST_F(HashTable2, RemovingFromTheMiddleOfAChainKeepsTheRest)
{
    Create(4, 1);  // one bucket: every key in one chain
    const std::vector<std::string> keys = {"first", "second", "third", "fourth"};
    for (const std::string& key : keys) {
        ASSERT_EQ(Add(key), kOk);
    }
    // The literal is not the stored pointer, so the element is matched by its bytes. The callback
    // still receives the stored key.
    ASSERT_EQ(ht->RemoveElement(table, "second", 6), kOk);
    EXPECT_EQ(g_released, std::vector<std::string>{"second"});
    EXPECT_TRUE(Has(keys[0]));
    EXPECT_FALSE(Has(keys[1]));
    EXPECT_TRUE(Has(keys[2]));
    EXPECT_TRUE(Has(keys[3]));
    // With the middle gone, the two outer elements follow, so that unlinking is tried at both ends
    // of the chain while "third" must stay reachable.
    ASSERT_EQ(ht->RemoveElement(table, "fourth", 6), kOk);
    ASSERT_EQ(ht->RemoveElement(table, "first", 5), kOk);
    EXPECT_TRUE(Has(keys[2]));
    EXPECT_EQ(ht->RemoveElement(table, "first", 5), kNotFound);
    EXPECT_TRUE(core.TraceContains("No entry with given key\n"));
}

TEST_F(HashTable2, FreedSlotsAreReusedFromTheHint)
{
    Create(40, 13);
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) {
        keys.push_back("key-" + std::to_string(i));
    }
    for (const std::string& key : keys) {
        ASSERT_EQ(Add(key), kOk);
    }
    // The table is full, so slot 0 is now the only free one and the next element has to land
    // there.
    ASSERT_EQ(ht->RemoveElement(table, keys[0].data(), static_cast<uint32_t>(keys[0].size())), kOk);
    const std::string fresh = "fresh";
    ASSERT_EQ(Add(fresh), kOk);
    EXPECT_EQ(Forward().front(), "fresh") << "slot 0 reused";

    // Releasing slot 35 leaves the hint at 35 / 16 = 2; the search from there
    // finds slot 35 as the only free one.
    ASSERT_EQ(ht->RemoveElement(table, keys[35].data(), static_cast<uint32_t>(keys[35].size())), kOk);
    const std::string late = "late";
    ASSERT_EQ(Add(late), kOk);
    // The table is full again, so position and slot number agree: item 35 of the walk is slot 35.
    EXPECT_EQ(Forward()[35], "late");
}

TEST_F(HashTable2, DeleteReleasesBucketByBucket)
{
    Create(10, 7);
    // Buckets with 7 buckets: "\xc3" 0 (its byte is sign-extended), "b" and
    // "abcd" 2, "d" 3, "abcde" 4, "a" 5, "c" 6.
    const std::vector<std::string> keys = {"a", "b", "c", "d", "\xc3", "abcde", "abcd"};
    for (const std::string& key : keys) {
        ASSERT_EQ(Add(key), kOk);
    }
    ASSERT_EQ(ht->DeleteTable(&table), kOk);
    EXPECT_EQ(table, nullptr);
    // Bucket order, and within a bucket the order of adding: "b" comes before "abcd". "a" was
    // added first but sits in bucket 5, so it is released sixth.
    EXPECT_EQ(g_released, (std::vector<std::string>{"\xc3", "b", "abcd", "d", "abcde", "a", "c"}));
}

TEST_F(HashTable2, BackwardIterationEndsAfterIndexZero)
{
    Create(3, 3);
    const std::string only = "only";
    ASSERT_EQ(Add(only), kOk);  // slot 0
    uint32_t cursor = 0;
    void* value = nullptr;
    // Fetching an element moves the cursor on to the next position. Below index 0 there is none,
    // so the cursor becomes the marker, which the next call must read as the end and not as a slot
    // number.
    EXPECT_EQ(ht->GetLastElement(table, &cursor, nullptr, nullptr, &value), kOk);
    EXPECT_EQ(cursor, HRLN_HT2_CURSOR_BEFORE_FIRST);
    EXPECT_EQ(ht->GetPrevElement(table, &cursor, nullptr, nullptr, &value), kNotFound);
    EXPECT_EQ(value, nullptr);
    // One past the last of three slots: a cursor at the capacity is answered with not found.
    cursor = 3;
    EXPECT_EQ(ht->GetNextElement(table, &cursor, nullptr, nullptr, &value), kNotFound);
}

TEST_F(HashTable2, NullAndZeroParametersAreRefused)
{
    Create(2, 2);
    uint32_t cursor = 0;
    uint32_t count = 7;
    void* value = nullptr;
    HRLN_HT2_TABLE* none = nullptr;
    struct Case {
        HRESULT32 result;
        const char* log;  // null: nothing logged
    };
    // The calls run here, in the order written, while the array is being filled; the loop only
    // looks at results and trace afterwards. The fourth case relies on the second leaving none
    // null.
    const Case cases[] = {
        {ht->CreateTable(1, 1, nullptr, nullptr, nullptr), " Null Parameter: a_ppvTable\n"},
        {ht->CreateTable(1, 0, nullptr, nullptr, &none), " Scalar Parameter is zero: a_unBuckets\n"},
        {ht->DeleteTable(nullptr), " Null Parameter: a_ppvTable\n"},
        {ht->DeleteTable(&none), nullptr},
        {ht->AddElement(nullptr, "k", 1, nullptr), " Null Parameter: a_pvTable\n"},
        {ht->AddElement(table, nullptr, 1, nullptr), " Null Parameter: a_pvKey\n"},
        {ht->AddElement(table, "k", 0, nullptr), " Scalar Parameter is zero: a_unKeyLen\n"},
        {ht->RemoveElement(table, "k", 0), " Scalar Parameter is zero: a_unKeyLen\n"},
        {ht->LookupElement(table, "k", 1, nullptr), " Null Parameter: a_ppvValue\n"},
        {ht->GetFirstElement(table, nullptr, nullptr, nullptr, &value), " Null Parameter: a_ppvCursor\n"},
        {ht->GetNextElement(nullptr, &cursor, nullptr, nullptr, &value), " Null Parameter: a_pvTable\n"},
        {ht->GetPrevElement(table, &cursor, nullptr, nullptr, nullptr), " Null Parameter: a_ppvValue\n"},
        {ht->GetElementCount(table, nullptr), " Null Parameter: a_punCount\n"},
        {ht->GetElementCount(nullptr, &count), " Null Parameter: a_pvTable\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, kNull) << (c.log ? c.log : "unlogged");
        if (c.log != nullptr) {
            EXPECT_TRUE(core.TraceContains(c.log)) << c.log;
        }
    }
    // It started at 7. The table was null in that call, yet the output was still cleared before
    // the refusal.
    EXPECT_EQ(count, 0u) << "count cleared when its pointer is valid";
    EXPECT_EQ(core.TraceCount("HRLN_HT2_DeleteTable"), 1u) << "a null handle is refused without a record";
}

TEST_F(HashTable2, MoreEntriesThanBucketsOnlyWarns)
{
    // Four keys per bucket on average: longer chains cost time, not capacity, so all eight still
    // fit.
    Create(8, 2);
    EXPECT_TRUE(core.TraceContains("HashTable Service: WARNING! Less buckets than entries requested!\n"));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Add(std::string("w").append(std::to_string(i))), kOk);
    }
}

TEST(HashTable2Service, UnloadAnswers)
{
    // No core exists in this test, so these answers come without a running service. The repeated
    // call shows that unloading again gives the same answer.
    EXPECT_EQ(HRLN_HT2_Unload(1, 0), HRLN_RESULT(ST_NOT_NOW, MODULE_HASHTABLE2));
    EXPECT_EQ(HRLN_HT2_Unload(0, 1), HRLN_RESULT(ST_ALREADY_DONE, MODULE_HASHTABLE2));
    EXPECT_EQ(HRLN_HT2_Unload(0, 1), HRLN_RESULT(ST_ALREADY_DONE, MODULE_HASHTABLE2));
    // Without an MCB the error carries MODULE_NONE and not the service's own module number.
    EXPECT_EQ(HRLN_HT2_Initialize("HashTable2", nullptr), HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE));
}

}  // namespace
