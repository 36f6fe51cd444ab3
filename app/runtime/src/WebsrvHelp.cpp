/*
 * Turns plain calls for memory, trace, console, assertion and error records into arrays of words
 * handed to the runtime through HostSend. The interface set is looked up anew on each call, so an
 * interface that appears later is used from then on. Trace texts are built in a stack buffer after
 * the runtime was asked whether it wants the record, then sent by one common helper. A trace or
 * console record that fails is followed by an assertion over the same interface, whose own result
 * is dropped, so failures cannot recurse.
 */
#include "app/runtime/src/WebsrvHelp.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/runtime/src/HostInterfaceSet.h"

namespace {

HostRequestIf* traceIf()
{
    HostInterfaceSet* pSet = hostInterfaces();
    return pSet ? pSet->pTrace : nullptr;
}

// Pointers travel as integers in the request block, so HostWord must be wide enough to hold one.
HostWord word(const void* a_p)
{
    return reinterpret_cast<HostWord>(a_p);
}

// The source is named either by text or by number: callers pass a null text with an id, or id 0
// with a text.
uint32_t sendAssert(const char* a_strFile, uint32_t a_unLine, uint32_t a_unFileId)
{
    HostRequestIf* pTrace = traceIf();
    if (pTrace == nullptr) {
        return 0;  // an assertion needs the trace interface
    }
    const HostWord block[] = {HostOpWord(HOST_OP_ASSERT), word(WEBSRV_COMPONENT_TAG), word(a_strFile), a_unLine,
                              a_unFileId};
    return HostSend(pTrace, block, nullptr);
}

// Uses the same word order as an assertion but the error interface, so it still reports when there
// is no trace interface.
uint32_t sendError(const char* a_strFile, uint32_t a_unLine, uint32_t a_unFileId)
{
    HostInterfaceSet* pSet = hostInterfaces();
    if (pSet == nullptr || pSet->pError == nullptr) {
        return 0;
    }
    const HostWord block[] = {HostOpWord(HOST_OP_ERROR_REPORT), word(WEBSRV_COMPONENT_TAG), word(a_strFile),
                              a_unLine, a_unFileId};
    return HostSend(pSet->pError, block, nullptr);
}

uint32_t sendTrace(HostRequestIf* a_pTrace, uint32_t a_unMask, uint32_t a_unLevel, const char* a_strText)
{
    const HostWord block[] = {HostOpWord(HOST_OP_TRACE), word(WEBSRV_COMPONENT_TAG), a_unMask, a_unLevel,
                              word(a_strText)};
    const uint32_t unResult = HostSend(a_pTrace, block, nullptr);
    if (unResult != 0) {
        hostAssertId(WEBSRV_FILE_HELP, 324);
    }
    // The caller gets the trace's own result, not that of the assertion.
    return unResult;
}

// False only when the runtime says it would drop the record: a runtime that
// cannot tell gets every record, formatted as before.
bool traceWanted(HostRequestIf* a_pTrace, uint32_t a_unMask, uint32_t a_unLevel)
{
    const HostWord block[] = {HostOpWord(HOST_OP_TRACE_WANTED), word(WEBSRV_COMPONENT_TAG), a_unMask, a_unLevel};
    HostAnswer answer{1, 1, 0};
    return HostSend(a_pTrace, block, &answer) != 0 || answer.uwValue != 0;
}

}  // namespace

void* hostAlloc(size_t a_unSize)
{
    HostInterfaceSet* pSet = hostInterfaces();
    if (pSet == nullptr || pSet->pMemory == nullptr) {
        return nullptr;
    }
    const HostWord block[] = {HostOpWord(HOST_OP_ALLOC), a_unSize, HOST_POOL_DEFAULT, 0, 0};
    HostAnswer answer{1, 0, 0};
    // A refused request ends as null, not as an exception, so callers must check the pointer.
    if (HostSend(pSet->pMemory, block, &answer) != 0) {
        return nullptr;
    }
    return reinterpret_cast<void*>(answer.uwValue);
}

void hostFree(void* a_p)
{
    HostInterfaceSet* pSet = hostInterfaces();
    if (pSet == nullptr || pSet->pMemory == nullptr) {
        return;
    }
    // The pool word must stay the one hostAlloc uses. A null pointer is not filtered here but
    // passed on.
    const HostWord block[] = {HostOpWord(HOST_OP_FREE), word(a_p), HOST_POOL_DEFAULT, 0};
    HostSend(pSet->pMemory, block, nullptr);
}

bool hostTraceWanted(uint32_t a_unMask, uint32_t a_unLevel)
{
    HostRequestIf* pTrace = traceIf();
    // Without a trace interface the answer is true, so the caller goes on to hostTrace, which
    // handles that case itself.
    return pTrace == nullptr || traceWanted(pTrace, a_unMask, a_unLevel);
}

uint32_t hostTrace(uint32_t a_unMask, uint32_t a_unLevel, const char* a_strFormat, ...)
{
    HostRequestIf* pTrace = traceIf();
    if (pTrace == nullptr) {
        // The assertion needs the same interface, so while that is still missing this answers 0.
        return hostAssertId(WEBSRV_FILE_HELP, 305);
    }
    if (!traceWanted(pTrace, a_unMask, a_unLevel)) {
        return 0;  // what the runtime answers for a record it drops
    }
    char text[255] = {};
    va_list args;
    va_start(args, a_strFormat);
    // The limit counts the terminator: 254 bytes hold 253 characters, one byte less than the
    // buffer.
    vsnprintf(text, HOST_TRACE_MAX_TEXT + 1, a_strFormat, args);
    va_end(args);
    return sendTrace(pTrace, a_unMask, a_unLevel, text);
}

uint32_t hostTraceText(uint32_t a_unMask, uint32_t a_unLevel, const char* a_strPrefix, const char* a_strText,
                       size_t a_unLength)
{
    HostRequestIf* pTrace = traceIf();
    if (pTrace == nullptr) {
        return hostAssertId(WEBSRV_FILE_HELP, 305);
    }
    if (!traceWanted(pTrace, a_unMask, a_unLevel)) {
        return 0;  // what the runtime answers for a record it drops
    }
    char text[255];
    // The prefix has priority: one of 250 characters leaves 3 for the text, one of 253 or more
    // leaves none.
    const size_t unPrefix = std::min(std::strlen(a_strPrefix), HOST_TRACE_MAX_TEXT);
    std::memcpy(text, a_strPrefix, unPrefix);
    // Up to a NUL inside the text, as "%.*s" would stop there.
    const size_t unText = strnlen(a_strText, std::min(a_unLength, HOST_TRACE_MAX_TEXT - unPrefix));
    std::memcpy(text + unPrefix, a_strText, unText);
    // The buffer starts uninitialised, so the terminator is set by hand, at index 253 at the
    // latest.
    text[unPrefix + unText] = '\0';
    return sendTrace(pTrace, a_unMask, a_unLevel, text);
}

uint32_t hostTraceResult(uint32_t a_unMask, uint32_t a_unLevel, const char* a_strWhat, int32_t a_nResult,
                         const char* a_strPath)
{
    HostRequestIf* pTrace = traceIf();
    if (pTrace == nullptr) {
        return hostAssertId(WEBSRV_FILE_HELP, 305);
    }
    if (!traceWanted(pTrace, a_unMask, a_unLevel)) {
        return 0;  // what the runtime answers for a record it drops
    }
    // Cut where vsnprintf would cut: after HOST_TRACE_MAX_TEXT characters.
    char text[HOST_TRACE_MAX_TEXT + 1];
    size_t unLen = 0;
    // Once the text is full, unTake is 0 and later parts add nothing, so the calls below need no
    // checks. "open", -2 and "/a" give "open:-2 (/a)".
    const auto append = [&text, &unLen](const char* a_strPart, size_t a_unPart) {
        const size_t unTake = std::min(a_unPart, HOST_TRACE_MAX_TEXT - unLen);
        std::memcpy(text + unLen, a_strPart, unTake);
        unLen += unTake;
    };
    char number[16];
    // The longest value, -2147483648, takes 11 characters, so the conversion always fits. It
    // writes no terminator, hence the length from conv.ptr.
    const auto conv = std::to_chars(number, number + sizeof(number), a_nResult);
    append(a_strWhat, std::strlen(a_strWhat));
    append(":", 1);
    append(number, static_cast<size_t>(conv.ptr - number));
    append(" (", 2);
    append(a_strPath, std::strlen(a_strPath));
    append(")", 1);
    text[unLen] = '\0';
    return sendTrace(pTrace, a_unMask, a_unLevel, text);
}

uint32_t hostConsolePrintf(const char* a_strFormat, ...)
{
    HostRequestIf* pTrace = traceIf();
    if (pTrace == nullptr) {
        return hostAssertId(WEBSRV_FILE_HELP, 271);
    }
    char text[255] = {};
    const size_t unPrefix = std::strlen(HOST_CONSOLE_PREFIX);
    std::memcpy(text, HOST_CONSOLE_PREFIX, unPrefix);
    va_list args;
    va_start(args, a_strFormat);
    // The prefix takes 10 bytes and the text up to 244 with its terminator: 254 of 255. A longer
    // prefix or limit needs a larger buffer.
    vsnprintf(text + unPrefix, HOST_CONSOLE_MAX_TEXT + 1, a_strFormat, args);
    va_end(args);
    const HostWord block[] = {HostOpWord(HOST_OP_CONSOLE), word(text)};
    const uint32_t unResult = HostSend(pTrace, block, nullptr);
    if (unResult != 0) {
        hostAssertId(WEBSRV_FILE_HELP, 291);
    }
    return unResult;
}

uint32_t hostAssert(const char* a_strFile, uint32_t a_unLine)
{
    return sendAssert(a_strFile, a_unLine, 0);
}

uint32_t hostAssertId(uint32_t a_unFileId, uint32_t a_unLine)
{
    return sendAssert(nullptr, a_unLine, a_unFileId);
}

uint32_t hostAssertIfFalse(uint32_t a_unCondition, const char* a_strFile, uint32_t a_unLine)
{
    // A condition of 5 answers 5. A condition of 0 answers the send result, which is 0 when the
    // record was accepted.
    return a_unCondition == 0 ? hostAssert(a_strFile, a_unLine) : a_unCondition;
}

void hostAssertIdIfFalse(uint32_t a_unCondition, uint32_t a_unFileId, uint32_t a_unLine)
{
    if (a_unCondition == 0) {
        hostAssertId(a_unFileId, a_unLine);
    }
}

uint32_t hostErrorReport(const char* a_strFile, uint32_t a_unLine)
{
    return sendError(a_strFile, a_unLine, 0);
}

uint32_t hostErrorReportId(uint32_t a_unFileId, uint32_t a_unLine)
{
    return sendError(nullptr, a_unLine, a_unFileId);
}

uint32_t hostReportRefusedMemory(const char* a_strWhere, const char* a_strFile, uint32_t a_unLine)
{
    // The text is formatted on the stack, so this code takes no heap memory while memory is short.
    // The trace result is ignored and the error record is sent regardless.
    hostTrace(TRACE_MASK_APP, 0, "%s: memory refused", a_strWhere);
    return hostErrorReport(a_strFile, a_unLine);
}
