// The JSON documents of the class-based parts: RapidJSON with its memory from
// the WebHeap, parsed in place in the caller's text (strings are not copied,
// so the text must outlive the document), with a limit on the memory one
// document may take and on its nesting (the parser recurses once per level).
// A document over its capacity is a parse result, not a crash; a refused pool
// throws std::bad_alloc like every container (ModuleMemory.h).
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "app/runtime/src/ModuleAllocator.h"

// RapidJSON's base allocator over the WebHeap, refusing beyond a capacity.
// RapidJSON does not check a null block, so a refusal throws.
class WebJsonHeapAllocator {
public:
    static const bool kNeedFree = true;

    explicit WebJsonHeapAllocator(size_t a_unCapacity = 0) : m_unCapacity(a_unCapacity) {}

    void* Malloc(size_t a_unSize)
    {
        if (a_unSize == 0) {
            return nullptr;
        }
        if (a_unSize > m_unCapacity - m_unUsed || a_unSize > SIZE_MAX - kHeader) {
            m_bOverflow = true;
            throw std::bad_alloc();
        }
        auto* pBlock = static_cast<unsigned char*>(ModuleAllocator<unsigned char>().allocate(a_unSize + kHeader));
        std::memcpy(pBlock, &a_unSize, sizeof(a_unSize));
        m_unUsed += a_unSize;
        return pBlock + kHeader;
    }
    void* Realloc(void* a_pOld, size_t a_unOldSize, size_t a_unNewSize)
    {
        if (a_pOld != nullptr && a_unNewSize <= a_unOldSize) {
            return a_pOld;
        }
        void* pNew = Malloc(a_unNewSize);
        if (a_pOld != nullptr) {
            std::memcpy(pNew, a_pOld, a_unOldSize);
            m_unUsed -= sizeOf(a_pOld);
            Free(a_pOld);
        }
        return pNew;
    }
    // Static as RapidJSON's stack calls it: what a document takes is counted
    // until it is destroyed, except for the blocks Realloc gives back.
    static void Free(void* a_p) noexcept
    {
        if (a_p != nullptr) {
            ModuleAllocator<unsigned char>().deallocate(static_cast<unsigned char*>(a_p) - kHeader,
                                                        sizeOf(a_p) + kHeader);
        }
    }

    bool overflowed() const { return m_bOverflow; }

private:
    // Keeps the blocks as aligned as the pool's.
    static constexpr size_t kHeader = 16;

    static size_t sizeOf(void* a_p)
    {
        size_t unSize = 0;
        std::memcpy(&unSize, static_cast<unsigned char*>(a_p) - kHeader, sizeof(unSize));
        return unSize;
    }

    size_t m_unCapacity;
    size_t m_unUsed = 0;
    bool m_bOverflow = false;
};

using WebJsonPool = rapidjson::MemoryPoolAllocator<WebJsonHeapAllocator>;
using WebJsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, WebJsonPool>;

enum class WebJsonParse {
    OK,
    MALFORMED,
    TOO_DEEP,
    OVERFLOW,  // the document would take more than its capacity
};

class WebJsonDocument {
public:
    static constexpr size_t DEFAULT_CAPACITY = 16384;
    static constexpr unsigned DEFAULT_DEPTH = 32;

    explicit WebJsonDocument(size_t a_unCapacity = DEFAULT_CAPACITY, unsigned a_unMaxDepth = DEFAULT_DEPTH)
        : m_base(a_unCapacity),
          m_pool(kChunk, &m_base),
          m_stackBase(a_unCapacity),
          m_doc(&m_pool, kStack, &m_stackBase),
          m_unMaxDepth(a_unMaxDepth)
    {
    }

    // Parses a NUL-terminated text in place.
    WebJsonParse parseInPlace(char* a_pText)
    {
        if (a_pText == nullptr) {
            return WebJsonParse::MALFORMED;
        }
        DepthGuard guard{m_doc, m_unMaxDepth};
        bool bParsed = false;
        auto generate = [&](Document&) {
            rapidjson::InsituStringStream stream(a_pText);
            rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, WebJsonHeapAllocator> reader(&m_stackBase);
            bParsed = !reader.Parse<rapidjson::kParseInsituFlag>(stream, guard).IsError();
            return bParsed;
        };
        try {
            m_doc.Populate(generate);
        } catch (const std::bad_alloc&) {
            if (m_base.overflowed() || m_stackBase.overflowed()) {
                return WebJsonParse::OVERFLOW;
            }
            throw;
        }
        if (guard.bTooDeep) {
            return WebJsonParse::TOO_DEEP;
        }
        return bParsed ? WebJsonParse::OK : WebJsonParse::MALFORMED;
    }

    const WebJsonValue& root() const { return m_doc; }

private:
    using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, WebJsonPool, WebJsonHeapAllocator>;
    static constexpr size_t kChunk = 1024;
    static constexpr size_t kStack = 256;

    // Passes the parser's events to the document, stopping below the limit.
    struct DepthGuard : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthGuard> {
        DepthGuard(Document& a_doc, unsigned a_unMax) : doc(a_doc), unMax(a_unMax) {}
        Document& doc;
        unsigned unMax;
        unsigned unDepth = 0;
        bool bTooDeep = false;

        bool Null() { return doc.Null(); }
        bool Bool(bool b) { return doc.Bool(b); }
        bool Int(int i) { return doc.Int(i); }
        bool Uint(unsigned u) { return doc.Uint(u); }
        bool Int64(int64_t i) { return doc.Int64(i); }
        bool Uint64(uint64_t u) { return doc.Uint64(u); }
        bool Double(double d) { return doc.Double(d); }
        bool RawNumber(const char* s, rapidjson::SizeType n, bool c) { return doc.RawNumber(s, n, c); }
        bool String(const char* s, rapidjson::SizeType n, bool c) { return doc.String(s, n, c); }
        bool Key(const char* s, rapidjson::SizeType n, bool c) { return doc.Key(s, n, c); }
        bool StartObject() { return enter() && doc.StartObject(); }
        bool EndObject(rapidjson::SizeType n) { return --unDepth, doc.EndObject(n); }
        bool StartArray() { return enter() && doc.StartArray(); }
        bool EndArray(rapidjson::SizeType n) { return --unDepth, doc.EndArray(n); }
        bool enter()
        {
            bTooDeep = ++unDepth > unMax;
            return !bTooDeep;
        }
    };

    WebJsonHeapAllocator m_base;
    WebJsonPool m_pool;
    WebJsonHeapAllocator m_stackBase;
    Document m_doc;
    unsigned m_unMaxDepth;
};

// A RapidJSON output stream appending to a pooled string.
struct WebJsonStringOut {
    using Ch = char;
    explicit WebJsonStringOut(webstl::string& a_out) : out(a_out) {}
    void Put(char a_c) { out.push_back(a_c); }
    void Flush() {}
    webstl::string& out;
};
using WebJsonWriter = rapidjson::Writer<WebJsonStringOut>;
