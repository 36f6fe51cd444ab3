#include "backend/utils/src/contents/ContentDiagbuffer.h"

#include <cstdio>

#include "app/runtime/src/HostDiagnosticsIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint32_t kTraceMask = 32;

int bcd(uint8_t a_byValue)
{
    return (a_byValue >> 4) * 10 + (a_byValue & 0x0F);
}

}  // namespace

char* ContentDiagbuffer::createContent(std::string_view)
{
    return contentOrNull([&] {
        HostDiagnosticsIf diag;
        const uint32_t unHandle = diag.isAvailable() ? diag.getBufferHandle() : 0;
        ContentJsonWriter writer(20000);
        writer.openLevel('[', "");
        if (unHandle == 0) {
            hostTrace(kTraceMask, 4, "ContentDiagbuffer::createContent() error: diag buffer not available");
        } else {
            const uint32_t unSlots = diag.getSlotCount();
            uint32_t unPos = 0;
            uint32_t unCount = 0;
            if (unSlots == 0 || diag.readEntries(unHandle, unSlots, &unPos, &unCount) != 0) {
                unCount = 0;
            }
            for (uint32_t k = 1; k <= unCount && k <= unSlots; ++k) {
                uint16_t unB = 0;
                uint32_t unC = 0;
                uint32_t unA = 0;
                uint8_t abyStamp[HOST_DIAG_STAMP_BYTES] = {};
                diag.readEntryText(unPos, &unB, &unC, &unA, abyStamp);
                hostTrace(kTraceMask, 4, "%3lu %02d:%02d:%02d.%02d %02d.%02d.%02d 0x%08lx 0x%04hu 0x%08lx %s",
                          static_cast<unsigned long>(k), bcd(abyStamp[3]), bcd(abyStamp[4]), bcd(abyStamp[5]),
                          bcd(abyStamp[6]), bcd(abyStamp[2]), bcd(abyStamp[1]), bcd(abyStamp[0]),
                          static_cast<unsigned long>(unA), unB, static_cast<unsigned long>(unC), "");
                writer.openLevel('[', "");
                writer.writeMember("", writer.formatUInt(k));
                char szText[16];
                std::snprintf(szText, sizeof(szText), "%02d:%02d:%02d.%02d", bcd(abyStamp[3]), bcd(abyStamp[4]),
                              bcd(abyStamp[5]), bcd(abyStamp[6]));
                writer.writeMember("", szText);
                std::snprintf(szText, sizeof(szText), "%02d.%02d.%02d", bcd(abyStamp[2]), bcd(abyStamp[1]),
                              bcd(abyStamp[0]));
                writer.writeMember("", szText);
                writer.openLevel('[', "");
                writer.writeMember("", writer.formatUInt(unA));
                writer.writeMember("", writer.formatUShort(unB));
                writer.writeMember("", writer.formatUInt(unC >> 16));
                writer.writeMember("", writer.formatUInt(unC));
                writer.closeLevel();
                writer.closeLevel();
                unPos = unPos == 0 ? unSlots - 1 : unPos - 1;
            }
        }
        writer.closeLevel();
        hostTrace(kTraceMask, 4, "ContentDiagbuffer::createContent(), length of json is %zu", writer.str().size());
        hostTrace(kTraceMask, 4, "ContentDiagbuffer::createContent():%s", writer.text());
        return contentText(writer);
    });
}
