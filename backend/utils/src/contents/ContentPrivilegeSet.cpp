#include "backend/utils/src/contents/ContentPrivilegeSet.h"

#include "backend/utils/src/contents/ContentFacadeIf.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

char* privilegeArray(const webstl::set<uint32_t>& a_privileges)
{
    ContentJsonWriter writer(300);
    writer.openLevel('[', "");
    writer.setQuoteValues(false);
    for (uint32_t unPrivilege : a_privileges) {
        writer.writeMember("", writer.formatUInt(unPrivilege));
    }
    writer.closeLevel();
    return contentText(writer);
}

}  // namespace

char* ContentPrivilegeSet::createContent(std::string_view)
{
    ContentFacadeIf* pFacade = contentFacade();
    if (pFacade == nullptr) {
        return nullptr;
    }
    return contentOrNull([&] {
        webstl::set<uint32_t> privileges;
        pFacade->getPrivilegesByUserHandle(m_unUserHandle, privileges);
        return privilegeArray(privileges);
    });
}

char* ContentPrivilegeSet::createRoleContent(std::string_view a_role)
{
    ContentFacadeIf* pFacade = contentFacade();
    if (pFacade == nullptr) {
        return nullptr;
    }
    return contentOrNull([&] {
        webstl::set<uint32_t> privileges;
        pFacade->getPrivilegesOfRole(a_role, privileges);
        return privilegeArray(privileges);
    });
}
