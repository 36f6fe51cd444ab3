// Which web client owns the drive through which page: one owner for the whole
// module (the client's key, the content kind it took ownership through, the
// user's name), shared by every content that lets only one client at a time
// drive the motor. The deriving content names its kind.
#pragma once

#include <cstdint>

class ContentMultiUser {
public:
    explicit ContentMultiUser(uint32_t a_unContentId) : m_contentId(a_unContentId) {}
    virtual ~ContentMultiUser() = 0;

    void takeOwnership(uint32_t a_unKey);
    // The name stays: callers clear it on their own.
    void releaseOwnership();
    // False when the name does not fit (it is left as it was).
    bool setOwnerName(const char* a_pName, uint32_t a_unLength);
    void clearOwnerName();
    // Nobody owns the drive, or this content does for that key.
    bool isFreeOrOwnedBy(uint32_t a_unKey) const;
    // Somebody owns the drive through another content.
    bool isLockedByOther() const;
    bool isOwnerKey(uint32_t a_unKey) const;
    bool ownerNameEquals(const char* a_pName, uint32_t a_unLength) const;

protected:
    uint32_t m_contentId;
};
