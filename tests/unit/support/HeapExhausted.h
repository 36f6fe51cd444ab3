// Takes every WebHeap block there is for the life of the object, so that the
// next allocation of the library (or of a container) fails; gives them all
// back at the end.
#pragma once

#include <map>
#include <vector>

#include "app/runtime/src/WebHeap.h"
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
    // Gives back up to a_nPerClass blocks of every block size, so that the
    // next allocations fail only after that many have been served.
    void giveBack(size_t a_nPerClass)
    {
        std::map<size_t, size_t> given;
        std::vector<void*> kept;
        for (void* p : m_blocks) {
            size_t& n = given[WebHeap::get()->blockSize(p)];
            if (n < a_nPerClass) {
                ++n;
                HRLN_MEM_Free(p);
            } else {
                kept.push_back(p);
            }
        }
        m_blocks.swap(kept);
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
