// What the command-line drivers tell their user, said one way by all of them:
// a file they cannot read with the system's reason, a sub-command they do not
// know, and a place in a text as compilers give it. Never part of the module.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// "cannot read FILE: the system's reason" on stderr.
inline void ToolCannotRead(const char* a_strPath, int a_nError)
{
    std::fprintf(stderr, "cannot read %s: %s\n", a_strPath, std::strerror(a_nError));
}

// The whole file into *a_pstrText; false, said on stderr, when the system
// refuses to open or read it (a folder is refused when it is read).
inline bool ToolReadFile(const char* a_strPath, std::string* a_pstrText)
{
    errno = 0;
    FILE* pFile = std::fopen(a_strPath, "rb");
    if (pFile == nullptr) {
        ToolCannotRead(a_strPath, errno);
        return false;
    }
    a_pstrText->clear();
    char achChunk[65536];
    size_t unRead = 0;
    while ((unRead = std::fread(achChunk, 1, sizeof(achChunk), pFile)) > 0) {
        a_pstrText->append(achChunk, unRead);
    }
    const int nError = std::ferror(pFile) != 0 ? errno : 0;
    std::fclose(pFile);
    if (nError != 0) {
        ToolCannotRead(a_strPath, nError);
        return false;
    }
    return true;
}

// "TOOL: unknown sub-command 'NAME'" on stderr.
inline void ToolUnknownCommand(const char* a_strTool, const char* a_strCommand)
{
    std::fprintf(stderr, "%s: unknown sub-command '%s'\n", a_strTool, a_strCommand);
}

// "FILE:LINE:COLUMN: why" on stderr for a byte offset of a file's text, as
// compilers write it: lines and columns from 1, a column counting bytes.
inline void ToolRefusedAt(const char* a_strFile, const std::string& a_strText, size_t a_unOffset, const char* a_strWhy)
{
    a_unOffset = std::min(a_unOffset, a_strText.size());
    const auto itAt = a_strText.begin() + static_cast<std::ptrdiff_t>(a_unOffset);
    const size_t unLine = 1 + static_cast<size_t>(std::count(a_strText.begin(), itAt, '\n'));
    const size_t unLineStart = a_unOffset == 0 ? std::string::npos : a_strText.rfind('\n', a_unOffset - 1);
    const size_t unColumn = unLineStart == std::string::npos ? a_unOffset + 1 : a_unOffset - unLineStart;
    std::fprintf(stderr, "%s:%zu:%zu: %s\n", a_strFile, unLine, unColumn, a_strWhy);
}
