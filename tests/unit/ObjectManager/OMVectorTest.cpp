// Pointer vectors and identifier records.
#include <cstring>
#include <vector>

#include "OmFixture.h"

namespace {

// Shared by the tests in this file and not cleared between them, so a test that checks the count
// sets it to 0 first.
int g_nReleased = 0;

// Counts calls instead of freeing: the elements are addresses inside the fixture's array, which no
// allocator owns.
HRESULT32 CountRelease(void* /*a_pvElement*/)
{
    ++g_nReleased;
    return OM_OK;
}

class OmVectorTest : public OmTest {
protected:
    // Only the addresses matter, as distinct non-null pointers; the numbers stored there are not
    // read.
    int m_aElements[30] = {};
    void* E(int a_i) { return &m_aElements[a_i]; }
};

TEST_F(OmVectorTest, GrowsByTenAndReusesFreeSlots)
{
    g_nReleased = 0;
    HRLN_OMU_VECTOR* pVector = nullptr;
    ASSERT_EQ(om->CreateVector(0, CountRelease, &pVector), OM_OK);
    EXPECT_EQ(pVector->unCapacity, 10u);
    uint32_t unIndex = 0;
    // Ten elements fill the first capacity of 10; the eleventh, at index 10, makes the vector grow
    // by another 10 to 20.
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(om->AddVectorElement(pVector, E(i), &unIndex), OM_OK);
        EXPECT_EQ(unIndex, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(pVector->unCapacity, 20u);

    ASSERT_EQ(om->DeleteVectorElement(pVector, 3), OM_OK);
    EXPECT_EQ(g_nReleased, 1);
    // The count before this add is 10, yet the new element goes into the hole at 3 instead of
    // index 11 behind the last one.
    ASSERT_EQ(om->AddVectorElement(pVector, E(20), &unIndex), OM_OK);
    EXPECT_EQ(unIndex, 3u);

    void* pvElement = nullptr;
    EXPECT_EQ(om->GetVectorElement(pVector, 3, &pvElement), OM_OK);
    EXPECT_EQ(pvElement, E(20));
    // Index 20 equals the capacity and is the first one outside. The refused call also resets the
    // output pointer, which still held E(20).
    EXPECT_EQ(om->GetVectorElement(pVector, 20, &pvElement), 0xE8650062u);
    EXPECT_EQ(pvElement, nullptr);
    // Detaching hands the pointer back to the caller without running the cleanup callback, so the
    // release count stays at 1.
    EXPECT_EQ(om->DetachVectorElement(pVector, 4, &pvElement), OM_OK);
    EXPECT_EQ(pvElement, E(4));
    EXPECT_EQ(g_nReleased, 1) << "detached, not released";
    EXPECT_EQ(om->DetachVectorElement(pVector, 25, &pvElement), 0xE8650062u);
    // Eleven added, one deleted, one added again and one detached leaves 10.
    EXPECT_EQ(om->GetVectorCount(pVector), 10u);
    EXPECT_EQ(om->AddVectorElement(pVector, nullptr, nullptr), 0xE6830062u);

    EXPECT_EQ(om->DeleteVector(&pVector), OM_OK);
    EXPECT_EQ(pVector, nullptr);
    // One release came from the single delete and ten from the elements still in the vector; the
    // detached one is not counted.
    EXPECT_EQ(g_nReleased, 11);
}

TEST_F(OmVectorTest, LastDeleteReleasesSlots)
{
    // The vector record is a local variable, so it is set up with InitVector and emptied with
    // CleanupVectorDataOnly; DeleteVector is for records from CreateVector.
    HRLN_OMU_VECTOR vector{};
    ASSERT_EQ(om->InitVector(&vector, CountRelease), OM_OK);
    // Starts at 9 so that the 0 checked below must have been written by the call.
    uint32_t unIndex = 9;
    ASSERT_EQ(om->AddVectorElement(&vector, E(0), &unIndex), OM_OK);
    EXPECT_EQ(unIndex, 0u);
    // Deleting the only element also gives up the slot array. The callback stays in the record, so
    // the next add can allocate ten new slots without another InitVector.
    ASSERT_EQ(om->DeleteVectorElement(&vector, 0), OM_OK);
    EXPECT_EQ(vector.pData, nullptr);
    EXPECT_EQ(vector.unCapacity, 0u);
    EXPECT_EQ(vector.fpCleanupCB, CountRelease);
    ASSERT_EQ(om->AddVectorElement(&vector, E(1), &unIndex), OM_OK);
    EXPECT_EQ(unIndex, 0u);
    EXPECT_EQ(vector.unCapacity, 10u);
    EXPECT_EQ(om->CleanupVectorDataOnly(&vector), OM_OK);
    EXPECT_EQ(vector.pData, nullptr);
}

TEST_F(OmVectorTest, SetTwiceRaisesCountAndCompactRepairsIt)
{
    HRLN_OMU_VECTOR* pVector = nullptr;
    ASSERT_EQ(om->CreateVector(5, nullptr, &pVector), OM_OK);
    ASSERT_EQ(om->SetVectorElement(pVector, E(1), 0), OM_OK);
    ASSERT_EQ(om->SetVectorElement(pVector, E(2), 2), OM_OK);
    ASSERT_EQ(om->SetVectorElement(pVector, E(3), 4), OM_OK);
    // Compacting with a count that matches changes nothing.
    ASSERT_EQ(om->CompactVector(pVector), OM_OK);
    EXPECT_EQ(pVector->pData[2], E(2));
    // Slot 4 is already taken, but setting it still raises the count, from 3 to 4, while only
    // three slots are in use.
    ASSERT_EQ(om->SetVectorElement(pVector, E(3), 4), OM_OK);
    EXPECT_EQ(pVector->unCount, 4u);
    EXPECT_EQ(om->SetVectorElement(pVector, E(3), 5), 0xE8650062u);
    // The count of 4 no longer matches the three used slots, so this call closes the gaps at 1 and
    // 3, keeps the order and sets the count to 3.
    ASSERT_EQ(om->CompactVector(pVector), OM_OK);
    EXPECT_EQ(pVector->unCount, 3u);
    const std::vector<void*> expected = {E(1), E(2), E(3), nullptr, nullptr};
    EXPECT_EQ(std::vector<void*>(pVector->pData, pVector->pData + 5), expected);
    EXPECT_EQ(om->DeleteVector(&pVector), OM_OK);
}

struct WalkLog {
    std::vector<uint32_t> indexes;
    // 0 means no stop: Walk compares after adding an entry, so the size it sees is at least 1.
    uint32_t unStopAfter;
};

// Logs the index and ends the walk by returning something other than OM_OK. VectorWalk hands that
// code on to its caller.
HRESULT32 Walk(void* a_pCookie, void* /*a_pvElement*/, uint32_t a_unIndex, void* a_pCookie2)
{
    WalkLog* pLog = static_cast<WalkLog*>(a_pCookie);
    pLog->indexes.push_back(a_unIndex);
    EXPECT_EQ(a_pCookie2, pLog);
    return pLog->indexes.size() == pLog->unStopAfter ? 0x60510062u : OM_OK;
}

TEST_F(OmVectorTest, WalkVisitsElementsAndStopsOnRequest)
{
    HRLN_OMU_VECTOR* pVector = nullptr;
    ASSERT_EQ(om->CreateVector(0, nullptr, &pVector), OM_OK);
    for (int i = 0; i < 4; ++i) {
        om->AddVectorElement(pVector, E(i), nullptr);
    }
    // Leaves a hole at index 1, which the walk must skip while the later elements keep their own
    // indexes.
    om->DetachVectorElement(pVector, 1, nullptr);
    WalkLog all{{}, 0};
    EXPECT_EQ(om->VectorWalk(pVector, &all, Walk, &all), OM_OK);
    EXPECT_EQ(all.indexes, (std::vector<uint32_t>{0, 2, 3}));
    // The second visit is index 2, so the walk ends there and index 3 is not reached.
    WalkLog stop{{}, 2};
    EXPECT_EQ(om->VectorWalk(pVector, &stop, Walk, &stop), 0x60510062u);
    EXPECT_EQ(stop.indexes, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(om->VectorWalk(pVector, &stop, nullptr, nullptr), 0xE6830062u);
    EXPECT_TRUE(m_pCore->TraceContains("Function Pointer is NULL: a_fpCallback"));
    om->DeleteVector(&pVector);
}

TEST_F(OmVectorTest, VectorOfVectorsDeletesInnerVectors)
{
    g_nReleased = 0;
    HRLN_OMU_VECTOR* pOuter = nullptr;
    ASSERT_EQ(om->CreateVectorOfVectors(2, &pOuter), OM_OK);
    // Three inner vectors exceed the outer size of 2, and two elements exceed the inner size of 1,
    // so both levels have to grow.
    for (int i = 0; i < 3; ++i) {
        HRLN_OMU_VECTOR* pInner = nullptr;
        ASSERT_EQ(om->CreateVector(1, CountRelease, &pInner), OM_OK);
        om->AddVectorElement(pInner, E(i), nullptr);
        om->AddVectorElement(pInner, E(i + 10), nullptr);
        ASSERT_EQ(om->AddVectorElement(pOuter, pInner, nullptr), OM_OK);
    }
    // The outer vector owns the inner ones: deleting it deletes each of them, and each runs
    // CountRelease for its two elements, 3 * 2 = 6.
    EXPECT_EQ(om->DeleteVector(&pOuter), OM_OK);
    EXPECT_EQ(g_nReleased, 6);
}

// ---- identifiers ------------------------------------------------------------------------

TEST_F(OmTest, IdentifiersCompareWithoutSecondWord)
{
    const HRLN_OMU_IDENTIFIER a{0, 7, HRLN_OMU_ID_NUMERIC, {5}};
    // Differs from a only in the second word, 9 against 7, which the comparison ignores; c and d
    // differ in the namespace, which counts.
    const HRLN_OMU_IDENTIFIER b{0, 9, HRLN_OMU_ID_NUMERIC, {5}};
    const HRLN_OMU_IDENTIFIER c{1, 0, HRLN_OMU_ID_NUMERIC, {5}};
    const HRLN_OMU_IDENTIFIER d{0, 0, HRLN_OMU_ID_NUMERIC, {5}};
    EXPECT_EQ(om->ID_IdsAreEqual(&a, &b), 1u);
    EXPECT_EQ(om->ID_IdsAreEqual(&c, &d), 0u);
    EXPECT_EQ(om->ID_IdsAreEqual(&a, nullptr), 0u);
    const HRLN_OMU_IDENTIFIER none1 = HRLN_OMU_ID_EMPTY();
    // Type NONE equals the empty identifier even with a second word of 1 and data of 77.
    const HRLN_OMU_IDENTIFIER none2{9, 1, HRLN_OMU_ID_NONE, {77}};
    EXPECT_EQ(om->ID_IdsAreEqual(&none1, &none2), 1u);
}

TEST_F(OmTest, IdentifierCopiesOwnTheirData)
{
    MSTR* pName = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(m_pCore->Mcb()->pString->Copy("TypeName", &pName)));
    uint8_t abyGuid[16];
    for (uint8_t i = 0; i < 16; ++i) {
        abyGuid[i] = i;
    }
    HRLN_OMU_IDENTIFIER src[3] = {
        {2, 0, HRLN_OMU_ID_STRING, {}}, {2, 0, HRLN_OMU_ID_OPAQUE, {}}, {3, 0, HRLN_OMU_ID_GUID, {}}};
    // The sources only borrow their data: two share pName and the third points to a local array. A
    // copy that shared these pointers would have ID_ClearIdentifier free memory it does not own.
    src[0].data.string = pName;
    src[1].data.string = pName;
    src[2].data.guid = abyGuid;
    for (const HRLN_OMU_IDENTIFIER& s : src) {
        HRLN_OMU_IDENTIFIER copy = HRLN_OMU_ID_EMPTY();
        ASSERT_EQ(om->ID_CopyIdentifier(&s, &copy), OM_OK);
        EXPECT_EQ(om->ID_IdsAreEqual(&s, &copy), 1u);
        // Compares the data pointers for all three types through the guid member, which relies on
        // the members sharing their storage.
        EXPECT_NE(copy.data.guid, s.data.guid);
        EXPECT_EQ(om->ID_ClearIdentifier(&copy), OM_OK);
        EXPECT_EQ(copy.unNamespace, 9u);
        EXPECT_EQ(copy.unSecond, 255u);
        EXPECT_EQ(copy.eIdType, HRLN_OMU_ID_NONE);
    }
    m_pCore->Mcb()->pString->Free(&pName);

    HRLN_OMU_IDENTIFIER odd{1, 0, 4, {0}};
    // The unknown type is reported as an error, yet the record is still reset to NONE. That is why
    // the type is set to 4 again before the copy below.
    EXPECT_EQ(om->ID_ClearIdentifier(&odd), 0xE6840062u);
    EXPECT_TRUE(m_pCore->TraceContains("Unknown ID type: 4"));
    EXPECT_EQ(odd.eIdType, HRLN_OMU_ID_NONE);
    odd.eIdType = 4;
    HRLN_OMU_IDENTIFIER dst{};
    EXPECT_EQ(om->ID_CopyIdentifier(&odd, &dst), 0xE6830062u);
    // A refused copy leaves the destination as a cleared identifier, namespace 9, and not as the
    // zeros it started with.
    EXPECT_EQ(dst.unNamespace, 9u);
    EXPECT_EQ(om->ID_IdsAreEqual(&odd, &odd), 1u) << "the same record";
}

}  // namespace
