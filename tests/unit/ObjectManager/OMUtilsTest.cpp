// Package life of "OMUtils": the built-in type registration, the service
// table, the loaded-callback and the clean-up.
#include "OmFixture.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"

namespace {

// The type table is read directly, without a call through the service table, so a shifted or
// missing registration shows up at its own index.
TEST_F(OmTest, BuiltinTypesCarryTheirIdentifiers)
{
    struct Case {
        uint32_t unType;
        uint32_t unNamespace;
        uint32_t unNumber;
    };
    // Own numbers count up in namespace 1; the extension object skips one.
    const Case cases[] = {
        {HRLN_VT_EMPTY, 1, 1},        {HRLN_VT_I2, 0, 4},      {HRLN_VT_HEXCODE, 1, 4},
        {HRLN_VT_LOCALTIME, 1, 9},    {HRLN_VT_EXTENSIONOBJECT, 0, 22}, {30, 1, 14},
        {HRLN_VT_XMLELEMENT, 0, 16},  {HRLN_VT_SIZET, 1, 19},  {HRLN_VT_PTRDIFF, 1, 20},
    };
    for (const Case& c : cases) {
        const HRLN_OMU_TYPE_DESCRIPTOR& desc = HRLN_OMU_g_aTypes[c.unType];
        EXPECT_EQ(desc.id.unNamespace, c.unNamespace) << c.unType;
        EXPECT_EQ(desc.id.unSecond, 0u) << c.unType;
        EXPECT_EQ(desc.id.eIdType, HRLN_OMU_ID_NUMERIC) << c.unType;
        EXPECT_EQ(desc.id.data.numeric, c.unNumber) << c.unType;
    }
    // Types up to HRLN_VT_XMLELEMENT form one registered run; the size and pointer-difference
    // types are registered apart from it, and the slots in between must stay unregistered.
    for (uint32_t unType = 0; unType < HRLN_MAX_TYPES; ++unType) {
        const bool bBuiltin = unType <= HRLN_VT_XMLELEMENT || unType == HRLN_VT_SIZET || unType == HRLN_VT_PTRDIFF;
        EXPECT_EQ(HRLN_OMU_g_aTypes[unType].bRegistered, bBuiltin ? 1u : 0u) << unType;
    }
}

TEST_F(OmTest, TypeBeyondTheTableHasNoOperations)
{
    HRLN_OMU_VALUE value{};
    const uint32_t unData = 7;
    // HRLN_MAX_TYPES is the first index past the table, so there is no entry to ask. The refused
    // value stays without data and needs no release.
    EXPECT_EQ(om->InitValue(&value, &unData, sizeof(unData), HRLN_MAX_TYPES, 1, 0), 0xE6B20062u);
    EXPECT_TRUE(m_pCore->TraceContains("No InitValue callback found!"));
    EXPECT_EQ(om->HasValue(&value), 0u);

    // Released without a type cleanup: only the owned block goes.
    HRLN_OMU_VALUE foreign{m_pCore->Mcb()->pMem->New(16), 16, 5000, HRLN_OMU_FLAG_HASVALUE | HRLN_OMU_FLAG_OWNED};
    // Type 5000 lies outside the table, so the OWNED flag alone decides that the 16 bytes go back
    // to the core's allocator they came from.
    EXPECT_EQ(om->CleanupValue(&foreign), OM_OK);
    EXPECT_EQ(foreign.unFlags, HRLN_OMU_FLAG_INLINE);
}

TEST_F(OmTest, TableAnswersThroughItsSlots)
{
    EXPECT_EQ(om->unSize, sizeof(HRLN_OMUTILS_IF));
    HRLN_OMU_VALUE value{};
    ASSERT_EQ(om->SetValue(&value, "slot", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    uint32_t unType = 0;
    ASSERT_EQ(om->GetDataType(&value, &unType), OM_OK);
    EXPECT_EQ(unType, HRLN_VT_LPSTR);
    EXPECT_EQ(TextOf(value), "slot");
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);

    // A sample from each group of slots.
    uint32_t unPropId = 0;
    EXPECT_EQ(om->PropNNameToPropId("browseInfos", &unPropId), OM_OK);
    EXPECT_EQ(unPropId, 5006u);
    // The value was cleaned above, but the null first argument is what gets refused here, with the
    // same code as in EncodeIdentifier below.
    EXPECT_EQ(om->EncodeValue(nullptr, &value), 0xE6830062u);
    HRLN_OMU_IDENTIFIER id{};
    EXPECT_EQ(om->CT_GetIdentifierByTypeId(HRLN_VT_I2, 0, &id), OM_OK);
    EXPECT_EQ(id.data.numeric, 4u);
    EXPECT_EQ(om->EncodeIdentifier(nullptr, &id), 0xE6830062u);
}

TEST_F(OmTest, LoadedCallbackTakesOnlyItsServices)
{
    const HRLN_SERVICE_HEAD table = {sizeof(HRLN_SERVICE_HEAD), nullptr};
    // The table passed is well formed, so the refusal can come from the name alone.
    EXPECT_EQ(HRLN_OMU_ServiceLoadedCB("Timer", &table, nullptr, 0), 0xE6840062u);
    EXPECT_TRUE(m_pCore->TraceContains("Got ServiceLoaded callback for unknown service Timer"));
    // A known name with a null table gives the same code as an unknown name; the trace text is
    // what tells the two cases apart.
    EXPECT_EQ(HRLN_OMU_ServiceLoadedCB("ConvSrvc", nullptr, nullptr, 0), 0xE6840062u);
    EXPECT_TRUE(m_pCore->TraceContains("missing required service 'ConvSrvc'"));
}

TEST_F(OmTest, CleanupTwiceAnswersUnloadedBothTimes)
{
    // The answer depends on the arguments: (1, 0) gives 0x6046 in the upper half, (0, 1) gives
    // 0x6045, and repeating the latter changes nothing.
    EXPECT_EQ(HRLN_OMU_Cleanup(1, 0), 0x60460062u);
    EXPECT_EQ(HRLN_OMU_Cleanup(0, 1), 0x60450062u);
    EXPECT_EQ(HRLN_OMU_Cleanup(0, 1), 0x60450062u);
    // Shutting down: conversions refuse.
    HRLN_OMU_VALUE value{};
    // Making and releasing values still works after the clean-up, so the refusals below come from
    // the conversion calls themselves.
    ASSERT_EQ(om->InitValue(&value, "1", 1, HRLN_VT_LPSTR, 1, 0), OM_OK);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_I4), 0xE68B0062u);
    EXPECT_EQ(om->IsConvertable(&value, HRLN_VT_I4), 0xE68B0062u);
    om->CleanupValue(&value);
}

// Holds a bare core instead of the OmTest fixture, so that the test can call the start itself and
// watch it fail.
class OmStartTest : public ::testing::Test {
protected:
    TestCore core{HRLN_LVL_DEBUG};
};

TEST_F(OmStartTest, StartNeedsCoreAndServices)
{
    // Without a core the error carries 0 in its low half, not the 0x62 seen in the other answers.
    EXPECT_EQ(HRLN_InitializeOMUtils("OMUtils", nullptr, 0, nullptr), 0xE6830000u);
    // Nothing but the core: the first missing service ends the start.
    const HRESULT32 hr = HRLN_InitializeOMUtils("OMUtils", core.Mcb(), 0, nullptr);
    EXPECT_TRUE(HRLN_IS_ERROR(hr));
    EXPECT_TRUE(core.TraceContains("\"HRLN_InitializeOMUtils\" BAILED OUT")) << core.TraceText();
    EXPECT_TRUE(core.TraceContains("not found.")) << core.TraceText();
    const void* pTable = nullptr;
    // A start that broke off must not leave its own table registered, or others could find a
    // service that is not running.
    EXPECT_TRUE(HRLN_IS_ERROR(core.Mcb()->LookUpService("OMUtils", &pTable)));
}

}  // namespace
