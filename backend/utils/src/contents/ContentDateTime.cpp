#include "backend/utils/src/contents/ContentDateTime.h"

#include "app/websrv2/src/DriveSideIf.h"

namespace {

constexpr uint16_t kDo = 1;
constexpr uint16_t kParamDate = 8400;
constexpr uint16_t kParamTime = 8401;

struct ClockGroup {
    const char* strName;
    uint16_t unParam;
    const char* astrMembers[3];
};
constexpr ClockGroup kGroups[] = {
    {"date", kParamDate, {"year", "month", "day"}},
    {"time", kParamTime, {"hour", "minute", "second"}},
};

}  // namespace

char* ContentDateTime::createContent(std::string_view a_secToken)
{
    DriveParamsIf& params = driveSide()->params();
    const uint32_t unAccess = DriveParamsIf::accessWord(a_secToken);
    return objectContent([&](ContentJsonWriter& writer) {
        writer.setQuoteValues(false);
        for (const ClockGroup& group : kGroups) {
            webstl::vector<uint16_t> values;
            const bool bRead = params.getValueArray(kDo, group.unParam, 0, 2, values, unAccess) == WEB_ACC_OK &&
                               values.size() >= 3;
            writer.openLevel('{', group.strName);
            for (size_t i = 0; bRead && i < 3; ++i) {
                writer.writeMember(group.astrMembers[i], writer.formatUShort(values[i]));
            }
            writer.closeLevel();
        }
    });
}
