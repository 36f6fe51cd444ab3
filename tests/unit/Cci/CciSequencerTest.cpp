/*
 * Drives multi-step command sequences of the CCI interpreter against a simulated drive and checks
 * which opcodes the drive received and in which order. Simulated time is held, so a sequence moves
 * on through cycles(), which advances the clock and then runs an interpreter update. The tests
 * steer the drive by writing smgState and read the outcome from the engine log, the parameters and
 * the host file system. The download and role callbacks are plain functions, so they hand their
 * results over through file-level globals, and the event count has to be reset before a second
 * run.
 */
#include <filesystem>

#include "CciTestSupport.h"
#include "backend/cci/src/CciPartialDownload.h"
#include "backend/cci/src/WebCciSequencer.h"
#include "backend/utils/src/contents/CAcxContentHandlerRtp.h"
#include "host/sim/SimAcxDocument.h"
#include "acxlib/tool/AcxHostFileSystem.h"

namespace {

struct CciSequencerFixture : CciFixture {
    CciInterpreter cci;

    // Runs cycles until the safety sequence has ended (state code 1 or 2).
    void runSafety()
    {
        // The limit of 200 rounds, 22 s of simulated time, ends the loop when a sequence hangs;
        // the state is then still 0 and the caller's check of it fails.
        for (int i = 0; i < 200 && cci.getSafetyState() == 0; ++i) {
            cycles(cci, 110);
        }
    }
    // Collects the low 16 bits of the second argument of every drive start, in the order received.
    // A start with fewer than two arguments shows as 0xFFFF, so it fails the comparison instead of
    // vanishing from the list.
    std::vector<uint32_t> modes()
    {
        std::vector<uint32_t> out;
        for (const SimCciEngine::LogEntry& e : engine.received()) {
            if (e.unOpcode == CCI_OP_CMI_DRV_START) {
                out.push_back(e.args.size() > 1 ? e.args[1] & 0xFFFF : 0xFFFF);
            }
        }
        return out;
    }
};

TEST_F(CciSequencerFixture, SafetySequenceWithAndWithoutWarmStart)
{
    cci.enqueueSafetyStart(0x4, "A");
    EXPECT_EQ(cci.getSafetyState(), 0u);
    runSafety();
    EXPECT_EQ(cci.getSafetyState(), 2u);
    EXPECT_EQ(opcodes(), (std::vector<uint32_t>{CCI_OP_SF_ACK_DATA, CCI_OP_CMI_DRV_START, CCI_OP_WARM_START,
                                                CCI_OP_CMI_DRV_START}));
    EXPECT_EQ(modes(), (std::vector<uint32_t>{0, 95}));
    EXPECT_EQ(param(10), 95);  // back in safety commissioning
    // The warm start took the drive below ready and back.
    bool bRestarting = false;
    for (const SimCciEngine::LogEntry& e : engine.log()) {
        bRestarting = bRestarting || (e.unOpcode == CCI_OP_CMI_DRV_START && e.unDeviceState < 800);
    }
    EXPECT_FALSE(bRestarting);  // the safety mode was entered only once the drive was ready
    EXPECT_EQ(sim.runtime().deviceState().smgState.load(), 800u);

    engine.clearLog();
    cycles(cci, 3500);  // the finished session is given back
    // With 0x3 in place of 0x4 the sequence sends neither a warm start nor a second drive start;
    // it ends with the release of control.
    cci.enqueueSafetyStart(0x3, "A");
    runSafety();
    EXPECT_EQ(cci.getSafetyState(), 2u);
    EXPECT_EQ(opcodes(), (std::vector<uint32_t>{CCI_OP_SF_ACK_DATA, CCI_OP_CMI_DRV_START, CCI_OP_RELEASE_CMS_CTRL}));
    EXPECT_EQ(modes(), std::vector<uint32_t>{0});
}

TEST_F(CciSequencerFixture, FatalDeviceStateDuringTheWarmStartFails)
{
    cci.enqueueSafetyStart(0x4, "A");
    // Stops as soon as the first drive start is logged, so that the state drops to 1 before a warm
    // start goes out; the opcode list below confirms that none was sent.
    for (int i = 0; i < 50 && modes().empty(); ++i) {
        cycles(cci, 110);
    }
    sim.runtime().deviceState().smgState = 1;
    runSafety();
    EXPECT_EQ(cci.getSafetyState(), 1u);
    EXPECT_EQ(opcodes(), (std::vector<uint32_t>{CCI_OP_SF_ACK_DATA, CCI_OP_CMI_DRV_START}));
    EXPECT_EQ(cci.session(0).state().result(), uint32_t{CCI_ERROR});
}

TEST_F(CciSequencerFixture, RamToRomWaitsForTheReadyDrive)
{
    // A reset that does not start arms nothing; two arms keep the second uid.
    EXPECT_NE(start(cci, command(CCI_OP_RESTART_FROM_FILE, "A")), "");  // no finished file: 4
    EXPECT_EQ(cci.sequencer()->ram2Rom().unState, uint32_t{CciRam2Rom::NONE});
    start(cci, command(CCI_OP_RESET_TO_DEFAULTS, "A"));
    advance(3000);
    start(cci, command(CCI_OP_RESTART_FROM_PS, "B"));
    EXPECT_EQ(cci.sequencer()->ram2Rom().unState, uint32_t{CciRam2Rom::ARMED});
    EXPECT_EQ(cci.sequencer()->ram2Rom().uid, "B");
    cycles(cci, 2000);
    // Being armed is not enough: 2000 ms of cycles send no save as long as triggerRam2Rom() has
    // not asked for it.
    EXPECT_EQ(opcodes(), (std::vector<uint32_t>{CCI_OP_RESET_TO_DEFAULTS, CCI_OP_RESTART_FROM_PS}));

    // Requested while the drive is at 700: nothing until it is ready.
    sim.runtime().deviceState().smgState = 700;
    cci.triggerRam2Rom();
    cycles(cci, 1000);
    EXPECT_EQ(opcodes().size(), 2u);
    sim.runtime().deviceState().smgState = 800;
    cycles(cci, 1000);
    EXPECT_EQ(cci.sequencer()->ram2Rom().unState, uint32_t{CciRam2Rom::STARTED});
    ASSERT_EQ(opcodes().back(), uint32_t{CCI_OP_SAVE_ALL_PARAMETERS});
    for (const SimCciEngine::LogEntry& e : engine.log()) {
        if (e.unOpcode == CCI_OP_SAVE_ALL_PARAMETERS) {
            EXPECT_GE(e.unDeviceState, 800u) << e.strOutcome;
        }
    }
    // The drive saves on a task of its own.
    sim.runtime().waitForSaves();
    EXPECT_TRUE(std::filesystem::exists(sim.hostPath(SimCciEngine::SAVED_VALUES)));
}

// The callback gets no context pointer, so it reaches the interpreter through this global, which
// is valid only while the test that set it is running.
CciInterpreter* g_pCci = nullptr;
uint32_t g_aunEvents[8];
uint32_t g_unEventCount = 0;
uint32_t g_unAnswerAtPath = 0;
std::filesystem::path g_cdFile;

uint32_t downloadCallback(uint32_t a_unEvent, uint32_t)
{
    if (g_unEventCount < 8) {
        g_aunEvents[g_unEventCount++] = a_unEvent;
    }
    // Writing inside the callback puts the file in place before the download command goes out.
    // With a nonzero answer nothing is written, because the run stops here.
    if (a_unEvent == CciPartialDownload::EVENT_PATH_READY && g_unAnswerAtPath == 0) {
        // The file goes where the drive asked for it, under the upload name.
        g_pCci->addNameToPath(nullptr, 0, "A");
        AcxHostFileSystem files;
        SimAcxDocument doc(files, g_cdFile.c_str());
        doc.open(2199);
        doc.open(3362);
        doc.text(66, "p1082");
        doc.value(69, ACX_VT_F32, 2500.0f);
        doc.close();
        doc.close();
        std::string error;
        EXPECT_TRUE(doc.finish(error)) << error;
    }
    return a_unEvent == CciPartialDownload::EVENT_PATH_READY ? g_unAnswerAtPath : 0;
}

TEST_F(CciSequencerFixture, PartialDownloadStepsAndItsCallback)
{
    g_cdFile = sim.hostPath("A:/UPLOAD/U.ZIP");
    std::filesystem::create_directories(g_cdFile.parent_path());
    cci.setPartialDownloadParam(&downloadCallback);
    g_pCci = &cci;

    // Stopped by the callback when the path is ready.
    g_unAnswerAtPath = 1;
    cci.startPartialDownloadBackground("A");
    cycles(cci, 1500);
    // Event 1 is answered with 1, which ends the run with event 3 before the download opcode is
    // sent.
    EXPECT_EQ(std::vector<uint32_t>(g_aunEvents, g_aunEvents + g_unEventCount), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(opcodes(), std::vector<uint32_t>{CCI_OP_PATH_INFO});

    // Carried out: the drive reads the file from the upload path.
    g_unEventCount = 0;
    g_unAnswerAtPath = 0;
    engine.clearLog();
    advance(3000);
    cci.startPartialDownloadBackground("A");
    cycles(cci, 2000);
    EXPECT_EQ(std::vector<uint32_t>(g_aunEvents, g_aunEvents + g_unEventCount), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(opcodes(), (std::vector<uint32_t>{CCI_OP_PATH_INFO, CCI_OP_PARTIAL_DOWNLOAD}));
    EXPECT_EQ(param(1082), 2500);
}

std::vector<uint8_t> g_role;

bool takeRole(const uint8_t* a_pData, uint32_t a_unLength)
{
    // Copied, because the test looks at the bytes only after the cycles have ended.
    g_role.assign(a_pData, a_pData + a_unLength);
    return true;
}

TEST_F(CciSequencerFixture, RestorePointRolesReachTheRoleTable)
{
    CAcxContentHandlerRtp::setRoleInserter(&takeRole);
    cci.startRtpUpload();
    cycles(cci, 1000);
    // The inserter is set on the class and not on an object, so without this it would stay in
    // force for later tests.
    CAcxContentHandlerRtp::setRoleInserter(nullptr);
    // This has to be an assertion: the next check reads the buffer as a string up to its first
    // zero byte and cannot do so without data.
    ASSERT_FALSE(g_role.empty());
    EXPECT_STREQ(reinterpret_cast<const char*>(g_role.data()), "Drive Ext. Role KPV Standard/Adv");
    EXPECT_FALSE(cci.sequencer()->isPartialUploadRunning());
}

}  // namespace
