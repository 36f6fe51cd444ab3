// The contents an application knows only by kind, made into a holder that
// owns one content (the one it held before is destroyed first). A kind
// without a content, and a refused allocation, leave the holder empty.
#pragma once

#include <cstdint>

#include "backend/utils/src/contents/ContentIf.h"

enum ContentFactoryKind : uint32_t {
    CONTENT_DIAGBUFFER = 0,
    CONTENT_GENERAL_SYS_INFO = 1,
    CONTENT_NONE = 2,
    CONTENT_X150_STATUS = 3,
    CONTENT_TRACE_FILE = 4,
    CONTENT_ALARMS_ALL = 5,
    CONTENT_ALARMS_ACTIVE = 6,
    CONTENT_DATE_TIME = 7,
};

using ContentHolder = ContentPtr<ContentIf>;

void createContent(uint32_t a_unKind, ContentHolder& a_holder);
