// Logging and the checks every public library function makes, written once.
//
// Every log record goes through MCB word 35 with the code (level << 16 | module)
// and is skipped while the core is down. A failed check logs
//   "\"<function>\" BAILED OUT <result>_err: <reason>"
// and returns the result code.
#pragma once

#include "app/runtime/src/ModuleMemory.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Log levels in use across the library.
enum : uint32_t {
    HRLN_LVL_FATAL = 100,
    HRLN_LVL_ERROR = 300,
    HRLN_LVL_WARNING = 500,
    HRLN_LVL_MILESTONE = 550,
    HRLN_LVL_FILE = 600,
    HRLN_LVL_PARAM = 700,     // parameter checks and memory errors
    HRLN_LVL_INFO = 800,
    HRLN_LVL_VERBOSE = 1000,
    HRLN_LVL_DEBUG = 1100,
};

// The 13 threshold steps offered to operators (index 0 to 12); 800 is the default.
constexpr uint32_t HRLN_TRACE_LEVEL_STEPS[13] = {0, 100, 300, 500, 550, 600, 700, 800, 900, 950, 1000, 1100, 2048};

constexpr uint32_t HRLN_LOGCODE(uint32_t a_unLevel, uint16_t a_unModule)
{
    return ((a_unLevel & 0x7FF) << 16) | a_unModule;
}

#define HRLN_LOG(level, module, ...)                                                        \
    do {                                                                                    \
        MCB* hrlnLogMcb_ = HRLN_g_pMCB;                                                     \
        if (hrlnLogMcb_ != nullptr && hrlnLogMcb_->Trace != nullptr) {                      \
            hrlnLogMcb_->Trace(HRLN_LOGCODE(level, module), __LINE__, __FILE__, __VA_ARGS__); \
        }                                                                                   \
    } while (0)

// "\"%s\" BAILED OUT %08X_err: " followed by the reason format and its arguments.
#define HRLN_BAILOUT(level, result, reasonFmt, ...) \
    HRLN_BAILOUT_AS(level, __func__, result, reasonFmt __VA_OPT__(, ) __VA_ARGS__)
// The same record under another function's name (a helper logging for its caller).
#define HRLN_BAILOUT_AS(level, function, result, reasonFmt, ...)                             \
    HRLN_LOG(level, HRLN_MODULE(result), "\"%s\" BAILED OUT %08X_err: " reasonFmt, function, \
             static_cast<unsigned>(result) __VA_OPT__(, ) __VA_ARGS__)

// A failure in one line: logs the BAILED OUT record and returns the code.
#define HRLN_FAIL(level, result, reasonFmt, ...) \
    HRLN_FAIL_AS(level, __func__, result, reasonFmt __VA_OPT__(, ) __VA_ARGS__)
#define HRLN_FAIL_AS(level, function, result, reasonFmt, ...)                                   \
    do {                                                                                        \
        const auto hrlnFail_ = (result);                                                        \
        HRLN_BAILOUT_AS(level, function, hrlnFail_, reasonFmt __VA_OPT__(, ) __VA_ARGS__);     \
        return hrlnFail_;                                                                       \
    } while (0)

template <class T>
constexpr bool HRLN_IsNullArg(const T* a_p)
{
    return a_p == nullptr;
}
inline bool HRLN_IsNullArg(HRLN_STRARG a_s)
{
    return a_s.IsMissing();
}

// Parameter checks (level 700). The _RET forms return `ret` instead of the code.
#define HRLN_GUARD_PTR_RET(module, p, ret)                                           \
    do {                                                                             \
        if (HRLN_IsNullArg(p)) {                                                     \
            HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, module),         \
                         " Null Parameter: " #p "\n");                               \
            return ret;                                                              \
        }                                                                            \
    } while (0)
#define HRLN_GUARD_PTR(module, p) HRLN_GUARD_PTR_RET(module, p, HRLN_RESULT(ST_NULL_PARAM, module))

#define HRLN_GUARD_SCALAR_RET(module, v, ret)                                        \
    do {                                                                             \
        if ((v) == 0) {                                                              \
            HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, module),         \
                         " Scalar Parameter is zero: " #v "\n");                     \
            return ret;                                                              \
        }                                                                            \
    } while (0)
#define HRLN_GUARD_SCALAR(module, v) HRLN_GUARD_SCALAR_RET(module, v, HRLN_RESULT(ST_NULL_PARAM, module))

#define HRLN_GUARD_FN_RET(module, fn, ret)                                           \
    do {                                                                             \
        if ((fn) == nullptr) {                                                       \
            HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, module),         \
                         " Function Pointer is NULL: " #fn "\n");                    \
            return ret;                                                              \
        }                                                                            \
    } while (0)
#define HRLN_GUARD_FN(module, fn) HRLN_GUARD_FN_RET(module, fn, HRLN_RESULT(ST_NULL_PARAM, module))

// Refuses work while the package (or the server) is stopping: `stopped` is the
// caller's own flag expression.
#define HRLN_GUARD_RUNNING_RET(module, stopped, ret)                                 \
    do {                                                                             \
        if (stopped) {                                                               \
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, HRLN_RESULT(ST_SHUTTING_DOWN, module),    \
                         " Failed: INFO: Server is shutting down.\n");               \
            return ret;                                                              \
        }                                                                            \
    } while (0)
#define HRLN_GUARD_RUNNING(module, stopped) \
    HRLN_GUARD_RUNNING_RET(module, stopped, HRLN_RESULT(ST_SHUTTING_DOWN, module))

// Memory failure: " Memory Error:<what>\n" at level 700 with 0xE687.
#define HRLN_MEMORY_ERROR(module, what) \
    HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NO_MEMORY, module), " Memory Error:" what "\n")
// The same, returning 0xE687 under the module.
#define HRLN_FAIL_MEMORY(module, what)                    \
    do {                                                  \
        HRLN_MEMORY_ERROR(module, what);                  \
        return HRLN_RESULT(ST_NO_MEMORY, module);         \
    } while (0)

// Closes a function-try-block around an operation that uses containers or
// std::string: a refused allocation inside it logs " Memory Error:allocation
// refused" under the operation's name and answers 0xE687 under the module.
//
//   HRESULT32 HRLNP_Rename(const char* a_strOld, const char* a_strNew)
//   try {
//       ...
//   }
//   HRLN_CATCH_MEMORY(MODULE_PORT)
#define HRLN_CATCH_MEMORY(module) WEBSRV_ON_REFUSED_MEMORY(HRLN_FAIL_MEMORY(module, "allocation refused");)
