/*
 * Runs whole commands through the interpreter against a simulated drive and looks at both ends:
 * the JSON a client gets, and the opcodes and arguments the drive receives. A command is started
 * for a client id, yields a handler and is polled with that handler and the same id until it ends.
 * Two sessions serve the clients; cyclic updates give finished or quiet sessions back, after which
 * an outcome can still be had from the stored results. Time is simulated, so the waits between
 * steps are part of what is tested.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "CciTestSupport.h"
#include "app/runtime/src/WebsrvBuildInfo.h"
#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/WebCciSequencer.h"
#include "harlune/Packages/Base64/Base64.h"

namespace {

struct CciInterpreterFixture : CciFixture {
    CciInterpreter cci;

    // Starts a command for a client and polls it to its end.
    std::string run(uint32_t a_unOpcode, std::string_view a_uid, const Texts* a_pTexts = nullptr,
                    const std::vector<uint8_t>* a_pData = nullptr)
    {
        const std::string started = start(cci, command(a_unOpcode, a_uid, a_pTexts, a_pData));
        const uint32_t unHandler = handlerOf(started);
        // An ASSERT would need a void function, so a start without a handler is recorded here and
        // the polling goes on regardless.
        EXPECT_NE(unHandler, 0u) << started;
        return poll(cci, unHandler, a_uid);
    }
};

TEST_F(CciInterpreterFixture, InfoAnswer)
{
    const std::string answer = run(CCI_OP_INFO, "A");
    const rapidjson::Document d = parseJson(answer);
    // Stops the test if the answer is not an object; looking up members in another kind of value
    // would abort in rapidjson.
    ASSERT_TRUE(d.IsObject());
    EXPECT_EQ(d["cciResult"].GetUint(), 2u);
    EXPECT_STREQ(d["DeviceName"].GetString(), "SIM-DRIVE");
    ASSERT_EQ(d["ComponentList"].Size(), 2u);
    EXPECT_STREQ(d["ComponentList"][0]["Name"].GetString(), "SIM-DRIVE");
    EXPECT_STREQ(d["ComponentList"][0]["Temperature"].GetString(), "41.5");
    EXPECT_EQ(d["ComponentList"][1]["Offset"].GetInt(), -5);
    EXPECT_STREQ(d["webserverExternalVersion"].GetString(), getVersionShort());
    EXPECT_STREQ(d["webserverInternalVersion"].GetString(), getLibVersionText());

    // Selector 1: no device name, only the selected items.
    cci.setInfoSelector(1, "A");
    const rapidjson::Document one = parseJson(run(CCI_OP_INFO, "A"));
    EXPECT_FALSE(one.HasMember("DeviceName"));
    EXPECT_FALSE(one["ComponentList"][0].HasMember("ID"));
    EXPECT_TRUE(one["ComponentList"][0].HasMember("Name"));
}

TEST_F(CciInterpreterFixture, SaltAndBicoAnswers)
{
    const rapidjson::Document salt = parseJson(run(CCI_OP_GET_SALT_DMS, "A"));
    const SimCciEngine::Dms dms = engine.dms();
    char expected[29];
    HRLN_Base64_EncodeToBuffer(dms.abySalt, sizeof(dms.abySalt), expected, sizeof(expected));
    EXPECT_STREQ(salt["salt"].GetString(), expected);
    EXPECT_EQ(std::strlen(expected), 28u);

    auto bico = [&](const char* a_strSink) {
        const Texts texts(a_strSink);
        return parseJson(run(CCI_OP_GET_BICO, "A", &texts))["bicoConnection"].GetUint();
    };
    EXPECT_EQ(bico("extFault"), 1u);  // the factory source r722.4
    EXPECT_EQ(bico("x150"), 0u);      // r722.1

    const Texts off("extFault", "0");
    EXPECT_EQ(parseJson(run(CCI_OP_SET_BICO, "A", &off))["cciResult"].GetUint(), 2u);
    EXPECT_EQ(bico("extFault"), 0u);
    const Texts on("extFault", "1");
    run(CCI_OP_SET_BICO, "A", &on);
    EXPECT_EQ(bico("extFault"), 1u);

    // What the drive received for SetBico "extFault" "1": count 11.
    const std::vector<SimCciEngine::LogEntry> received = engine.received();
    // The last entry is the GetBico sent by the check just before, so the SetBico is the one ahead
    // of it.
    const SimCciEngine::LogEntry& setOn = received[received.size() - 2];
    ASSERT_EQ(setOn.unOpcode, uint32_t{CCI_OP_SET_BICO});
    // 0x083A is 2106 and 0x02D2 is 722, each with 1 in the upper half; the 4 after the source is
    // the index in r722.4. Eight arguments with opcode, count and trailer make the 11 words.
    EXPECT_EQ(setOn.args, (std::vector<uint32_t>{0, 0x0001083A, 0, 0, 0x000102D2, 4, 0, 0}));
}

TEST_F(CciInterpreterFixture, ArgumentsTheDriveReceives)
{
    // 16-bit values, low byte first: E8 07 is 2024, then month, day, hour, minute and second.
    const std::vector<uint8_t> rtc = {0xE8, 0x07, 5, 0, 17, 0, 12, 0, 30, 0, 45, 0};
    // 52 04 is 0x0452, or 1106, and 00 00 80 3F read low byte first is 0x3F800000, the float 1.0.
    const std::vector<uint8_t> cmiSet = {0x52, 0x04, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0};  // p1106[0] = 1.0
    const Texts mode(nullptr, nullptr, "95");
    const Texts group("RUVO_RTP");
    // Texts travel in 32-bit words, first character in the lowest byte: "RUVO" becomes 0x4F565552
    // and "_RTP" 0x5054525F. The file name "U.ZIP" needs a second word for its last letter, 0x50.
    const struct {
        uint32_t opcode;
        const Texts* texts;
        const std::vector<uint8_t>* data;
        std::vector<uint32_t> args;
    } cases[] = {
        {CCI_OP_GET_CONTROL, nullptr, nullptr, {1, 0}},
        {CCI_OP_RELEASE_CMS_CTRL, nullptr, nullptr, {1}},
        {CCI_OP_SF_ACK_DATA, nullptr, nullptr, {0, 172}},
        {CCI_OP_SF_COPY_PARAMETER, nullptr, nullptr, {0, 87}},
        {CCI_OP_CMI_DRV_CHECK, nullptr, nullptr, {0, 1}},
        {CCI_OP_CMI_DRV_START, &mode, nullptr, {0, 95}},
        {CCI_OP_RTC_SET_DATE_TIME, nullptr, &rtc, {2024, 5, 17, 12, 30, 45}},
        {CCI_OP_RESET_SAFETY_TO_DEFAULT, nullptr, nullptr, {0}},
        {CCI_OP_PARTIAL_UPLOAD, &group, nullptr, {1, 0x4F565552, 0x5054525F}},
        {CCI_OP_CHECK_FW_FILE, nullptr, nullptr, {0x495A2E55, 0x50}},
        {CCI_OP_CMI_DRV_SET, nullptr, &cmiSet, {0, 0x452, 0x3F800000, 0, 0}},
    };
    // Starts from 7 so that the 1150 checked after the loop must have been written by one of the
    // commands.
    sim.params()->writeAsRuntime(1, 3982, 0, 7);
    for (const auto& c : cases) {
        engine.clearLog();
        start(cci, command(c.opcode, "A", c.texts, c.data));
        const std::vector<SimCciEngine::LogEntry> received = engine.received();
        ASSERT_EQ(received.size(), 1u) << std::hex << c.opcode;
        EXPECT_EQ(received[0].args, c.args) << std::hex << c.opcode;
        advance(3000);  // the drive is done; the session quiet long enough for a new start
    }
    EXPECT_EQ(param(3982), 1150);  // written with the control commands
    EXPECT_EQ(param(3980), 0);
    const HostDateTime date = sim.clock().dateTime();
    // Days since 1970-01-01: 19723 up to the start of 2024, 121 for January to April of a leap
    // year, 16 more to the 17th.
    EXPECT_EQ(date.unDays, 19860u);  // 2024-05-17
}

TEST_F(CciInterpreterFixture, DataThatDoesNotFitIsRefused)
{
    // The sizes sit next to the limits: 100 characters where 99 pass, 25 bytes where 24 pass, 11
    // where the test above sends 12, and 31 where SetBico takes eight words of four bytes.
    const std::string longText(100, 's');
    const Texts twoTexts(longText.c_str(), "new");
    const Texts longNew("old", longText.c_str());
    const Texts oneText(longText.c_str());
    const std::vector<uint8_t> eleven(11, 1);
    const std::vector<uint8_t> shortBico(31, 1);
    const std::vector<uint8_t> dmsData(25, 1);
    const std::vector<uint8_t> setDmsData(125, 1);
    const struct {
        uint32_t opcode;
        const Texts* texts;
        const std::vector<uint8_t>* data;
    } cases[] = {
        {CCI_OP_CHANGE_DMS, &twoTexts, nullptr}, {CCI_OP_CHANGE_DMS, &longNew, nullptr},
        {CCI_OP_CHANGE_DMS, nullptr, &dmsData},  {CCI_OP_SET_DMS, &longNew, nullptr},
        {CCI_OP_SET_DMS, nullptr, &setDmsData},  {CCI_OP_CHECK_DMS, &oneText, nullptr},
        {CCI_OP_CMI_DRV_SET, nullptr, &eleven},  {CCI_OP_RTC_SET_DATE_TIME, nullptr, &eleven},
        {CCI_OP_SET_BICO, nullptr, &shortBico},
    };
    for (const auto& c : cases) {
        uint32_t unResult = 0;
        EXPECT_EQ(start(cci, command(c.opcode, "A", c.texts, c.data), &unResult), R"({"cciResult":7})")
            << std::hex << c.opcode;
        advance(3000);
    }
    EXPECT_EQ(opcodes(), std::vector<uint32_t>{});
    // What fits goes out: 99 characters, 24 bytes of data.
    const std::string fits(99, 's');
    const Texts fitting(fits.c_str(), "new");
    const std::vector<uint8_t> data24(24, 1);
    EXPECT_NE(handlerOf(start(cci, command(CCI_OP_CHANGE_DMS, "A", &fitting, &data24))), 0u);
}

TEST_F(CciInterpreterFixture, OnlyTheOwnerReadsItsLiveAnswer)
{
    const uint32_t unA = handlerOf(start(cci, command(CCI_OP_INFO, "A")));
    const uint32_t unB = handlerOf(start(cci, command(CCI_OP_INFO, "B")));
    ASSERT_NE(unA, 0u);
    ASSERT_NE(unB, 0u);
    // Both sessions are taken: a third client gets none.
    EXPECT_EQ(start(cci, command(CCI_OP_INFO, "C")), R"({"cciResult":5})");
    // B has a session of its own and C has none, yet both get the same refusal for A's handler.
    for (const char* uid : {"B", "C"}) {
        webstl::string response;
        EXPECT_EQ(cci.getResponse(unA, response, uid, nullptr), uint32_t{CCI_PARAM_FAILED}) << uid;
        EXPECT_EQ(std::string(response.begin(), response.end()), R"({"cciResult":6})") << uid;
    }
    // The refused reads have used nothing up: A still gets its full answer.
    EXPECT_NE(poll(cci, unA, "A").find("\"DeviceName\""), std::string::npos);
    EXPECT_NE(poll(cci, unB, "B").find("\"DeviceName\""), std::string::npos);
}

TEST_F(CciInterpreterFixture, SessionSelectionAndTheRingAfterRelease)
{
    // A client that holds session 0 sends the next one to session 1.
    cci.holdSession("A");
    EXPECT_TRUE(cci.session(0).isHeld());
    EXPECT_EQ(cci.getSession("B"), &cci.session(1));

    const uint32_t unHandler = handlerOf(start(cci, command(CCI_OP_INFO, "B")));
    const std::string live = poll(cci, unHandler, "B");
    ASSERT_NE(live.find("\"cciResult\":2"), std::string::npos) << live;
    EXPECT_TRUE(cci.session(1).isReleaseRequested());
    cycles(cci, 300);  // the finished session is given back
    EXPECT_TRUE(cci.session(1).isFree());
    EXPECT_EQ(opcodes(true).back(), uint32_t{CCI_OP_RELEASE});

    // The client comes back for its answer: the ring holds it, for it alone.
    webstl::string stored;
    // What is stored is the result, not the members of the answer, so the client now sees the
    // outcome marked "stored" and no device data.
    EXPECT_EQ(cci.getResponse(unHandler, stored, "B", nullptr), uint32_t{CCI_DONE});
    EXPECT_EQ(std::string(stored.begin(), stored.end()),
              "{\"cmdHandler\":" + std::to_string(unHandler) + ",\"cciResult\":2,\"stored\":true}");
    EXPECT_EQ(cci.getResponse(unHandler, stored, "C", nullptr), uint32_t{CCI_NO_STORED});
}

TEST_F(CciInterpreterFixture, ErrorAnswersAndAckFaults)
{
    engine.failNext(CCI_OP_ACK_FAULTS, 0x1a);
    const uint32_t unHandler = handlerOf(start(cci, command(CCI_OP_ACK_FAULTS, "A")));
    EXPECT_EQ(poll(cci, unHandler, "A"),
              "{\"cmdHandler\":" + std::to_string(unHandler) + ",\"cciResult\":1,\"error\":\"0x1a\"}");
    EXPECT_TRUE(cci.session(0).isReleaseRequested());

    // AckFaults itself: the buffers emptied, the change indicator bumped.
    sim.params()->writeAsRuntime(1, 945, 3, 7011);
    const double dBefore = param(7878, 7);
    run(CCI_OP_ACK_FAULTS, "A");
    // The 7011 written above is what makes the emptying visible.
    EXPECT_EQ(param(945, 3), 0);
    EXPECT_EQ(param(7878, 7), dBefore + 1);
}

TEST_F(CciInterpreterFixture, ReleaseRulesAndEventStreams)
{
    // PartialUpload started with force keeps its slot; without force it is released.
    const Texts group("G");
    // With force the session must not ask for its release, without it it must; the client and the
    // group are the same both times.
    for (bool bForce : {true, false}) {
        webstl::string response;
        cci.runCommand(command(CCI_OP_PARTIAL_UPLOAD, "A", &group), &response, bForce);
        poll(cci, handlerOf(std::string(response.begin(), response.end())), "A");
        EXPECT_EQ(cci.session(0).isReleaseRequested(), !bForce);
        advance(3000);
    }
    cycles(cci, 300);
    EXPECT_TRUE(cci.session(0).isFree());

    // A held session whose client replaces its event stream keeps its slot...
    run(CCI_OP_GET_CMS_CTRL, "A");
    cci.assignUid("A", "client-1", 7);
    EXPECT_TRUE(cci.session(0).isHeld());
    // The new stream opens before the old one ends, so the client is never without a stream, and
    // 5000 ms of cycles do not free the slot.
    cci.updateSseTimers("A", "client-1", WebCciSession::STREAM_OPENED);
    cci.updateSseTimers("A", "client-1", WebCciSession::STREAM_ENDED);
    cycles(cci, 5000);
    EXPECT_FALSE(cci.session(0).isFree());
    // ...one whose stream ends without a new one is released about 2 s later.
    cci.updateSseTimers("A", "client-1", WebCciSession::STREAM_ENDED);
    // 1500 ms, and then 2500 ms in total, lie on either side of the 2 s.
    cycles(cci, 1500);
    EXPECT_FALSE(cci.session(0).isFree());
    cycles(cci, 1000);
    EXPECT_TRUE(cci.session(0).isFree());

    // 3000 ms without activity release a session too.
    start(cci, command(CCI_OP_MACRO_EXIST, "B"));
    // 2800 ms is just short of the limit, 3300 ms just past it.
    cycles(cci, 2800);
    EXPECT_FALSE(cci.session(0).isFree());
    cycles(cci, 500);
    EXPECT_TRUE(cci.session(0).isFree());
}

TEST_F(CciInterpreterFixture, AClientThatStopsPollingKeepsItsResultAndTheDriveItsSlots)
{
    // More quiet clients than the drive has slots: each long command ends on
    // the drive, its slot comes back, and its client finds the outcome later.
    engine.setDuration(CCI_OP_INFO, 5000);
    // In each round the command runs for 5000 ms. At 4000 ms the 3000 ms limit for a quiet client
    // has passed, but the slot must stay while the drive is busy. At 8500 ms, or 10000 ms in the
    // first round, it must be free.
    for (int i = 0; i < 11; ++i) {
        const std::string uid = "client-" + std::to_string(i);
        const uint32_t unHandler = handlerOf(start(cci, command(CCI_OP_INFO, uid)));
        ASSERT_NE(unHandler, 0u) << i;
        cycles(cci, 4000);  // quiet past the release time, the drive still busy
        ASSERT_FALSE(cci.session(0).isFree()) << i;
        EXPECT_NE(engine.slotText().find("busy with Info"), std::string::npos) << engine.slotText();
        if (i == 0) {
            // Soon after the end the live answer is still there.
            cycles(cci, 1500);
            EXPECT_NE(poll(cci, unHandler, uid).find("\"DeviceName\""), std::string::npos);
        }
        cycles(cci, 4500);
        ASSERT_TRUE(cci.session(0).isFree()) << i;
        EXPECT_EQ(engine.slotText(), "no slot allocated");
        webstl::string stored;
        // Apart from the first client none has polled before this, so the outcome was stored by
        // the cyclic work and not by a request.
        EXPECT_EQ(cci.getResponse(unHandler, stored, uid, nullptr), uint32_t{CCI_DONE}) << i;
    }

    // A command the drive never finishes holds the slot no longer than the
    // command time-out; the drive takes the release on its busy slot.
    engine.setDuration(CCI_OP_INFO, 10 * WebCciSession::COMMAND_TIMEOUT_MS);
    // The command is set to run ten times the time-out, so its own end cannot be what frees the
    // session.
    start(cci, command(CCI_OP_INFO, "stuck"));
    cycles(cci, WebCciSession::COMMAND_TIMEOUT_MS - 1000);
    EXPECT_FALSE(cci.session(0).isFree());
    cycles(cci, 5000);
    EXPECT_TRUE(cci.session(0).isFree());
    EXPECT_EQ(engine.slotText(), "no slot allocated");

    // A release the drive does not take keeps the session until it does.
    engine.setDuration(CCI_OP_INFO, 0);
    run(CCI_OP_INFO, "A");
    // Access to the slot's command parameter now fails, so the release cannot be sent. The command
    // is finished, yet the session has to keep the slot: giving it up here would leave the drive
    // with a slot that nobody releases.
    sim.params()->failAccess(1, CciChannel::commandParam(cci.session(0).channel().slot()), 20, true);
    cycles(cci, 1000);
    EXPECT_FALSE(cci.session(0).isFree());
    EXPECT_NE(engine.slotText(), "no slot allocated");
    // The slot number can still be asked for because the session has kept it; with access
    // restored, the release goes through on a later try.
    sim.params()->failAccess(1, CciChannel::commandParam(cci.session(0).channel().slot()), WEB_ACC_OK);
    cycles(cci, 3500);
    EXPECT_TRUE(cci.session(0).isFree());
    EXPECT_EQ(engine.slotText(), "no slot allocated");
    // Nor does a status the module cannot read: the drive may still hold the slot.
    run(CCI_OP_INFO, "B");
    // Here the status parameter fails instead. 4000 ms is past the limit for a quiet client, so it
    // is the unreadable status that keeps the session.
    sim.params()->failAccess(1, CciChannel::PARAM_STATUS, 20, false);
    cycles(cci, 4000);
    EXPECT_FALSE(cci.session(0).isFree());
    EXPECT_NE(engine.slotText(), "no slot allocated");
    sim.params()->failAccess(1, CciChannel::PARAM_STATUS, WEB_ACC_OK, false);
    cycles(cci, 3500);
    EXPECT_TRUE(cci.session(0).isFree());
    EXPECT_EQ(engine.slotText(), "no slot allocated");
}

TEST_F(CciInterpreterFixture, UploadIsCopiedToTheBackupArchive)
{
    const std::string answer = run(CCI_OP_UPLOAD, "A");
    EXPECT_NE(answer.find("\"cciResult\":2}"), std::string::npos) << answer;  // a file: no members
    // The archive lies under A: as WEB_BACKUP.ZIP, while the file info gives the name as
    // BACKUP.ZIP.
    EXPECT_TRUE(std::filesystem::exists(sim.hostPath("A:/WEB_BACKUP.ZIP")));
    EXPECT_EQ(cci.getFileInfo().name, "BACKUP.ZIP");
    EXPECT_EQ(cci.getFileInfo().unOpcode, uint32_t{CCI_OP_UPLOAD});
}

TEST_F(CciInterpreterFixture, PartialUploadBlocksCommandsAndTheCycleGate)
{
    // This upload is started without a client's command. While it runs, a client's command is
    // turned down with 15 and does not reach the drive.
    cci.startRtpUpload();
    advance(200);
    cci.cyclicUpdate();
    EXPECT_EQ(opcodes(), std::vector<uint32_t>{CCI_OP_PARTIAL_UPLOAD});
    EXPECT_TRUE(cci.sequencer()->isPartialUploadRunning());
    EXPECT_EQ(start(cci, command(CCI_OP_INFO, "A")), R"({"cciResult":15})");
    EXPECT_EQ(opcodes(), std::vector<uint32_t>{CCI_OP_PARTIAL_UPLOAD});
    cycles(cci, 600);
    EXPECT_FALSE(cci.sequencer()->isPartialUploadRunning());

    // Two cycles within 100 ms do one step.
    engine.clearLog();
    cci.enqueueRam2Rom("A");
    advance(200);
    cci.cyclicUpdate();
    // Queued right after the first step: at 50 ms the cycle does nothing, at 110 ms it sends the
    // second save. The skipped cycle does not lose the queued entry.
    cci.enqueueRam2Rom("A");
    advance(50);
    cci.cyclicUpdate();
    EXPECT_EQ(opcodes(), std::vector<uint32_t>{CCI_OP_SAVE_ALL_PARAMETERS});
    advance(60);
    cci.cyclicUpdate();
    EXPECT_EQ(opcodes(), (std::vector<uint32_t>{CCI_OP_SAVE_ALL_PARAMETERS, CCI_OP_SAVE_ALL_PARAMETERS}));
}

}  // namespace

namespace {

TEST_F(CciInterpreterFixture, PartialUploadAnswer)
{
    const Texts group("GROUP");
    const std::string answer = run(CCI_OP_PARTIAL_UPLOAD, "A", &group);
    const rapidjson::Document d = parseJson(answer);
    ASSERT_TRUE(d.HasMember("CD")) << answer;
    const rapidjson::Value& g = d["CD"]["GROUP"];
    EXPECT_DOUBLE_EQ(g["p1082"].GetDouble(), 1500.0);
    ASSERT_GE(g["DATA"].Size(), 3u);  // p2106 (the lowest sink number) first, both indices of p8984, ...
    // Element 1 of sink and source is the parameter number: p2106 is connected to r722.
    EXPECT_EQ(g["DATA"][0]["sink"][1].GetUint(), 2106u);
    EXPECT_EQ(g["DATA"][0]["source"][1].GetUint(), 722u);
    EXPECT_EQ(g["DATA"][0]["default"].GetUint(), 1u);
    EXPECT_STREQ(g["Components"][0]["Name"].GetString(), "SIM-DRIVE");
    EXPECT_EQ(g["Components"][0]["FW-Version"].GetUint(), 0x06010000u);
}

}  // namespace

namespace {

TEST_F(CciInterpreterFixture, CommissioningAnswerAndNavigation)
{
    // Mode 95 appears with three guards and three outcomes, so the target depends on both values.
    // An empty text still means that a "navigate" member is present, unlike null.
    const struct {
        const char* mode;
        uint8_t guard;
        const char* navigate;  // null: no "navigate"
    } cases[] = {
        {"95", 255, nullptr}, {"95", 1, ""}, {"95", 2, "safety"}, {"1", 1, "motor"}, {"10", 3, "motor"}, {"0", 3, ""},
    };
    for (const auto& c : cases) {
        cci.setNavigationGuard(c.guard, "A");
        const Texts mode(nullptr, nullptr, c.mode);
        const rapidjson::Document d = parseJson(run(CCI_OP_CMI_DRV_START, "A", &mode));
        EXPECT_EQ(d["ibnState"].GetUint(), static_cast<uint32_t>(std::atoi(c.mode))) << c.mode;
        EXPECT_EQ(d.HasMember("navigate"), c.navigate != nullptr) << c.mode << " " << int{c.guard};
        // The expectation above does not stop the test, and reading a missing member would abort
        // in rapidjson.
        if (c.navigate != nullptr && d.HasMember("navigate")) {
            EXPECT_STREQ(d["navigate"].GetString(), c.navigate);
        }
    }
}

TEST_F(CciInterpreterFixture, TraceDataSecurityAndFirmwareThroughTheChannel)
{
    // The trace commands carry the handle the drive gave out.
    run(CCI_OP_T_GET_HANDLES, "A");
    EXPECT_NE(run(CCI_OP_T_START, "A").find("\"cciResult\":2"), std::string::npos);
    EXPECT_EQ(engine.received().back().args, std::vector<uint32_t>{cciTraceHandle()});
    EXPECT_EQ(parseJson(run(CCI_OP_T_GET_STATE, "A"))["status"].GetUint(), 1u);

    // Data security: set, check right and wrong, status.
    const std::string secret = "drive-secret";
    const Texts set(nullptr, secret.c_str());
    run(CCI_OP_SET_DMS, "A", &set);
    const Texts right(secret.c_str());
    const Texts wrong("guess");
    EXPECT_EQ(parseJson(run(CCI_OP_CHECK_DMS, "A", &right))["status"].GetUint(), 1u);
    EXPECT_EQ(parseJson(run(CCI_OP_CHECK_DMS, "A", &wrong))["status"].GetUint(), 0u);
    EXPECT_EQ(parseJson(run(CCI_OP_STATUS_DMS, "A"))["status"].GetUint(), 1u);
    // The simulator's log must not hold the secret in plain text, though both the set and the
    // check carried it.
    EXPECT_EQ(engine.logText().find("drive-secret"), std::string::npos);

    // The firmware check reads U.ZIP from the upload folder.
    EXPECT_NE(run(CCI_OP_CHECK_FW_FILE, "A").find("\"cciResult\":1"), std::string::npos);
    std::filesystem::create_directories(sim.hostPath("A:/UPLOAD"));
    FILE* pFile = std::fopen(sim.hostPath("A:/UPLOAD/U.ZIP").c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    // Nothing is written: an empty U.ZIP is enough for the simulated drive to report a version,
    // whereas the run before the file existed ended in an error.
    std::fclose(pFile);
    const rapidjson::Document fw = parseJson(run(CCI_OP_CHECK_FW_FILE, "A"));
    EXPECT_EQ(fw["fwVer"].GetUint(), 0x06010000u);
    EXPECT_EQ(fw["verCompare"].GetUint(), 1u);
}

}  // namespace
