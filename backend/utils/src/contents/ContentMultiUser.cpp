#include "backend/utils/src/contents/ContentMultiUser.h"

#include <cstring>

namespace {

// The owner of the whole module. The name is a client's "Uid" text.
constexpr size_t kNameMax = 255;
struct Ownership {
    uint32_t unOwnerKey = 0;
    uint32_t unOwnerContentId = 0;  // 0: nobody owns the drive
    char szOwnerName[kNameMax + 1] = {};
    uint32_t unOwnerNameLength = 0;
};
Ownership g_owner;

}  // namespace

ContentMultiUser::~ContentMultiUser() = default;

void ContentMultiUser::takeOwnership(uint32_t a_unKey)
{
    g_owner.unOwnerKey = a_unKey;
    g_owner.unOwnerContentId = m_contentId;
}

void ContentMultiUser::releaseOwnership()
{
    g_owner.unOwnerKey = 0;
    g_owner.unOwnerContentId = 0;
}

bool ContentMultiUser::setOwnerName(const char* a_pName, uint32_t a_unLength)
{
    if (a_pName == nullptr || a_unLength > kNameMax) {
        return false;
    }
    std::memcpy(g_owner.szOwnerName, a_pName, a_unLength);
    g_owner.szOwnerName[a_unLength] = '\0';
    g_owner.unOwnerNameLength = a_unLength;
    return true;
}

void ContentMultiUser::clearOwnerName()
{
    g_owner.szOwnerName[0] = '\0';
    g_owner.unOwnerNameLength = 0;
}

bool ContentMultiUser::isFreeOrOwnedBy(uint32_t a_unKey) const
{
    if (g_owner.unOwnerContentId == 0) {
        return true;
    }
    return g_owner.unOwnerContentId == m_contentId && g_owner.unOwnerKey == a_unKey;
}

bool ContentMultiUser::isLockedByOther() const
{
    return g_owner.unOwnerContentId != 0 && g_owner.unOwnerContentId != m_contentId;
}

bool ContentMultiUser::isOwnerKey(uint32_t a_unKey) const
{
    return g_owner.unOwnerContentId == m_contentId && g_owner.unOwnerKey == a_unKey;
}

bool ContentMultiUser::ownerNameEquals(const char* a_pName, uint32_t a_unLength) const
{
    return a_pName != nullptr && a_unLength == g_owner.unOwnerNameLength &&
           std::memcmp(a_pName, g_owner.szOwnerName, a_unLength) == 0;
}
