// ZIP archives of the controller's drive files (the trace configuration
// "TRACE.ZIP" packed from and unpacked into "A:/TMP_WEBTRACE"). The outcome is
// a ResultMessageSet plus readable messages naming the file or argument.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backend/utils/src/base/ResultMessageSet.h"

// What the caller lends zipFolder: which files go in and how.
class ZipArchiveController {
public:
    virtual ~ZipArchiveController() = default;
    // Whether a file of the folder (by its name) goes into the archive.
    virtual bool include(const char* a_strName) = 0;
    // Turns the file's path into its name inside the archive, in place.
    virtual void entryName(char* a_strPath) = 0;
    virtual int32_t compressionLevel() = 0;
    virtual int32_t compressionMethod() = 0;
    virtual int32_t compressionStrategy() = 0;
};

class ZipMessageList {
public:
    static constexpr uint32_t SLOTS = 32;
    static constexpr uint32_t STORED = 31;  // messages beyond these are dropped
    static constexpr size_t TEXT_MAX = 255;

    enum Kind : uint32_t {
        CANNOT_CREATE = 1,
        MISSING_ARGUMENT = 2,
        CANNOT_COMPRESS = 3,
        CANNOT_FIND = 4,
        CANNOT_OPEN = 5,
        ERROR_IN_FILE = 6,
        CANNOT_OPEN_2 = 7,
        CANNOT_EXTRACT = 8,
        ERROR_IN_ZIPFILE = 9,
    };

    void clear();
    // The kind's prefix and the name, while fewer than STORED are stored.
    void add(uint32_t a_unKind, const char* a_strName);
    uint32_t count() const { return m_unCount; }
    const char* message(uint32_t a_unIndex) const { return a_unIndex < m_unCount ? m_aszTexts[a_unIndex] : ""; }

    ZipArchiveController* controller() const { return m_pController; }
    void setController(ZipArchiveController* a_pController) { m_pController = a_pController; }

private:
    char m_aszTexts[SLOTS][TEXT_MAX + 1] = {};
    uint32_t m_unCount = 0;
    ZipArchiveController* m_pController = nullptr;
};

// Paths skipped by zipFolder and unzipArchive: those that begin with an entry
// of the prefix list, and those equal to an entry of the exact list.
struct ZipSkipLists {
    const char* const* prefixes = nullptr;
    uint32_t prefixCount = 0;
    const char* const* exact = nullptr;
    uint32_t exactCount = 0;
};

// Packs a file or a folder (its sub-folders too when a_bRecursive; folders
// whose name starts with '.' never) into a new archive (a_bCreate) or adds to
// an existing one.
ResultMessageSet zipFolder(ZipMessageList& a_messages, const char* a_strSource, const char* a_strArchive,
                           bool a_bCreate, bool a_bRecursive, ZipArchiveController* a_pController,
                           const ZipSkipLists& a_skip = {});
// What one unpacking may write: an archive of more entries is refused whole,
// and its files together stay within the bytes (and the free space of the
// destination's drive).
struct ZipUnpackLimits {
    static constexpr uint32_t DEFAULT_ENTRIES = 256;
    static constexpr uint64_t DEFAULT_BYTES = 16u << 20;

    uint32_t unEntries = DEFAULT_ENTRIES;
    uint64_t ullBytes = DEFAULT_BYTES;
};

// Unpacks every entry into a_strDestination. Entries that would land outside
// it (a ".." segment, a leading separator, a drive letter) are refused, and
// so are names over TEXT_MAX characters. An entry that would pass the limits
// is not written (its part already written is removed), nor any after it.
ResultMessageSet unzipArchive(ZipMessageList& a_messages, const char* a_strArchive, const char* a_strDestination,
                              const ZipSkipLists& a_skip = {}, const ZipUnpackLimits& a_limits = {});

// 1 when two paths name the same file, or when the path begins with the
// prefix: '/' and '\' are equal, and when the first characters differ a drive
// prefix and one leading separator are skipped on either side.
int32_t zipPathEquals(const char* a_strA, const char* a_strB);
int32_t zipPathStartsWith(const char* a_strPrefix, const char* a_strPath);
