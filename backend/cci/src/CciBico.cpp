/*
 * Builds the argument words of SetBico and GetBico and turns a GetBico answer into one 0 or 1
 * member. SetBico takes its words either ready-made from the command's data or composed from the
 * sink and source texts, and data wins when both are there. Arguments 1 and 2 select the sink on
 * the way out, while the answer is judged by arguments 3 to 8 alone.
 */
#include "backend/cci/src/CciBico.h"

#include <string_view>

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/CciCmdArg.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint32_t kLevel = 4;
constexpr uint32_t kGetBicoRequest = 0x01000000;
constexpr uint32_t kX150SinkIndex = 0x00010000;  // index 1 in the high half
constexpr uint32_t kFaultBit = 4;                // r722.4

void prepareSetBico(CciCmdArg& a_block, const CciCommand& a_command, uint32_t& a_unResult)
{
    if (a_command.hasData()) {
        // Checked before the loop, which reads 32 bytes unconditionally. Longer data passes, but
        // only its first 32 bytes are used.
        if (a_command.unDataLength < CCI_BICO_DATA_LENGTH) {
            hostTrace(TRACE_MASK_CCI, 1, "SetBico data of %u bytes refused", a_command.unDataLength);
            a_unResult = CCI_BAD_LENGTH;
            return;
        }
        hostTrace(TRACE_MASK_CCI, kLevel, "Loaded to argument:");
        for (int32_t i = 0; i < 8; ++i) {
            const uint8_t* p = a_command.pData + 4 * i;
            // Big-endian: the bytes 00 01 08 3A give 0x0001083A, which is CCI_BICO_P2106. Widening
            // to uint32_t first keeps a high top byte from shifting into the sign bit of an int.
            const uint32_t unWord = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
            a_block.setArg(i, unWord);
            hostTrace(TRACE_MASK_CCI, kLevel, " %lx", static_cast<unsigned long>(unWord));
        }
        return;
    }
    const CciArgText sink = a_command.text(CCI_TEXT_SINK);
    const CciArgText source = a_command.text(CCI_TEXT_SOURCE);
    if (!sink.present() || !source.present()) {
        return;
    }
    // Any source text other than the number 1 selects the other setting, as does text without
    // digits, which reads as 0.
    const bool bOne = cciTextToInt(source) == 1;
    if (sink.view() == "x150") {
        a_block.setArg(1, CCI_BICO_P8984);
        a_block.setArg(2, kX150SinkIndex);
        hostTrace(TRACE_MASK_CCI, kLevel, bOne ? "Set p8984[1] to 65536" : "Set p8984[1] to 0");
        a_block.setArg(7, bOne ? 1 : 0);
    } else if (sink.view() == "extFault") {
        // Argument 7 runs opposite to the x150 case: source 1 names r722.4 in arguments 4 and 5
        // and sets it to 0, any other source sets it to 1.
        a_block.setArg(1, CCI_BICO_P2106);
        if (bOne) {
            hostTrace(TRACE_MASK_CCI, kLevel, "Set p2106 722.4");
            a_block.setArg(4, CCI_BICO_R722);
            a_block.setArg(5, kFaultBit);
            a_block.setArg(7, 0);
        } else {
            hostTrace(TRACE_MASK_CCI, kLevel, "Set p2106 to 65536");
            a_block.setArg(7, 1);
        }
    }
}

void prepareGetBico(CciCmdArg& a_block, const CciCommand& a_command)
{
    const CciArgText sink = a_command.text(CCI_TEXT_SINK);
    if (!sink.present()) {
        return;
    }
    // Set before the sink is compared, so an unknown sink still leaves the request word in the
    // block, without an endpoint.
    a_block.setArg(0, kGetBicoRequest);
    if (sink.view() == "x150") {
        hostTrace(TRACE_MASK_CCI, kLevel, "web getBico: CCI_BICO_SINK_X150");
        a_block.setArg(1, CCI_BICO_P8984);
        a_block.setArg(2, kX150SinkIndex);
    } else if (sink.view() == "extFault") {
        hostTrace(TRACE_MASK_CCI, kLevel, "web getBico: CCI_BICO_SINK_EXT_FAULT");
        a_block.setArg(1, CCI_BICO_P2106);
        a_block.setArg(2, 0);
    } else {
        hostTrace(TRACE_MASK_CCI, kLevel, "web getBico no selection");
    }
}

}  // namespace

void prepareBicoArguments(uint32_t a_unOpcode, CciCmdArg& a_block, const CciCommand& a_command, uint32_t& a_unResult)
{
    if (a_unOpcode == CCI_OP_SET_BICO) {
        prepareSetBico(a_block, a_command, a_unResult);
    } else if (a_unOpcode == CCI_OP_GET_BICO) {
        prepareGetBico(a_block, a_command);
    }
}

void writeBicoAnswer(uint32_t a_unOpcode, const CciCmdArg& a_block, ContentJsonWriter& a_writer)
{
    if (a_unOpcode != CCI_OP_GET_BICO) {
        return;
    }
    // The cast matches the %lx conversions of the trace below.
    auto arg = [&a_block](int32_t k) {
        return static_cast<unsigned long>(a_block.getArg(k));
    };
    hostTrace(TRACE_MASK_CCI, kLevel, "GET_BICO result: %lx %lx %lx %lx, %lx %lx %lx %lx, %lx", arg(0), arg(1), arg(2),
              arg(3), arg(4), arg(5), arg(6), arg(7), arg(8));
    // Connected exactly when the drive reports r722.4 as the source.
    const bool bConnected =
        arg(3) == 0 && arg(4) == CCI_BICO_R722 && arg(5) == kFaultBit && arg(6) == 1 && arg(7) == 0 && arg(8) == 0;
    if (bConnected) {
        hostTrace(TRACE_MASK_CCI, kLevel, "Check: 722.4 was set");
    }
    a_writer.writeNumberMember("bicoConnection", a_writer.formatUInt(bConnected ? 1 : 0));
}
