// Value lifecycle per type family, copies, clones and moves, comparison,
// text lists, arrays and matrices. The fixture's core checks that every block
// taken is returned, and the sanitizers catch double frees.
#include <cstring>

#include "HeapExhausted.h"
#include "OmFixture.h"

namespace {

// One row holds the arguments for InitValue and the state expected afterwards. The stored length
// has its own field because unLength may be the marker HRLN_LEN_NUL_TERMINATED, which the value
// replaces by the measured length.
struct LifecycleCase {
    const char* strName;
    uint32_t unType;
    const void* pData;
    uint32_t unLength;
    uint32_t bCopy;
    uint32_t unFlags;        // expected after init
    uint32_t unStoredLength; // expected length word
};

const int32_t kI4 = -42;
const double kR8 = 1.5;
// The sizes sit on both sides of the inline limit of 4 bytes. Text counts its terminator: "abc"
// takes 3 + 1 = 4 bytes and fits, "abcd" takes 5 and needs a block. The blobs have no terminator,
// so 4 bytes fit and 6 do not.
const char kText3[] = "abc";
const char kText4[] = "abcd";
const uint8_t kBlob4[4] = {1, 2, 3, 4};
const uint8_t kBlob6[6] = {1, 2, 3, 4, 5, 6};
const uint8_t kGuid[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// OWNED may stand next to INLINE: a copied scalar carries both although it has no block, while the
// same scalar taken by reference is inline without OWNED.
constexpr uint32_t F_HAS = HRLN_OMU_FLAG_HASVALUE;
constexpr uint32_t F_IN = HRLN_OMU_FLAG_INLINE;
constexpr uint32_t F_OWN = HRLN_OMU_FLAG_OWNED;

// Init, copy and release of each family: the copy must hold its own data,
// equal to the original, and both releases must return every block.
TEST_F(OmTest, LifecycleOfEachFamily)
{
    const LifecycleCase cases[] = {
        {"scalar", HRLN_VT_I4, &kI4, 4, 1, F_HAS | F_IN | F_OWN, 4},
        {"scalar by reference", HRLN_VT_I4, &kI4, 4, 0, F_HAS | F_IN, 4},
        {"block", HRLN_VT_R8, &kR8, 8, 1, F_HAS | F_OWN, 8},
        {"block by reference", HRLN_VT_R8, &kR8, 8, 0, F_HAS, 8},
        {"text of 3 inline", HRLN_VT_LPSTR, kText3, 3, 0, F_HAS | F_IN, 3},
        {"text of 4 copied", HRLN_VT_LPSTR, kText4, 4, 1, F_HAS | F_OWN, 4},
        {"text measured", HRLN_VT_PURE_LPSTR, kText4, HRLN_LEN_NUL_TERMINATED, 1, F_HAS | F_OWN, 4},
        {"base64 text", HRLN_VT_BASE64, "QUJD", 4, 1, F_HAS | F_OWN, 4},
        {"small blob", HRLN_VT_BLOB, kBlob4, 4, 1, F_HAS | F_IN | F_OWN, 4},
        {"longer blob", HRLN_VT_BLOB2, kBlob6, 6, 1, F_HAS | F_OWN, 6},
        {"guid", HRLN_VT_GUID, kGuid, 16, 1, F_HAS | F_OWN, 16},
    };
    for (const LifecycleCase& c : cases) {
        // Names the row in each failure message, since the checks below are the same lines for all
        // families.
        SCOPED_TRACE(c.strName);
        HRLN_OMU_VALUE value{};
        ASSERT_EQ(om->InitValue(&value, c.pData, c.unLength, c.unType, c.bCopy, 0), OM_OK);
        EXPECT_EQ(value.unFlags, c.unFlags);
        EXPECT_EQ(value.unLength, c.unStoredLength);
        EXPECT_EQ(value.unDataType, c.unType);

        void* pRaw = nullptr;
        uint32_t unRaw = 0;
        ASSERT_EQ(om->GetRawValue(&value, &pRaw, &unRaw), OM_OK);
        ASSERT_EQ(unRaw, c.unStoredLength);
        EXPECT_EQ(std::memcmp(pRaw, c.pData, unRaw), 0);
        // Inline rows are left out because their bytes live in the value itself, so comparing
        // addresses would say nothing about copying. For the others the pointer must differ after
        // a copy and be the caller's own without one.
        if ((c.unFlags & F_IN) == 0) {
            EXPECT_EQ(pRaw == c.pData, c.bCopy == 0) << "a copy holds its own block";
        }

        HRLN_OMU_VALUE copy{};
        // The copy is deep even where the original merely refers to the constants above.
        ASSERT_EQ(om->CopyValue(&value, &copy), OM_OK);
        EXPECT_EQ(om->CompareValue(&value, &copy), 1u);
        void* pCopyRaw = nullptr;
        ASSERT_EQ(om->GetRawValue(&copy, &pCopyRaw, &unRaw), OM_OK);
        EXPECT_EQ(std::memcmp(pCopyRaw, c.pData, unRaw), 0);

        // The original goes first. If the copy shared its block, the second release would free it
        // again.
        EXPECT_EQ(om->CleanupValue(&value), OM_OK);
        EXPECT_EQ(om->CleanupValue(&copy), OM_OK);
        // A cleaned value is back in the empty state, with INLINE as its single flag and type
        // EMPTY. For the rows by reference the constants must survive this, as later code may
        // still read them.
        EXPECT_EQ(value.unFlags, F_IN);
        EXPECT_EQ(value.unDataType, HRLN_VT_EMPTY);
    }
}

TEST_F(OmTest, CopiedTextOwnsTerminatedBlock)
{
    HRLN_OMU_VALUE value{};
    // Taken by reference, so the value points at the literal and owns nothing; the block checked
    // below can stem from CopyValue alone.
    ASSERT_EQ(om->InitValue(&value, "0123456789", 10, HRLN_VT_LPSTR, 0, 0), OM_OK);
    HRLN_OMU_VALUE copy{};
    ASSERT_EQ(om->CopyValue(&value, &copy), OM_OK);
    ASSERT_NE(copy.pData, value.pData);
    EXPECT_EQ(copy.unLength, 10u);
    // This reads up to the terminator, which the length of 10 does not count. The copy's block
    // therefore needs at least 11 bytes.
    EXPECT_STREQ(static_cast<const char*>(copy.pData), "0123456789");
    EXPECT_EQ(om->CleanupValue(&copy), OM_OK);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
}

// The last argument of InitValue hands the source block over. From that call on the test must
// neither free nor read strSource, because it may already be gone.
TEST_F(OmTest, TakeOverReleasesTheSourceExactlyOnce)
{
    struct Case {
        const char* strText;
        uint32_t bCopy;
    };
    // Inline without copy, kept without copy, and copied: the source block
    // goes back either way (the core's block count checks it at the end).
    const Case cases[] = {{"hi", 0}, {"longer text", 0}, {"hi", 1}, {"longer text", 1}};
    for (const Case& c : cases) {
        HRLN_OMU_VALUE value{};
        char* strSource = MemText(c.strText);
        ASSERT_EQ(om->InitValue(&value, strSource, HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, c.bCopy, 1), OM_OK);
        // Compared with the literal of the row and not with strSource, which was given away one
        // step earlier.
        EXPECT_EQ(TextOf(value), c.strText);
        EXPECT_EQ(om->CleanupValue(&value), OM_OK);
    }
}

TEST_F(OmTest, CountedStringNeedsAReference)
{
    MSTR* pSource = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(m_pCore->Mcb()->pString->Copy("bytes", &pSource)));

    HRLN_OMU_VALUE value{};
    // The length of a counted string is the size of the reference to it, not its number of bytes.
    // 12 does not match that size and is refused before the value takes anything.
    EXPECT_EQ(om->InitValue(&value, pSource, 12, HRLN_VT_BINARY_STRING, 1, 0), 0xE6830062u);
    EXPECT_TRUE(m_pCore->TraceContains("Buffer size invalid"));
    EXPECT_EQ(om->HasValue(&value), 0u);

    ASSERT_EQ(om->InitValue(&value, pSource, sizeof(HRLN_PT_String), HRLN_VT_BINARY_STRING, 1, 0), OM_OK);
    EXPECT_NE(value.pData, pSource);
    HRLN_OMU_VALUE same{};
    // This one refers to pSource itself, while the value above holds its own string, so the
    // comparison has to look at the contents.
    ASSERT_EQ(om->InitValue(&same, pSource, sizeof(HRLN_PT_String), HRLN_VT_BYTESTRING, 0, 0), OM_OK);
    // CompareValue demands equal types. Relabelling the value lets the comparison get past that
    // check and reach the bytes.
    same.unDataType = HRLN_VT_BINARY_STRING;
    EXPECT_EQ(om->CompareValue(&value, &same), 1u) << "equal bytes in different strings";
    // Released before pSource, which it refers to. Neither InitValue took the source over, so the
    // test frees it at the end.
    om->CleanupValue(&same);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
    m_pCore->Mcb()->pString->Free(&pSource);
}

// A copied value-in-value owns the inner value's data; releasing it must
// release that too.
TEST_F(OmTest, ValueInValueReleasesItsCopy)
{
    HRLN_OMU_VALUE inner{};
    ASSERT_EQ(om->InitValue(&inner, "inner text value", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    HRLN_OMU_VALUE outer{};
    ASSERT_EQ(om->InitValue(&outer, &inner, sizeof(inner), HRLN_VT_VALUE, 1, 0), OM_OK);
    const HRLN_OMU_VALUE* pCopied = static_cast<const HRLN_OMU_VALUE*>(outer.pData);
    // Two levels must be separate: the outer value has its own record for the inner value, and
    // that record has its own text block, checked two lines further down.
    ASSERT_NE(pCopied, &inner);
    EXPECT_EQ(TextOf(*pCopied), "inner text value");
    EXPECT_NE(pCopied->pData, inner.pData);

    HRLN_OMU_VALUE again{};
    // Copying the outer value repeats the deep copy of both levels. The three releases that follow
    // each return their own blocks, and a shared one would be freed twice.
    ASSERT_EQ(om->CopyValue(&outer, &again), OM_OK);
    EXPECT_EQ(om->CleanupValue(&again), OM_OK);
    EXPECT_EQ(om->CleanupValue(&outer), OM_OK);
    EXPECT_EQ(om->CleanupValue(&inner), OM_OK);
}

TEST_F(OmTest, CloneIsReleasedWithoutItsData)
{
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, "a text longer than inline", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    HRLN_OMU_VALUE clone{};
    // A clone of a text shares the data pointer and carries the REFERENCE flag. It is valid only
    // as long as the original keeps its data, so the original is cleaned last.
    ASSERT_EQ(om->CloneValue(&value, &clone), OM_OK);
    EXPECT_EQ(clone.pData, value.pData);
    EXPECT_EQ(clone.unFlags & HRLN_OMU_FLAG_REFERENCE, HRLN_OMU_FLAG_REFERENCE);
    // The release of a reference has its own answer, not OM_OK, and leaves the shared text alone,
    // which the next line proves by reading it through the original.
    EXPECT_EQ(om->CleanupValue(&clone), 0x60630062u);
    EXPECT_EQ(TextOf(value), "a text longer than inline");
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
}

TEST_F(OmTest, DetachMovesAndCopyRefusesItself)
{
    HRLN_OMU_VALUE from{};
    HRLN_OMU_VALUE to{};
    ASSERT_EQ(om->InitValue(&from, "moved text value", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    // The target starts with a text of its own so that DetachValue has something to release; a
    // lost block would show in the core's count.
    ASSERT_EQ(om->InitValue(&to, "replaced text value", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    // The block changes hands without a copy. The source ends up empty and needs no clean-up of
    // its own.
    ASSERT_EQ(om->DetachValue(&from, &to), OM_OK);
    EXPECT_EQ(TextOf(to), "moved text value");
    EXPECT_EQ(from.unFlags, HRLN_OMU_FLAG_INLINE);
    // Moving or copying a value onto itself would release the data before it is used. Both are
    // refused, with different codes, and the text stays in place.
    EXPECT_EQ(om->DetachValue(&to, &to), 0xE6840062u);
    EXPECT_EQ(om->CopyValue(&to, &to), 0xE6830062u);
    EXPECT_TRUE(m_pCore->TraceContains("INPUT and OUTPUT must not be the same pointer!"));

    // Copying a value without data empties the target.
    HRLN_OMU_VALUE none{};
    // The target still holds the moved text here. The copy releases it, which is why no clean-up
    // follows.
    ASSERT_EQ(om->CopyValue(&none, &to), OM_OK);
    EXPECT_EQ(om->HasValue(&to), 0u);
}

TEST_F(OmTest, CreatedValueHoldsNothingUntilSet)
{
    HRLN_OMU_VALUE* pValue = nullptr;
    ASSERT_EQ(om->CreateValue(&pValue), OM_OK);
    EXPECT_EQ(om->HasValue(pValue), 0u);
    // The outputs start with values other than null and 0, so the checks below can see that a
    // failed call resets them.
    void* pRaw = reinterpret_cast<void*>(1);
    uint32_t unRaw = 1;
    EXPECT_EQ(om->GetRawValue(pValue, &pRaw, &unRaw), 0xE6840062u);
    EXPECT_EQ(pRaw, nullptr);
    EXPECT_EQ(unRaw, 0u);
    uint32_t unType = 0;
    // The extended form also resets the type, and to ILLEGAL, not to the EMPTY of a cleaned value.
    EXPECT_EQ(om->GetRawValueEx(pValue, &pRaw, &unRaw, &unType), 0xE6840062u);
    EXPECT_EQ(unType, HRLN_VT_ILLEGAL);

    ASSERT_EQ(om->SetValue(pValue, "set after creation", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    // Releases the text as well as the record made by CreateValue, then clears the caller's
    // pointer.
    EXPECT_EQ(om->DeleteValue(&pValue), OM_OK);
    EXPECT_EQ(pValue, nullptr);

    // Null data: a value of the type without data.
    HRLN_OMU_VALUE bare{};
    // The given length of 7 is stored unchecked although an I4 has 4 bytes. With neither INLINE
    // nor OWNED set there is nothing to release.
    ASSERT_EQ(om->InitValue(&bare, nullptr, 7, HRLN_VT_I4, 1, 0), OM_OK);
    EXPECT_EQ(bare.unFlags, HRLN_OMU_FLAG_HASVALUE);
    EXPECT_EQ(bare.unLength, 7u);
}

TEST_F(OmTest, CompareNeedsSameShape)
{
    // Equal bytes, one inline and one in a block.
    uint32_t unBytes = 0x01020304;
    HRLN_OMU_VALUE inlined{};
    ASSERT_EQ(om->InitValue(&inlined, &unBytes, 4, HRLN_VT_BLOB, 1, 0), OM_OK);
    // Built by hand to get a shape InitValue does not produce: 4 bytes would go inline, but here
    // the value points at them and the INLINE flag is missing.
    HRLN_OMU_VALUE outOfLine{&unBytes, 4, HRLN_VT_BLOB, HRLN_OMU_FLAG_HASVALUE};
    EXPECT_EQ(om->CompareValue(&inlined, &outOfLine), 0u);

    HRLN_OMU_VALUE other{};
    // Differs from the first value in the missing OWNED flag alone. Ownership is no part of the
    // shape, so the two compare equal.
    ASSERT_EQ(om->InitValue(&other, &unBytes, 4, HRLN_VT_BLOB, 0, 0), OM_OK);
    EXPECT_EQ(om->CompareValue(&inlined, &other), 1u);
    EXPECT_EQ(om->CompareValue(&inlined, nullptr), 0u);

    HRLN_OMU_VALUE textA{};
    HRLN_OMU_VALUE textB{};
    ASSERT_EQ(om->InitValue(&textA, "same text", 9, HRLN_VT_LPSTR, 1, 0), OM_OK);
    ASSERT_EQ(om->InitValue(&textB, "same text", 9, HRLN_VT_LPSTR, 0, 0), OM_OK);
    EXPECT_EQ(om->CompareValue(&textA, &textB), 1u);
    // Both types hold the same characters, yet differing type numbers are enough to make the
    // values unequal.
    textB.unDataType = HRLN_VT_PURE_LPSTR;
    EXPECT_EQ(om->CompareValue(&textA, &textB), 0u);
    // Just textA has a block; textB refers to the literal.
    om->CleanupValue(&textA);
}

TEST_F(OmTest, IsZeroFloatLooksAtTheBytes)
{
    struct Case {
        uint32_t unType;
        double dbl;
        uint32_t unExpected;
    };
    // Negative zero has its sign bit set, so its bytes are not all zero and the answer is 0,
    // although -0.0 == 0.0 holds in arithmetic. The integer rows show that the check is not
    // limited to floating types.
    const Case cases[] = {
        {HRLN_VT_R4, 0.0, 1}, {HRLN_VT_R4, 1.5, 0}, {HRLN_VT_R4, -0.0, 0}, {HRLN_VT_R8, 0.0, 1},
        {HRLN_VT_R8, -0.0, 0}, {HRLN_VT_I4, 7, 0},  {HRLN_VT_I4, 0, 1},
    };
    for (const Case& c : cases) {
        HRLN_OMU_VALUE value{};
        const float flt = static_cast<float>(c.dbl);
        const int32_t n = static_cast<int32_t>(c.dbl);
        // The number is prepared in three widths and the row's type picks one; the length below
        // must follow the same choice, 8 bytes for R8 and 4 otherwise.
        const void* pData = c.unType == HRLN_VT_R4 ? static_cast<const void*>(&flt)
                            : c.unType == HRLN_VT_R8 ? static_cast<const void*>(&c.dbl)
                                                     : static_cast<const void*>(&n);
        const uint32_t unLength = c.unType == HRLN_VT_R8 ? 8 : 4;
        ASSERT_EQ(om->InitValue(&value, pData, unLength, c.unType, 1, 0), OM_OK);
        EXPECT_EQ(om->IsZeroFloat(&value), c.unExpected) << c.unType << " " << c.dbl;
        om->CleanupValue(&value);
    }
}

TEST_F(OmTest, StringValuesEndWithTheEndMarker)
{
    HRLN_OMU_VALUE* pList = nullptr;
    // Three texts give a list of four values, the last being the end marker. FreeStringValues gets
    // no count, so the marker must stay in place until then.
    ASSERT_EQ(om->CreateStringValues(&pList, 3, "one", "second text", ""), OM_OK);
    EXPECT_EQ(TextOf(pList[0]), "one");
    EXPECT_EQ(TextOf(pList[1]), "second text");
    // An empty text is a regular entry of length 0 and does not end the list.
    EXPECT_EQ(pList[2].unLength, 0u);
    EXPECT_EQ(pList[3].unDataType, HRLN_VT_END);
    EXPECT_EQ(om->FreeStringValues(pList), OM_OK);
}

// ---- arrays ---------------------------------------------------------------------------

TEST_F(OmTest, InitArrayChecksBoundsAndType)
{
    HRLN_OMU_ARRAY array{};
    int32_t aData[3] = {1, 2, 3};
    // InitArray reports success as 0x55 and not as OM_OK, so its result must not be compared with
    // OM_OK.
    EXPECT_EQ(om->InitArray(&array, aData, 0, 2, 4, HRLN_VT_I4), 0x00000055u);
    // Upper 0xFFFFFFFF over lower 0 is the empty array.
    EXPECT_EQ(om->InitArray(&array, nullptr, 0, 0xFFFFFFFF, 4, HRLN_VT_I4), 0x00000055u);
    // Upper one below lower counts as empty only in the form above, with lower 0. With lower 3 and
    // upper 2 it is an error.
    EXPECT_EQ(om->InitArray(&array, aData, 3, 2, 4, HRLN_VT_I4), 0xE6840055u);
    EXPECT_TRUE(m_pCore->TraceContains("Upper Bound (2) is smaller than Lower Bound (3)!"));
    EXPECT_EQ(om->InitArray(&array, aData, 0, 2, 4, 0), 0xE6840055u);
    // 32769 is 0x8001, the form in which the trace shows it. Bad bounds and types answer 0xE684,
    // while a zero element size or a null array answers 0xE683.
    EXPECT_EQ(om->InitArray(&array, aData, 0, 2, 4, 32769), 0xE6840055u);
    EXPECT_TRUE(m_pCore->TraceContains("Strange Data Type: 0x8001"));
    EXPECT_EQ(om->InitArray(&array, aData, 0, 2, 0, HRLN_VT_I4), 0xE6830055u);
    EXPECT_EQ(om->InitArray(nullptr, aData, 0, 2, 4, HRLN_VT_I4), 0xE6830055u);

    uint32_t unLower = 9, unUpper = 9, unType = 0, unSize = 9;
    void* pRaw = nullptr;
    // Bounds 1 to 3 label the three elements; the raw pointer still leads to the first of them,
    // with no offset for the lower bound.
    ASSERT_EQ(om->InitArray(&array, aData, 1, 3, 4, HRLN_VT_I4), 0x00000055u);
    EXPECT_EQ(om->GetArrayBounds(&array, &unLower, &unUpper), OM_OK);
    // Each output is optional, so a caller may ask for one bound or for none.
    EXPECT_EQ(om->GetArrayBounds(&array, nullptr, nullptr), OM_OK);
    EXPECT_EQ(om->GetArrayDataType(&array, &unType), OM_OK);
    EXPECT_EQ(om->GetArrayElementSize(&array, &unSize), OM_OK);
    EXPECT_EQ(om->GetRawArray(&array, &pRaw), OM_OK);
    EXPECT_EQ(unLower, 1u);
    EXPECT_EQ(unUpper, 3u);
    EXPECT_EQ(unType, HRLN_VT_I4);
    EXPECT_EQ(unSize, 4u);
    EXPECT_EQ(pRaw, aData);
    // The size held 4 from the call above, so the 0 shows that a refused call clears its output.
    EXPECT_EQ(om->GetArrayElementSize(nullptr, &unSize), 0xE6830062u);
    EXPECT_EQ(unSize, 0u);
}

TEST_F(OmTest, ArrayCopiesAreDeep)
{
    // The null in the middle checks that a missing text is copied as null and neither followed nor
    // turned into an empty text.
    const char* astrTexts[3] = {"first", nullptr, "third text"};
    HRLN_OMU_ARRAY texts{};
    // The elements are the pointers, hence sizeof(char*). InitArray merely refers to them; the
    // deep copy is made by InitValue below, which duplicates the pointer table and each text.
    ASSERT_EQ(om->InitArray(&texts, astrTexts, 0, 2, sizeof(char*), HRLN_VT_LPSTR), 0x00000055u);
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, &texts, sizeof(texts), HRLN_VT_ARRAY, 1, 0), OM_OK);
    const HRLN_OMU_ARRAY* pCopy = static_cast<const HRLN_OMU_ARRAY*>(value.pData);
    ASSERT_NE(pCopy, &texts);
    const char* const* astrCopy = static_cast<const char* const*>(pCopy->RawArray);
    ASSERT_NE(astrCopy, astrTexts);
    EXPECT_STREQ(astrCopy[0], "first");
    EXPECT_NE(astrCopy[0], astrTexts[0]);
    EXPECT_EQ(astrCopy[1], nullptr);
    EXPECT_STREQ(astrCopy[2], "third text");

    HRLN_OMU_VALUE second{};
    ASSERT_EQ(om->CopyValue(&value, &second), OM_OK);
    EXPECT_EQ(om->CompareValue(&value, &second), 0u) << "a null text never compares equal";
    EXPECT_EQ(om->CleanupValue(&second), OM_OK);

    // Same elements, different lower bound: not equal.
    int32_t aNumbers[2] = {5, 6};
    HRLN_OMU_ARRAY one{};
    HRLN_OMU_ARRAY two{};
    // Both arrays refer to the same two numbers, once with bounds 0 to 1 and once with 1 to 2, so
    // the bounds are the single difference.
    om->InitArray(&one, aNumbers, 0, 1, 4, HRLN_VT_I4);
    om->InitArray(&two, aNumbers, 1, 2, 4, HRLN_VT_I4);
    HRLN_OMU_VALUE vOne{};
    HRLN_OMU_VALUE vTwo{};
    ASSERT_EQ(om->InitValue(&vOne, &one, sizeof(one), HRLN_VT_ARRAY, 1, 0), OM_OK);
    ASSERT_EQ(om->InitValue(&vTwo, &two, sizeof(two), HRLN_VT_ARRAY, 1, 0), OM_OK);
    EXPECT_EQ(om->CompareValue(&vOne, &vTwo), 0u);
    HRLN_OMU_VALUE vThree{};
    // The counterpart: a copy takes the bounds along and compares equal, which shows that the
    // array above failed on its null text and not on being an array.
    ASSERT_EQ(om->CopyValue(&vOne, &vThree), OM_OK);
    EXPECT_EQ(om->CompareValue(&vOne, &vThree), 1u);
    om->CleanupValue(&vOne);
    om->CleanupValue(&vTwo);
    om->CleanupValue(&vThree);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
}

TEST_F(OmTest, EmptyArrayCopyKeepsBoundsWithoutBlock)
{
    HRLN_OMU_ARRAY empty{};
    // In 32 bits, upper - lower + 1 is 0xFFFFFFFF - 0 + 1 and wraps to 0 elements, so there is
    // nothing to allocate for the data.
    ASSERT_EQ(om->InitArray(&empty, nullptr, 0, 0xFFFFFFFF, 4, HRLN_VT_I4), 0x00000055u);
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, &empty, sizeof(empty), HRLN_VT_ARRAY, 1, 0), OM_OK);
    const HRLN_OMU_ARRAY* pCopy = static_cast<const HRLN_OMU_ARRAY*>(value.pData);
    EXPECT_EQ(pCopy->RawArray, nullptr);
    EXPECT_EQ(pCopy->unLowerBound, 0u);
    EXPECT_EQ(pCopy->unUpperBound, 0xFFFFFFFFu);
    // The array record itself is still a copy owned by the value and has to be released even
    // though it has no elements.
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
}

TEST_F(OmTest, ArrayOfValuesReleasesEveryElement)
{
    HRLN_OMU_VALUE aElements[2]{};
    ASSERT_EQ(om->InitValue(&aElements[0], "element zero text", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    const double dbl = 2.5;
    ASSERT_EQ(om->InitValue(&aElements[1], &dbl, 8, HRLN_VT_R8, 1, 0), OM_OK);
    HRLN_OMU_ARRAY array{};
    // The array only refers to aElements. The copy made by InitValue below duplicates each
    // element's data, so the test stays responsible for the two originals and cleans them at the
    // end.
    om->InitArray(&array, aElements, 0, 1, sizeof(HRLN_OMU_VALUE), HRLN_VT_VALUE);
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, &array, sizeof(array), HRLN_VT_ARRAY, 1, 0), OM_OK);
    const HRLN_OMU_VALUE* aCopied = static_cast<const HRLN_OMU_VALUE*>(static_cast<HRLN_OMU_ARRAY*>(value.pData)->RawArray);
    EXPECT_EQ(TextOf(aCopied[0]), "element zero text");
    EXPECT_NE(aCopied[1].pData, aElements[1].pData);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
    om->CleanupValue(&aElements[0]);
    om->CleanupValue(&aElements[1]);
}

TEST_F(OmTest, MatrixBuildsAndReportsItsShape)
{
    int32_t aData[6] = {0, 1, 2, 10, 11, 12};
    const uint32_t aunDims[2] = {2, 3};
    HRLN_OMU_ARRAY matrix{};
    // The flat data is read row by row: dimensions 2 and 3 give an outer array of two rows, the
    // second starting at aData[3], which holds 10.
    ASSERT_EQ(om->InitMatrix(aData, 4, HRLN_VT_I4, 2, aunDims, &matrix), OM_OK);
    EXPECT_EQ(matrix.unDataType, HRLN_VT_ARRAY);
    EXPECT_EQ(matrix.unUpperBound, 1u);
    const HRLN_OMU_ARRAY* aRows = static_cast<const HRLN_OMU_ARRAY*>(matrix.RawArray);
    EXPECT_EQ(static_cast<const int32_t*>(aRows[1].RawArray)[0], 10);

    void* pElements = nullptr;
    // unDims goes both ways: it enters as the room in aunOut, 5, and returns as the number of
    // dimensions found, 2.
    uint32_t unCount = 0, unType = 0, unSize = 0, unDims = 5;
    uint32_t aunOut[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(om->GetMatrixData(&matrix, &pElements, &unCount, &unType, &unSize, &unDims, aunOut), OM_OK);
    // The original address comes back, so InitMatrix builds containers around the caller's
    // elements and does not copy them.
    EXPECT_EQ(pElements, aData);
    EXPECT_EQ(unCount, 6u);
    EXPECT_EQ(unType, HRLN_VT_I4);
    EXPECT_EQ(unSize, 4u);
    EXPECT_EQ(unDims, 2u);
    EXPECT_EQ(aunOut[0], 2u);
    EXPECT_EQ(aunOut[1], 3u);
    // The slot after the last dimension is cleared from 9 to 0.
    EXPECT_EQ(aunOut[2], 0u);

    // A deep copy through a value: the copy has its own containers and elements.
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, &matrix, sizeof(matrix), HRLN_VT_ARRAY, 1, 0), OM_OK);
    const HRLN_OMU_ARRAY* pCopy = static_cast<const HRLN_OMU_ARRAY*>(value.pData);
    // unDims is still 2 from the previous call, just enough room for this matrix.
    ASSERT_EQ(om->GetMatrixData(pCopy, &pElements, &unCount, nullptr, nullptr, &unDims, aunOut), OM_OK);
    EXPECT_NE(pElements, aData);
    // Comparing 24 bytes in one go also checks that the copied rows lie one behind the other, as
    // the single element pointer promises.
    EXPECT_EQ(std::memcmp(pElements, aData, sizeof(aData)), 0);
    EXPECT_EQ(unCount, 6u);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
    // One Free returns the containers that InitMatrix made. The elements are on the stack and stay
    // out of it.
    m_pCore->Mcb()->pMem->Free(matrix.RawArray);

    EXPECT_EQ(om->InitMatrix(aData, 4, HRLN_VT_I4, 1, aunDims, &matrix), 0xE6830062u);
    EXPECT_TRUE(m_pCore->TraceContains("Need at least two array dimensions to form a Matrix."));
    EXPECT_EQ(om->GetMatrixData(nullptr, &pElements, nullptr, nullptr, nullptr, &unDims, aunOut), 0xE6830062u);
    EXPECT_EQ(pElements, nullptr);
    EXPECT_EQ(unDims, 0u);
}

TEST_F(OmTest, MatrixDeeperThanCapacityIsRefused)
{
    int32_t aData[8] = {};
    const uint32_t aunDims[3] = {2, 2, 2};
    HRLN_OMU_ARRAY matrix{};
    ASSERT_EQ(om->InitMatrix(aData, 4, HRLN_VT_I4, 3, aunDims, &matrix), OM_OK);
    // The matrix has three dimensions and there is room for two, so the call is refused instead of
    // writing past aunOut.
    uint32_t unDims = 2;
    uint32_t aunOut[2] = {};
    EXPECT_EQ(om->GetMatrixData(&matrix, nullptr, nullptr, nullptr, nullptr, &unDims, aunOut), 0xE6830062u);
    // The room must be set again because the same variable also serves as output.
    unDims = 3;
    uint32_t unCount = 0;
    uint32_t aunOut3[3] = {};
    EXPECT_EQ(om->GetMatrixData(&matrix, nullptr, &unCount, nullptr, nullptr, &unDims, aunOut3), OM_OK);
    EXPECT_EQ(unCount, 8u);
    // Even with two levels of containers below the outer array, a single Free is enough, so they
    // share one block.
    m_pCore->Mcb()->pMem->Free(matrix.RawArray);
}

}  // namespace

namespace {

// Without memory every making operation answers the memory error and leaves
// nothing behind (the core counts the blocks at the end).
TEST_F(OmTest, ExhaustedMemoryIsReported)
{
    HRLN_OMU_VALUE source{};
    // The source and the array are made before memory runs out, so that the failures below belong
    // to the operation under test.
    ASSERT_EQ(om->InitValue(&source, "a text that needs a block", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    const char* astrTexts[2] = {"first text", "second text"};
    HRLN_OMU_ARRAY texts{};
    om->InitArray(&texts, astrTexts, 0, 1, sizeof(char*), HRLN_VT_LPSTR);
    int32_t aData[4] = {};
    const uint32_t aunDims[2] = {2, 2};
    {
        // Memory is short for as long as this object lives; the inner block ends that before the
        // source is released.
        HeapExhausted exhausted;
        HRLN_OMU_VALUE copy{};
        EXPECT_EQ(om->CopyValue(&source, &copy), 0xE6870062u);
        // A failed copy leaves the target empty, so the values in this block need no clean-up.
        EXPECT_EQ(om->HasValue(&copy), 0u);
        HRLN_OMU_VALUE array{};
        EXPECT_EQ(om->InitValue(&array, &texts, sizeof(texts), HRLN_VT_ARRAY, 1, 0), 0xE6870062u);
        EXPECT_EQ(om->HasValue(&array), 0u);
        HRLN_OMU_VALUE* pValue = nullptr;
        EXPECT_EQ(om->CreateValue(&pValue), 0xE6870062u);
        HRLN_OMU_VALUE* pList = nullptr;
        EXPECT_EQ(om->CreateStringValues(&pList, 1, "x"), 0xE6870062u);
        EXPECT_EQ(pList, nullptr);
        HRLN_OMU_ARRAY matrix{};
        EXPECT_EQ(om->InitMatrix(aData, 4, HRLN_VT_I4, 2, aunDims, &matrix), 0xE6870062u);
        HRLN_OMU_VECTOR* pVector = nullptr;
        EXPECT_EQ(om->CreateVector(0, nullptr, &pVector), 0xE6870062u);
        EXPECT_EQ(pVector, nullptr);
        HRLN_OMU_ATTRIBUTE* pAttribute = nullptr;
        EXPECT_EQ(om->CreateAttribute(17, 1, &pAttribute), 0xE6870062u);
        EXPECT_EQ(pAttribute, nullptr);
        HRLN_OMU_VALUE number = {};
        const double dbl = 1234567.125;  // a text too long to live inline
        // Taken by reference, the 8 bytes need no block, so this still succeeds without memory.
        ASSERT_EQ(om->InitValue(&number, &dbl, 8, HRLN_VT_R8, 0, 0), OM_OK);
        EXPECT_EQ(om->ConvertValue(&number, HRLN_VT_LPSTR), 0xE6870062u);
        // The conversion must get its new block before it gives up the old content; on failure the
        // value keeps its number and type.
        EXPECT_EQ(number.unDataType, HRLN_VT_R8);
    }
    EXPECT_TRUE(m_pCore->TraceContains("Memory Error:"));
    om->CleanupValue(&source);
}

}  // namespace

namespace {

TEST_F(OmTest, ExtensionObjectCopiesIdentifierAndBytes)
{
    MSTR* pName = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(m_pCore->Mcb()->pString->Copy("Encoding", &pName)));
    uint8_t abyBody[5] = {1, 2, 3, 4, 5};
    HRLN_OMU_EXTENSION_OBJECT eo{{2, 0, HRLN_OMU_ID_STRING, {}}, sizeof(abyBody), abyBody};
    // The name goes into the identifier's data, matching the type HRLN_OMU_ID_STRING set above.
    // The test keeps ownership of it.
    eo.idType.data.string = pName;

    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, &eo, sizeof(eo), HRLN_VT_EXTENSIONOBJECT, 1, 0), OM_OK);
    const auto* pCopy = static_cast<const HRLN_OMU_EXTENSION_OBJECT*>(value.pData);
    EXPECT_NE(pCopy->pbyValue, abyBody);
    EXPECT_EQ(std::memcmp(pCopy->pbyValue, abyBody, sizeof(abyBody)), 0);
    // The identifiers are equal by content, while the next line makes sure the name was duplicated
    // and not shared.
    EXPECT_EQ(om->ID_IdsAreEqual(&pCopy->idType, &eo.idType), 1u);
    EXPECT_NE(pCopy->idType.data.string, pName);

    // An array of them copies every record deeply, too.
    HRLN_OMU_EXTENSION_OBJECT aEO[2] = {eo, eo};
    HRLN_OMU_ARRAY array{};
    om->InitArray(&array, aEO, 0, 1, sizeof(HRLN_OMU_EXTENSION_OBJECT), HRLN_VT_EXTENSIONOBJECT);
    HRLN_OMU_VALUE arrayValue{};
    ASSERT_EQ(om->InitValue(&arrayValue, &array, sizeof(array), HRLN_VT_ARRAY, 1, 0), OM_OK);
    EXPECT_EQ(om->CleanupValue(&arrayValue), OM_OK);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
    m_pCore->Mcb()->pString->Free(&pName);
}

// An object of a class: the object model calls its copy, release and
// conversion operations.
struct TestObject {
    // Must stay the first member: the operations receive a pointer to this part and cast it back
    // to the whole TestObject.
    HRLN_OMU_OBJECT ops;
    int nId;
};
// Shared by the tests below, each of which sets it to 0 before it counts.
int g_nObjectsReleased = 0;

// Frees the whole object through the pointer to its first member, so an object released this way
// must come from the core's allocator.
HRESULT32 TestObjectRelease(HRLN_OMU_OBJECT* a_pObject)
{
    ++g_nObjectsReleased;
    HRLN_g_pMCB->pMem->Free(a_pObject);
    return OM_OK;
}

// The assignment takes over the operations and also the share count. A copy of a shared object is
// expected to have 0 shares, so that reset is not done in here.
HRESULT32 TestObjectCopy(HRLN_OMU_OBJECT* a_pObject, HRLN_OMU_VALUE* a_pTmp, uint32_t* a_punSize)
{
    auto* pCopy = static_cast<TestObject*>(HRLN_g_pMCB->pMem->New(sizeof(TestObject)));
    *pCopy = *reinterpret_cast<TestObject*>(a_pObject);
    // Makes a copy recognisable: an object with id 7 yields 107.
    pCopy->nId += 100;
    *a_punSize = sizeof(TestObject);
    *a_pTmp = HRLN_OMU_VALUE{pCopy, sizeof(TestObject), HRLN_VT_OBJECT, HRLN_OMU_FLAG_HASVALUE};
    return OM_OK;
}

HRESULT32 TestObjectConvert(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, HRLN_OMU_VALUE* a_pValue)
{
    if (a_unDataType != HRLN_VT_I4) {
        return 0xE86D0062;
    }
    // Read before anything is released, since a_pObject is the object that the value holds and it
    // goes at the end.
    const int32_t n = reinterpret_cast<TestObject*>(a_pObject)->nId;
    HRLN_OMU_VALUE number = {nullptr, 4, HRLN_VT_I4, HRLN_OMU_FLAG_HASVALUE | HRLN_OMU_FLAG_INLINE};
    // The number is placed in the bytes of the pointer field itself, which is how an inline value
    // keeps its data.
    std::memcpy(&number.pData, &n, sizeof(n));
    // The old value is saved first, then overwritten and its object released last, so a_pValue
    // never points at a freed object.
    HRLN_OMU_VALUE old = *a_pValue;
    *a_pValue = number;
    TestObjectRelease(static_cast<HRLN_OMU_OBJECT*>(old.pData));  // the value owned the object
    return OM_OK;
}

HRESULT32 TestObjectIsConvertable(HRLN_OMU_OBJECT*, uint32_t a_unDataType, uint32_t a_unSourceType)
{
    // Answers for the pair of types without touching the object, so asking has no side effect.
    return a_unDataType == HRLN_VT_I4 && a_unSourceType == HRLN_VT_OBJECT ? OM_OK : 0xE86D0062;
}

TEST_F(OmTest, ObjectsCopyReleaseAndConvertThemselves)
{
    g_nObjectsReleased = 0;
    auto* pObject = static_cast<TestObject*>(m_pCore->Mcb()->pMem->New(sizeof(TestObject)));
    *pObject = TestObject{{nullptr, TestObjectRelease, TestObjectCopy, nullptr, TestObjectConvert, TestObjectIsConvertable, 0}, 7};
    HRLN_OMU_VALUE value{};
    // No copy, but taken over: the value becomes the owner of pObject and will call its release
    // operation.
    ASSERT_EQ(om->InitValue(&value, pObject, sizeof(TestObject), HRLN_VT_OBJECT, 0, 1), OM_OK);
    HRLN_OMU_VALUE copy{};
    ASSERT_EQ(om->CopyValue(&value, &copy), OM_OK);
    EXPECT_EQ(static_cast<TestObject*>(copy.pData)->nId, 107);
    EXPECT_EQ(om->IsConvertable(&copy, HRLN_VT_I4), OM_OK);
    // This code comes from the object's own operation, unlike the 0xE684 below, which the object
    // model gives when there is no operation to call.
    EXPECT_EQ(om->IsConvertable(&copy, HRLN_VT_LPSTR), 0xE86D0062u);
    ASSERT_EQ(om->ConvertValue(&copy, HRLN_VT_I4), OM_OK);
    // The data field comes first in a value, so the inline number can be read at the value's own
    // address.
    EXPECT_EQ(*static_cast<const int32_t*>(static_cast<const void*>(&copy)), 107);
    // The conversion released the copied object. What is left in the copy is an inline number,
    // which holds no block.
    EXPECT_EQ(g_nObjectsReleased, 1);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);
    EXPECT_EQ(g_nObjectsReleased, 2);

    // A record that is no object of a class with a convert operation.
    TestObject bare{{}, 1};
    // The object is on the stack and passed by reference, so the clean-up at the end must not try
    // to free it. Its operations are null.
    ASSERT_EQ(om->InitValue(&value, &bare, sizeof(bare), HRLN_VT_OBJECT, 0, 0), OM_OK);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_I4), 0xE6840062u);
    EXPECT_TRUE(m_pCore->TraceContains("Object does not provide a convert function"));
    EXPECT_EQ(om->IsConvertable(&value, HRLN_VT_I4), 0xE6840062u);
    om->CleanupValue(&value);
}

// A clone of an object value is a second owner: the object lives until the
// last owner is cleaned, and a copy of a shared object has its own.
TEST_F(OmTest, ClonedObjectsAreSharedUntilTheLastOwnerGoes)
{
    g_nObjectsReleased = 0;
    auto* pObject = static_cast<TestObject*>(m_pCore->Mcb()->pMem->NewZeroed(sizeof(TestObject)));
    *pObject = TestObject{{nullptr, TestObjectRelease, TestObjectCopy, nullptr, TestObjectConvert, TestObjectIsConvertable, 0}, 1};
    HRLN_OMU_VALUE a{};
    ASSERT_EQ(om->InitValue(&a, pObject, sizeof(TestObject), HRLN_VT_OBJECT, 0, 1), OM_OK);
    HRLN_OMU_VALUE b{};
    HRLN_OMU_VALUE c{};
    ASSERT_EQ(om->CloneValue(&a, &b), OM_OK);
    // Cloned from a clone, which must count on the same object as cloning the first owner would.
    ASSERT_EQ(om->CloneValue(&b, &c), OM_OK);
    EXPECT_EQ(b.pData, a.pData);
    // Counts the owners beyond the first: a, b and c make three owners and two shares.
    EXPECT_EQ(pObject->ops.unShares, 2u);
    HRLN_OMU_VALUE copy{};
    ASSERT_EQ(om->CopyValue(&c, &copy), OM_OK);
    EXPECT_NE(copy.pData, a.pData);
    EXPECT_EQ(static_cast<TestObject*>(copy.pData)->ops.unShares, 0u);
    // The first owner goes first on purpose. Two shares cover the releases of a and c, so the
    // object is not released until b, whichever value it began in.
    EXPECT_EQ(om->CleanupValue(&a), OM_OK);
    EXPECT_EQ(om->CleanupValue(&c), OM_OK);
    EXPECT_EQ(g_nObjectsReleased, 0);
    EXPECT_EQ(static_cast<TestObject*>(b.pData)->nId, 1);  // still alive through b
    EXPECT_EQ(om->CleanupValue(&b), OM_OK);
    EXPECT_EQ(g_nObjectsReleased, 1);
    EXPECT_EQ(om->CleanupValue(&copy), OM_OK);
    // The copy is an object of its own, and its release is counted separately from that of the
    // shared one.
    EXPECT_EQ(g_nObjectsReleased, 2);
}

}  // namespace
