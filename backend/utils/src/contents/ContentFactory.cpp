#include "backend/utils/src/contents/ContentFactory.h"

#include "backend/utils/src/contents/ContentAlarmsDrive.h"
#include "backend/utils/src/contents/ContentDateTime.h"
#include "backend/utils/src/contents/ContentDiagbuffer.h"
#include "backend/utils/src/contents/ContentGeneralSysInfo.h"
#include "backend/utils/src/contents/ContentTraceFile.h"
#include "backend/utils/src/contents/ContentX150Status.h"

void createContent(uint32_t a_unKind, ContentHolder& a_holder)
{
    a_holder.reset();
    ContentIf* pContent = nullptr;
    switch (a_unKind) {
    case CONTENT_DIAGBUFFER: pContent = newContent<ContentDiagbuffer>(); break;
    case CONTENT_GENERAL_SYS_INFO: pContent = newContent<ContentGeneralSysInfo>(); break;
    case CONTENT_X150_STATUS: pContent = newContent<ContentX150Status>(); break;
    case CONTENT_TRACE_FILE: pContent = newContent<ContentTraceFile>(); break;
    case CONTENT_ALARMS_ALL: pContent = newContent<ContentAlarmsDrive>(false); break;
    case CONTENT_ALARMS_ACTIVE: pContent = newContent<ContentAlarmsDrive>(true); break;
    case CONTENT_DATE_TIME: pContent = newContent<ContentDateTime>(); break;
    default: break;
    }
    a_holder.reset(pContent);
}
