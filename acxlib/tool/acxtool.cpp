// acxtool: ACX files of this computer, without the controller.
//
//   acxtool dump FILE [MAXLEN]   print the file's tag tree, one event a line
//                                (strings and binary data cut to MAXLEN bytes,
//                                4096 by default, and marked so)
//
// FILE may be gzip-compressed. Exit status: 0 read without errors, 1 the
// reader reported errors (they are in the dump, and the first one in words
// on stderr), 2 usage or file error.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "acxlib/basics/src/AcxFormat.h"
#include "acxlib/reader/src/CAcxReader.h"
#include "acxlib/tool/AcxDump.h"
#include "acxlib/tool/AcxHostFileSystem.h"
#include "harlune/Core/HarluneCore/tool/ToolText.h"

namespace {

int usage()
{
    std::cerr << "usage: acxtool dump FILE [MAXLEN]\n";
    return 2;
}

// The file's bytes, unpacked when it is gzip-compressed. False, said on
// stderr, when the file cannot be read or its gzip stream is broken.
bool readFile(const char* a_strPath, std::vector<uint8_t>& a_bytes, bool& a_bCompressed)
{
    errno = 0;
    FILE* pRaw = std::fopen(a_strPath, "rb");
    if (pRaw == nullptr) {
        ToolCannotRead(a_strPath, errno);
        return false;
    }
    unsigned char abyMagic[2] = {};
    a_bCompressed = std::fread(abyMagic, 1, 2, pRaw) == 2 && abyMagic[0] == 0x1F && abyMagic[1] == 0x8B;
    const int nError = std::ferror(pRaw) != 0 ? errno : 0;
    std::fclose(pRaw);
    if (nError != 0) {
        ToolCannotRead(a_strPath, nError);
        return false;
    }
    gzFile pFile = gzopen(a_strPath, "rb");
    if (pFile == nullptr) {
        ToolCannotRead(a_strPath, errno);
        return false;
    }
    uint8_t abyChunk[65536];
    int n = 0;
    while ((n = gzread(pFile, abyChunk, sizeof(abyChunk))) > 0) {
        a_bytes.insert(a_bytes.end(), abyChunk, abyChunk + n);
    }
    int nGzError = Z_OK;
    const char* strGzError = gzerror(pFile, &nGzError);
    // zlib puts the path before its reason: it is said once.
    std::string strWhy = strGzError != nullptr ? strGzError : "";
    if (strWhy.rfind(std::string(a_strPath) + ": ", 0) == 0) {
        strWhy.erase(0, std::strlen(a_strPath) + 2);
    }
    gzclose(pFile);
    if (nGzError == Z_BUF_ERROR) {
        std::cerr << a_strPath << ": the gzip stream ended early (the file is cut short) after " << a_bytes.size()
                  << " bytes unpacked\n";
        return false;
    }
    if (n < 0 || nGzError != Z_OK) {
        std::cerr << a_strPath << ": a broken gzip stream: " << strWhy << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "dump") != 0) {
        ToolUnknownCommand("acxtool", argv[1]);
        return usage();
    }
    if (argc < 3) {
        return usage();
    }
    uint32_t unMaxLen = 4096;
    if (argc > 3) {
        char* pEnd = nullptr;
        const unsigned long ulMaxLen = std::strtoul(argv[3], &pEnd, 10);
        if (argc > 4 || *argv[3] < '0' || *argv[3] > '9' || *pEnd != '\0' || ulMaxLen > 0x800000) {
            std::cerr << "MAXLEN '" << argv[3] << "' is not a number of bytes (0..8388608)\n";
            return usage();
        }
        unMaxLen = static_cast<uint32_t>(ulMaxLen);
    }
    std::vector<uint8_t> bytes;
    bool bCompressed = false;
    if (!readFile(argv[2], bytes, bCompressed)) {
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
    if (dump.firstError() != 0) {
        // Shorter than a file header, it is no ACX file at all.
        const std::string strReason = bytes.size() < ACX_FILE_HEADER_SIZE
                                          ? "not an ACX file: " + std::to_string(bytes.size()) +
                                                " bytes, fewer than the 8 of its file header"
                                          : acxErrorText(dump.firstError());
        std::cerr << argv[2] << ": " << strReason << " (" << dump.errors() + dump.fatalErrors()
                  << (dump.errors() + dump.fatalErrors() == 1 ? " error" : " errors") << ", see the dump)\n";
        return 1;
    }
    return 0;
}
