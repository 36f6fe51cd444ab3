/*
 * Tests Base64 encoding and decoding through the plain functions, the service table and the
 * function offered to the template language. The helpers Encode and Decode copy each returned
 * buffer into a string, check its terminator and free it, so most tests compare plain strings.
 * Each test creates its own TestCore first, whose trace text also shows why an input was refused.
 * The template test registers a small table as "HRSL2", catches the function pointer handed to it
 * and calls that pointer with OMUtils values.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Base64/Base64.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Returns the text as a string. A failure and an empty input both give an empty string, so a
// caller that must tell them apart passes a_pResult.
std::string Encode(const std::string& a_data, const char* a_strAlphabet, HRESULT32* a_pResult = nullptr)
{
    char* strText = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 result = HRLN_Base64_EncodeEx(a_data.data(), static_cast<uint32_t>(a_data.size()), a_strAlphabet, &strText, &unLength);
    if (a_pResult != nullptr) {
        *a_pResult = result;
    }
    std::string text = strText != nullptr ? std::string(strText, unLength) : std::string();
    // The terminator lies just behind the reported length and is not counted in it.
    EXPECT_TRUE(strText == nullptr || strText[unLength] == '\0');
    HRLN_MEM_Free(strText);
    return text;
}

// Decodes and checks the zero byte behind the data; the result or "<error>".
std::string Decode(const std::string& a_text, const char* a_strAlphabet, HRESULT32* a_pResult = nullptr)
{
    uint8_t* pbyData = nullptr;
    // A start value other than 0 lets the check on the failure path prove that the decoder resets
    // the length itself.
    uint32_t unLength = 99;
    const HRESULT32 result = HRLN_Base64_DecodeEx(a_text.c_str(), HRLN_LEN_NUL_TERMINATED, a_strAlphabet, &pbyData, &unLength);
    if (a_pResult != nullptr) {
        *a_pResult = result;
    }
    if (HRLN_IS_ERROR(result)) {
        EXPECT_EQ(pbyData, nullptr);
        EXPECT_EQ(unLength, 0u);
        return "<error>";
    }
    EXPECT_EQ(pbyData[unLength], 0);
    std::string data(reinterpret_cast<char*>(pbyData), unLength);
    HRLN_MEM_Free(pbyData);
    return data;
}

TEST(Base64, Rfc4648Vectors)
{
    TestCore core;
    struct Case {
        std::string data, std, url;
    };
    // The bytes FB FF BF split into the six-bit values 62, 63, 62, 63, which are the two
    // characters that differ: "+/+/" in one alphabet and "-_-_" in the other. The URL-safe form
    // also drops the padding.
    const Case cases[] = {
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // the two characters in which the alphabets differ
        {"\xFB\xFF\xBF", "+/+/", "-_-_"},
        {"\xFB\xFF", "+/8=", "-_8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.data, "base64"), c.std) << c.std;
        EXPECT_EQ(Encode(c.data, "base64url"), c.url) << c.url;
        EXPECT_EQ(Decode(c.std, "base64"), c.data) << c.std;
        EXPECT_EQ(Decode(c.url, "base64url"), c.data) << c.url;
    }
    // The standard alphabet's own characters are not in the URL-safe one.
    EXPECT_EQ(Decode("+/+/", "base64url"), "<error>");
    EXPECT_EQ(Decode("-_-_", "base64"), "<error>");
}

TEST(Base64, EmptyInputGivesNoText)
{
    TestCore core;
    // A pointer that must never be followed; it shows that the encoder overwrites the output with
    // null even when there is nothing to encode. The call still answers with the success code.
    char* strText = reinterpret_cast<char*>(1);
    uint32_t unLength = 7;
    EXPECT_EQ(HRLN_Base64_Encode("", 0, &strText, &unLength), 0x00000005u);
    EXPECT_EQ(strText, nullptr);
    EXPECT_EQ(unLength, 0u);
    // NUL-terminated input by the length 0xFFFFFFFF
    EXPECT_EQ(HRLN_Base64_Encode("fo", HRLN_LEN_NUL_TERMINATED, &strText, &unLength), 0x00000005u);
    EXPECT_STREQ(strText, "Zm8=");
    HRLN_MEM_Free(strText);
}

TEST(Base64, FiftySixBytesMakeSeventySixCharacters)
{
    TestCore core;
    // 56 bytes are 18 full groups of three and 2 bytes over: 72 characters, then one group of four
    // that ends in a single "=".
    const std::string text = Encode(std::string(56, '\x5A'), "base64");
    ASSERT_EQ(text.size(), 76u);
    EXPECT_EQ(text.substr(74), "o=");
}

TEST(Base64, UnpaddedTextDecodesLikePadded)
{
    TestCore core;
    for (const char* strText : {"Zg", "Zm8", "Zm9vYg", "Zm9vYmE"}) {
        // The outer modulo keeps a text whose length is already a multiple of four from getting
        // four padding characters. "Zg" gets 4 - 2 = 2, "Zm8" gets 4 - 3 = 1.
        const std::string padded = std::string(strText) + std::string((4 - std::string(strText).size() % 4) % 4, '=');
        EXPECT_EQ(Decode(strText, "base64"), Decode(padded, "base64")) << strText;
    }
}

// PEM bodies break lines every 64 characters; the padding must follow from the
// characters that count, or the last bytes are lost.
TEST(Base64, LineBrokenTextDecodes)
{
    TestCore core;
    std::string data;
    for (int i = 0; i < 144; ++i) {
        // The factor 37 is odd, so all 144 bytes differ after the cast to a character, and a lost
        // or shifted byte cannot go unseen.
        data += static_cast<char>(i * 37 + 11);
    }
    const std::string text = Encode(data, "base64");
    // 144 bytes make 192 characters, three lines of 64 with no padding. With three line feeds the
    // text has 195 characters, so a decoder that counted them would work out padding that is not
    // needed.
    ASSERT_EQ(text.size(), 192u);
    for (const char* strBreak : {"\n", "\r\n", " \t"}) {
        const std::string broken = text.substr(0, 64) + strBreak + text.substr(64, 64) + strBreak + text.substr(128) + strBreak;
        EXPECT_EQ(Decode(broken, "base64"), data) << "break " << static_cast<int>(strBreak[0]);
    }
    // four characters and a line feed: one group, nothing missing
    EXPECT_EQ(Decode("Zm9v\n", "base64"), "foo");
}

TEST(Base64, MalformedTextIsRefused)
{
    TestCore core;
    struct Case {
        const char* strText;
        const char* strTrace;
    };
    // Once padding has begun, only "=" may follow, so "Zg==Zg" fails at the second Z. White space
    // is accepted inside and after the text but not in front of it. "Zm9vY" leaves one character
    // in its last group, which carries 6 bits and cannot fill a byte; the line feed in "Zm9v\nY"
    // does not change that count.
    const Case cases[] = {
        {"Zg==Zg", "no allowed character: Z"},
        {"Zg=a", "no allowed character: a"},
        {"Zm9v!", "no allowed character: !"},
        {"Zm9v\xC3\xA9", "no allowed character"},
        {"Z", "minimum 3 characters"},
        {"=Zg", "minimum 3 characters"},
        {" Zm9v", "minimum 3 characters"},
        {"Zm9vY", "more than 2 padding chars needed"},
        {"Zm9v\nY", "more than 2 padding chars needed"},
    };
    for (const Case& c : cases) {
        // Without this, a message left by an earlier case could satisfy the check of a later one.
        core.ClearTrace();
        HRESULT32 result = 0;
        EXPECT_EQ(Decode(c.strText, "base64", &result), "<error>") << c.strText;
        EXPECT_EQ(result, 0xE6830005u) << c.strText;
        EXPECT_TRUE(core.TraceContains(c.strTrace)) << c.strText << "\n" << core.TraceText();
    }
}

TEST(Base64, UnknownAlphabetAndMissingOutput)
{
    TestCore core;
    HRESULT32 result = 0;
    EXPECT_EQ(Encode("foo", "base32", &result), "");
    EXPECT_EQ(result, 0xE6B20005u);
    // Alphabet names are case-sensitive: "Base64" is unknown although "base64" works.
    EXPECT_EQ(Decode("Zm9v", "Base64", &result), "<error>");
    EXPECT_EQ(result, 0xE6B20005u);
    EXPECT_TRUE(core.TraceContains("Unknown Base64 decoding: Base64"));
    // Missing output pointers are refused with a different code from an unknown alphabet.
    EXPECT_EQ(HRLN_Base64_Decode("Zm9v", 4, nullptr, nullptr), 0xE6830005u);
}

TEST(Base64, ServiceTable)
{
    TestCore core;
    ASSERT_EQ(HRLN_Base64_Initialize("HRLN_Base64", core.Mcb(), 0, nullptr), 0x0000013Eu);
    const HRLN_BASE64_IF* pBase64 = nullptr;
    // The lookup works only after HRLN_Base64_Initialize has registered the table, and it is
    // paired with the HRLN_Free at the end.
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "HRLN_Base64", &pBase64)));
    EXPECT_EQ(pBase64->unSize, sizeof(HRLN_BASE64_IF));
    char* strText = nullptr;
    // The length output is optional; a caller that relies on the terminator may pass null for it.
    EXPECT_EQ(pBase64->Encode("foobar", 6, &strText, nullptr), 0x00000005u);
    EXPECT_STREQ(strText, "Zm9vYmFy");
    HRLN_MEM_Free(strText);
    HRLN_Free(core.Mcb(), "HRLN_Base64", &pBase64);
}

}  // namespace

namespace {

// Stand-in of the template language's function registry (slot 3).
decltype(&HRLN_Base64_B64_HRSL_Encode) g_pfnRegistered = nullptr;
std::string g_strRegistered;

// Records the registration instead of carrying it out. Each call overwrites the name and the
// pointer, so the test sees the last one.
HRESULT32 AddFunction(HRLN_HRSL2_RT_CTX*, HRLN_STRARG a_strName, HRLN_HRSL2_PFN_FUNCTION a_pfnFunction, uint32_t)
{
    g_strRegistered = std::string(MSTR_Raw(a_strName), MSTR_Len(a_strName));
    g_pfnRegistered = a_pfnFunction;
    return 0x00000013;
}

// The callee reaches the function by its position in the table, so the order of size, pointer and
// slots must stay as it is. AddFunction sits in the fourth slot; the others are null and must not
// be called.
struct TemplateTable {
    uintptr_t unSize = sizeof(TemplateTable);
    void* pfnGetMMI = nullptr;
    void* apSlots[4] = {nullptr, nullptr, nullptr, reinterpret_cast<void*>(AddFunction)};
};

TEST(Base64, TemplateFunction)
{
    TestCore core;
    ASSERT_EQ(HRLN_Base64_Initialize("HRLN_Base64", core.Mcb(), 0, nullptr), 0x0000013Eu);
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", core.Mcb(), 0, nullptr))) << core.TraceText();
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", core.Mcb(), 0, nullptr))) << core.TraceText();
    // Has to run before "HRSL2" is registered below, since it checks the start without that
    // service.
    EXPECT_EQ(HRLN_Base64_StartupComplete(), 0x6063013Eu) << "runs on without the template language";
    EXPECT_TRUE(core.TraceContains("Service 'HRSL2' not found."));

    // Static, because the core is given its address and the table must outlive the core.
    static const TemplateTable s_table;
    ASSERT_FALSE(HRLN_IS_ERROR(core.Mcb()->RegisterService("HRSL2", &s_table, nullptr, 0)));
    ASSERT_EQ(HRLN_Base64_StartupComplete(), 0x0000013Eu);
    EXPECT_EQ(g_strRegistered, "Base64Encode");
    ASSERT_EQ(g_pfnRegistered, HRLN_Base64_B64_HRSL_Encode);

    const HRLN_OMUTILS_IF* pOM = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "OMUtils", &pOM)));
    HRLN_OMU_VALUE aArgs[2] = {};
    HRLN_OMU_VALUE result = {};
    ASSERT_FALSE(HRLN_IS_ERROR(pOM->InitValue(&aArgs[0], "foobar", 6, HRLN_VT_LPSTR, 1, 0)));
    // The function refuses a null context, as the last call shows, so the address of a plain int
    // stands in for one.
    int nContext = 0;
    auto* pContext = reinterpret_cast<HRLN_HRSL2_RT_CTX*>(&nContext);
    const MSTR name = MSTR_View("Base64Encode");
    ASSERT_EQ(g_pfnRegistered(pContext, 0, &name, 1, aArgs, &result), 0x00000005u) << core.TraceText();
    void* pvText = nullptr;
    uint32_t unLength = 0;
    ASSERT_FALSE(HRLN_IS_ERROR(pOM->GetRawValue(&result, &pvText, &unLength)));
    EXPECT_EQ(result.unDataType, static_cast<uint32_t>(HRLN_VT_LPSTR));
    // The text is copied before the next call, because that call cleans the result it belongs to.
    EXPECT_EQ(std::string(static_cast<char*>(pvText), unLength), "Zm9vYmFy");
    // The result still holds the text of the call before, which is what makes the check of the
    // cleared flag meaningful.
    EXPECT_EQ(g_pfnRegistered(pContext, 0, &name, 2, aArgs, &result), 0xD3C40005u);
    EXPECT_TRUE(core.TraceContains("Invalid parameter count"));
    EXPECT_EQ(result.unFlags & HRLN_OMU_FLAG_HASVALUE, 0u) << "the result is cleaned";
    EXPECT_EQ(g_pfnRegistered(nullptr, 0, &name, 1, aArgs, &result), 0xE6830005u);
    // Both values are cleaned through pOM, so this has to come before the service is given back.
    pOM->CleanupValue(&aArgs[0]);
    pOM->CleanupValue(&result);
    HRLN_Free(core.Mcb(), "OMUtils", &pOM);
}

}  // namespace
