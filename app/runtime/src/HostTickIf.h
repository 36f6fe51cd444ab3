// Millisecond tick (wraps at 2^32), date and microsecond counter of the
// runtime. Cheap to construct: make one where it is needed.
#pragma once

#include "app/runtime/api/HostLocator.h"

class HostTickIf {
public:
    HostTickIf();  // the tick interface of the module's service locator
    explicit HostTickIf(ExtOpiTickIf* a_pIf) : m_pIf(a_pIf) {}

    virtual uint32_t getTickMs();
    virtual void getDateTime(HostDateTime* a_pDate);
    virtual uint64_t getTickUs();

    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiTickIf* m_pIf;
};
