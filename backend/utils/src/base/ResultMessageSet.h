// The result of the drive side's file and archive operations: up to four
// messages, each a numbered condition marked as error or warning. A plain
// 4-byte value: bits 0-6 of a slot hold the code (0 = empty), bit 7 marks an
// error.
#pragma once

#include <cstdint>

class ResultMessageSet {
public:
    enum Code : uint8_t {
        NONE = 0,
        DEPRECATED = 1,
        IN_DEVELOPMENT = 2,
        OUT_OF_MEMORY = 3,
        MEMORY_CHECK_FAILED = 4,
        TIMEOUT = 5,
        BAD_ARRANGEMENT = 6,
        NULL_REFERENCE = 7,
        OUT_OF_RANGE = 8,
        PATH_TOO_LONG = 9,
        PATH_NOT_FOUND = 10,
        CANNOT_RESOLVE_VOLUME = 11,
        CANNOT_RESOLVE_DIRECTORY = 12,
        CANNOT_GET_DIRECTORY_INFO = 13,
        CANNOT_OPEN_DIRECTORY = 14,
        CANNOT_CLOSE_DIRECTORY = 15,
        CANNOT_CREATE_DIRECTORY = 16,
        CANNOT_REMOVE_DIRECTORY = 17,
        CANNOT_RESOLVE_FILE = 18,
        FILE_CORRUPTED = 19,
        CANNOT_GET_FILE_INFO = 20,
        CANNOT_OPEN_FILE = 21,
        CANNOT_CLOSE_FILE = 22,
        CANNOT_CREATE_FILE = 23,
        CANNOT_REMOVE_FILE = 24,
        ZIP_CORRUPTED = 25,
        UNZIP_CANNOT_CREATE_DIRECTORY = 26,
        UNZIP_CANNOT_CREATE_FILE = 27,
        UNZIP_CANNOT_RELEASE_FILE = 28,
        UNKNOWN = 29,
    };
    static constexpr uint32_t SLOTS = 4;
    static constexpr uint8_t ERROR_BIT = 0x80;
    static constexpr uint8_t CODE_MASK = 0x7F;

    using SlotPredicate = bool (*)(uint8_t a_bySlot);

    void clear();
    void assign(const ResultMessageSet& a_other);
    void addWarning(uint8_t a_byCode);
    // When all slots are used the first warning gives way; four errors stay.
    void addError(uint8_t a_byCode);
    // The other set's warnings, then its errors, in slot order (codes above 28 as 29).
    void merge(const ResultMessageSet& a_other);
    // First slot from a_nFirst on that the predicate takes, or -1.
    int32_t findIndex(SlotPredicate a_pfnPredicate, int32_t a_nFirst) const;
    static bool isError(uint8_t a_bySlot) { return (a_bySlot & CODE_MASK) != 0 && (a_bySlot & ERROR_BIT) != 0; }
    bool hasError() const { return findIndex(&isError, 0) != -1; }

    uint8_t slot(uint32_t a_unIndex) const { return a_unIndex < SLOTS ? m_abySlots[a_unIndex] : 0; }

private:
    void store(uint8_t a_bySlot);

    uint8_t m_abySlots[SLOTS] = {};
};
