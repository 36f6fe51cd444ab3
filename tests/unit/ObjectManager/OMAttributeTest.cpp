// Attributes: names, making and releasing, fields and time stamps, copies,
// comparison and the quality/result translation.
#include <cstring>

#include "OmFixture.h"

namespace {

bool IsEmptyStamp(const HRLN_TIME_PACKED& a_time)
{
    return a_time.unWord0 == 0 && a_time.unWord1 == 0;
}

TEST_F(OmTest, AttributeNamesNeedExactLengthAndCase)
{
    struct Case {
        const char* strName;
        uint32_t unLength;
        HRESULT32 hrExpected;
        uint32_t unId;
    };
    // Names that are prefixes of one another stand side by side: "AccessLevel" is 3 and
    // "AccessLevelEx" 33, so both the text and the length have to match. "Value" with length 4
    // offers only "Valu" and is unknown. An unknown name sets the id to 255.
    const Case cases[] = {
        {"Value", 5, OM_OK, 17},         {"value", 5, 0xD4810062, 255}, {"Value", 4, 0xD4810062, 255},
        {"Empty", 5, OM_OK, 0},          {"AccessLevelEx", 13, OM_OK, 33}, {"AccessLevel", 11, OM_OK, 3},
        {"ValueRank", 9, OM_OK, 7},      {"Values", 6, 0xD4810062, 255},
    };
    for (const Case& c : cases) {
        uint32_t unId = 0;
        EXPECT_EQ(om->GetAttributeIdFromString(c.strName, c.unLength, &unId), c.hrExpected) << c.strName;
        EXPECT_EQ(unId, c.unId) << c.strName;
    }
    uint32_t unId = 0;
    // A missing text or a length of 0 is a wrong argument with a code of its own, not an unknown
    // name.
    EXPECT_EQ(om->GetAttributeIdFromString(nullptr, 5, &unId), 0xE6830062u);
    EXPECT_EQ(om->GetAttributeIdFromString("Value", 0, &unId), 0xE6830062u);
    EXPECT_TRUE(m_pCore->TraceContains("Scalar Parameter is zero: a_unDataLen"));
}

TEST_F(OmTest, AttributeHasAtMostOneElement)
{
    // Starts as a bogus pointer, so the null check below proves that the refused call has cleared
    // it.
    HRLN_OMU_ATTRIBUTE* pAttribute = reinterpret_cast<HRLN_OMU_ATTRIBUTE*>(1);
    EXPECT_EQ(om->CreateAttribute(17, 2, &pAttribute), 0xE6830062u);
    EXPECT_EQ(pAttribute, nullptr);
    EXPECT_TRUE(m_pCore->TraceContains("CreateAttributeElements can create at most one element but not 2"));

    // Count 0 is valid and makes an attribute that has an id but no element. Whatever lives in the
    // element, such as the quality, can't be set on it.
    ASSERT_EQ(om->CreateAttribute(2, 0, &pAttribute), OM_OK);
    uint32_t unCount = 9;
    EXPECT_EQ(om->GetArraySize(pAttribute, &unCount), OM_OK);
    EXPECT_EQ(unCount, 0u);
    EXPECT_EQ(om->SetAttributeQuality(pAttribute, 0), 0xE6830062u) << "no element to set";
    EXPECT_EQ(om->DeleteAttribute(&pAttribute), OM_OK);
    EXPECT_EQ(pAttribute, nullptr);
}

TEST_F(OmTest, OnlyTheValueAttributeKeepsTimeStamps)
{
    const HRLN_TIME_PACKED stamp = {0x1234, 0x5678};
    HRLN_OMU_ATTRIBUTE* pName = nullptr;
    ASSERT_EQ(om->CreateAttribute(2, 1, &pName), OM_OK);
    HRLN_OMU_VALUE text{};
    ASSERT_EQ(om->InitValue(&text, "Motor speed", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    // Both stamps are passed for attribute 2 and silently dropped; the call still succeeds. The
    // value is moved, not copied: the local one is empty afterwards and needs no clean-up.
    ASSERT_EQ(om->SetAttributeFields(pName, &text, 1, 0, &stamp, &stamp), OM_OK);
    EXPECT_EQ(om->HasValue(&text), 0u) << "moved into the attribute";

    uint32_t unId = 0, unQuality = 1;
    HRLN_OMU_VALUE* pValue = nullptr;
    // Filled with ones, so that finding zeros later shows that the getter wrote them.
    HRLN_TIME_PACKED first{1, 1};
    HRLN_TIME_PACKED second{1, 1};
    // The value pointer leads into the attribute. It is read but not released here, and it must
    // not be used once the attribute is deleted.
    ASSERT_EQ(om->GetAttributeFields(pName, &unId, &pValue, &unQuality, &first, &second), OM_OK);
    EXPECT_EQ(unId, 2u);
    EXPECT_EQ(unQuality, 0u);
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(TextOf(*pValue), "Motor speed");
    EXPECT_TRUE(IsEmptyStamp(first));
    EXPECT_TRUE(IsEmptyStamp(second));

    // The value attribute: null means now, the all-ones marker means empty.
    HRLN_OMU_ATTRIBUTE* pValueAttr = nullptr;
    ASSERT_EQ(om->CreateAttribute(17, 1, &pValueAttr), OM_OK);
    ASSERT_EQ(om->SetAttributeFields(pValueAttr, nullptr, 0, 0x80000000, nullptr, nullptr), OM_OK);
    ASSERT_EQ(om->GetAttributeFields(pValueAttr, nullptr, nullptr, &unQuality, &first, &second), OM_OK);
    EXPECT_EQ(unQuality, 0x80000000u);
    EXPECT_FALSE(IsEmptyStamp(first));
    EXPECT_FALSE(IsEmptyStamp(second));
    // Each stamp is handled by itself: the first is stored as given, the second emptied by the
    // marker.
    ASSERT_EQ(om->SetAttributeFields(pValueAttr, nullptr, 0, 0, &stamp, HRLN_OMU_TIMESTAMP_EMPTY()), OM_OK);
    ASSERT_EQ(om->GetAttributeFields(pValueAttr, nullptr, nullptr, nullptr, &first, &second), OM_OK);
    EXPECT_EQ(std::memcmp(&first, &stamp, sizeof(stamp)), 0);
    EXPECT_TRUE(IsEmptyStamp(second));

    // Without an attribute: the outputs hold their "nothing" values.
    EXPECT_EQ(om->GetAttributeFields(nullptr, &unId, &pValue, &unQuality, &first, nullptr), 0xE6830062u);
    EXPECT_EQ(unId, 255u);
    EXPECT_EQ(pValue, nullptr);
    EXPECT_EQ(unQuality, 0x80000000u);

    // The third argument says that a value is handed over, so 1 together with a null value is
    // refused. The calls above that pass null use 0.
    EXPECT_EQ(om->SetAttributeFields(pValueAttr, nullptr, 1, 0, nullptr, nullptr), 0xE6830062u);
    om->DeleteAttribute(&pName);
    om->DeleteAttribute(&pValueAttr);
}

TEST_F(OmTest, InitAttributeFillsElement)
{
    // Zeroed on purpose. Initialising releases a value the record already holds, so leftover bytes
    // in the element pointer would be taken for one.
    HRLN_OMU_ATTRIBUTE attribute{};
    const HRLN_TIME_PACKED stamp = {7, 8};
    const int32_t n = 99;
    ASSERT_EQ(om->InitAttribute(&attribute, 17, &n, 4, 1, HRLN_VT_I4, 0, 0, &stamp, &stamp), OM_OK);
    ASSERT_NE(attribute.avalAttributeValue, nullptr);
    EXPECT_EQ(attribute.avalAttributeValue->value.unDataType, HRLN_VT_I4);
    EXPECT_EQ(std::memcmp(&attribute.avalAttributeValue->tsFirst, &stamp, sizeof(stamp)), 0);

    // Again on the initialised record: the old value is released first.
    ASSERT_EQ(om->InitAttribute(&attribute, 17, "a longer text value", 19, 1, HRLN_VT_LPSTR, 1, 0, &stamp, &stamp),
              OM_OK);
    EXPECT_EQ(TextOf(attribute.avalAttributeValue->value), "a longer text value");

    // Count 0 releases the element and keeps only the id.
    ASSERT_EQ(om->InitAttribute(&attribute, 5, nullptr, 0, 0, 0, 1, 0, nullptr, nullptr), OM_OK);
    EXPECT_EQ(attribute.avalAttributeValue, nullptr);
    // Only the id is left, and with the element gone the record on the stack owns nothing that
    // needs cleaning up.
    EXPECT_EQ(attribute.eAttributeId, 5u);
}

// Copying into an attribute that already holds a value must release that
// value, and a copy must own its data.
TEST_F(OmTest, CopyAttributeReleasesTheOldValue)
{
    HRLN_OMU_ATTRIBUTE* pSrc = nullptr;
    HRLN_OMU_ATTRIBUTE* pDst = nullptr;
    ASSERT_EQ(om->CreateAttribute(17, 1, &pSrc), OM_OK);
    ASSERT_EQ(om->CreateAttribute(1, 1, &pDst), OM_OK);
    ASSERT_EQ(om->InitAttribute(pSrc, 17, "source text value", 17, 1, HRLN_VT_LPSTR, 1, 0x00A90000, nullptr, nullptr),
              OM_OK);
    // The destination differs in id and text, so the checks below can tell a full copy from one
    // that took over the value alone.
    ASSERT_EQ(om->InitAttribute(pDst, 1, "old destination text", 20, 1, HRLN_VT_LPSTR, 1, 0, nullptr, nullptr), OM_OK);

    ASSERT_EQ(om->CopyAttribute(pSrc, pDst), OM_OK);
    EXPECT_EQ(pDst->eAttributeId, 17u);
    EXPECT_EQ(TextOf(pDst->avalAttributeValue->value), "source text value");
    // Equal text at different addresses: both attributes can be deleted one after the other
    // without freeing the same data twice.
    EXPECT_NE(pDst->avalAttributeValue->value.pData, pSrc->avalAttributeValue->value.pData);
    EXPECT_EQ(om->CompareAttribute(pSrc, pDst, 1 | 2 | 4 | 8), 1u);

    // A destination without element gets one.
    HRLN_OMU_ATTRIBUTE* pBare = nullptr;
    // Made with count 0, so the copy has to create the element before it can fill it.
    ASSERT_EQ(om->CreateAttribute(3, 0, &pBare), OM_OK);
    ASSERT_EQ(om->CopyAttribute(pSrc, pBare), OM_OK);
    EXPECT_EQ(om->CompareAttribute(pSrc, pBare, 1 | 2), 1u);
    // A source without element cannot be copied.
    HRLN_OMU_ATTRIBUTE empty{4, nullptr, 0};
    EXPECT_EQ(om->CopyAttribute(&empty, pBare), 0xE6840062u);

    om->DeleteAttribute(&pSrc);
    om->DeleteAttribute(&pDst);
    om->DeleteAttribute(&pBare);
}

// Attributes without element must be compared without reading one.
TEST_F(OmTest, CompareAttributeWithMissingElements)
{
    HRLN_OMU_ATTRIBUTE* pFull = nullptr;
    ASSERT_EQ(om->CreateAttribute(17, 1, &pFull), OM_OK);
    HRLN_OMU_ATTRIBUTE bareA{17, nullptr, 0};
    HRLN_OMU_ATTRIBUTE bareB{17, nullptr, 0};
    HRLN_OMU_ATTRIBUTE bareOther{2, nullptr, 0};
    struct Case {
        const HRLN_OMU_ATTRIBUTE* pOne;
        const HRLN_OMU_ATTRIBUTE* pTwo;
        uint32_t unFlags;
        uint32_t unExpected;
    };
    // The rows show how the flags split. 8 compares the ids, so 17 against 2 differs, while 17
    // with and without an element is equal. 1, 2 and 4 look into the element: two missing ones are
    // equal, a missing and a present one are not. With no flag two attributes are equal whatever
    // they hold, but a null attribute still is not.
    const Case cases[] = {
        {&bareA, &bareB, 1 | 2 | 4, 1}, {&bareA, pFull, 1, 0},        {pFull, &bareA, 2, 0},
        {&bareA, pFull, 8, 1},          {&bareA, &bareOther, 8, 0},   {&bareA, &bareOther, 0, 1},
        {&bareA, nullptr, 0, 0},        {pFull, pFull, 15, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(om->CompareAttribute(c.pOne, c.pTwo, c.unFlags), c.unExpected) << c.unFlags;
    }
    om->DeleteAttribute(&pFull);
}

TEST_F(OmTest, AttributeVectorDeletesItsAttributes)
{
    HRLN_OMU_VECTOR* pVector = nullptr;
    ASSERT_EQ(om->CreateAttributeVector(0, &pVector), OM_OK);
    for (uint32_t unId = 0; unId < 12; ++unId) {
        HRLN_OMU_ATTRIBUTE* pAttribute = nullptr;
        ASSERT_EQ(om->CreateAttribute(unId, 1, &pAttribute), OM_OK);
        ASSERT_EQ(om->InitAttribute(pAttribute, unId, "an attribute text", 17, 1, HRLN_VT_LPSTR, 1, 0, nullptr, nullptr),
                  OM_OK);
        // The vector takes the attribute over. The local pointer is dropped without a delete, and
        // deleting the vector cleans up the attribute with its text.
        ASSERT_EQ(om->AddVectorElement(pVector, pAttribute, nullptr), OM_OK);
    }
    EXPECT_EQ(om->GetVectorCount(pVector), 12u);
    EXPECT_EQ(om->DeleteVector(&pVector), OM_OK);
    // Ids run from 0 to 11, so the message for 11 shows that the clean-up got to the last of the
    // twelve.
    EXPECT_TRUE(m_pCore->TraceContains("HRLN_OMUTILS_CleanupAttributeCB: Cleaning up attribute 11"));

    // A vector inside the caller's own memory is initialised and cleaned up. Creating and deleting
    // are for vectors that the service allocates.
    HRLN_OMU_VECTOR held{};
    ASSERT_EQ(om->InitAttributeVector(&held), OM_OK);
    HRLN_OMU_ATTRIBUTE* pAttribute = nullptr;
    ASSERT_EQ(om->CreateAttribute(17, 1, &pAttribute), OM_OK);
    ASSERT_EQ(om->AddVectorElement(&held, pAttribute, nullptr), OM_OK);
    EXPECT_EQ(om->CleanupVector(&held), OM_OK);
}

TEST_F(OmTest, QualityAndResultTranslate)
{
    struct Pair {
        uint32_t unQuality;
        HRESULT32 hrResult;
    };
    // A sample of the table, both ways.
    const Pair pairs[] = {
        {0x00000000, 0x00000000}, {0x00A90000, 0x60430000}, {0x80000000, 0xE68D0000}, {0x80030000, 0xE6870000},
        {0x803E0000, 0xD4810000}, {0x80400000, 0xE6B20000}, {0x80AB0000, 0xE6830000}, {0x80B70000, 0xE7120000},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(om->ConvertQuality(p.unQuality), p.hrResult) << std::hex << p.unQuality;
        // Only the high half decides: 0xE6870000 gives 0x80030000 with 0x0062 in the low half
        // here, and with 0x0011 in the line after the loop. Results from other services therefore
        // translate too.
        EXPECT_EQ(om->ConvertResult(p.hrResult | 0x0062), p.unQuality) << std::hex << p.hrResult;
    }
    EXPECT_EQ(om->ConvertResult(0xE6870011), 0x80030000u);
    EXPECT_EQ(om->ConvertResult(0x60420062), 0u);
    // Several failures share the quality 0x80000000, so going to a quality and back need not give
    // the result one started with.
    EXPECT_EQ(om->ConvertResult(0xD6330000), 0x80000000u);
    EXPECT_EQ(om->ConvertResult(0xE6890050), 0x80000000u);
    // A result outside the table gives all ones and a trace line, which can't be mixed up with a
    // quality from the table.
    EXPECT_EQ(om->ConvertResult(0x60450062), 0xFFFFFFFFu);
    EXPECT_TRUE(m_pCore->TraceContains("Unknown result to convert: 60450062"));
    EXPECT_EQ(om->ConvertQuality(0x00010000), 0u);
    // An unlisted quality of this kind falls back to a general failure with a trace line, whereas
    // 0x00010000 just above still counts as good.
    EXPECT_EQ(om->ConvertQuality(0x40000000), 0xE68D0000u);
    EXPECT_TRUE(m_pCore->TraceContains("Unknown quality to convert: 40000000"));
}

}  // namespace
