#include "backend/utils/src/contents/ContentFacadeIf.h"

namespace {

ContentFacadeIf* g_pFacade = nullptr;

}  // namespace

ContentFacadeIf* contentFacade()
{
    return g_pFacade;
}

void setContentFacade(ContentFacadeIf* a_pFacade)
{
    g_pFacade = a_pFacade;
}
