// Properties and property lists, the item property table, complex types and
// the object-class registry.
#include <string>

#include "OmFixture.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"

namespace {

// Covers the tables behind the values: property names and ids, property lists with a fixed number
// of slots, registered complex types, and the classes that CreateObject has used. The property
// tests fill slots, look them up by id and release the values before the array that holds them.
// The complex type test registers, removes and registers again, so each step depends on which
// numbers are taken at that moment. The last test fills the class registry to its limit and then
// checks that the package clean-up gives the service references back.
TEST_F(OmTest, ItemPropertiesByNameAndId)
{
    uint32_t unId = 0;
    EXPECT_EQ(om->PropNNameToPropId("value", &unId), OM_OK);
    EXPECT_EQ(unId, 2u);
    // Names compare case-sensitively and by their whole length.
    EXPECT_EQ(om->PropNNameToPropId("Value", &unId), 0xD4810062u);
    // A failed lookup overwrites the output with 65535, so the id found before is not left behind
    // to be mistaken for a result.
    EXPECT_EQ(unId, 65535u);
    // The view covers the first 5 characters of "valueX", that is "value". The counted length
    // decides and not a terminator, so the lookup must not read on to the X.
    const MSTR counted = MSTR_View("valueX", 5);
    EXPECT_EQ(om->PropNNameToPropId(&counted, &unId), OM_OK);
    EXPECT_EQ(unId, 2u);
    EXPECT_EQ(om->PropNNameToPropId("relatedWith", &unId), OM_OK);
    EXPECT_EQ(unId, 5105u);

    uint32_t unType = 0;
    const char* strName = nullptr;
    const char* strXsd = nullptr;
    const char* strDescription = nullptr;
    ASSERT_EQ(om->GetPropertyInfo(5006, &unType, &strName, &strXsd, &strDescription), OM_OK);
    EXPECT_EQ(unType, HRLN_VT_I4);
    EXPECT_STREQ(strName, "browseInfos");
    EXPECT_STREQ(strXsd, "xsd:int");
    EXPECT_STREQ(strDescription, "Flag whether Item is expandable or not");
    // Outputs that are not wanted may be null. Property 1 is known although its type is
    // HRLN_VT_ILLEGAL, whereas the unknown id 9 gives an error.
    ASSERT_EQ(om->GetPropertyInfo(1, &unType, nullptr, nullptr, nullptr), OM_OK);
    EXPECT_EQ(unType, HRLN_VT_ILLEGAL);
    EXPECT_EQ(om->GetPropertyInfo(9, &unType, &strName, nullptr, nullptr), 0xD4810062u);
}

TEST_F(OmTest, SetPropertyTakesTheFirstFittingSlot)
{
    struct Case {
        const char* strName;
        // Ids placed in the three slots before the call; 0 marks a free slot.
        uint32_t aunIds[3];
        uint32_t bAppend;
        HRESULT32 hr;
        int nSlot;  // the property that was set, -1 for none
    };
    // Id 2 is set in each row. Without append, slot 0 matches the id and is used. With append, the
    // matching slot 0 is passed over and the free slot 1 is taken. In the last two rows no id is
    // 0, so append fails even though {2, 3, 4} contains the same id.
    const Case cases[] = {
        {"same id, no append", {2, 0, 2}, 0, OM_OK, 0},
        {"append takes the free slot", {2, 0, 2}, 1, OM_OK, 1},
        {"no free slot", {2, 3, 4}, 1, 0xE6870062u, -1},
        {"a cleaned-up slot is not free", {255, 255, 3}, 1, 0xE6870062u, -1},
    };
    const int32_t nValue = 42;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        HRLN_OMU_PROPERTIES list{};
        ASSERT_EQ(om->CreateResponseProperties(&list, 3), OM_OK);
        EXPECT_EQ(list.bOwned, 1u);
        for (uint32_t i = 0; i < 3; ++i) {
            // The ids are written directly and the values stay empty, so a value found afterwards
            // can only come from SetProperty.
            list.parr_Property[i].unPropId = c.aunIds[i];
        }
        EXPECT_EQ(om->SetProperty(&list, 2, &nValue, 4, HRLN_VT_I4, c.bAppend), c.hr);
        for (int i = 0; i < 3; ++i) {
            // All three slots are checked, so a value written to a second slot would show as well.
            EXPECT_EQ(om->HasValue(&list.parr_Property[i].value), i == c.nSlot ? 1u : 0u) << i;
        }
        // The values are released first, because freeing the array returns the array block and not
        // what its values point to.
        for (uint32_t i = 0; i < 3; ++i) {
            om->CleanupValue(&list.parr_Property[i].value);
        }
        m_pCore->Mcb()->pMem->Free(list.parr_Property);
    }
    EXPECT_TRUE(m_pCore->TraceContains("No room in property array to set new property."));

    // An empty list has no room either.
    HRLN_OMU_PROPERTIES empty{};
    EXPECT_EQ(om->SetProperty(&empty, 2, &nValue, 4, HRLN_VT_I4, 0), 0xE6870062u);
    HRLN_OMU_PROPERTY* pFound = nullptr;
    EXPECT_EQ(om->GetProperty(&empty, 2, &pFound, nullptr), 0xD4810062u);
}

TEST_F(OmTest, PropertyLifecycle)
{
    HRLN_OMU_PROPERTIES list{};
    ASSERT_EQ(om->CreateResponseProperties(&list, 2), OM_OK);
    HRLN_OMU_PROPERTY* pArray = list.parr_Property;
    // A second array is refused and the first stays.
    EXPECT_EQ(om->CreateResponseProperties(&list, 5), 0xE6830062u);
    EXPECT_EQ(list.parr_Property, pArray);
    EXPECT_EQ(list.unCount, 2u);
    HRLN_OMU_PROPERTIES none{};
    EXPECT_EQ(om->CreateResponseProperties(&none, 0), 0xE6830062u);

    ASSERT_EQ(om->InitProperty(&list.parr_Property[0], 101, "described", HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 0), OM_OK);
    // The status is written by hand to a code that no call here returns, so GetProperty must have
    // read it from the property. Its own result is still OM_OK: a stored error does not make the
    // lookup fail.
    list.parr_Property[0].hrStatus = 0xE8640000u;
    HRLN_OMU_PROPERTY* pFound = nullptr;
    HRESULT32 hrStatus = 0;
    ASSERT_EQ(om->GetProperty(&list, 101, &pFound, &hrStatus), OM_OK);
    EXPECT_EQ(pFound, &list.parr_Property[0]);
    EXPECT_EQ(hrStatus, 0xE8640000u);
    EXPECT_EQ(TextOf(pFound->value), "described");

    // A value that cannot be made is reported, not hidden behind success.
    const uint32_t unData = 1;
    // HRLN_MAX_TYPES is the first number past the type table, so it is refused just like 5000
    // below.
    EXPECT_EQ(om->InitProperty(&list.parr_Property[1], 2, &unData, 4, HRLN_MAX_TYPES, 1), 0xE6B20062u);
    EXPECT_EQ(om->SetProperty(&list, 2, &unData, 4, 5000, 0), 0xE6B20062u);

    HRLN_OMU_PROPERTY* pCopy = nullptr;
    ASSERT_EQ(om->CreateProperty(&pCopy), OM_OK);
    // One reserved field is given a mark to show that CopyProperty takes over more than the id and
    // the value.
    pFound->aunReserved[1] = 77;
    ASSERT_EQ(om->CopyProperty(pFound, pCopy), OM_OK);
    EXPECT_EQ(pCopy->unPropId, 101u);
    EXPECT_EQ(pCopy->aunReserved[1], 77u);
    EXPECT_EQ(TextOf(pCopy->value), "described");
    // Despite its name, SetPropertyType replaces the property id, here 101 by 4.
    EXPECT_EQ(om->SetPropertyType(pCopy, 4), OM_OK);
    EXPECT_EQ(pCopy->unPropId, 4u);
    // The address of the pointer is passed so that DeleteProperty can set it to null after the
    // release.
    ASSERT_EQ(om->DeleteProperty(&pCopy), OM_OK);
    EXPECT_EQ(pCopy, nullptr);

    EXPECT_EQ(om->CleanupProperty(pFound), OM_OK);
    // Clean-up leaves 255 as the id, not 0, and SetProperty does not count such a slot as free
    // when appending.
    EXPECT_EQ(pFound->unPropId, 255u);
    EXPECT_EQ(om->HasValue(&pFound->value), 0u);
    om->CleanupProperty(&list.parr_Property[1]);
    m_pCore->Mcb()->pMem->Free(list.parr_Property);
}

// ---- complex types -------------------------------------------------------------------------------

uint32_t CompareNever(const void*, const void*, uint32_t)
{
    // Says "different" even for identical data, which no ordinary text compare would do, so the
    // result reveals which function was called.
    return 0;
}

TEST_F(OmTest, ComplexTypesTakeFreeIdsAndInheritOperations)
{
    const HRLN_OMU_IDENTIFIER idA{4, 0, HRLN_OMU_ID_NUMERIC, {1}};
    const HRLN_OMU_IDENTIFIER idB{4, 0, HRLN_OMU_ID_NUMERIC, {2}};
    // The functions left null are taken from the base type named in the registration, here
    // HRLN_VT_LPSTR.
    HRLN_OMU_TYPE_OPS compareOnly{};
    compareOnly.fpCompare = CompareNever;
    uint32_t unA = 0;
    ASSERT_EQ(om->CT_AddValueType(&idA, &compareOnly, HRLN_VT_LPSTR, &unA), OM_OK);
    // Registration hands out the lowest free number: 41 first, then 42, and 41 again once it has
    // been removed.
    EXPECT_EQ(unA, 41u);
    // Derived from the text type: everything but the compare is the text type's.
    const HRLN_OMU_TYPE_DESCRIPTOR& text = HRLN_OMU_g_aTypes[HRLN_VT_LPSTR];
    const HRLN_OMU_TYPE_DESCRIPTOR& derived = HRLN_OMU_g_aTypes[unA];
    EXPECT_EQ(derived.ops.fpInit, text.ops.fpInit);
    EXPECT_EQ(derived.ops.fpCleanup, text.ops.fpCleanup);
    EXPECT_EQ(derived.ops.fpEncode, text.ops.fpEncode);
    EXPECT_EQ(derived.ops.fpCompare, &CompareNever);
    HRLN_OMU_VALUE one{};
    HRLN_OMU_VALUE two{};
    ASSERT_EQ(om->InitValue(&one, "same text", HRLN_LEN_NUL_TERMINATED, unA, 1, 0), OM_OK);
    ASSERT_EQ(om->CopyValue(&one, &two), OM_OK);
    // The two texts are equal, so 0 proves that the derived type's own compare function ran and
    // not the inherited one.
    EXPECT_EQ(om->CompareValue(&one, &two), 0u);

    uint32_t unB = 0;
    ASSERT_EQ(om->CT_AddValueType(&idB, nullptr, 0, &unB), OM_OK);
    EXPECT_EQ(unB, 42u);
    // With 41 free again, a second registration of B is still found as a duplicate.
    om->CleanupValue(&one);
    om->CleanupValue(&two);
    ASSERT_EQ(om->CT_RemoveValueType(unA), OM_OK);
    uint32_t unOut = 0;
    // Stopping at the first free entry, 41, would register B twice; the search for duplicates has
    // to go on to 42.
    EXPECT_EQ(om->CT_AddValueType(&idB, nullptr, 0, &unOut), 0xE68D0062u);
    EXPECT_EQ(unOut, 65535u);
    EXPECT_TRUE(m_pCore->TraceContains("Type already registered"));
    ASSERT_EQ(om->CT_AddValueType(&idA, nullptr, 0, &unOut), OM_OK);
    EXPECT_EQ(unOut, 41u);

    // Lookups by identifier: the own one, and one per encoding once attached.
    uint32_t unFound = 0;
    EXPECT_EQ(om->CT_GetTypeIdByIdentifier(&idB, HRLN_OMU_E_Encoding_None, &unFound), OM_OK);
    EXPECT_EQ(unFound, unB);
    const HRLN_OMU_IDENTIFIER idWire{0, 0, HRLN_OMU_ID_NUMERIC, {9999}};
    // The identifier is unknown until it has been attached. Afterwards it is found under the OPC
    // binary encoding alone, and the same identifier under the other encoding stays unknown.
    EXPECT_EQ(om->CT_GetTypeIdByIdentifier(&idWire, HRLN_OMU_E_Encoding_OpcBinary, &unFound), 0xD4810062u);
    ASSERT_EQ(om->CT_AddEncodingId(unB, HRLN_OMU_E_Encoding_OpcBinary, &idWire), OM_OK);
    EXPECT_EQ(om->CT_GetTypeIdByIdentifier(&idWire, HRLN_OMU_E_Encoding_OpcBinary, &unFound), OM_OK);
    EXPECT_EQ(unFound, unB);
    EXPECT_EQ(om->CT_GetTypeIdByIdentifier(&idWire, HRLN_OMU_E_Encoding_HrlnBinary, &unFound), 0xD4810062u);
    EXPECT_EQ(om->CT_GetTypeIdByIdentifier(&idWire, 2, &unFound), 0xE6830062u);
    // The identifier without an encoding is the type's own one, set at registration, so it cannot
    // be attached here.
    EXPECT_EQ(om->CT_AddEncodingId(unB, HRLN_OMU_E_Encoding_None, &idWire), 0xE6830062u);
    // Read as a signed number, 0xFFFFFFF0 is -16. The check casts to a signed integer, so the
    // value is caught as too small, as the trace text shows.
    EXPECT_EQ(om->CT_AddEncodingId(unB, 0xFFFFFFF0u, &idWire), 0xE6830062u);
    EXPECT_TRUE(m_pCore->TraceContains("(HRLN_INT)a_eEncoding < HRLN_OMU_E_Encoding_HrlnBinary was TRUE"));
    // Built-in types can carry encoding identifiers too (a string one, owned by the table).
    HRLN_OMU_IDENTIFIER idText{0, 0, HRLN_OMU_ID_STRING, {0}};
    m_pCore->Mcb()->pString->CreateFromBuffer("text", 4, &idText.data.string);
    ASSERT_EQ(om->CT_AddEncodingId(HRLN_VT_LPSTR, HRLN_OMU_E_Encoding_HrlnBinary, &idText), OM_OK);
    // Attaching the same identifier again is allowed. The string kept from the first call must not
    // be lost, or the fixture's check of the blocks would find it.
    ASSERT_EQ(om->CT_AddEncodingId(HRLN_VT_LPSTR, HRLN_OMU_E_Encoding_HrlnBinary, &idText), OM_OK);
    EXPECT_EQ(om->CT_GetTypeIdByIdentifier(&idText, HRLN_OMU_E_Encoding_HrlnBinary, &unFound), OM_OK);
    EXPECT_EQ(unFound, HRLN_VT_LPSTR);
    // Frees the test's own string; the one held by the table is left to the clean-up.
    m_pCore->Mcb()->pString->Free(&idText.data.string);

    HRLN_OMU_IDENTIFIER idOut{};
    EXPECT_EQ(om->CT_GetIdentifierByTypeId(unB, 1, &idOut), OM_OK);
    EXPECT_EQ(idOut.data.numeric, 2u);
    // 43 is a possible number with nothing registered under it, while HRLN_MAX_TYPES is outside
    // the table. The two mistakes have different codes.
    EXPECT_EQ(om->CT_GetIdentifierByTypeId(43, 0, &idOut), 0xE6840062u);
    EXPECT_EQ(om->CT_GetIdentifierByTypeId(HRLN_MAX_TYPES, 0, &idOut), 0xE6830062u);
    EXPECT_EQ(om->CT_RemoveValueType(43), 0xE6840062u);
    EXPECT_EQ(om->CT_AddValueType(&idA, nullptr, HRLN_MAX_TYPES, &unOut), 0xE6830062u);
    // The clean-up releases what the complex types hold (the fixture checks the blocks).
}

// ---- objects --------------------------------------------------------------------------------------

struct TestObject {
    // Must stay the first member: GetObject returns the value's data pointer as a pointer to the
    // operations, and the test compares it with the address of this field.
    HRLN_OMU_OBJECT ops;
    int nCreated;
};
TestObject g_object{};

HRESULT32 CreateTestObject(HRLN_STRARG, uint32_t a_unArgc, HRLN_OMU_VALUE*, void*, HRLN_OMU_VALUE* a_pResult)
{
    // An argument count of 99 is the test's signal to fail. It returns before the counter is
    // raised, so refused objects are not counted.
    if (a_unArgc == 99) {
        return 0xE6840013u;
    }
    ++g_object.nCreated;
    // The value refers to the global object and carries no flag beyond HASVALUE and its type, so
    // the test can overwrite it with the next result without releasing it.
    HRLN_OMU_VALUE value{&g_object, sizeof(TestObject), HRLN_VT_OBJECT, HRLN_OMU_FLAG_HASVALUE};
    *a_pResult = value;
    return 0x00000013u;
}

const HRLN_OMU_CLASS_IF g_classTable = {sizeof(HRLN_OMU_CLASS_IF), nullptr, CreateTestObject};
// Ten more classes, each its own table, to fill the registry.
HRLN_OMU_CLASS_IF g_aOtherClasses[10];

TEST_F(OmTest, ObjectsComeOnlyFromClassServices)
{
    MCB* pMCB = m_pCore->Mcb();
    ASSERT_FALSE(HRLN_IS_ERROR(pMCB->RegisterService("TestClass", &g_classTable, nullptr, 0)));
    // The object is global and keeps its counter between runs, so it is reset before anything is
    // counted.
    g_object = TestObject{};
    HRLN_OMU_VALUE object{};
    // Two calls for one class create two objects but occupy one place in the registry, which the
    // count of classes further down relies on.
    ASSERT_EQ(om->CreateObject("TestClass", "TestClass", 0, nullptr, nullptr, &object), 0x00000002u);
    ASSERT_EQ(om->CreateObject("TestClass", "TestClass", 0, nullptr, nullptr, &object), 0x00000002u);
    EXPECT_EQ(g_object.nCreated, 2);
    HRLN_OMU_OBJECT* pObject = nullptr;
    EXPECT_EQ(om->GetObject(&object, &pObject), 0x00000013u);
    EXPECT_EQ(pObject, &g_object.ops);
    HRLN_OMU_VALUE text{};
    om->InitValue(&text, "abc", 3, HRLN_VT_LPSTR, 1, 0);
    EXPECT_EQ(om->GetObject(&text, &pObject), 0xE6830013u);
    // The output pointer still held the earlier object, so null shows that a failed GetObject
    // clears it.
    EXPECT_EQ(pObject, nullptr);

    // Any other service is refused without being called.
    EXPECT_EQ(om->CreateObject("String", "x", 0, nullptr, nullptr, &object), 0xE6830062u);
    EXPECT_TRUE(m_pCore->TraceContains("Service 'String' is not a script class."));
    EXPECT_EQ(om->CreateObject("NoSuchClass", "x", 0, nullptr, nullptr, &object), 0xD4810002u);

    const std::string astrNames[10] = {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9"};
    for (int i = 0; i < 10; ++i) {
        // A copy at its own address gives each service a table distinct from the others.
        g_aOtherClasses[i] = g_classTable;
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->RegisterService(astrNames[i].c_str(), &g_aOtherClasses[i], nullptr, 0)));
    }
    // A failed call leaves the registry as it was (and C9's reference goes back).
    EXPECT_EQ(om->CreateObject("C9", "x", 99, nullptr, nullptr, &object), 0xE6840002u);
    // Nine more classes fill the registry; the eleventh is refused and not called.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(om->CreateObject(astrNames[i].c_str(), "x", 0, nullptr, nullptr, &object), 0x00000002u) << i;
    }
    const int nBefore = g_object.nCreated;
    EXPECT_EQ(om->CreateObject("C9", "x", 0, nullptr, nullptr, &object), 0xD4810002u);
    // The count is 11 here, two from TestClass and nine from the loop. It must not rise, since a
    // full registry has to be noticed before the class is called.
    EXPECT_EQ(g_object.nCreated, nBefore);

    // The registry holds one reference per class; the clean-up gives them back.
    EXPECT_TRUE(HRLN_IS_ERROR(pMCB->UnregisterService("TestClass")));
    EXPECT_EQ(HRLN_OMU_Cleanup(0, 1), 0x60450062u);
    EXPECT_FALSE(HRLN_IS_ERROR(pMCB->UnregisterService("TestClass")));
    // C9 is in this loop too: neither its failed call nor its refused one may have kept a
    // reference.
    for (const std::string& strName : astrNames) {
        EXPECT_FALSE(HRLN_IS_ERROR(pMCB->UnregisterService(strName.c_str()))) << strName;
    }
    om->CleanupValue(&text);
}

}  // namespace
