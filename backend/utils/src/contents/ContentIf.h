// How applications use the contents: the interface of a content they did not
// build themselves, and who owns what a content hands out. Content objects
// and their texts live on the WEB heap; a text is NUL-terminated JSON that the
// caller frees (freeContentText, or the Mem service's HRLN_MEM_Delete, which
// releases the same blocks).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "app/runtime/src/ModuleMemory.h"
#include "app/runtime/src/WebHeap.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

class ContentIf {
public:
    // The JSON text, or null when no content could be made.
    virtual char* createContent(std::string_view a_secToken) = 0;
    virtual ~ContentIf() = default;
};

void freeContentText(char* a_pText) noexcept;
struct ContentTextFree {
    void operator()(char* a_pText) const noexcept { freeContentText(a_pText); }
};
using ContentText = std::unique_ptr<char, ContentTextFree>;

// A copy of the writer's text on the WEB heap; null when the heap refuses it.
char* contentText(const ContentJsonWriter& a_writer) noexcept;

// Runs the body of a content operation: a refused allocation inside it gives
// no text (the caller's content failure), never an exception.
template <class Body>
char* contentOrNull(Body&& a_body) noexcept
{
    return catchRefusedMemory(std::forward<Body>(a_body), []() -> char* { return nullptr; });
}

// A content that is one JSON object: a_body(writer) writes its members into
// the open object. Null when memory is refused.
template <class Body>
char* objectContent(Body&& a_body) noexcept
{
    return contentOrNull([&] {
        ContentJsonWriter writer(100);
        writer.openLevel('{', "");
        a_body(writer);
        writer.closeLevel();
        return contentText(writer);
    });
}

// Destroys a content through any of its bases and gives its block back.
struct ContentDeleter {
    template <class T>
    void operator()(T* a_pContent) const noexcept
    {
        void* pBlock = dynamic_cast<void*>(a_pContent);
        a_pContent->~T();
        WebHeap::get()->free(0, pBlock);
    }
};
template <class T>
using ContentPtr = std::unique_ptr<T, ContentDeleter>;

// A content object on the WEB heap; null when the heap refuses it.
template <class T, class... Args>
T* newContent(Args&&... a_args) noexcept
{
    static_assert(alignof(T) <= 16, "WebHeap blocks are 16-byte aligned");
    void* pBlock = WebHeap::get()->allocate(sizeof(T));
    if (pBlock == nullptr) {
        return nullptr;
    }
    return catchRefusedMemory([&] { return new (pBlock) T(std::forward<Args>(a_args)...); },
                              [&]() -> T* {
                                  WebHeap::get()->free(sizeof(T), pBlock);
                                  return nullptr;
                              });
}
