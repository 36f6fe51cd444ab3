// Values that lean on other services: streams, Base64 texts and XML nodes
// (including the values XPath hands back).
#include <cstring>
#include <string>

#include "OmFixture.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/XML/XML.h"

namespace {

// Exercises values whose content comes from another service: streams, Base64 texts, XML nodes and
// XPath results. The fixture adds the XML service to the base one and keeps at most one parsed
// sheet, which the node values point into until TearDown deletes it. The stream helper hands its
// buffer to the caller, so the tests keep track of who releases it: the test itself, or a value
// that was given the record. Copies are made and released separately to show that they own what
// they hold.
class OmServiceTest : public OmTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, because the lookup goes through its core.
        OmTest::SetUp();
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_pCore->Mcb(), "XML", &xml)));
    }
    void TearDown() override
    {
        // Order matters: the sheet is deleted while the XML service is still held, then the
        // service is given back, and the base fixture goes last. A test that parses nothing has no
        // sheet to delete.
        if (m_sheet != nullptr) {
            xml->DeleteSheet(m_sheet);
        }
        HRLN_Free(m_pCore->Mcb(), "XML", &xml);
        OmTest::TearDown();
    }
    // Meant for one call per test, since a second one would overwrite m_sheet and the first sheet
    // would not be deleted. The returned node belongs to the sheet and is valid until TearDown.
    HRLN_XML_NODE Parse(const char* a_strDoc)
    {
        // The text is kept in the fixture because the view passed to CreateSheet points into it
        // and does not own it.
        m_strDoc = a_strDoc;
        const MSTR doc = MSTR_View(m_strDoc.data(), static_cast<uint32_t>(m_strDoc.size()));
        uint32_t unParsed = 0;
        EXPECT_FALSE(HRLN_IS_ERROR(xml->CreateSheet(&doc, 0, 0, &m_sheet, &unParsed)));
        return xml->GetRootNode(m_sheet);
    }
    // The returned record carries the pointer to the written buffer, so the caller must free the
    // stream or hand it over, and do so once. The terminator is not counted: "stream contents"
    // gives a size of 15.
    STRM MakeStream(const char* a_str)
    {
        const HRLN_STREAM_IF* pStream = m_pCore->Mcb()->pStream;
        STRM stream{};
        pStream->InitStream(&stream);
        pStream->Write(&stream, a_str, HRLN_LEN_NUL_TERMINATED);
        return stream;
    }

    const HRLN_XML_IF* xml = nullptr;
    HRLN_XML_SHEET m_sheet = nullptr;
    std::string m_strDoc;
};

// An owned copy of a stream value holds its own buffer, which its release
// must give back.
TEST_F(OmServiceTest, StreamCopyIsReleasedWithItsBuffer)
{
    STRM source = MakeStream("stream contents");
    HRLN_OMU_VALUE value{};
    // The last two arguments choose the ownership: 1, 0 makes an owned copy, 0, 0 refers to the
    // caller's data, and 1, 1 copies and also takes over the caller's record.
    ASSERT_EQ(om->InitValue(&value, &source, sizeof(source), HRLN_VT_STREAM, 1, 0), OM_OK);
    const STRM* pCopy = static_cast<const STRM*>(value.pData);
    ASSERT_NE(pCopy, &source);
    // The record and the buffer must both differ. A copied record that shared the buffer would
    // have it released twice.
    ASSERT_NE(pCopy->strStream, source.strStream);
    EXPECT_EQ(std::string(pCopy->strStream, pCopy->unStreamSize), "stream contents");

    HRLN_OMU_VALUE second{};
    ASSERT_EQ(om->CopyValue(&value, &second), OM_OK);
    // The second copy is released while the first is still in use further down, so the two must
    // not share a buffer.
    EXPECT_EQ(om->CleanupValue(&second), OM_OK);

    // To text: a terminated copy of the bytes; the referred stream stays.
    HRLN_OMU_VALUE borrowed{};
    ASSERT_EQ(om->InitValue(&borrowed, &source, sizeof(source), HRLN_VT_STREAM, 0, 0), OM_OK);
    EXPECT_EQ(om->IsConvertable(&borrowed, HRLN_VT_LPSTR), 0xE8650062u) << "streams test as numbers";
    ASSERT_EQ(om->ConvertValue(&borrowed, HRLN_VT_LPSTR), OM_OK);
    EXPECT_EQ(TextOf(borrowed), "stream contents");
    EXPECT_EQ(source.unStreamSize, 15u);
    // The refused conversion leaves the stream value as it was, and it is still released below.
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_I4), 0xE86D0062u);
    om->CleanupValue(&borrowed);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);

    // Handed over and copied: the caller's record goes back with its buffer.
    STRM* pHanded = static_cast<STRM*>(m_pCore->Mcb()->pMem->New(sizeof(STRM)));
    *pHanded = MakeStream("handed over");
    ASSERT_EQ(om->InitValue(&value, pHanded, sizeof(STRM), HRLN_VT_STREAM, 1, 1), OM_OK);
    EXPECT_EQ(om->CleanupValue(&value), OM_OK);

    STRM empty{};
    m_pCore->Mcb()->pStream->InitStream(&empty);
    // An empty stream can be stored, but its conversion to text is refused instead of giving an
    // empty text.
    ASSERT_EQ(om->InitValue(&value, &empty, 0, HRLN_VT_STREAM, 0, 0), OM_OK);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), 0xE6840062u);
    // Freed by the test, because the borrowed value only referred to this stream and the owned one
    // had its own copy.
    m_pCore->Mcb()->pStream->FreeStream(&source);
}

TEST_F(OmServiceTest, Base64RoundTrip)
{
    struct Case {
        const char* strText;
        const char* strBase64;
    };
    // RFC 4648 test vectors.
    const Case cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    // Three bytes become four characters and a shorter rest is padded: in "foob" the first three
    // bytes give "Zm9v" and the remaining b gives "Yg==".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        HRLN_OMU_VALUE value{};
        ASSERT_EQ(om->InitValue(&value, c.strText, HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
        EXPECT_EQ(om->IsConvertable(&value, HRLN_VT_BASE64), OM_OK);
        ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_BASE64), OM_OK);
        EXPECT_EQ(value.unDataType, HRLN_VT_BASE64);
        EXPECT_EQ(TextOf(value), c.strBase64);

        ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_BINARY_STRING), OM_OK);
        const MSTR* pBytes = static_cast<const MSTR*>(value.pData);
        // The length of the value is the size of the string record; the number of decoded bytes is
        // in the record's own unLength, for example 4 for "foob".
        EXPECT_EQ(value.unLength, sizeof(HRLN_PT_String));
        EXPECT_EQ(std::string(pBytes->strContent, pBytes->unLength), c.strText);
        // There is no direct way from a binary string back to Base64, so the value keeps its bytes
        // and is released as such.
        EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_BASE64), 0xE6B20062u);
        EXPECT_EQ(om->CleanupValue(&value), OM_OK);
    }
    HRLN_OMU_VALUE bad{};
    // The text is marked as Base64 without being examined. The fault appears on decoding: "Zm9v"
    // alone would give "foo", but the "!" is not in the Base64 alphabet. The refused text is left
    // whole.
    ASSERT_EQ(om->InitValue(&bad, "Zm9v!", 5, HRLN_VT_BASE64, 1, 0), OM_OK);
    EXPECT_TRUE(HRLN_IS_ERROR(om->ConvertValue(&bad, HRLN_VT_BINARY_STRING)));
    EXPECT_TRUE(m_pCore->TraceContains("B64 decoding failed"));
    EXPECT_EQ(TextOf(bad), "Zm9v!");
    om->CleanupValue(&bad);
}

TEST_F(OmServiceTest, XmlNodeBecomesItsTagName)
{
    HRLN_XML_NODE root = Parse("<SERVERPAGES><CONFIGURATION_DATA/></SERVERPAGES>");
    ASSERT_NE(root, nullptr);
    HRLN_OMU_VALUE value{};
    // The data is the handle itself, so its address and the size of a pointer are passed. The node
    // stays with the sheet.
    ASSERT_EQ(om->InitValue(&value, &root, sizeof(root), HRLN_VT_XMLNODE, 0, 0), OM_OK);
    EXPECT_EQ(value.unFlags & HRLN_OMU_FLAG_INLINE, HRLN_OMU_FLAG_INLINE) << "the handle lives in the record";
    HRLN_OMU_VALUE copy{};
    ASSERT_EQ(om->CopyValue(&value, &copy), OM_OK);
    EXPECT_EQ(om->CompareValue(&value, &copy), 1u);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_I4), 0xE86D0062u);
    ASSERT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), OM_OK);
    // Just the name of the node's own tag is taken; the child element does not appear in the text.
    EXPECT_EQ(TextOf(value), "SERVERPAGES");
    om->CleanupValue(&value);

    // A null handle is accepted when the value is made and refused when its tag name is needed.
    HRLN_XML_NODE none = nullptr;
    ASSERT_EQ(om->InitValue(&value, &none, sizeof(none), HRLN_VT_XMLNODE, 0, 0), OM_OK);
    EXPECT_EQ(om->ConvertValue(&value, HRLN_VT_LPSTR), 0xE6840062u);
    EXPECT_TRUE(m_pCore->TraceContains("Empty data"));
}

// XPath results are values of this package: one node, one text, or an array
// that owns its texts; releasing them must return everything.
TEST_F(OmServiceTest, XPathResultsReleaseCleanly)
{
    HRLN_XML_NODE root = Parse(
        "<SERVERPAGES><HTTP_RESULT_CODES>"
        "<RESULT NAME=\"404\" CUSTOM=\"TRUE\" PAGE=\"a.htm\"/><RESULT NAME=\"500\" PAGE=\"b.htm\"/>"
        "</HTTP_RESULT_CODES></SERVERPAGES>");
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* strPath;
        uint32_t unType;
    };
    // The number and kind of matches decide the type. One element gives a node, and one attribute
    // gives a text: the condition on NAME and CUSTOM leaves the first RESULT with "a.htm". Without
    // the condition both RESULT elements match, so their attributes or the elements themselves
    // come back as an array.
    const Case cases[] = {
        {"/SERVERPAGES/HTTP_RESULT_CODES", HRLN_VT_XMLNODE},
        {"/SERVERPAGES/HTTP_RESULT_CODES/RESULT[@NAME=\"404\" && @CUSTOM=\"TRUE\" ]/@PAGE", HRLN_VT_LPSTR},
        {"/SERVERPAGES/HTTP_RESULT_CODES/RESULT/@PAGE", HRLN_VT_ARRAY},
        {"/SERVERPAGES/HTTP_RESULT_CODES/RESULT", HRLN_VT_ARRAY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strPath);
        HRLN_OMU_VALUE value{};
        ASSERT_FALSE(HRLN_IS_ERROR(xml->XPath(root, c.strPath, nullptr, nullptr, 0, &value))) << m_pCore->TraceText();
        EXPECT_EQ(value.unDataType, c.unType);
        HRLN_OMU_VALUE copy{};
        // The copy is compared and released before the original. If an array copy shared its texts
        // with the original, the second release would free them again.
        ASSERT_EQ(om->CopyValue(&value, &copy), OM_OK);
        EXPECT_EQ(om->CompareValue(&value, &copy), 1u);
        EXPECT_EQ(om->CleanupValue(&copy), OM_OK);
        EXPECT_EQ(om->CleanupValue(&value), OM_OK);
    }
}

}  // namespace
