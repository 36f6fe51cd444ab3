// The command names the web pages send, with their opcodes and the flags that
// tell the request parser which request values a command takes.
#pragma once

#include <cstddef>
#include <cstdint>

struct CciCommandTableEntry {
    const char* strName;
    uint32_t unOpcode;
    uint16_t unFlags;
};

extern const CciCommandTableEntry CciCommandTableA[27];
extern const CciCommandTableEntry CciCommandTableB[25];

// Table B first, then table A, each from its last row: of two rows with the
// same name the later one counts. The name must match in full. 0 when unknown.
// *a_punFlags gets the request values the command takes: its row's flags, and
// the sink that the arguments of GetBico and SetBico are made of (the rows
// found for them do not ask for it, and without a sink the drive refuses the command).
uint32_t cciLookupCommand(const char* a_strName, size_t a_unLength, uint16_t* a_punFlags);
