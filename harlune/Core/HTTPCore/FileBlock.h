#pragma once
// A request answered with an open file, for every service that sends one
// (the static files, the HTTP service's file payloads).
#include <cstdint>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/FileSys/FileSys.h"

// The largest block a file answer reads and writes at a time.
constexpr uint32_t HRLN_HTTP_FILE_BLOCK_MAX = 64 * 1024;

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
