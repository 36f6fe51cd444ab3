/*
 * Checks how native values, object-model arrays and XML nodes turn into JSON, and how documents
 * reach files. Each test builds a document through the json table, ends it with Finish or
 * Writer_WriteFile, which also dispose of the writer, and compares the exact text. JsonXmlTest
 * adds the XML service to the fixture and a helper that carries an XML text through a sheet into
 * indented JSON. Result 0x0000012C is the JSON service's success throughout, while an error met
 * while writing comes back when the document is finished.
 */
#include <filesystem>
#include <string>

#include "JsonTestSupport.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"

namespace {

using JsonValuesTest = JsonTest;

// Passing a flush function makes Writer_Create build a text writer, while null builds a tree
// writer. This one takes nothing out, so the text stays in the writer until Finish collects it.
HRESULT32 KeepAll(void*, HRLN_JSON_WRITER*)
{
    return 0;
}

// The first document goes through the text writer and ends in an error on purpose; the second goes
// through the tree writer without the unknown type, so its text can be compared.
TEST_F(JsonValuesTest, WritesNativeValuesByTheirType)
{
    HRLN_JSON_WRITER* pWriter = nullptr;
    json->Writer_Create(&pWriter, KeepAll, nullptr, 0);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    // A value other than 1 shows that a nonzero BOOL is written as true.
    const uint32_t bTwo = 2;
    const uint8_t by = 255;
    const int16_t sn = -300;
    const double d = 2.5;
    const size_t unSize = 7;
    const MSTR mstrText = MSTR_View("te\"xt");
    // The length is given because these are raw bytes: 01 AB must come out as the hex string
    // "01ab", in lower case.
    const MSTR mstrBytes = MSTR_View("\x01\xAB", 2);
    // The first three fields print as 8, 4 and 4 hex digits, and the eight bytes split into two
    // and six, giving 0102-030405060708. Letters are upper case here, unlike in the byte string.
    HRLN_GUID guid{0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "bool", HRLN_VT_BOOL, &bTwo), 0x0000012Cu);
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "ui1", HRLN_VT_UI1, &by), 0x0000012Cu);
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "i2", HRLN_VT_I2, &sn), 0x0000012Cu);
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "r8", HRLN_VT_R8, &d), 0x0000012Cu);
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "size", HRLN_VT_SIZET, &unSize), 0x0000012Cu);
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "text", HRLN_VT_BYTESTRING, &mstrText), 0x0000012Cu);
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "bytes", HRLN_VT_BINARY_STRING, &mstrBytes), 0x0000012Cu);
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "guid", HRLN_VT_GUID, &guid), 0x0000012Cu);
    EXPECT_EQ(json->Writer_WriteNode(pWriter, "bad", 7, &bTwo), 0xE684012Cu);
    EXPECT_TRUE(m_core.TraceContains("Unknown type: 7"));
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
    // Finish answers with the code of the refused call above, although the nodes before it were
    // accepted and the object was closed.
    EXPECT_EQ(Finish(&pWriter), "<error E684012C>") << "the unknown type spoils the document";
    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    json->Writer_WriteNode(pWriter, "bool", HRLN_VT_BOOL, &bTwo);
    json->Writer_WriteNode(pWriter, "i2", HRLN_VT_I2, &sn);
    json->Writer_WriteNode(pWriter, "text", HRLN_VT_BYTESTRING, &mstrText);
    json->Writer_WriteNode(pWriter, "bytes", HRLN_VT_BINARY_STRING, &mstrBytes);
    json->Writer_WriteNode(pWriter, "guid", HRLN_VT_GUID, &guid);
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
    EXPECT_EQ(Finish(&pWriter), "{\"bool\":true,\"i2\":-300,\"text\":\"te\\\"xt\",\"bytes\":\"01ab\","
                                "\"guid\":\"01234567-89AB-CDEF-0102-030405060708\"}");
}

// Arrays of object-model values become JSON arrays; elements of every type go
// through their own type (a missing text is an empty string).
TEST_F(JsonValuesTest, WritesObjectModelArrays)
{
    const int16_t anNumbers[3] = {1, -2, 3};
    const char* astrTexts[3] = {"a", nullptr, "c\"d"};
    // The second entry stays null, to show that a missing byte string becomes "" just as a missing
    // text does.
    MSTR* apmstrBytes[2] = {};
    m_core.Mcb()->pString->CreateFromBuffer("\x0F", 1, &apmstrBytes[0]);
    // One array to wrap: its elements, inclusive bounds, element size and type, and the JSON
    // expected for it.
    struct Case {
        const void* pvElements;
        uint32_t unLower;
        uint32_t unUpper;
        uint32_t unSize;
        uint32_t unType;
        const char* strExpected;
    };
    // The bounds include both ends, so 0 to 2 covers three elements and 0 to 1 covers two. The
    // byte 0x0F must print as "0f", with its leading zero.
    const Case aCases[] = {
        {anNumbers, 0, 2, sizeof(int16_t), HRLN_VT_I2, "{\"v\":[1,-2,3]}"},
        {astrTexts, 0, 2, sizeof(char*), HRLN_VT_LPSTR, "{\"v\":[\"a\",\"\",\"c\\\"d\"]}"},
        {apmstrBytes, 0, 1, sizeof(MSTR*), HRLN_VT_BINARY_STRING, "{\"v\":[\"0f\",\"\"]}"},
    };
    for (const Case& c : aCases) {
        HRLN_OMU_ARRAY array{};
        // InitArray takes a pointer to non-const elements, hence the cast. The array descriptor is
        // then itself wrapped as a value of type HRLN_VT_ARRAY, the form Writer_WriteValueNode
        // takes.
        ASSERT_FALSE(HRLN_IS_ERROR(om->InitArray(&array, const_cast<void*>(c.pvElements), c.unLower, c.unUpper, c.unSize, c.unType)));
        HRLN_OMU_VALUE value{};
        ASSERT_FALSE(HRLN_IS_ERROR(om->InitValue(&value, &array, sizeof(array), HRLN_VT_ARRAY, 1, 0)));
        HRLN_JSON_WRITER* pWriter = nullptr;
        json->Writer_Create(&pWriter, nullptr, nullptr, 0);
        json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
        EXPECT_EQ(json->Writer_WriteValueNode(pWriter, "v", &value), 0x0000012Cu) << m_core.TraceText();
        json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
        EXPECT_EQ(Finish(&pWriter), c.strExpected);
        om->CleanupValue(&value);
    }
    // Freed only after the loop, since the third case reads this string through the array.
    m_core.Mcb()->pString->Free(&apmstrBytes[0]);
}

// The base constructor has already started the core when XML is looked up, and the base destructor
// runs after this one, so XML is freed while the core still exists.
class JsonXmlTest : public JsonTest {
protected:
    JsonXmlTest() { EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "XML", &xml))); }
    ~JsonXmlTest() override { HRLN_Free(m_core.Mcb(), "XML", &xml); }

    // Parses the XML into a sheet, writes its root element as the one member of an object and
    // answers the text indented by 2. For example, <a> hello </a> gives an object whose member "a"
    // holds "__value": "hello".
    std::string XmlToJson(const std::string& a_strXml)
    {
        const MSTR mstr = MSTR_View(a_strXml.data(), static_cast<uint32_t>(a_strXml.size()));
        HRLN_XML_SHEET sht = nullptr;
        EXPECT_EQ(xml->CreateSheet(&mstr, 0, 0, &sht, nullptr), 0x0000000Cu);
        HRLN_JSON_WRITER* pWriter = nullptr;
        json->Writer_Create(&pWriter, nullptr, nullptr, 0);
        json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
        // No name is passed although the writer stands in an object: the element's own name
        // becomes the member name.
        EXPECT_EQ(json->Writer_WriteXml(pWriter, nullptr, xml->GetRootNode(sht)), 0x0000012Cu) << m_core.TraceText();
        json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
        const HRLN_JSON_WRITER_OPTIONS options{2, "\n", ",", ": "};
        // Options can still change here because a tree writer formats its text only at the end. A
        // text writer would refuse them once output has begun.
        json->Writer_SetOptions(pWriter, &options);
        const std::string strText = Finish(&pWriter);
        xml->DeleteSheet(sht);
        return strText;
    }

    const HRLN_XML_IF* xml = nullptr;
};

TEST_F(JsonXmlTest, ConvertsTheConfigurationFileToItsGoldenJson)
{
    const std::string strJson = XmlToJson(ReadFile(std::string(WEBSRV2_TEST_DATA_DIR) + "/xml/WebCfg.xml"));
    EXPECT_EQ(strJson, ReadFile(TestDataPath("golden/webcfg-xml.json")));
    EXPECT_EQ(PythonJsonError(strJson), "");
}

// Two neighbouring item elements share one array, while the single end element stays a plain
// object. Attributes become string members, text is trimmed and stored as "__value", and text of
// blanks alone leaves no member.
TEST_F(JsonXmlTest, GroupsAdjacentSiblingsAndKeepsText)
{
    EXPECT_EQ(XmlToJson("<root><item id=\"1\"/><item id=\"2\"/><end/></root>"),
              "{\n  \"root\": {\n    \"item\": [\n      {\n        \"id\": \"1\"\n      },\n      {\n        \"id\": \"2\"\n"
              "      }\n    ],\n    \"end\": {\n    }\n  }\n}\n");
    EXPECT_EQ(XmlToJson("<a> hello </a>"), "{\n  \"a\": {\n    \"__value\": \"hello\"\n  }\n}\n");
    EXPECT_EQ(XmlToJson("<a>  \n </a>"), "{\n  \"a\": {\n  }\n}\n");
    // Many siblings are visited in a loop, not one call deeper each.
    std::string strMany = "<root>";
    // The names alternate so that no two neighbours can be grouped, which leaves 2000 separate
    // siblings to visit.
    for (int i = 0; i < 2000; ++i) {
        strMany += i % 2 ? "<b/>" : "<a/>";
    }
    strMany += "</root>";
    const std::string strJson = XmlToJson(strMany);
    EXPECT_EQ(PythonJsonError(strJson), "");
}

// An element of an object-model array of nodes becomes an object of its own.
TEST_F(JsonXmlTest, WritesArraysOfXmlNodes)
{
    const std::string strXml = "<r><x a=\"1\"/><y/></r>";
    const MSTR mstr = MSTR_View(strXml.data(), static_cast<uint32_t>(strXml.size()));
    HRLN_XML_SHEET sht = nullptr;
    ASSERT_EQ(xml->CreateSheet(&mstr, 0, 0, &sht, nullptr), 0x0000000Cu);
    HRLN_XML_NODE aNodes[2] = {};
    xml->GetNode(xml->GetRootNode(sht), HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &aNodes[0]);
    // Both entries hold the same node, so the expected array repeats one object, with members x
    // and y, twice.
    aNodes[1] = aNodes[0];
    HRLN_OMU_ARRAY array{};
    om->InitArray(&array, aNodes, 0, 1, sizeof(HRLN_XML_NODE), HRLN_VT_XMLNODE);
    HRLN_OMU_VALUE value{};
    ASSERT_FALSE(HRLN_IS_ERROR(om->InitValue(&value, &array, sizeof(array), HRLN_VT_ARRAY, 1, 0)));
    HRLN_JSON_WRITER* pWriter = nullptr;
    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    // The array is the root value of this document, so it has no name and needs no enclosing node.
    EXPECT_EQ(json->Writer_WriteValueNode(pWriter, nullptr, &value), 0x0000012Cu) << m_core.TraceText();
    EXPECT_EQ(Finish(&pWriter), "[{\"x\":{\"a\":\"1\"},\"y\":{}},{\"x\":{\"a\":\"1\"},\"y\":{}}]");
    om->CleanupValue(&value);
    xml->DeleteSheet(sht);
}

// A file is replaced only by a complete document: a refused document or a
// failed write leaves the file that was there.
TEST_F(JsonValuesTest, WritesFilesWhole)
{
    const std::string strPath = Dir() + "/settings.json";
    // Earlier content that must still be there after the refused write below.
    WriteFile(strPath, "{\"old\":true}");
    HRLN_JSON_WRITER* pWriter = nullptr;
    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    json->Writer_WriteLongNode(pWriter, nullptr, 1);  // refused: spoils the document
    // The file write reports the refusal of the nameless member above, not a file error.
    EXPECT_EQ(json->Writer_WriteFile(&pWriter, strPath.c_str(), 0), 0xE690012Cu);
    EXPECT_EQ(pWriter, nullptr) << "the writer goes in every case";
    EXPECT_EQ(ReadFile(strPath), "{\"old\":true}");

    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    json->Writer_WriteLongNode(pWriter, "new", 1);
    json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
    EXPECT_EQ(json->Writer_WriteFile(&pWriter, strPath.c_str(), 0), 0x0000012Cu) << m_core.TraceText();
    EXPECT_EQ(ReadFile(strPath), "{\"new\":1}");
    // No file with the added .tmp suffix may stay behind after a successful write.
    EXPECT_FALSE(std::filesystem::exists(strPath + ".tmp"));

    json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    json->Writer_WriteLongNode(pWriter, nullptr, 2);
    // The directory "missing" was not created, so the file cannot be opened. Only the fact of an
    // error is checked, not its code.
    EXPECT_TRUE(HRLN_IS_ERROR(json->Writer_WriteFile(&pWriter, (Dir() + "/missing/x.json").c_str(), 0)));
    EXPECT_EQ(pWriter, nullptr);

    HRLN_JSON_PARAM* pRoot = Parse("{\"a\":[1]}");
    const HRLN_JSON_WRITER_OPTIONS options{1, "\n", ",", ":"};
    // Writing a tree to a file leaves the tree with the caller, who deletes it below. With a line
    // end set, the text also closes with one, unlike the compact {"new":1} above.
    EXPECT_EQ(json->Param_ToFileEx(pRoot, &options, strPath.c_str(), 0), 0x0000012Cu);
    EXPECT_EQ(ReadFile(strPath), "{\n \"a\":[\n  1\n ]\n}\n");
    json->DeleteParam(&pRoot);
}

}  // namespace
