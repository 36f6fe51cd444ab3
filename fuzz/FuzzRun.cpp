#include "fuzz/FuzzRun.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "app/runtime/src/WebHeap.h"

#if WEBHEAP_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {

std::string g_strTarget;
double g_dSlowMs = 100;
double g_dSlowestMs = 0;
std::vector<uint8_t> g_abySlowest;

void Report()
{
    std::fprintf(stderr, "slowest input: %.1f ms (%zu bytes, kept as slowest-%s)\n", g_dSlowestMs, g_abySlowest.size(),
                 g_strTarget.c_str());
    if (FILE* f = std::fopen(("slowest-" + g_strTarget).c_str(), "wb")) {
        std::fwrite(g_abySlowest.data(), 1, g_abySlowest.size(), f);
        std::fclose(f);
    }
}

}  // namespace

void FuzzRunStart(const char* a_strTarget)
{
    g_strTarget = a_strTarget;
    if (const char* strSlow = std::getenv("FUZZ_SLOW_MS")) {
        g_dSlowMs = std::atof(strSlow);
    }
#if WEBHEAP_ADDRESS_SANITIZER
    // Ten bytes asked for: the eleventh, inside the same block, must be poisoned.
    auto* p = static_cast<uint8_t*>(WebHeap::get()->allocate(10));
    const bool bPoisoned = p != nullptr && __asan_address_is_poisoned(p + 10) != 0;
    WebHeap::get()->free(10, p);
    if (bPoisoned) {
        std::atexit(Report);
        return;
    }
#endif
    std::fprintf(stderr, "%s: the pools are not poisoned in this build\n", a_strTarget);
    std::abort();
}

double FuzzUserMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
}

double FuzzSlowMs()
{
    return g_dSlowMs;
}

void FuzzRecordInput(const uint8_t* a_pData, size_t a_unSize, double a_dMs)
{
    if (a_dMs > g_dSlowestMs || g_abySlowest.empty()) {
        g_dSlowestMs = a_dMs;
        g_abySlowest.assign(a_pData, a_pData + a_unSize);
    }
}
