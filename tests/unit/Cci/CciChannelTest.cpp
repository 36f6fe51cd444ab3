/*
 * Exercises a channel's use of a drive slot: allocating it, sending command blocks, judging the
 * response and releasing it. A handler built from session id and job counter ties an answer to its
 * command, and finished outcomes go into a ring where the client id is checked too. sendCommand
 * plays the client's side; writeResponse puts a block straight into the response parameter of a
 * slot, so that foreign, damaged and short answers can be made at will.
 */
#include "CciTestSupport.h"
#include "backend/cci/src/CciChannel.h"
#include "backend/cci/src/CciCrc.h"

namespace {

using CciChannelFixture = CciFixture;

// The handler is made from the job counter as it stands after send. A refused send leaves the
// counter where it was, so the handler belongs to this command only when CCI_ACCEPTED is returned.
uint32_t sendCommand(CciChannel& a_channel, uint32_t a_unOpcode, std::string_view a_uid, uint32_t& a_unHandler)
{
    CciCmdArg block;
    a_channel.beginCommand(block, a_unOpcode);
    block.finalise();
    const uint32_t r = a_channel.send(block, a_uid);
    a_unHandler = CciChannel::cmdHandlerOf(a_channel.sessionId(), a_channel.jobCounter());
    return r;
}

// Writes a response block as the drive would (a_bGoodCrc false: damaged).
void writeResponse(SimParams& a_params, uint32_t a_unSlot, std::vector<uint32_t> a_words, bool a_bGoodCrc = true)
{
    // The caller passes the trailer with session id and job counter in its upper half and zero
    // below. The CRC covers everything but its own two bytes, so 10 of the 12 bytes for three
    // words. Shorter blocks get no CRC. A damaged one differs in the lowest bit.
    if (a_words.size() >= 3) {
        a_words.back() |= cciCrcOfWords(a_words.data(), 4 * a_words.size() - 2) ^ (a_bGoodCrc ? 0 : 1);
    }
    const std::vector<double> values(a_words.begin(), a_words.end());
    a_params.store(1, CciChannel::responseParam(a_unSlot), 0, values.data(), static_cast<uint32_t>(values.size()));
}

TEST_F(CciChannelFixture, AllocateSendBusyDoneRelease)
{
    // Slots 0 and 1 belong to others.
    ASSERT_EQ(sim.params()->writeAsRuntime(1, 5750, 0, 1), 255u);
    ASSERT_EQ(sim.params()->writeAsRuntime(1, 5750, 1, 1), 255u);
    CciChannel channel;
    ASSERT_EQ(channel.allocate("A"), 1u);
    EXPECT_EQ(channel.slot(), 2u);
    EXPECT_EQ(channel.sessionId(), 3u);
    EXPECT_EQ(channel.getUid(), "A");

    uint32_t unHandler = 0;
    ASSERT_EQ(sendCommand(channel, CCI_OP_SF_ACK_DATA, "A", unHandler), uint32_t{CCI_ACCEPTED});
    // Session id 3 in the upper byte, job counter 1 in the lower.
    EXPECT_EQ(unHandler, 0x301u);
    CciCmdArg block;
    uint32_t unCode = 0;
    bool bStored = true;
    advance(40);
    EXPECT_EQ(channel.evaluate(block, unHandler, "A", unCode, bStored), uint32_t{CCI_BUSY});
    EXPECT_EQ(unCode, 40u);  // percent
    EXPECT_FALSE(bStored);
    advance(100);
    EXPECT_EQ(channel.evaluate(block, unHandler, "A", unCode, bStored), uint32_t{CCI_DONE});

    // The release empties the slot on the drive's side.
    CciCmdArg release;
    channel.beginCommand(release, CCI_OP_RELEASE);
    release.finalise();
    EXPECT_EQ(channel.send(release, "A"), uint32_t{CCI_ACCEPTED});
    EXPECT_EQ(param(5751, 2), 0);
    // Reads the drive's side again; after it the channel has neither a session id nor a job
    // counter.
    EXPECT_EQ(channel.refreshStatus("A"), 1u);
    EXPECT_EQ(channel.sessionId(), 0u);
    EXPECT_EQ(channel.jobCounter(), 0u);
    EXPECT_EQ(opcodes(true), (std::vector<uint32_t>{CCI_OP_SF_ACK_DATA, CCI_OP_RELEASE}));

    // A write on a slot the drive has not granted fails, and keeps the job counter.
    EXPECT_EQ(sendCommand(channel, CCI_OP_INFO, "A", unHandler), uint32_t{CCI_PARAM_FAILED});
    EXPECT_EQ(channel.jobCounter(), 0u);
}

TEST_F(CciChannelFixture, JobCounterSkipsZero)
{
    // With no running time, a command is done before the next one is sent.
    engine.setDuration(CCI_OP_MACRO_EXIST, 0);
    CciChannel channel;
    ASSERT_EQ(channel.allocate("A"), 1u);
    uint32_t unHandler = 0;
    // The jobs run from 1 to 255 and then 1 again; a plain 8-bit counter would stand at 0 after
    // 256 commands.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(sendCommand(channel, CCI_OP_MACRO_EXIST, "A", unHandler), uint32_t{CCI_ACCEPTED});
    }
    EXPECT_EQ(channel.jobCounter(), 1u);  // 255 is followed by 1
}

TEST_F(CciChannelFixture, StoredAnswersAndWhoseAnswerItIs)
{
    CciChannel channel;
    ASSERT_EQ(channel.allocate("A"), 1u);
    const uint32_t unSid = channel.sessionId();
    SimParams& params = *sim.params();
    // Eleven stored outcomes: the eleventh overwrites the first.
    for (uint32_t job = 1; job <= 11; ++job) {
        writeResponse(params, 0, {4, 3, (unSid << 24) | (job << 16)});
        channel.storeResponse("A");
    }
    uint32_t unResult = 0;
    uint32_t unCode = 0;
    EXPECT_EQ(channel.recoverStored(CciChannel::cmdHandlerOf(unSid, 1), "A", unResult, unCode), 0u);
    EXPECT_EQ(unResult, uint32_t{CCI_NO_STORED});
    EXPECT_EQ(channel.recoverStored(CciChannel::cmdHandlerOf(unSid, 11), "A", unResult, unCode), 1u);
    EXPECT_EQ(unResult, uint32_t{CCI_DONE});
    EXPECT_EQ(channel.recoverStored(CciChannel::cmdHandlerOf(unSid, 11), "B", unResult, unCode), 0u);

    // An error outcome for job 12, with its code 0x1A as the first argument. The first row below
    // asks for it.
    writeResponse(params, 0, {1, 4, 0x1A, (unSid << 24) | (12u << 16)});
    channel.storeResponse("A");

    CciCmdArg block;
    bool bStored = false;
    // The job in the handler is compared with the one in the response's trailer. Where they
    // differ, the ring is searched, and bStored tells that the result came from there.
    const struct {
        std::vector<uint32_t> response;
        bool goodCrc;
        uint32_t handler;
        uint32_t result;
        uint32_t code;
        bool stored;
    } cases[] = {
        // Busy with another job: the stored outcome of the asked handler, or 4.
        {{2, 3, (unSid << 24) | (13u << 16)}, true, CciChannel::cmdHandlerOf(unSid, 12), CCI_ERROR, 0x1A, true},
        {{2, 3, (unSid << 24) | (13u << 16)}, true, CciChannel::cmdHandlerOf(unSid, 99), CCI_NO_ANSWER, 0, false},
        // A finished answer for another job is not this handler's.
        {{4, 3, (unSid << 24) | (13u << 16)}, true, CciChannel::cmdHandlerOf(unSid, 11), CCI_DONE, 0, true},
        {{4, 3, (unSid << 24) | (13u << 16)}, true, CciChannel::cmdHandlerOf(unSid, 98), CCI_NO_ANSWER, 0, false},
        {{1, 4, 0x33, (unSid << 24) | (13u << 16)}, true, CciChannel::cmdHandlerOf(unSid, 13), CCI_ERROR, 0x33, false},
        // A damaged answer is no answer yet.
        {{4, 3, (unSid << 24) | (13u << 16)}, false, CciChannel::cmdHandlerOf(unSid, 13), CCI_BUSY, 0, false},
        // A status-only answer carries no job: taken as it is.
        {{4, 0}, true, CciChannel::cmdHandlerOf(unSid, 97), CCI_DONE, 0, false},
        {{0, 0}, true, CciChannel::cmdHandlerOf(unSid, 97), CCI_NO_ANSWER, 0, false},
    };
    for (const auto& c : cases) {
        writeResponse(params, 0, c.response, c.goodCrc);
        // Cleared, as a row that expects 0 could otherwise see the code of an earlier one.
        unCode = 0;
        EXPECT_EQ(channel.evaluate(block, c.handler, "A", unCode, bStored), c.result) << c.handler;
        EXPECT_EQ(unCode, c.code) << c.handler;
        EXPECT_EQ(bStored, c.stored) << c.handler;
    }
    CciCmdArg read;
    // A count of 61 exceeds the 60 words of a block.
    writeResponse(params, 0, {4, 61});
    EXPECT_EQ(channel.readResponse(read, "A"), uint32_t{CCI_BAD_LENGTH});
}

}  // namespace
