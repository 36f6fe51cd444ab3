// Takes every WebHeap block there is for the life of the object, so that the
// next allocation of the library fails; gives them all back at the end.
#pragma once

#include <vector>

#include "app/websrv2/src/WebHeap.h"
#include "harlune/Core/HarluneCore/Mem.h"

class HeapExhausted {
public:
    HeapExhausted()
    {
        for (uint32_t size = WebHeap::kMaxBlockSize; size >= 8; size /= 2) {
            while (void* p = HRLN_MEM_New(size)) {
                m_blocks.push_back(p);
            }
        }
    }
    ~HeapExhausted()
    {
        for (void* p : m_blocks) {
            HRLN_MEM_Free(p);
        }
    }
    HeapExhausted(const HeapExhausted&) = delete;
    HeapExhausted& operator=(const HeapExhausted&) = delete;

private:
    std::vector<void*> m_blocks;
};
