#include "backend/utils/src/contents/ContentIo.h"

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

using namespace page;

constexpr uint16_t kDo = 1;
constexpr uint16_t kParamInverting = 490;
constexpr uint32_t kInverting = 1;

constexpr PageMember kW333[] = {value(722), value(747), all(752), all(774),
                                value(795), value(796), all(797), all(798)};
constexpr PageMember kV515[] = {value(488), value(489), special(kInverting), value(722)};

}  // namespace

char* ContentParameter::createContent(const char*, uint32_t, uint32_t& a_unFound)
{
    a_unFound = 0;
    return contentOrNull([] {
        char* pText = static_cast<char*>(WebHeap::get()->allocate(1));
        if (pText != nullptr) {
            *pText = '\0';
        }
        return pText;
    });
}

void ContentParameter::addInverting(ContentJsonWriter& a_writer)
{
    uint32_t unValue = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamInverting, 0, unValue, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        hostTrace(TRACE_MASK_CONTENT, 4, "error: ContentParameter::addInverting - result of getValueADO: %u",
                  m_lastResult);
    }
    char szKey[KEY_MAX];
    makeParamKey(szKey, sizeof(szKey), kParamInverting, nullptr);
    writeBitMember(szKey, unValue, 0, a_writer);
    writeBitMember(szKey, unValue, 1, a_writer);
}

char* ContentIo::createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound)
{
    setKey(a_pPageKey, a_unKeyLength);
    a_unFound = 1;
    return objectContent([&](ContentJsonWriter& writer) {
        if (!keyEquals("m_io")) {
            a_unFound = 0;
        } else if (const ContentDevice device = contentDevice(); device.bW333) {
            writePageMembers(kW333, writer);
        } else if (device.bV515_3) {
            writePageMembers(kV515, writer);
        }
    });
}

bool ContentIo::writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer)
{
    if (a_unCode == kInverting) {
        ContentParameter(m_token).addInverting(a_writer);
    }
    return true;
}
