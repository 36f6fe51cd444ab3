// Storage paths of the runtime (the server certificate store).
#pragma once

#include "app/runtime/api/HostLocator.h"

class HostStoragePathIf {
public:
    HostStoragePathIf();
    explicit HostStoragePathIf(ExtOpiStoragePathIf* a_pIf) : m_pIf(a_pIf) {}

    // *a_punLength: buffer size in, path length out; 0 on success.
    int32_t getStoragePath(uint32_t a_unKind, char* a_pBuf, uint32_t* a_punLength)
    {
        return m_pIf->getStoragePath(a_unKind, a_pBuf, a_punLength);
    }

    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiStoragePathIf* m_pIf;
};
