#include "backend/utils/src/contents/ContentPageFactory.h"

#include "backend/utils/src/contents/ContentCommissioning.h"
#include "backend/utils/src/contents/ContentCommunication.h"
#include "backend/utils/src/contents/ContentInfoHome.h"
#include "backend/utils/src/contents/ContentIo.h"

void createPageContent(PageContentHolder& a_out, char a_chLetter, std::string_view a_secId)
{
    a_out.reset();
    ContentParamPage* pContent = nullptr;
    switch (a_chLetter) {
    case 'c': pContent = newContent<ContentCommissioning>(a_secId); break;
    case 'i': pContent = newContent<ContentInfoHome>(a_secId); break;
    case 'm': pContent = newContent<ContentIo>(a_secId); break;
    case 'p': pContent = newContent<ContentCommunication>(a_secId); break;
    case 's': {
        ContentPtr<ContentSafetyCommissioning> safety;
        createSafetyContent(safety, a_secId);
        pContent = safety.release();
        break;
    }
    default: pContent = newContent<ContentStatusWords>(a_secId); break;
    }
    a_out.reset(pContent);
}

void createUdlContent(ContentPtr<ContentUdl>& a_out, std::string_view a_secId)
{
    a_out.reset();
    a_out.reset(newContent<ContentUdl>(a_secId));
}

void createSafetyContent(ContentPtr<ContentSafetyCommissioning>& a_out, std::string_view a_secId)
{
    a_out.reset();
    a_out.reset(newContent<ContentSafetyCommissioning>(a_secId));
}
