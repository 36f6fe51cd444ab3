// The six WebSocket words of the table and the WebSocket part's start and
// stop. The WebSocket part is not built yet: its operations answer "not
// implemented" (placeholder; the WebSocket library replaces this file).
#include "harlune/Core/HTTPService/HTTPServiceInternal.h"

namespace {

HRESULT32 NotBuilt(...)
{
    return HTSRV_RESULT(ST_NOT_IMPLEMENTED);
}

}  // namespace

HRESULT32 HRLN_HTSRV_WS_InitWebSockets(MCB*)
{
    return HTSRV_OK;
}

void HRLN_HTSRV_WS_ReleaseWebSockets() {}

const HTSRV_WS_SLOTS& HRLN_HTSRV_WS_Slots()
{
    static const HTSRV_WS_SLOTS s_slots = [] {
        HTSRV_WS_SLOTS slots{};
        for (HRLN_PFN_UNTYPED& pfn : slots.apfn) {
            pfn = reinterpret_cast<HRLN_PFN_UNTYPED>(&NotBuilt);
        }
        return slots;
    }();
    return s_slots;
}
