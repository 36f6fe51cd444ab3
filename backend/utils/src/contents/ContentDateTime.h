// The drive's real-time clock: {"date":{"year","month","day"},"time":{"hour",
// "minute","second"}} from p8400 and p8401 of drive object 1 (three u16 each);
// a group whose parameter cannot be read is an empty object.
#pragma once

#include <string_view>

#include "backend/utils/src/contents/ContentIf.h"

class ContentDateTime : public ContentIf {
public:
    char* createContent(std::string_view a_secToken) override;
};
