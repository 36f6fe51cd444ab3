// The command gateway's request format: argument texts, data blocks, the
// response filter, download names, the client "Uid", Info selectors, guard
// masks, the privilege of each command and what the trace may show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriveAppsTestSupport.h"
#include "TestCore.h"
#include "acxlib/tool/AcxDump.h"
#include "app/websrv2/src/CWebServerParamManager.h"
#include "backend/Drv/Services/CciAppParseSrv/CciParserSrv.h"
#include "backend/Drv/Services/QuorvantHTTPSrv/QuorvantHTTPSrv.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimAcxDocument.h"
#include "host/tools/PdWriter.h"

namespace {

// Cleanup callback for the "HTTPService" entry. The function table is a member of the test core,
// so there is nothing to release here.
HRESULT32 StandInCleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_HTTPSERVICE);
}

// The simulated drive and the descriptions of its parameters, which the
// parameter manager keeps from the first test on.
struct SimDrive {
    SimInProcess sim;
    // The member sim is complete before this body runs, so the simulated drive already stands when
    // the descriptions are loaded. The manager is a singleton and outlives this object.
    SimDrive() { CWebServerParamManager::getInstance().reloadDescriptions(PD_SIM_DRIVE_OBJECT); }
};

// A client whose command channel session has its upload path.
constexpr const char* CLIENT_TOKEN = "token-of-the-client";
struct SimDriveWithClient : SimDrive {
    // The base has set up sim by now, which the upload path is made in.
    SimDriveWithClient() { MakeClientUploadPath(sim, CLIENT_TOKEN); }
};

// The parser over the simulated drive, the JSON and escaper services and the
// HTTP service's query reader.
template <class Drive>
struct ParserCoreOn : Drive, TestCore {
    // Value-initialised, then given just two functions in the constructor. A command tested here
    // must not depend on another call of the HTTP service.
    HRLN_HTTPSERVICE_IF http{};
    const HRLN_JSON_IF* json = nullptr;
    const CCIPARSER_IF* parser = nullptr;

    // Providers come first: JSON and the HTTP table are registered before the parser, and the
    // interfaces are looked up last. The checks are EXPECT because ASSERT cannot be used in a
    // constructor; the trace text tells which step failed.
    ParserCoreOn()
    {
        http.unSize = sizeof(http);
        http.GetURLParam = HRLN_HTSRV_GetURLParam;
        http.GetCookie = HRLN_HTSRV_GetCookie;
        EXPECT_FALSE(HRLN_IS_ERROR(JsonTool_RegisterServices(Mcb(), true))) << TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(Mcb()->RegisterService("HTTPService", &http, StandInCleanup, 0))) << TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeQuorvantHTTPSrv("QuorvantHTTPSrv", Mcb(), 0, nullptr))) << TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeCciParserSrv("CciParserSrv", Mcb(), 0, nullptr))) << TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(Mcb(), "HRLN_JSON", &json))) << TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(Mcb(), "CciParserSrv", &parser))) << TraceText();
    }
    ~ParserCoreOn()
    {
        // The interfaces go back before their services are unregistered, and the parser goes
        // before the QuorvantHTTPSrv service that was initialised ahead of it.
        HRLN_Free(Mcb(), "CciParserSrv", &parser);
        HRLN_Free(Mcb(), "HRLN_JSON", &json);
        // The parser gives its services back, the escaper its tables.
        Mcb()->UnregisterService("CciParserSrv");
        Mcb()->UnregisterService("QuorvantHTTPSrv");
    }

    // Parses a_strBody and runs a_fn(root); the tree is freed afterwards.
    template <typename Fn>
    HRESULT32 WithJson(const char* a_strBody, Fn&& a_fn)
    {
        HRLN_JSON_PARAM* pRoot = nullptr;
        const MSTR mstrBody = MSTR_View(a_strBody);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has a
        // result. After a failed parse a_fn therefore still runs, with the root as Parse left it.
        EXPECT_FALSE(HRLN_IS_ERROR(json->Parse(&mstrBody, &pRoot))) << a_strBody;
        // The result is kept in a local so that the tree can be deleted after a_fn has used it.
        // Callers look at the command only after that, so a_fn must not keep pointers into the
        // tree for them.
        const HRESULT32 result = a_fn(pRoot);
        json->DeleteParam(&pRoot);
        return result;
    }
    HRESULT32 MainCommand(uint32_t a_unOpcode, const char* a_strBody, CciCommand& a_command, CciRequestTexts& a_texts)
    {
        // Takes the JSON way with the opcode given as a number, while the URL form takes the
        // command's name. The handled flag is dropped; the tests judge by the result and the
        // command.
        return WithJson(a_strBody, [&](HRLN_JSON_PARAM* a_pRoot) {
            uint32_t unHandled = 0;
            return parser->ProcessMainCommand(a_unOpcode, a_pRoot, &a_command, &a_texts, "", &unHandled);
        });
    }
};

using ParserCore = ParserCoreOn<SimDrive>;

std::string Text(const CciCommand& a_command, uint32_t a_unIndex)
{
    return a_command.text(a_unIndex).present() ? std::string(a_command.text(a_unIndex).view()) : "<none>";
}

TEST(CciParser, ArgumentTextsByFlagFromMembersAndQueryKeys)
{
    ParserCore core;
    // Each row states the same arguments twice, as JSON members and as query keys, and both must
    // give the same texts. The names CURRENT and sink fill text 0, NEW and source fill text 1, and
    // the third row mixes the two pairs. The last row has no second argument and must be refused;
    // its texts are not compared.
    const struct {
        const char* json;
        const char* url;
        bool ok;
        const char* text0;
        const char* text1;
    } cases[] = {
        {R"({"CURRENT":"old","NEW":"new"})", "Command=ChangeDMS&CURRENT=old&NEW=new", true, "old", "new"},
        {R"({"sink":"old","source":"new"})", "Command=ChangeDMS&sink=old&source=new", true, "old", "new"},
        // Decoded after the JSON decoding: %20 is a blank.
        {R"({"sink":"a%20b","NEW":"x+y"})", "Command=ChangeDMS&sink=a%20b&NEW=x+y", true, "a b", "x y"},
        {R"({"CURRENT":"old"})", "Command=ChangeDMS&CURRENT=old", false, "", ""},
    };
    for (const auto& c : cases) {
        for (bool bUrl : {false, true}) {
            // Fresh objects for each pass, so that a text left by the pass before cannot satisfy
            // the checks.
            CciCommand command;
            CciRequestTexts texts;
            int32_t nAsync = 0;
            const HRESULT32 result =
                bUrl ? core.parser->ProcessMainCommandUrl(nullptr, &command, "ChangeDMS", c.url, &texts, &nAsync, "")
                     : core.WithJson(c.json, [&](HRLN_JSON_PARAM* a_pRoot) {
                           // The JSON pass calls ProcessKeys directly with the flags 0x06 instead
                           // of going through a main command.
                           return core.parser->ProcessKeys(0x06, a_pRoot, &command, &texts);
                       });
            SCOPED_TRACE(bUrl ? c.url : c.json);
            ASSERT_EQ(!HRLN_IS_ERROR(result), c.ok) << core.TraceText();
            if (!c.ok) {
                // Both forms refuse the missing argument with the same code and the same trace
                // text, although the text names only the URL reader.
                EXPECT_EQ(result, 0xD3C10115u);
                EXPECT_NE(core.TraceText().find("Error on getUrlParam"), std::string::npos);
                continue;
            }
            EXPECT_EQ(Text(command, 0), c.text0);
            EXPECT_EQ(Text(command, 1), c.text1);
            EXPECT_EQ(Text(command, 2), "<none>");
            // Only the URL pass resolves a command name to an opcode. ProcessKeys fills in the
            // texts and leaves the opcode at CCI_OP_NONE.
            EXPECT_EQ(command.unOpcode, bUrl ? CCI_OP_CHANGE_DMS : CCI_OP_NONE);
        }
    }
}

TEST(CciParser, UrlFormAsyncGuardAndUnknownCommands)
{
    ParserCore core;
    CciCommand command;
    CciRequestTexts texts;
    int32_t nAsync = 0;
    EXPECT_FALSE(HRLN_IS_ERROR(core.parser->ProcessMainCommandUrl(nullptr, &command, "Upload", "Command=Upload&Async=1", &texts,
                                                                   &nAsync, "")));
    EXPECT_EQ(nAsync, 1);
    EXPECT_EQ(command.unOpcode, CCI_OP_UPLOAD);
    // Restarts and resets take no "Async": they are answered at once.
    nAsync = 0;
    // Of these two commands only ResetToDefaults leaves nAsync at 0; WarmStart hands the 1 from
    // the query on.
    EXPECT_FALSE(HRLN_IS_ERROR(core.parser->ProcessMainCommandUrl(nullptr, &command, "WarmStart", "Command=WarmStart&Async=1",
                                                                   &texts, &nAsync, "")));
    EXPECT_EQ(nAsync, 1) << "WarmStart has no 0x40 flag";
    // The call before left a 1 here. Without the reset the check for 0 below would be looking at
    // an old value.
    nAsync = 0;
    EXPECT_FALSE(HRLN_IS_ERROR(core.parser->ProcessMainCommandUrl(nullptr, &command, "ResetToDefaults",
                                                                   "Command=ResetToDefaults&Async=1", &texts, &nAsync, "")));
    EXPECT_EQ(nAsync, 0);
    // Three refusals with three codes: an "Async" that is not a number, a command name that is not
    // known, and a null pointer for the async result. The first body has no "Command" key, since
    // the name comes as its own parameter.
    EXPECT_EQ(core.parser->ProcessMainCommandUrl(nullptr, &command, "Upload", "Async=x1", &texts, &nAsync, ""), 0xD3C10115u);
    EXPECT_EQ(core.parser->ProcessMainCommandUrl(nullptr, &command, "Nope", "Command=Nope", &texts, &nAsync, ""), 0xD4810115u);
    EXPECT_EQ(core.parser->ProcessMainCommandUrl(nullptr, &command, "Info", "", &texts, nullptr, ""), 0xE6830115u);

    // The BICO commands name their sink: their arguments are made of it.
    const struct {
        const char* name;
        const char* body;
        const char* text0;
        const char* text1;
    } bico[] = {{"GetBico", "Command=GetBico&sink=extFault", "extFault", "<none>"},
                {"SetBico", "Command=SetBico&sink=x150&source=1", "x150", "1"}};
    for (const auto& b : bico) {
        CciRequestTexts bicoTexts;
        ASSERT_FALSE(HRLN_IS_ERROR(
            core.parser->ProcessMainCommandUrl(nullptr, &command, b.name, b.body, &bicoTexts, &nAsync, "")))
            << b.body;
        EXPECT_EQ(Text(command, 0), b.text0);
        EXPECT_EQ(Text(command, 1), b.text1);
    }
    // A GetBico without its sink gets the same code as a missing argument of ChangeDMS.
    EXPECT_EQ(core.parser->ProcessMainCommandUrl(nullptr, &command, "GetBico", "Command=GetBico", &texts, &nAsync, ""),
              0xD3C10115u);

    // Motor is bit 0 and safety bit 1, in either case of letters, so "Motor,SAFETY" gives 1 + 2 =
    // 3. The word "none" gives 0, whereas a null pointer gives 255: no guard named is not the same
    // as no guard text at all.
    const struct {
        const char* guard;
        uint8_t mask;
    } guards[] = {{"Motor,SAFETY", 3}, {"motor", 1}, {"safety", 2}, {"none", 0}, {nullptr, 255}};
    for (const auto& g : guards) {
        // A string_view must not be built from a null pointer, hence the empty text. The call
        // below still passes null for that row, not the address of this view.
        const std::string_view text = g.guard != nullptr ? g.guard : "";
        EXPECT_EQ(CciParser_GuardMask(g.guard != nullptr ? &text : nullptr), g.mask) << (g.guard ? g.guard : "none");
    }
}

TEST(CciParser, SetBicoBlock)
{
    // The kind decides how the spare is laid out, so the byte checks below hold only while the
    // simulated drive describes p8986 this way.
    ParserCore core;
    // p8986 has the description kind 3: a 16-bit spare.
    ASSERT_EQ(CWebServerParamManager::getInstance().getParamDescriptionKind(8986), 3u);
    CciCommand command;
    CciRequestTexts texts;
    ASSERT_FALSE(HRLN_IS_ERROR(core.MainCommand(
        CCI_OP_SET_BICO, R"({"Bico":{"Sink":{"ParamId":8986,"Index":0},"Source":"BICO_0","Spare":1}})", command, texts)))
        << core.TraceText();
    // Asserted before the copy below, which reads 32 bytes from pData.
    ASSERT_EQ(command.unDataLength, 32u);
    const std::vector<uint8_t> block(command.pData, command.pData + 32);
    // The sink's number and index are big-endian: 8986 is 0x231A and stands in bytes 6 and 7,
    // followed by index 0 in bytes 8 and 9.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 4, block.begin() + 10), (std::vector<uint8_t>{0, 1, 0x23, 0x1A, 0, 0}));
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(block[12], 3);
    // The spare 1 as a 16-bit big-endian value in the last two bytes: 0 in byte 30, 1 in byte 31.
    EXPECT_EQ(block[31], 1);
    EXPECT_EQ(block[30], 0);

    // A source reference object with index and bit, and a 16-bit spare 0x1234 big-endian at the end.
    CciCommand withSource;
    CciRequestTexts sourceTexts;
    ASSERT_FALSE(HRLN_IS_ERROR(core.MainCommand(
        CCI_OP_SET_BICO,
        R"({"Bico":{"Sink":{"ParamId":8986},"Source":{"ParamId":722,"Index":2,"Bit":5},"Spare":4660}})", withSource,
        sourceTexts)))
        << core.TraceText();
    const uint8_t* p = withSource.pData;
    // The source starts at byte 16 in the same layout as the sink: 722 is 0x02D2, then index 2 and
    // bit 5, each in two bytes. This sink has no "Index", which is accepted.
    EXPECT_EQ(std::vector<uint8_t>(p + 16, p + 24), (std::vector<uint8_t>{0, 1, 0x02, 0xD2, 0, 2, 0, 5}));
    // 4660 is 0x1234. It fills only the last two of these eight bytes; the six before it stay
    // zero.
    EXPECT_EQ(std::vector<uint8_t>(p + 24, p + 32), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x12, 0x34}));

    // In order: a source text other than "BICO_0", neither source nor spare, a parameter number
    // above the 16-bit limit of 65535, a negative index, and a sink outside the "Bico" object.
    // Only the request lacking both source and spare has the code 0xD4810115; the trace text tells
    // the other four apart.
    const struct {
        const char* body;
        HRESULT32 result;
        const char* trace;
    } refused[] = {
        {R"({"Bico":{"Sink":{"ParamId":8986},"Source":"Other"}})", 0xD3C10115, "Only JSONKEY_BICO0 is accepted"},
        {R"({"Bico":{"Sink":{"ParamId":8986}}})", 0xD4810115, "Missing input"},
        {R"({"Bico":{"Sink":{"ParamId":70000},"Spare":1}})", 0xD3C10115, "Cannot get JSONKEY_PARAMID"},
        {R"({"Bico":{"Sink":{"ParamId":8986,"Index":-1},"Spare":1}})", 0xD3C10115, "optional index"},
        {R"({"Sink":{"ParamId":8986}})", 0xD3C10115, "Cannot get BICO part"},
    };
    for (const auto& r : refused) {
        // A new command per row, so that hasData() below speaks of this request alone.
        CciCommand bad;
        CciRequestTexts badTexts;
        EXPECT_EQ(core.MainCommand(CCI_OP_SET_BICO, r.body, bad, badTexts), r.result) << r.body;
        EXPECT_NE(core.TraceText().find(r.trace), std::string::npos) << r.body;
        // Nothing half-built reaches the command.
        EXPECT_FALSE(bad.hasData()) << r.body;
    }
}

TEST(CciParser, DateTimeAndCommissioningBlocks)
{
    ParserCore core;
    CciCommand rtc;
    CciRequestTexts rtcTexts;
    ASSERT_FALSE(HRLN_IS_ERROR(core.MainCommand(
        CCI_OP_RTC_SET_DATE_TIME, R"({"Year":2026,"Month":12,"Day":14,"Hour":11,"Minute":5,"Second":59})", rtc, rtcTexts)));
    // Six 16-bit values make 12 bytes.
    ASSERT_EQ(rtc.unDataLength, 12u);
    uint16_t aunDate[6] = {};
    // The values are in the byte order of the host, unlike the big-endian fields of the SetBico
    // block. Copying avoids reading pData through a pointer that may not be aligned for uint16_t.
    std::memcpy(aunDate, rtc.pData, sizeof(aunDate));
    EXPECT_EQ(std::vector<uint16_t>(aunDate, aunDate + 6), (std::vector<uint16_t>{2026, 12, 14, 11, 5, 59}));
    CciCommand noSecond;
    CciRequestTexts noSecondTexts;
    // A missing field is refused; the parser does not fill in a zero for "Second".
    EXPECT_EQ(core.MainCommand(CCI_OP_RTC_SET_DATE_TIME, R"({"Year":2026,"Month":12,"Day":14,"Hour":11,"Minute":5})",
                               noSecond, noSecondTexts),
              0xD3C10115u);

    CciCommand u32;
    CciRequestTexts u32Texts;
    // 70000 does not fit in 16 bits, so the check shows that the whole 32-bit value arrives.
    ASSERT_FALSE(HRLN_IS_ERROR(core.MainCommand(CCI_OP_CMI_DRV_SET, R"({"Select":3935,"DSet":2,"Value":70000})", u32, u32Texts)));
    uint32_t unValue = 0;
    // A whole number goes to byte 8 of the block, a number with a fraction to byte 4 as a float,
    // as the second request below shows.
    std::memcpy(&unValue, u32.pData + 8, 4);
    EXPECT_EQ(unValue, 70000u);
    // Select is a 16-bit little-endian value: 3935 is 0x0F5F, stored as 0x5F, 0x0F. DSet follows
    // in byte 2.
    EXPECT_EQ(u32.pData[0] | u32.pData[1] << 8, 3935);
    EXPECT_EQ(u32.pData[2], 2);
    CciCommand flt;
    CciRequestTexts fltTexts;
    ASSERT_FALSE(HRLN_IS_ERROR(core.MainCommand(CCI_OP_CMI_DRV_SET, R"({"Select":1,"DSet":0,"Value":1.5})", flt, fltTexts)));
    float fValue = 0;
    std::memcpy(&fValue, flt.pData + 4, 4);
    // 1.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(fValue, 1.5f);
    // With a float value the integer field must stay zero.
    EXPECT_EQ(std::vector<uint8_t>(flt.pData + 8, flt.pData + 12), std::vector<uint8_t>(4, 0));
}

TEST(CciParser, FilterUidFileNamesAndSelectors)
{
    ParserCore core;
    // A filter that was read ends with a 0, so [21,24] gives three entries and an empty list gives
    // the 0 alone. Without the member, or with a body that is not JSON, the call still succeeds
    // but leaves the vector as it was. A caller can thus tell an empty filter from none.
    const struct {
        const char* body;
        std::vector<uint16_t> filter;
    } filters[] = {
        {R"({"Command":"Info","ParamFilter":[21,24]})", {21, 24, 0}},
        {R"({"ParamFilter":[]})", {0}},
        {R"({"Command":"Info"})", {99}},  // untouched
        {"Command=Info&ParamFilter=21", {99}},
    };
    for (const auto& f : filters) {
        // The 99 is a marker: it must be replaced by a filter that was read, not appended to, and
        // must survive when there is none.
        webstl::vector<uint16_t> out{99};
        EXPECT_EQ(core.parser->ParseFilter(f.body, &out), 0x51u) << f.body;
        EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.end()), f.filter) << f.body;
    }
    webstl::vector<uint16_t> out;
    // One element that is not a number refuses the whole list.
    EXPECT_EQ(core.parser->ParseFilter(R"({"ParamFilter":[1,"x"]})", &out), 0xD3C10051u);

    // 40 characters is the longest "Uid" accepted; one more is refused. CheckOptionalUid also
    // accepts a request without one.
    const std::string uid40(40, 'u');
    EXPECT_EQ(core.parser->CheckOptionalUid("Command=Info&Uid=" + uid40), 0x51u);
    EXPECT_EQ(core.parser->CheckOptionalUid("Command=Info&Uid=" + uid40 + "u"), 0xD3C10051u);
    EXPECT_EQ(core.parser->CheckOptionalUid("Command=Info"), 0x51u);
    // GetUid, in contrast, reports a missing "Uid" as an error and leaves the caller's string
    // alone.
    webstl::string uid = "kept";
    EXPECT_TRUE(HRLN_IS_ERROR(core.parser->GetUid("Command=Info", &uid)));
    EXPECT_EQ(uid, "kept");
    EXPECT_FALSE(HRLN_IS_ERROR(core.parser->GetUid("Command=Info&Uid=abc", &uid)));
    EXPECT_EQ(uid, "abc");

    // The length may be 1 to 76 characters. Slash, backslash and colon are refused, which keeps
    // paths and drive prefixes out of a download name, while blanks, brackets and the other signs
    // of the last row pass.
    const struct {
        std::string name;
        bool ok;
    } names[] = {
        {"backup (1).zip", true}, {std::string(76, 'a'), true}, {std::string(77, 'a'), false}, {"", false},
        {"a/b.zip", false},       {"a\\b.zip", false},          {"C:x.zip", false},           {"[x]~{y}'=^`!$,.zip", true},
    };
    for (const auto& n : names) {
        EXPECT_EQ(core.parser->CheckFileName(n.name), n.ok ? 0x51u : 0xD3C40051u) << n.name;
    }

    // The arguments are ranked and not added up: the first set one counts. (0,1,1) gives 2
    // although the third alone gives 1, and (1,1,0) gives 3.
    EXPECT_EQ(CciParser_InfoSelector(1, 1, 0), 3u);
    EXPECT_EQ(CciParser_InfoSelector(0, 1, 1), 2u);
    EXPECT_EQ(CciParser_InfoSelector(0, 0, 1), 1u);
    EXPECT_EQ(CciParser_InfoSelector(0, 0, 0), 0u);
}

TEST(CciParser, PrivilegesAndTheTraceOfARequest)
{
    // Pins the level per command, so a changed table shows up here. The two resets differ: the one
    // for safety has 7, the one to defaults 6.
    const struct {
        uint32_t opcode;
        uint32_t privilege;
    } privileges[] = {
        {CCI_OP_INFO, 1},          {CCI_OP_PATH_INFO, 1},          {CCI_OP_GET_CMS_CTRL, 2},
        {CCI_OP_SET_BICO, 3},      {CCI_OP_RTC_SET_DATE_TIME, 3},  {CCI_OP_UPLOAD, 6},
        {CCI_OP_WARM_START, 6},    {CCI_OP_RESET_TO_DEFAULTS, 6},  {CCI_OP_EXPORT_ISSUING_CERT, 6},
        {CCI_OP_CHANGE_DMS, 7},    {CCI_OP_RESET_SAFETY_TO_DEFAULT, 7},
    };
    for (const auto& p : privileges) {
        EXPECT_EQ(CciParser_Privilege(p.opcode), p.privilege) << std::hex << p.opcode;
    }
    // Keys stay readable and the values of the arguments become "***", while the values of
    // Command, Uid and Async are shown. A key without "=" is kept as it is.
    EXPECT_STREQ(CciParser_TraceText("Command=ChangeDMS&CURRENT=secret1&NEW=secret2&Uid=u1&Async=1&flag").str,
                 "Command=ChangeDMS&CURRENT=***&NEW=***&Uid=u1&Async=1&flag");
    // A body of any size: the text ends where the trace's does.
    std::string huge = "Command=Info";
    // Masking makes the text longer than its input: each empty pair "&=" of 2 characters becomes
    // "&=***" with 5. The limit must therefore hold for the output, not just for the body's
    // length.
    for (int i = 0; i < 100000; ++i) {
        huge += "&=";
    }
    const CciTraceText cut = CciParser_TraceText(huge);
    EXPECT_EQ(cut.unLength, HOST_TRACE_MAX_TEXT);
    // 17 characters are the 12 of "Command=Info" and the first masked pair of 5.
    EXPECT_EQ(std::string_view(cut.str, 17), "Command=Info&=***");

}

// The security wizard's group "BICO" in the client's upload path: the three
// guard connections, each spare the mask's bit (bit 2 unused), read back
// through the ACX reader.
TEST(CciParser, BicoGroupOfTheSecurityWizard)
{
    ParserCoreOn<SimDriveWithClient> core;
    // The global below only points at these characters, so the string must live until the parser
    // call is done.
    const std::string cookie = std::string(QUOR_SESSION_COOKIE) + "=" + CLIENT_TOKEN;
    g_strCookies = cookie.c_str();
    ECB ecb{};
    // The session is found through the cookie header, the only callback this request block is
    // given here.
    ecb.HTTP_GetHTTPHeader = CookieHeader;
    // Bits 0, 1 and 3 of 0b1110 are 0, 1 and 1; these become the spares of the three connections
    // in that order.
    ASSERT_EQ(core.parser->CreateBicoCdGroup(&ecb, 0b1110), 0x115u) << core.TraceText();
    // Cleared before cookie goes out of scope, as the global would otherwise point at freed
    // characters.
    g_strCookies = nullptr;
    AcxDump events;
    ASSERT_TRUE(readAcxFile(core.sim.hostPath("A:/UPLOAD/WEBCDGROUP.ACX").c_str(), events));
    EXPECT_EQ(events.errors(), 0u);
    const std::string text = events.text();
    EXPECT_NE(text.find("      66 string 4\n        \"BICO\"\n"), std::string::npos) << text;
    // The number of connections is a data point of its own.
    EXPECT_NE(text.find("          \"NUMBER_OF_CONNECTIONS\"\n        end 66\n        69 unsigned 2\n          U16 3\n"),
              std::string::npos)
        << text;
    // Three connections of 32 bytes make 96. Each begins with the sink's four words, last one
    // first and little-endian: 0b00 0300 2323 0100 is 11, 3, 8995, 1. The source in bytes 8 to 15
    // is zero, the spare is in byte 16 (0, 1, 1 for the three) and byte 24 is 1.
    EXPECT_NE(text.find("        69 binary 96\n"
                        "          0b00030023230100000000000000000000000000000000000100000000000000"
                        "0b00010023230100000000000000000001000000000000000100000000000000"
                        "0b00010025230100000000000000000001000000000000000100000000000000\n"),
              std::string::npos)
        << text;
}

}  // namespace
