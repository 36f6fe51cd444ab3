// Byte fixtures of ACX files and a reader run over them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "acxlib/reader/src/CAcxReader.h"
#include "acxlib/tool/AcxDump.h"
#include "acxlib/tool/AcxHostFileSystem.h"

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> a_parts)
{
    Bytes out;
    for (const Bytes& part : a_parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A tag: its header (the short form when it fits) and its data.
inline Bytes tag(uint32_t a_unTagId, uint32_t a_unType, const Bytes& a_data, bool a_bExtended = false)
{
    uint8_t abyHeader[7];
    const size_t n = CAcx::encodeTagHeader({static_cast<uint32_t>(a_data.size()), a_unType, a_unTagId}, a_bExtended,
                                           abyHeader);
    return cat({Bytes(abyHeader, abyHeader + n), a_data});
}

inline Bytes compound(uint32_t a_unTagId, std::initializer_list<Bytes> a_children)
{
    return tag(a_unTagId, ACX_TYPE_COMPOUND, cat(a_children));
}

inline Bytes text(const std::string& a_str)
{
    return Bytes(a_str.begin(), a_str.end());
}

// The file header (version 512 unless given) and the body.
inline Bytes acxFile(const Bytes& a_body, uint8_t a_byVersionLow = 0x00, uint8_t a_byVersionHigh = 0x02)
{
    return cat({Bytes{'A', 'c', 'X', 0, a_byVersionLow, a_byVersionHigh, 0, 0}, a_body});
}

// Runs a reader over the bytes into the dump, which also takes the errors.
inline void readInto(const Bytes& a_file, AcxDump& a_dump, CAcxReader& a_reader, CAcxFileSystemBase* a_pFiles = nullptr)
{
    AcxHostFileSystem memory(a_file.data(), a_file.size());
    a_reader.setErrorHandler(&a_dump);
    a_reader.setFileSystem(a_pFiles ? a_pFiles : &memory);
    a_reader.setContentHandler(&a_dump);
    a_reader.parse("memory");
}

inline std::vector<std::string> readLines(const Bytes& a_file, uint32_t a_unMaxLen = 4096)
{
    AcxDump dump(a_unMaxLen);
    CAcxReader reader;
    readInto(a_file, dump, reader);
    return dump.lines();
}
