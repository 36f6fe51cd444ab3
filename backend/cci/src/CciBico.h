// BICO interconnection through the command channel: SetBico and GetBico for
// the X150 input (p8984[1]) and the external fault input (p2106), whose usual
// source is r722.4. An endpoint word is (drive object << 16) | parameter.
#pragma once

#include <cstdint>

#include "backend/cci/src/CciTypes.h"

class CciCmdArg;
class ContentJsonWriter;

constexpr uint32_t CCI_BICO_P2106 = 0x0001083A;  // external fault sink
constexpr uint32_t CCI_BICO_P8984 = 0x00012318;  // X150 sink (index 1)
constexpr uint32_t CCI_BICO_R722 = 0x000102D2;   // status bits, bit 4 the usual fault source
constexpr uint32_t CCI_BICO_DATA_LENGTH = 32;    // eight big-endian words

// Arguments of SetBico and GetBico; other opcodes are left alone. Data shorter
// than 32 bytes sets a_unResult to 7.
void prepareBicoArguments(uint32_t a_unOpcode, CciCmdArg& a_block, const CciCommand& a_command, uint32_t& a_unResult);
// "bicoConnection" of a GetBico answer; nothing for other opcodes.
void writeBicoAnswer(uint32_t a_unOpcode, const CciCmdArg& a_block, ContentJsonWriter& a_writer);
