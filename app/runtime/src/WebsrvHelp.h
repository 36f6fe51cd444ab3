// The module's bridges to the runtime's basic services: allocation, trace,
// console, assertions and error reports. Each builds its request block on the
// caller's stack and does nothing (answers 0 or null) while the interface it
// needs is not known yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/runtime/src/ModuleMemory.h"

// Component tag of every record the module sends.
inline constexpr const char* WEBSRV_COMPONENT_TAG = "WEBSRV2";

// Numeric file ids of assertion and error records.
enum : uint32_t {
    WEBSRV_FILE_DECLARE = 6250,
    WEBSRV_FILE_HELP = 6251,
    WEBSRV_FILE_PKG = 6252,
    WEBSRV_FILE_FACADE = 6253,
};

// Component masks of host traces.
enum : uint32_t {
    TRACE_MASK_APP = 0x1,
    TRACE_MASK_PKG = 0x2,
    TRACE_MASK_CDFILE = 0x2,
    TRACE_MASK_CERT = 0x4,
    TRACE_MASK_PARAM_FORMAT = 0x80,
    TRACE_MASK_PARAM_WRITE = 0x100,
    TRACE_MASK_CCI = 0x200,
    TRACE_MASK_PARAM_DESC = 0x1000,
    TRACE_MASK_CONTENT = 0x1000,
    TRACE_MASK_PARAM_READ = 0x2000,
    TRACE_MASK_TIMING = 0x8000,
    TRACE_MASK_SECLOG = 0x10000,
    TRACE_MASK_WEBACX = 0x20000,
    TRACE_MASK_BACKGROUND = 0x40000,
    TRACE_MASK_PRIVILEGE = 0x100000,
    TRACE_MASK_FILES = 0x800000,
    TRACE_MASK_SERVICES = 0x4000000,
};

// Longest texts the runtime takes: 253 characters of trace, 243 of console
// text after the prefix.
constexpr size_t HOST_TRACE_MAX_TEXT = 253;
constexpr size_t HOST_CONSOLE_MAX_TEXT = 243;
inline constexpr const char* HOST_CONSOLE_PREFIX = "\n\rWEBSRV: ";

void* hostAlloc(size_t a_unSize);
void hostFree(void* a_p);

uint32_t hostTrace(uint32_t a_unMask, uint32_t a_unLevel, const char* a_strFormat, ...)
    __attribute__((format(printf, 3, 4)));
// Whether hostTrace with that mask and level would send a record (also when
// the runtime cannot tell): a caller with several records asks once.
bool hostTraceWanted(uint32_t a_unMask, uint32_t a_unLevel);
// A text formatted already, after a prefix (both cut to the runtime's 253
// characters together): the same record as hostTrace(mask, level, "%s%.*s", ...)
// without formatting it again.
uint32_t hostTraceText(uint32_t a_unMask, uint32_t a_unLevel, const char* a_strPrefix, const char* a_strText,
                       size_t a_unLength);
// The record of a file operation's result: the same as
// hostTrace(mask, level, "%s:%d (%s)", what, result, path), built without formatting.
uint32_t hostTraceResult(uint32_t a_unMask, uint32_t a_unLevel, const char* a_strWhat, int32_t a_nResult,
                         const char* a_strPath);
uint32_t hostConsolePrintf(const char* a_strFormat, ...) __attribute__((format(printf, 1, 2)));

uint32_t hostAssert(const char* a_strFile, uint32_t a_unLine);
uint32_t hostAssertId(uint32_t a_unFileId, uint32_t a_unLine);
// Reports when a_unCondition is 0 (answering the report's result), else answers it.
uint32_t hostAssertIfFalse(uint32_t a_unCondition, const char* a_strFile, uint32_t a_unLine);
void hostAssertIdIfFalse(uint32_t a_unCondition, uint32_t a_unFileId, uint32_t a_unLine);

uint32_t hostErrorReport(const char* a_strFile, uint32_t a_unLine);
uint32_t hostErrorReportId(uint32_t a_unFileId, uint32_t a_unLine);

// Refused memory cut a_strWhere short: a level-0 trace naming it and an error
// record with the file text and line.
uint32_t hostReportRefusedMemory(const char* a_strWhere, const char* a_strFile, uint32_t a_unLine);

// Closes a function-try-block of a runtime event, a background call, a
// console command or a step of them that uses containers, std::string or
// std::make_shared (ModuleMemory.h): a refused allocation is reported
// (hostReportRefusedMemory) and the function answers `answer` (nothing for void).
//
//   bool CWebsrvDeclare::saveUserDatabaseToPermanent()
//   try {
//       ...
//   }
//   WEBSRV_CATCH_MEMORY(kDeclareFile, 283, false)
#define WEBSRV_CATCH_MEMORY(file, line, answer) \
    WEBSRV_ON_REFUSED_MEMORY(hostReportRefusedMemory(__func__, file, line); return answer;)
