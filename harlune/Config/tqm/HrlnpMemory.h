// The process heap the platform lends the library and the TLS library.
#pragma once

// Hands the heap's free pages back to the system. Busy TLS connections take
// their record buffers and handshake state from the process heap; once they
// have ended that memory is free but stays resident until it is handed back.
void HRLNP_ReleaseFreeMemory();
