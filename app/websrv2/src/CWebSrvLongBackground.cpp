/*
 * Rebuilds the server certificates on a background call when a request is pending, otherwise
 * returns at once.
 */
#include "app/websrv2/src/CWebSrvLongBackground.h"

#include "backend/modules/src/CWebServerHRServices.h"

uint32_t CWebSrvLongBackground::eventBackgroundMethod()
{
    if (m_bRegenerationRequested.load()) {
        CWebServerHRServices::ReinitSSLCertificates();
        m_bRegenerationRequested.store(false);
    }
    return 0;
}
