// acxtool: ACX files of this computer, without the controller.
//
//   acxtool dump FILE [MAXLEN]   print the file's tag tree, one event a line
//                                (strings and binary data cut to MAXLEN bytes)
//
// FILE may be gzip-compressed. Exit status: 0 read without errors, 1 the
// reader reported errors (they are in the dump), 2 usage or file error.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "acxlib/reader/src/CAcxReader.h"
#include "acxlib/tool/AcxDump.h"
#include "acxlib/tool/AcxHostFileSystem.h"

namespace {

int usage()
{
    std::cerr << "usage: acxtool dump FILE [MAXLEN]\n";
    return 2;
}

// The file's bytes, unpacked when it is gzip-compressed.
bool readFile(const char* a_strPath, std::vector<uint8_t>& a_bytes, bool& a_bCompressed)
{
    FILE* pRaw = std::fopen(a_strPath, "rb");
    if (pRaw == nullptr) {
        return false;
    }
    unsigned char abyMagic[2] = {};
    a_bCompressed = std::fread(abyMagic, 1, 2, pRaw) == 2 && abyMagic[0] == 0x1F && abyMagic[1] == 0x8B;
    std::fclose(pRaw);
    gzFile pFile = gzopen(a_strPath, "rb");
    if (pFile == nullptr) {
        return false;
    }
    uint8_t abyChunk[65536];
    int n = 0;
    while ((n = gzread(pFile, abyChunk, sizeof(abyChunk))) > 0) {
        a_bytes.insert(a_bytes.end(), abyChunk, abyChunk + n);
    }
    gzclose(pFile);
    return n == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], "dump") != 0) {
        return usage();
    }
    const uint32_t unMaxLen = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 4096;
    std::vector<uint8_t> bytes;
    bool bCompressed = false;
    if (!readFile(argv[2], bytes, bCompressed)) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    AcxHostFileSystem files(bytes.data(), bytes.size(), bCompressed ? 1 : 0);
    AcxDump dump(unMaxLen);
    CAcxReader reader;
    reader.setErrorHandler(&dump);
    reader.setFileSystem(&files);
    reader.setContentHandler(&dump);
    reader.parse(argv[2]);
    std::cout << dump.text();
    return dump.errors() + dump.fatalErrors() == 0 ? 0 : 1;
}
