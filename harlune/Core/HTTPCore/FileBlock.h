#pragma once
// A request answered with an open file, for every service that sends one
// (the static files, the HTTP service's file payloads).
#include <cstdint>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/FileSys/FileSys.h"

// Smaller answers are read and written: a descriptor costs more calls than
// their copy, and the runtime keeps such files in memory without one.
constexpr uint32_t HRLN_HTTP_FILE_SEND_MIN = 64 * 1024;
// The largest block a file answer reads and writes at a time.
constexpr uint32_t HRLN_HTTP_FILE_BLOCK_MAX = 64 * 1024;

// Whether the connection's answer may go straight from a descriptor: the
// core's own plain HTTP/1 transport, a body with a length, written directly.
bool HRLN_HTTP_SendsFromFile(HRLN_CONNID a_pConnId);
// The head (when not written yet), then up to *a_punBytes bytes of the
// descriptor from *a_pllOffset, as much as the socket takes now; *a_punBytes
// answers what it took and the offset moves on by as much. Status
// ST_TRUNCATED: the file ended first. ST_NOT_IMPLEMENTED where
// HRLN_HTTP_SendsFromFile says no.
HRESULT32 HRLN_HTTP_WriteRemoteFile(HRLN_CONNID a_pConnId, int32_t a_nFd, int64_t* a_pllOffset, uint32_t* a_punBytes);

// Told once, after the request was closed: ST_HANDLED when the answer went
// whole, else what ended it. The file is still open; the owner closes it.
using HRLN_PFN_FILE_ANSWER_DONE = void (*)(void* a_pvCookie, HRESULT32 a_result);

// Answers the request with the open file: its ETag ("304 Not Modified" when
// the client has it), its length, then blocks of up to a_unBlock bytes (at
// most HRLN_HTTP_FILE_BLOCK_MAX) written as the socket takes them; a large
// file on a plain HTTP/1 connection goes from its descriptor. Takes the
// request over and calls a_pfnDone exactly once. Answers ST_CALL_AGAIN while
// blocks remain and ST_HANDLED once the answer is over (a failure after its
// head ends the connection, which tells the client); an error when the
// request was answered with that error instead.
HRESULT32 HRLN_HTTP_AnswerFile(ECB** a_ppECB, HRLN_FILESYS_FILE* a_pFile, uint32_t a_unBlock, HRLN_PFN_FILE_ANSWER_DONE a_pfnDone,
                               void* a_pvCookie);
