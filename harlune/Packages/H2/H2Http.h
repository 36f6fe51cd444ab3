// What the service file and the HTTP core side of the package share: the
// HTTP/2 connection on a slot of the HTTP core, its streams on slots of their
// own, and the invalid request block.
#pragma once

#include "harlune/Core/HTTPCore/Cib.h"
#include "harlune/Packages/H2/H2.h"

// The connection's slot becomes an HTTP/2 connection: its socket events come
// here, its preface and frames are read by the connection.
HRESULT32 HRLN_H2_AttachConnection(HRLN_CONNID a_pConnId);
// Ends the HTTP/2 connection of a slot (no GOAWAY): its streams end, the slot is cleaned up.
HRESULT32 HRLN_H2_DetachConnection(HRLN_CONNID a_pConnId);
// The request on a stream's slot is complete: its END_STREAM goes out, the stream and the slot are freed.
HRESULT32 HRLN_H2_CompleteRequest(HRLN_CONNID a_pConnId);
// The empty DATA frame with END_STREAM of a stream's slot, when still owed.
HRESULT32 HRLN_H2_EndOfStreamOf(HRLN_CONNID a_pConnId);
// The server stops, or the connection timed out or gives way to a newcomer: it
// ends with GOAWAY (NO_ERROR) after what is queued.
HRESULT32 HRLN_H2_EndWithGoAway(HRLN_CONNID a_pConnId);
// Early shutdown: every connection ends as above.
void HRLN_H2_EndAllConnections();

// The request block of a freed stream's slot: every operation logs and fails.
extern ECB HRLN_H2_g_InvalidECB;
void HRLN_H2_InitInvalidECB(ECB* a_pECB);
