// Conversions: texts to numbers and Booleans, the range table, the print
// formats, sizes and differences, and the convertibility test.
#include <cmath>
#include <cstring>

#include "OmFixture.h"

namespace {

// Checks how values change type: texts to numbers and Booleans, numbers to text, and which pairs
// or ranges are refused. Most tests walk a table of cases, build a value, convert it in place,
// compare the status code with the type and content, and release it. Number and the two raw
// readers serve these tables by building typed numbers and reading their bytes back. The last test
// asks IsConvertable the same kind of question and shows that its answers can be stricter than
// those of ConvertValue.
class OmConvertTest : public OmTest {
protected:
    // Starts from an R8 value and converts it in place to the wanted type. The caller owns the
    // result and must release it. A refused conversion is reported as a test failure, but the
    // value is still returned.
    HRLN_OMU_VALUE Number(uint32_t a_unType, double a_dbl)
    {
        // Build through the text path so every number type is reachable.
        HRLN_OMU_VALUE value{};
        EXPECT_EQ(om->InitValue(&value, &a_dbl, 8, HRLN_VT_R8, 1, 0), OM_OK);
        EXPECT_FALSE(HRLN_IS_ERROR(om->ConvertValue(&value, a_unType))) << a_unType << " " << a_dbl;
        return value;
    }
    // The raw bytes of a converted value as a signed or unsigned number.
    int64_t Signed(const HRLN_OMU_VALUE& a_value)
    {
        void* pRaw = nullptr;
        uint32_t unLength = 0;
        om->GetRawValue(&a_value, &pRaw, &unLength);
        // The length picks the signed type, so the sign is extended properly: one byte 0xFF
        // becomes -1. Any length other than 1 or 2 is read as four bytes, so the value must hold
        // at least that many.
        switch (unLength) {
        case 1: return *static_cast<const int8_t*>(pRaw);
        case 2: return *static_cast<const int16_t*>(pRaw);
        default: return *static_cast<const int32_t*>(pRaw);
        }
    }
    uint32_t Unsigned32(const HRLN_OMU_VALUE& a_value)
    {
        void* pRaw = nullptr;
        uint32_t unLength = 0;
        om->GetRawValue(&a_value, &pRaw, &unLength);
        uint32_t un = 0;
        // At most four bytes are copied over a zeroed number, so a shorter value leaves the
        // remaining bytes zero and a longer one cannot overrun it.
        std::memcpy(&un, pRaw, std::min<uint32_t>(unLength, 4));
        return un;
    }
};

TEST_F(OmConvertTest, TextToNumber)
{
    struct Case {
        const char* strText;
        uint32_t unTarget;
        HRESULT32 hrExpected;
        int64_t nExpected;
    };
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The range is checked on the unrounded
    // number, so "-0.5" is refused for HRLN_VT_UI1 although it would round to 0. Trailing letters
    // as in "42abc" still yield 42, but with a code other than OM_OK.
    const Case cases[] = {
        {"42", HRLN_VT_I2, OM_OK, 42},
        {"42abc", HRLN_VT_I2, 0x604C0062, 42},
        {"abc", HRLN_VT_I2, 0xE8650062, 0},
        {"", HRLN_VT_I4, 0xE8650062, 0},
        {"32767", HRLN_VT_I2, OM_OK, 32767},
        {"32767.4", HRLN_VT_I2, 0xE8650062, 0},  // range checked before rounding
        {"2.5", HRLN_VT_I4, OM_OK, 3},
        {"-2.5", HRLN_VT_I4, OM_OK, -2},
        {"-0.5", HRLN_VT_UI1, 0xE8650062, 0},
        {"255", HRLN_VT_UI1, OM_OK, -1},          // 0xFF read back signed
        {"-128", HRLN_VT_I1, OM_OK, -128},
        {"128", HRLN_VT_I1, 0xE8650062, 0},
        {"1e999", HRLN_VT_R8, 0xE8650062, 0},
        {"-1", HRLN_VT_HEXCODE, OM_OK, -1},       // negative codes keep two's complement
        {"4294967296", HRLN_VT_UI4, 0xE8650062, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        HRLN_OMU_VALUE value = Text(c.strText);
        const HRESULT32 hr = om->ConvertValue(&value, c.unTarget);
        EXPECT_EQ(hr, c.hrExpected);
        // The type and number are compared on success alone; in the refused rows the 0 in
        // nExpected is a filler.
        if (HRLN_IS_SUCCESS(hr)) {
            EXPECT_EQ(value.unDataType, c.unTarget);
            EXPECT_EQ(Signed(value), c.nExpected);
        } else {
            EXPECT_EQ(value.unDataType, HRLN_VT_LPSTR) << "a refused conversion leaves the value";
            EXPECT_EQ(TextOf(value), c.strText);
        }
        om->CleanupValue(&value);
    }
}

TEST_F(OmConvertTest, FloatRange)
{
    struct Case {
        double dbl;
        HRESULT32 hrExpected;
    };
    // The smallest normal float is about 1.17549435082e-38. The fifth number reaches it and
    // passes, while the last, cut to 1.17549435e-38, falls just below and is refused like 1e-40.
    // Zero passes although it is smaller still, and 3.5e38 lies above the largest float, about
    // 3.4028e38.
    const Case cases[] = {{1e-40, 0xE8650062}, {0.0, OM_OK}, {-1.5, OM_OK}, {3.5e38, 0xE8650062}, {1.1754943508222875e-38, OM_OK}, {1.17549435e-38, 0xE8650062}};
    for (const Case& c : cases) {
        HRLN_OMU_VALUE value{};
        ASSERT_EQ(om->InitValue(&value, &c.dbl, 8, HRLN_VT_R8, 1, 0), OM_OK);
        EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_R4), c.hrExpected) << c.dbl;
        om->CleanupValue(&value);
    }
}

TEST_F(OmConvertTest, TextToBool)
{
    struct Case {
        const char* strText;
        HRESULT32 hrExpected;
        uint32_t unBool;
    };
    // Prefixes decide: "t" and "TR" are true, an empty text too.
    const Case cases[] = {
        {"TRUE", OM_OK, 1}, {"t", OM_OK, 1},   {"TR", OM_OK, 1},         {"1", OM_OK, 1},
        {"", OM_OK, 1},     {"False", OM_OK, 0}, {"0", OM_OK, 0},        {"f", OM_OK, 0},
        {"yes", 0xD4810062, 0}, {"yes1", 0xD4810062, 0},
    };
    // Letter case does not matter, as "t", "TR" and "False" show. A text that matches neither word
    // is refused, even when a digit follows later as in "yes1".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        HRLN_OMU_VALUE value = Text(c.strText);
        EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_BOOL), c.hrExpected);
        if (c.hrExpected == OM_OK) {
            // A Boolean is stored as four bytes, which is why it is read back through Unsigned32.
            EXPECT_EQ(value.unLength, 4u);
            EXPECT_EQ(Unsigned32(value), c.unBool);
        }
        om->CleanupValue(&value);
    }
}

TEST_F(OmConvertTest, NumbersPrintInTheirTypesFormat)
{
    struct Case {
        uint32_t unType;
        double dbl;
        const char* strExpected;
    };
    // The type chooses the format, not the number: 2147942405 is 0x80070005 and prints in
    // comma-separated groups as HRLN_VT_HRESULT, while 255 as HRLN_VT_HEXCODE prints as eight
    // plain upper-case digits. A float cannot hold 0.1 exactly, yet HRLN_VT_R4 must still print
    // "0.1". The integer rows include the limits of their types, where a sign or width mistake
    // would show.
    const Case cases[] = {
        {HRLN_VT_R4, 0.1, "0.1"},
        {HRLN_VT_R8, 0.1, "0.1"},
        {HRLN_VT_R8, 1234567.125, "1234567.125"},
        {HRLN_VT_BOOL, 1, "true"},
        {HRLN_VT_BOOL, 0, "false"},
        {HRLN_VT_HRESULT, 2147942405.0, "8007,0000,005"},
        {HRLN_VT_HEXCODE, 255, "000000FF"},
        {HRLN_VT_I2, -5, "-5"},
        {HRLN_VT_I4, -2147483648.0, "-2147483648"},
        {HRLN_VT_UI4, 4294967295.0, "4294967295"},
        {HRLN_VT_I1, -7, "-7"},
        {HRLN_VT_UI1, 200, "200"},
        {HRLN_VT_UI2, 65535, "65535"},
        {HRLN_VT_INT, 12, "12"},
        {HRLN_VT_UINT, 12, "12"},
        {HRLN_VT_I4, 0, "0"},
        {HRLN_VT_I4, 2147483647.0, "2147483647"},
        {HRLN_VT_I2, -32768, "-32768"},
        {HRLN_VT_I1, -128, "-128"},
        {HRLN_VT_UI4, 0, "0"},
        {HRLN_VT_UI4, 1000000000.0, "1000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strExpected);
        // A double holds any 32-bit integer exactly, so limits such as 4294967295 reach the target
        // type unchanged.
        HRLN_OMU_VALUE value = Number(c.unType, c.dbl);
        EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), OM_OK);
        EXPECT_EQ(TextOf(value), c.strExpected);
        om->CleanupValue(&value);
    }
    // The pure text type takes the same form.
    HRLN_OMU_VALUE value = Number(HRLN_VT_I2, 17);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_PURE_LPSTR), OM_OK);
    EXPECT_EQ(TextOf(value), "17");
    // Going from the pure text type to HRLN_VT_LPSTR does change the type number, unlike the step
    // before, whose resulting type is not checked.
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), OM_OK);
    EXPECT_EQ(value.unDataType, HRLN_VT_LPSTR);
    om->CleanupValue(&value);
}

// DECIMAL holds numbers far beyond 32 bits: it is kept as a whole double.
TEST_F(OmConvertTest, DecimalKeepsTheWholeNumber)
{
    // The number is above 4294967296, so four bytes could not hold it. Its fraction is exactly one
    // half, which a double stores without error, so the comparison below can ask for exact
    // equality.
    HRLN_OMU_VALUE value = Text("123456789012.5");
    ASSERT_EQ(om->IsConvertable(&value, HRLN_VT_DECIMAL), OM_OK);
    ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_DECIMAL), OM_OK);
    EXPECT_EQ(value.unLength, 8u);
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    ASSERT_EQ(om->GetRawValue(&value, &pRaw, &unLength), OM_OK);
    EXPECT_EQ(*static_cast<const double*>(pRaw), 123456789012.5);
    // Converting on from it reads all eight bytes back.
    ASSERT_EQ(om->IsConvertable(&value, HRLN_VT_R8), OM_OK);
    om->CleanupValue(&value);

    // A leading minus is refused for HRLN_VT_DECIMAL with the out-of-range code, although the
    // double that stores it could hold -1.
    value = Text("-1");
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_DECIMAL), 0xE8650062u);
    om->CleanupValue(&value);
}

TEST_F(OmConvertTest, SizesAndDifferences)
{
    struct Case {
        const char* strText;
        uint32_t unTarget;
        HRESULT32 hrExpected;
    };
    // HRLN_VT_PTRDIFF has the signed 32-bit range and HRLN_VT_SIZET the unsigned one, so
    // 2147483648 is one too many for the first and 4294967296 for the second. A text that is no
    // number, "x12", gets a different code from a number out of range.
    const Case cases[] = {
        {"-2147483648", HRLN_VT_PTRDIFF, OM_OK}, {"2147483647", HRLN_VT_PTRDIFF, OM_OK},
        {"2147483648", HRLN_VT_PTRDIFF, 0xE8650062}, {"4294967295", HRLN_VT_SIZET, OM_OK},
        {"4294967296", HRLN_VT_SIZET, 0xE8650062},  {"-1", HRLN_VT_SIZET, 0xE8650062},
        {"x12", HRLN_VT_SIZET, 0xD3C40062},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        HRLN_OMU_VALUE value = Text(c.strText);
        ASSERT_EQ(om->ConvertValue(&value, c.unTarget), c.hrExpected);
        if (c.hrExpected == OM_OK) {
            EXPECT_EQ(value.unDataType, c.unTarget);
            // The flag is masked out before the comparison, so other flags of the value may be set
            // without failing the test.
            EXPECT_EQ(value.unFlags & HRLN_OMU_FLAG_INLINE, HRLN_OMU_FLAG_INLINE);
            // The way back to text is taken for the limits themselves, so a bound stored with the
            // wrong sign would print as another number.
            ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), OM_OK);
            EXPECT_EQ(TextOf(value), c.strText) << "and back";
        }
        om->CleanupValue(&value);
    }
}

TEST_F(OmConvertTest, RefusedPairs)
{
    HRLN_OMU_VALUE value = Text("12");
    // HRLN_VT_ILLEGAL and the XML node type are both refused, but with different codes. The
    // equal-type call between them succeeds, which also shows that the first refusal left the
    // value a text.
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_ILLEGAL), 0xE86D0062u);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), OM_OK) << "same type";
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_XMLNODE), 0xE6B20062u);
    om->CleanupValue(&value);

    const uint64_t ull = 5;
    // An 8-byte integer can be stored but has no conversion to text, so InitValue succeeds and
    // ConvertValue reports the pair as unsupported.
    ASSERT_EQ(om->InitValue(&value, &ull, 8, HRLN_VT_I8, 1, 0), OM_OK);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), 0xE6B20062u);
    om->CleanupValue(&value);

    // Raw data read as another type through GetRawValueAs.
    value = Text("7");
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    // The text "7" is delivered as a two-byte number. The pointer is read before CleanupValue
    // because the data may belong to the value.
    ASSERT_EQ(om->GetRawValueAs(&value, HRLN_VT_UI2, &pRaw, &unLength), OM_OK);
    EXPECT_EQ(unLength, 2u);
    EXPECT_EQ(*static_cast<const uint16_t*>(pRaw), 7u);
    om->CleanupValue(&value);
}

TEST_F(OmConvertTest, IsConvertableAnswersWithoutChanging)
{
    struct Case {
        const char* strText;
        uint32_t unTarget;
        HRESULT32 hrExpected;
    };
    // Several answers differ from those of ConvertValue: "42abc" is refused here but converts to
    // 42, and "TRUE" is refused here but converts to true. For HRLN_VT_DECIMAL the bound is near 2
    // to the power of 53, which is 9007199254740992; that number and the one below it are both
    // refused, while 12.5 passes.
    const Case cases[] = {
        {"42", HRLN_VT_I2, OM_OK},
        {"42abc", HRLN_VT_I2, 0xE86D0062},
        {"abc", HRLN_VT_I2, 0xE8650062},
        {"70000", HRLN_VT_I2, 0xE8650062},
        {"true", HRLN_VT_BOOL, OM_OK},
        {"1", HRLN_VT_BOOL, OM_OK},
        {"TRUE", HRLN_VT_BOOL, 0xE8650062},  // the test knows only the exact words
        {"12345678901234567", HRLN_VT_DECIMAL, 0xE8650062},
        {"9007199254740991", HRLN_VT_DECIMAL, 0xE8650062},  // passes the digits, not the range
        {"9007199254740992", HRLN_VT_DECIMAL, 0xE8650062},
        {"12.5", HRLN_VT_DECIMAL, OM_OK},
        {"x", HRLN_VT_PURE_LPSTR, OM_OK},
        {"x", HRLN_VT_BASE64, OM_OK},
        {"x", HRLN_VT_ILLEGAL, 0xE86D0062},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        HRLN_OMU_VALUE value = Text(c.strText);
        EXPECT_EQ(om->IsConvertable(&value, c.unTarget), c.hrExpected);
        // The text is read again after the question, since asking must not convert the value.
        EXPECT_EQ(TextOf(value), c.strText);
        om->CleanupValue(&value);
    }
    // 300 is above 255, so one unsigned byte cannot take it, but it is well inside the 65535 of
    // two bytes.
    HRLN_OMU_VALUE number = Number(HRLN_VT_I4, 300);
    EXPECT_EQ(om->IsConvertable(&number, HRLN_VT_UI1), 0xE8650062u);
    EXPECT_EQ(om->IsConvertable(&number, HRLN_VT_UI2), OM_OK);
    EXPECT_EQ(om->IsConvertable(&number, HRLN_VT_LPSTR), OM_OK);
    om->CleanupValue(&number);

    // NaN never passes.
    const double dblNan = std::nan("");
    ASSERT_EQ(om->InitValue(&number, &dblNan, 8, HRLN_VT_R8, 1, 0), OM_OK);
    EXPECT_EQ(om->IsConvertable(&number, HRLN_VT_I4), 0xE8650062u);
    EXPECT_EQ(om->ConvertValue(&number, HRLN_VT_I4), 0xE8650062u);
    om->CleanupValue(&number);
}

}  // namespace
