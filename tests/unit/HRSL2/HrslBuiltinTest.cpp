// Built-in functions, the function registry, the script classes String and
// Array, and the variable sources that need no request.
#include "HrslTestSupport.h"

#include <cstring>
#include <memory>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/VarIF/VarIF.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Wraps short scripts in HRSL tags, runs them and compares the page text. Messages land in the
// same output, so the log level decides what a comparison sees: Warning keeps exact matches free
// of notes, and ExpectStops raises it for its own run.
class HrslBuiltinTest : public HrslTest {
protected:
    // Only errors show in the page, unless a test asks for more.
    HrslBuiltinTest() { HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Warning"); }

    struct Case {
        const char* strScript;
        const char* strOutput;
    };
    // Each script's output (messages included) against its expected text.
    void ExpectTable(const Case* a_pCases, size_t a_unCount)
    {
        // A mismatch does not end the loop, so one run reports each failing script together with
        // its result code.
        for (size_t i = 0; i < a_unCount; ++i) {
            const HrslRun run = RunPushed(std::string("<HRSL>\n") + a_pCases[i].strScript + "\n</HRSL>");
            EXPECT_EQ(run.strOutput, a_pCases[i].strOutput) << a_pCases[i].strScript << "\n" << Hex(run.result);
        }
    }
    // Whether the run stopped and the page shows the message.
    void ExpectStops(const char* a_strScript, const char* a_strMessage)
    {
        // The message is searched for in the page, so the level must be up before the run. The
        // checks below are EXPECTs, which do not return early, so Warning is set again even after
        // a failure and later exact comparisons still hold.
        HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Compiler");
        const HrslRun run = RunPushed(std::string("<HRSL>\n") + a_strScript + "\n</HRSL>");
        EXPECT_TRUE(HRLN_IS_ERROR(run.result)) << a_strScript;
        EXPECT_NE(run.strOutput.find(a_strMessage), std::string::npos) << a_strScript << "\n" << run.strOutput;
        HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Warning");
    }
};

TEST_F(HrslBuiltinTest, NumbersAndTexts)
{
    // The 0x prefix wins over the radix 10 (26), and a leading 0 means octal (8). The isNaN row
    // prints one digit per argument: "abc" 1, 1 gives 0, "12abc" 1, then isFinite gives 0 for
    // "abc" and 1 for 2.5. ReplaceString ignores case, so both X and x become "-". SetVar without
    // a value returns its code as text and the script goes on, while die prints its own text and
    // ends the script before "d".
    const Case cases[] = {
        {"write(parseInt(\"0x1A\", 10))", "26"},
        {"write(parseInt(\"010\"))", "8"},
        {"write(parseInt(\"12abc\"))", "12"},
        {"write(parseInt(\"abc\"))", "NaN"},
        {"write(parseInt(\"99999999999\"))", "NaN"},
        {"write(parseInt(\"ff\", 16))", "255"},
        {"write(parseFloat(\"1.5kg\"))", "1.5"},
        {"write(isNaN(\"abc\"), isNaN(1), isNaN(\"12abc\"), isFinite(\"abc\"), isFinite(2.5))", "10101"},
        {"write(ReplaceString(\"aXbx\", \"x\", \"-\"))", "a-b-"},
        {"write(ReplaceString(\"abc\", \"\", \"-\"))", "abc"},
        {"write(EncodeString(\"<a href='x'>&</a>\"))", "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;"},
        {"write(DecodeString(\"a%20b+c\", \"WWW-URLENCODED\"))", "a b c"},
        {"write(\"a\\nbc\")\nwrite(GetHarluneConfigParam(\"TIMEZONE\"))", "a\nbcundefined"},
        {"x = GetVar(\"nosuch\", \"NOSUCH\")\nwrite(\"[\", x, \"]\")", "[]"},
        {"write(ExistVar(\"x\", \"NOSUCH\"))", "0"},
        {"write(SetVar(\"x\"))", "0000E683"},
        {"write(\"a\", \"b\")\ndie(\"c\")\nwrite(\"d\")", "abc"},
    };
    ExpectTable(cases, std::size(cases));
    // A 600-character result is not cut (it was at 512 once).
    std::string strExpected;
    for (int i = 0; i < 300; ++i) {
        strExpected += "ab";
    }
    // Each of the 300 x characters becomes two, which makes the 600.
    EXPECT_EQ(Script("write(ReplaceString(\"" + std::string(300, 'x') + "\", \"x\", \"ab\"))").strOutput, strExpected);
}

TEST_F(HrslBuiltinTest, RefusedCalls)
{
    // Text without a leading number stops the script here, while parseInt("abc") gives NaN and
    // lets it go on.
    ExpectStops("parseFloat(\"kg\")", "Error during conversion.");
    ExpectStops("x = GetHarluneConfigParam(\"http_port\")", "parameter name not known.");
    // The certificates' default password is no page's business.
    ExpectStops("x = GetHarluneConfigParam(\"CERT_DEFAULT_PASSWORD\")", "parameter name not known.");
    ExpectStops("EncodeString(\"a\", \"NOSUCH\")", "Encoding failed.");
    ExpectStops("isNaN()", "Expecting one parameter: isNan( Number ).");
    ExpectStops("ReplaceString(\"a\")", "Expecting at least 3 parameter");
    ExpectStops("GetSystemTime(1)", "Expecting no parameter: GetSystemTime().");
    // Without the HTTP services no identifier is made up.
    const HrslRun guid = RunPushed("<HRSL>write(CreateGUID())</HRSL>");
    EXPECT_TRUE(HRLN_IS_ERROR(guid.result));
    // A failing variable access lets the script go on, with messages.
    HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Info");
    // The checks look for parts of the page, as the messages share it with the script's own "on",
    // which proves that the line after the failed call still ran.
    const HrslRun get = RunPushed("<HRSL>\nx = GetVar()\nwrite(\"on\")\n</HRSL>");
    EXPECT_NE(get.strOutput.find("Unexpected parameter count expected 1 to 3, got 0."), std::string::npos) << get.strOutput;
    EXPECT_NE(get.strOutput.find("Syntax error.: "), std::string::npos);
    EXPECT_NE(get.strOutput.find("on"), std::string::npos);
}

// Positions count from 0. In "abcabc" the c stands at 2 and 5, so a search from 3 finds 5; "bc"
// stands at 1 and 4, so a backward search from 3 finds 1. Negative slice bounds count from the
// end: in "abc", -2 means 1, and slice(1, -1) ends before 2, leaving "b". charCodeAt gives a
// signed byte, so 0xE9 is 233 - 256 = -23, while fromCharCode(228) gives the two UTF-8 bytes of
// the letter.
TEST_F(HrslBuiltinTest, StringMethods)
{
    // Methods apply to variables (a text in one is a String for the call).
    const Case cases[] = {
        {"s = \"abcabc\"\nt = \"abc\"\nwrite(s.indexOf(\"c\", 3), \" \", t.indexOf(\"x\", 0))", "5 -1"},
        {"s = \"abcabc\"\nt = \"abc\"\nwrite(s.lastIndexOf(\"bc\", 3), \" \", t.lastIndexOf(\"abcd\", 2))", "1 -1"},
        {"t = \"abc\"\nwrite(t.slice(-2), \"|\", t.slice(1, -1))", "bc|b"},
        {"s = \"abcdef\"\nt = \"abc\"\nwrite(s.substring(2, 4), \"|\", t.substring(1, 10))", "cd|bc"},
        {"s = \" \\t x \\r\\n\"\nwrite(\"[\", s.trim(), \"]\")", "[x]"},
        {"s = \"aXa\"\nwrite(s.replace(\"a\", \"b\"))", "bXb"},
        {"s = \"ab\"\nwrite(s.concat(1, \"c\"))", "ab1c"},
        {"s = \"A\"\nt = \"\\xe9\"\nwrite(s.charCodeAt(0), t.charCodeAt(0))", "65-23"},
        {"t = \"abc\"\nc = t.charAt(3)\nwrite(t.charAt(1), c.length())", "b1"},
        {"s = \"x\"\nwrite(s.fromCharCode(72, 228))", "H\xc3\xa4"},
        {"s = \"12x\"\nt = \"x\"\nwrite(s.toNumber(), \"[\", t.toNumber(), \"]\")", "12[]"},
        {"s = \"MiXed\"\nt = \"abc\"\nwrite(s.toLowerCase(), s.toUpperCase(), t.length())", "mixedMIXED3"},
        {"s = new String(\"ab\")\nwrite(s + \"c\", s.valueOf(), s == \"ab\")", "abcab1"},
    };
    ExpectTable(cases, std::size(cases));
    // Being out of bounds differs by method: on the three characters of "abc", substring(1, 10) is
    // cut to the end and charAt(3) gives an empty text, but slice(4) and charAt(9) stop the
    // script.
    ExpectStops("t = \"abc\"\nx = t.slice(4)", "Start or End out of bounds.");
    ExpectStops("t = \"abc\"\nx = t.match(\"b\")", "External method returned an error");
    ExpectStops("t = \"abc\"\nx = t.charAt(9)", "Position out of bounds.");
    // A 600-character replacement result is whole.
    const HrslRun run = Script("s = \"" + std::string(300, 'a') + "\"\nr = s.replace(\"a\", \"bb\")\nwrite(r.length())");
    EXPECT_EQ(run.strOutput, "600");
}

TEST_F(HrslBuiltinTest, ArrayElements)
{
    // Keys may be texts or numbers, and "5" and 5 name the same element. length() counts the
    // elements set, not the highest index: with only 7 and -1 set it is 2, so the row prints 1, 2,
    // 2. The size given to new Array is no limit, as 3 grows to 11 here, printed as 11 and then
    // 10.
    const Case cases[] = {
        {"a = new Array(\"a\", \"b\")\nwrite(a[0], a[1], a.length())", "ab2"},
        {"a = new Array()\na[\"x\"] = 1\na[\"x\"] += 2\nwrite(a[\"x\"], a.length())", "31"},
        {"a = new Array()\na[\"5\"] = 1\nwrite(a[5])", "1"},
        {"a = new Array()\na[7] = 1\na[-1] = 2\nwrite(a[7], a[-1], a.length())", "122"},
        {"a = new Array(3)\nfor (i = 0; i < 11; i++) {\n a[i] = i;\n}\nwrite(a.length(), a[10])", "1110"},
        {"a = [1, 2, 3]\nwrite(a[2])", "3"},
    };
    ExpectTable(cases, std::size(cases));
    ExpectStops("a = new Array()\nx = a[\"nokey\"]", "Array.getat: index not found.");
    ExpectStops("a = new Array(0)", "Array size mismatch.");
    ExpectStops("a = new Array(1001)", "Array size mismatch.");
    // The indexes 0 to 999 fill the 1000 places, and i = 1000 would be the 1001st element. A
    // starting size of 1000 is still accepted, unlike 0 and 1001 above.
    ExpectStops("a = new Array(1000)\nfor (i = 0; i < 1001; i++) {\n a[i] = i;\n}", "Array.setAt Cannot increase array.");
}

// Answers with the called name followed by the flags it was registered with, so the result shows
// which record was found: "f3" with flags 3 gives "f33". It ignores its arguments and writes
// nothing to the page.
HRESULT32 Echo(HRLN_HRSL2_RT_CTX*, uint32_t a_unFlags, const MSTR* a_pmstrName, int32_t, HRLN_OMU_VALUE*, HRLN_OMU_VALUE* a_pResult)
{
    const std::string strText = std::string(a_pmstrName->strContent, a_pmstrName->unLength) + std::to_string(a_unFlags);
    return HRSL_SetText(a_pResult, strText.data(), static_cast<uint32_t>(strText.size()));
}

TEST_F(HrslBuiltinTest, FunctionRegistries)
{
    // 38 built-ins and room for 21 more: the 60th record stays free.
    const uint32_t unFree = HRLN_HRSL2_MAX_GLOBAL_FUNCTIONS - 1 - HRLN_HRSL2_g_Config.unFunctions;
    // Static storage keeps the names valid after the test body ends, whatever the registry still
    // points to.
    static char s_aachNames[30][12];
    for (uint32_t i = 0; i < unFree; ++i) {
        std::snprintf(s_aachNames[i], sizeof(s_aachNames[i]), "f%u", static_cast<unsigned>(i));
        EXPECT_EQ(hrsl->AddFunction(nullptr, s_aachNames[i], Echo, i), 0x00000013u) << i;
    }
    EXPECT_EQ(hrsl->AddFunction(nullptr, "late", Echo, 0), 0xE7120013u);
    EXPECT_EQ(Script("write(f3(), f0())").strOutput, "f33f00");
    // A context's own function comes before a built-in; C callers reach the built-in.
    HRLN_HRSL2_RT_CTX* pCtx = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(hrsl->CreateRuntimeCtx(nullptr, nullptr, nullptr, nullptr, &pCtx)));
    // The same name is accepted nine times, so a duplicate takes a record of its own instead of
    // replacing the first. The tenth is refused.
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(hrsl->AddFunction(pCtx, "write", Echo, 7), 0x00000013u);
    }
    EXPECT_EQ(hrsl->AddFunction(pCtx, "write", Echo, 7), 0xE7120013u);
    HRLN_OMU_VALUE arg{};
    HRLN_OMU_VALUE result{};
    HRSL_SetText(&arg, "out", 3);
    // The stream holds "out", the argument itself. Echo would have left "write7" in the result and
    // the stream empty.
    EXPECT_EQ(hrsl->CallFunction(pCtx, "write", 1, &arg, &result), 0x00000013u);
    EXPECT_EQ(StreamText(pCtx->strmOutput), "out");
    // Names are matched with their case, so "Write" is not found.
    EXPECT_EQ(hrsl->CallFunction(pCtx, "Write", 1, &arg, &result), 0xD4810013u);
    const HRLN_STREAM_IF& strm = *m_core.Mcb()->pStream;
    STRM source{};
    STRM compiled{};
    strm.InitStream(&source);
    strm.InitStream(&compiled);
    // The length 28 is counted by hand: 6 for the opening tag, 15 for the calls and 7 for the
    // closing tag.
    strm.Write(&source, "<HRSL>write(write(1))</HRSL>", 28);
    // The stream was just written, so it is reset before the compiler reads it; the compiled
    // stream needs the same before the run.
    strm.RESET(&source);
    ASSERT_FALSE(HRLN_IS_ERROR(hrsl->SrcStrm2CmplStrm(&source, HRLN_HRSL2_FILETYPE_HTML, 255, &compiled, nullptr)));
    strm.RESET(&compiled);
    HRLN_HRSL2_RT_CTX* pRun = nullptr;
    std::string strOutput;
    ASSERT_FALSE(HRLN_IS_ERROR(hrsl->CreateRuntimeCtx(nullptr, nullptr, nullptr, nullptr, &pRun)));
    hrsl->AddFunction(pRun, "write", Echo, 7);
    // A lambda without captures converts to the plain function pointer wanted here, so the string
    // travels through pvCookie and must outlive the run. The text is copied into it during the
    // callback.
    pRun->fcScriptfinished = [](void* a_pvCookie, HRLN_HRSL2_RT_CTX*, HRESULT32, ECB*, const MSTR* a_pmstrText) -> HRESULT32 {
        static_cast<std::string*>(a_pvCookie)->assign(a_pmstrText->strContent, a_pmstrText->unLength);
        return 0x13;
    };
    pRun->pvCookie = &strOutput;
    EXPECT_EQ(hrsl->RunCmplStrm(pRun, &compiled), 0x00000013u);
    EXPECT_EQ(strOutput, "");  // the context's "write" answered twice, writing nothing
    HRSL_OM().CleanupValue(&arg);
    HRSL_OM().CleanupValue(&result);
    hrsl->FreeRuntimeCtx(pCtx);
    strm.FreeStream(&source);
    strm.FreeStream(&compiled);
}

TEST_F(HrslBuiltinTest, ValueFormats)
{
    struct FormatCase {
        const char* strFormat;
        const char* strText;
        const char* strResult;
    };
    // "[2,3]" skips 2 characters and keeps 3, "[2]" keeps the rest, and "?de" cuts before the
    // first "de". A carriage return halts both counts: in "ab\rcdef" the length stops at once and
    // leaves nothing, and in "abc\rdef" an offset of 9 stops at 3. Without a length the rest is
    // kept, return included. Unknown formats and texts not found leave the value whole.
    const FormatCase cases[] = {
        {"[2,3]", "abcdefg", "cde"},  {"[2]", "abcdefg", "cdefg"},     {"?de", "abcdefg", "abc"},
        {"?zz", "abcdefg", "abcdefg"}, {"[2,3]", "ab\rcdef", ""},        {"", "abcdefg", "abcdefg"},
        {"x", "abcdefg", "abcdefg"},   {"[ 1 , 2 ]", "abcdefg", "bc"},   {"[9]", "abc\rdef", "\rdef"},
    };
    for (const FormatCase& c : cases) {
        const char* strText = c.strText;
        uint32_t unLength = static_cast<uint32_t>(std::strlen(strText));
        // Pointer and length are both passed by address and both may change, so the result must be
        // read with the new length, not up to a terminator.
        HRLN_HRSL2_VARS_ApplyFormat(MSTR_View(c.strFormat), &strText, &unLength);
        EXPECT_EQ(std::string(strText, unLength), c.strResult) << c.strFormat << " on " << c.strText;
    }
}

// A provider of two process variables, as the drive's would answer them.
HRESULT32 AccessTestVariables(void*, HRLN_VARIF_TRANSPORT* a_pTransport)
{
    const HRLN_OMUTILS_IF& om = HRSL_OM();
    for (uint32_t i = 0; i < a_pTransport->unCount; ++i) {
        const MSTR* pName = a_pTransport->amstrVarNames[i];
        HRLN_OMU_PROPERTY* pProperty = &a_pTransport->parrProperties[i].parr_Property[0];
        const std::string strName(pName->strContent, pName->unLength);
        // Each variable has its own error slot, so one refused name does not fail the others in
        // the same call. Only Test.Pi can be written; the refusal of Test.Tag reaches the script
        // as 0000D481.
        if ((a_pTransport->unMode & HRLN_VARIF_MODE_WRITE) != 0) {
            a_pTransport->phrItemErrors[i] = strName == "Test.Pi" ? 0u : 0xE8620000u;
            continue;
        }
        // Any name but Test.Pi reads as "<b>", whose brackets show whether a value was escaped.
        if (strName == "Test.Pi") {
            const double d = 3.14159;
            om.SetValue(&pProperty->value, &d, sizeof(d), HRLN_VT_R8, 1, 0);
        } else {
            om.SetValue(&pProperty->value, "<b>", 3, HRLN_VT_LPSTR, 1, 0);
        }
        a_pTransport->phrItemErrors[i] = 0;
    }
    // This code covers the call as a whole and stays a success even when single items were
    // refused.
    return 0x0000000D;
}

// The test provider registered for one test.
class TestVariables {
public:
    // Looks up the interface first, since the provider is registered through it. The pattern
    // "Test.*" sends each name with that prefix to the callback above.
    explicit TestVariables(MCB* a_pMCB) : m_pMCB(a_pMCB)
    {
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(a_pMCB, "VarIF", &m_varif)));
        static const char* const s_astrPatterns[] = {"Test.*"};
        HRLN_VARIF_PROVIDER_INFO info{};
        info.mstrProviderName = MSTR_View("Test");
        info.unPatternCount = 1;
        info.astrPatterns = s_astrPatterns;
        info.fpAccessCB = AccessTestVariables;
        EXPECT_FALSE(HRLN_IS_ERROR(m_varif->AddVarProvider(&info, &m_hProvider)));
    }
    ~TestVariables()
    {
        // The provider goes first, while the interface is still held; the handle is of no use
        // after that.
        m_varif->DeleteVarProvider(m_hProvider);
        HRLN_Free(m_pMCB, "VarIF", &m_varif);
    }
    // A copy would delete the same provider and give back the same interface a second time.
    TestVariables(const TestVariables&) = delete;
    TestVariables& operator=(const TestVariables&) = delete;

private:
    MCB* m_pMCB;
    const HRLN_VARIF_IF* m_varif = nullptr;
    HRLN_VARIF_HANDLE m_hProvider = nullptr;
};

TEST_F(HrslBuiltinTest, ProcessVariables)
{
    // Lives until the end of the test, so the provider is there for each script below and gone
    // before the next test.
    const TestVariables variables(m_core.Mcb());
    const Case cases[] = {
        // A formatted value is printed with its one conversion, then escaped.
        {"write(\"[\", GetVar(\"Test.Pi\", \"PROCESS\", \"%5.1f\"), \"]\")", "[  3.1]"},
        {"write(GetVar(\"Test.Pi\", \"PROCESS\", \"%.2f%%\"))", "3.14%"},
        // An unformatted text is delivered as it is.
        {"write(GetVar(\"Test.Tag\"))", "<b>"},
        {"write(GetVar(\"Test.Tag\", \"DEFAULT\", \"%s!\"))", "&lt;b&gt;!"},
        {"write(SetVar(\"Test.Pi\", \"PROCESS\", 3), SetVar(\"Test.Tag\", \"PROCESS\", 3))", "000000000000D481"},
        {"write(ExistVar(\"Test.Pi\"), ExistVar(\"Other\"))", "10"},
        {"write(\"[\", GetVar(\"WebsitePrefix\"), \"]\")", "[]"},
    };
    ExpectTable(cases, std::size(cases));
    // Formats with more than one conversion, '*' or 'n' are refused.
    for (const char* strFormat : {"%d%d", "%*d", "%n", "%S", "%p"}) {
        // The script still runs to its end and prints both brackets, with an empty value between
        // them. %S and %p are refused too, though each is a single conversion.
        const HrslRun run = Script(std::string("write(\"[\", GetVar(\"Test.Pi\", \"PROCESS\", \"") + strFormat + "\"), \"]\")");
        EXPECT_EQ(run.strOutput, "[]") << strFormat;
    }
}

// During a POST a page writes process variables only with the form's valid
// MultiUseToken; reading and writing during other requests need none.
TEST_F(HrslBuiltinTest, ProcessWritesOnAPostNeedTheFormToken)
{
    const TestVariables variables(m_core.Mcb());
    // One script does both accesses, with "|" between the write's code and the value read.
    const std::string strScript = "write(SetVar(\"Test.Pi\", \"PROCESS\", 3), \"|\", GetVar(\"Test.Pi\", \"PROCESS\", \"%.1f\"))";
    const auto pECB = std::make_unique<ECB>();
    for (const uint32_t unMethod : {HRLN_HTTP_METHOD_POST, HRLN_HTTP_METHOD_GET}) {
        HRLN_ECB_SetMethod(pECB.get(), unMethod);
        const HrslRun run = Run("<HRSL>\n" + strScript + "\n</HRSL>", pECB.get());
        EXPECT_FALSE(HRLN_IS_ERROR(run.result));
        // No token is put into the request, so the POST refuses the write with 0000D451 but still
        // reads 3.1. The GET does both. The refusal is only a return value, which is why the run
        // itself must succeed.
        EXPECT_EQ(run.strOutput, unMethod == HRLN_HTTP_METHOD_POST ? "0000D451|3.1" : "00000000|3.1") << unMethod;
    }
}

}  // namespace
