// Conversions through the conversion service: ISO 8601 date-time texts,
// hexadecimal binary strings and GUID texts.
#include <cstring>
#include <string>

#include "OmFixture.h"

namespace {

// Drives text values through ConvertValue to date-time, binary string and GUID types and, where
// the conversion succeeds, back to text, checking type, length and content on the way. A
// conversion changes the value in place, so the steps of a test build on one another and the value
// is released once at the end. Refused texts are read again afterwards to show that they were left
// as they were. A second fixture runs without the conversion service and expects the date-time and
// GUID conversions to fail with one common code.
class OmConvServiceTest : public OmTest {};

TEST_F(OmConvServiceTest, DateTimeTextsRoundTrip)
{
    struct Case {
        const char* strText;
        uint32_t unType;        // with a zone or without
        const char* strPrinted; // printed back (a zone adds the device's own)
    };
    const Case cases[] = {
        {"2023-07-28T10:15:00.123", HRLN_VT_LOCALTIME, "2023-07-28T10:15:00.123"},
        {"2023-07-28T10:15:00", HRLN_VT_LOCALTIME, "2023-07-28T10:15:00.000"},
        {"2023-07-28T10:15:00Z", HRLN_VT_DATETIME, nullptr},  // printed in the device's zone
        {"2023-02-30T10:00:00", HRLN_VT_LOCALTIME, nullptr},  // the day bound is 31 only
    };
    // The target is HRLN_VT_DATETIME for each row, but the text decides the resulting type: a
    // trailing Z gives HRLN_VT_DATETIME, a text without a zone gives HRLN_VT_LOCALTIME. Both take
    // 8 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        HRLN_OMU_VALUE value = Text(c.strText);
        ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_DATETIME), OM_OK) << m_pCore->TraceText();
        EXPECT_EQ(value.unDataType, c.unType);
        EXPECT_EQ(value.unLength, 8u);
        EXPECT_EQ(om->IsConvertable(&value, HRLN_VT_LPSTR), OM_OK);
        EXPECT_EQ(om->IsConvertable(&value, HRLN_VT_I4), 0xE86D0062u);
        HRLN_OMU_VALUE copy{};
        ASSERT_EQ(om->CopyValue(&value, &copy), OM_OK);
        // CompareValue answers 1 for equal values, not 0 as strcmp does.
        EXPECT_EQ(om->CompareValue(&value, &copy), 1u);
        om->CleanupValue(&copy);
        ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_PURE_LPSTR), OM_OK);
        EXPECT_EQ(value.unDataType, HRLN_VT_LPSTR) << "dates print as type 18";
        if (c.strPrinted != nullptr) {
            // The printed text is cut to the expected length first, so anything that follows the
            // milliseconds is not compared.
            EXPECT_EQ(TextOf(value).substr(0, std::strlen(c.strPrinted)), c.strPrinted);
        }
        om->CleanupValue(&value);
    }
    // Hour 24 is refused. The failed call leaves the text in place, so the value stays usable and
    // still has to be released.
    HRLN_OMU_VALUE bad = Text("2023-01-05T24:00:00");
    EXPECT_TRUE(HRLN_IS_ERROR(om->ConvertValue(&bad, HRLN_VT_DATETIME)));
    EXPECT_TRUE(m_pCore->TraceContains("Cannot convert string to time (invalid format?)"));
    EXPECT_EQ(TextOf(bad), "2023-01-05T24:00:00");
    EXPECT_EQ(om->ConvertValue(&bad, HRLN_VT_LOCALTIME), 0xE86D0062u) << "only the zoned type is a target";
    om->CleanupValue(&bad);
}

TEST_F(OmConvServiceTest, HexadecimalBinaryStrings)
{
    HRLN_OMU_VALUE value = Text("0A1b");
    EXPECT_EQ(om->IsConvertable(&value, HRLN_VT_BINARY_STRING), OM_OK);
    ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_BINARY_STRING), OM_OK);
    const MSTR* pBytes = static_cast<const MSTR*>(value.pData);
    ASSERT_EQ(pBytes->unLength, 2u);
    // Two digits make one byte and either letter case is read: "0A" gives 10 and "1b" gives 27.
    // Printing back uses lower case, hence "0a1b" below.
    EXPECT_EQ(static_cast<uint8_t>(pBytes->strContent[0]), 0x0A);
    EXPECT_EQ(static_cast<uint8_t>(pBytes->strContent[1]), 0x1B);
    // IsConvertable refuses this pair although ConvertValue carries it out on the next line, so
    // its answer does not predict the result here.
    EXPECT_EQ(om->IsConvertable(&value, HRLN_VT_LPSTR), 0xE86D0062u);
    ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), OM_OK);
    EXPECT_EQ(TextOf(value), "0a1b");
    om->CleanupValue(&value);

    value = Text("0G12");
    EXPECT_TRUE(HRLN_IS_ERROR(om->ConvertValue(&value, HRLN_VT_BINARY_STRING)));
    EXPECT_EQ(TextOf(value), "0G12");
    om->CleanupValue(&value);
}

TEST_F(OmConvServiceTest, GuidTexts)
{
    HRLN_OMU_VALUE value = Text("A1B2C3D4-0102-0304-0506-0708090A0B0C");
    ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_GUID), OM_OK);
    EXPECT_EQ(value.unLength, 16u);
    ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), OM_OK);
    EXPECT_EQ(TextOf(value), "A1B2C3D4-0102-0304-0506-0708090A0B0C");
    om->CleanupValue(&value);

    // The last group has 11 digits instead of 12, which is enough to refuse the text.
    value = Text("A1B2C3D4-0102-0304-0506-0708090A0B0");
    EXPECT_TRUE(HRLN_IS_ERROR(om->ConvertValue(&value, HRLN_VT_GUID)));
    om->CleanupValue(&value);
    const uint8_t abyShort[8] = {};
    // InitValue takes the 8 bytes under the GUID type without complaint; the length is found wrong
    // when the value is converted, because a GUID needs 16.
    ASSERT_EQ(om->InitValue(&value, abyShort, sizeof(abyShort), HRLN_VT_GUID, 1, 0), OM_OK);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), 0xE6840062u);
    EXPECT_TRUE(m_pCore->TraceContains("misinitialized value"));
    om->CleanupValue(&value);
}

class OmWithoutConvTest : public OmTest {
protected:
    // Set in the constructor because GoogleTest runs SetUp after it, so the base fixture can
    // already see the choice there.
    OmWithoutConvTest() { m_bConvService = false; }
};

TEST_F(OmWithoutConvTest, TextFormsNeedTheConversionService)
{
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->InitValue(&value, "2023-07-28T10:15:00Z", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_DATETIME), 0xD4810062u);
    EXPECT_TRUE(m_pCore->TraceContains("Conversion Service not ready"));
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_GUID), 0xD4810062u);
    om->CleanupValue(&value);
}

}  // namespace
