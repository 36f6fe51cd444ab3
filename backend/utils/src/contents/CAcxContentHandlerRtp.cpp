#include "backend/utils/src/contents/CAcxContentHandlerRtp.h"

#include "app/runtime/src/WebsrvHelp.h"

namespace {

CAcxContentHandlerRtp::RoleInserter g_pfnRoleInserter = nullptr;

}  // namespace

CAcxContentHandlerRtp::CAcxContentHandlerRtp(uint32_t a_unBufferSize) : m_buffer(a_unBufferSize, 0) {}

void CAcxContentHandlerRtp::setRoleInserter(RoleInserter a_pfnInserter)
{
    g_pfnRoleInserter = a_pfnInserter;
}

void CAcxContentHandlerRtp::startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen)
{
    a_unMaxLen = static_cast<uint32_t>(m_buffer.size());
    a_pBuffer = a_header.tagId == TAG_VALUE && !m_buffer.empty() ? m_buffer.data() : nullptr;
    if (a_pBuffer == nullptr) {
        a_unMaxLen = 0;
    }
}

void CAcxContentHandlerRtp::handleBinaryData(const uint8_t* a_pData, uint32_t a_unLength)
{
    if (a_unLength == m_buffer.size()) {
        m_bBufferFull = true;
        return;
    }
    const bool bAccepted = g_pfnRoleInserter != nullptr && g_pfnRoleInserter(a_pData, a_unLength);
    if (!bAccepted) {
        hostTrace(TRACE_MASK_WEBACX, 0, "Parsing RUVO_RTP Cd-group failed!");
    }
}
