// Service "HRLN_H2": HTTP/2 on the connections of the HTTP core. A connection
// whose client preface arrives is handed to this package, which owns its input
// from then on; every stream becomes a request of the HTTP core on a slot of
// its own, parsed and dispatched as an HTTP/1.1 request is.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct CIB;

// The client connection preface (RFC 7540 section 3.5).
constexpr char HRLN_H2_PREFACE[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr uint32_t HRLN_H2_PREFACE_SIZE = 24;

struct HRLN_H2_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    // The client preface is (being) read on the connection: the connection
    // becomes an HTTP/2 connection. The bytes held so far went back to the
    // socket; the two counts are informational.
    HRESULT32 (*ReadClientPreface)(CIB* a_pConnId, uint32_t a_unAvailable, uint32_t a_unPreviousFill);
    // h2c upgrade of an HTTP/1.1 request (the HTTP core does not offer it).
    HRESULT32 (*CheckUpgrade)(CIB** a_ppConnId);
    // The HTTP core delivers an error or close to the connection's slot.
    HRESULT32 (*CloseConnection)(CIB* a_pConnId, HRESULT32 a_unStatus);
    HRESULT32 (*FreeConnection)(CIB* a_pConnId);
    // The request of a stream's slot is complete.
    HRESULT32 (*RequestComplete)(CIB* a_pConnId);
    // The final empty DATA frame of a stream's response; 0x6043013B when it
    // waits for a free frame slot, 0x6042013B when nothing was owed.
    HRESULT32 (*EndOfStream)(CIB* a_pConnId);
};
HRLN_SLOT_CHECK(HRLN_H2_IF, EndOfStream, 5);

HRESULT32 HRLN_H2_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
