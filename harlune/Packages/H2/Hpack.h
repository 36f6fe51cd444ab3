// HPACK header compression (RFC 7541) for HTTP/2: one context per direction of
// a connection, holding the dynamic table; the encoder writes response header
// blocks, the decoder reads request header blocks. Everything works over plain
// buffers; string literals are Huffman coded through the "HRLN_Huffman" coder.
// Results carry the HTTP/2 module id 0x013B; every decoding failure is a
// COMPRESSION_ERROR (0xE65A013B).
#pragma once

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_HUFF_CODER;

constexpr uint32_t HRLN_HPACK_DEFAULT_TABLE_SIZE = 4096;
constexpr uint32_t HRLN_HPACK_ENTRY_OVERHEAD = 32;
// 4096 / 32: the most entries a table of the default size can hold.
constexpr uint32_t HRLN_HPACK_SLOTS = HRLN_HPACK_DEFAULT_TABLE_SIZE / HRLN_HPACK_ENTRY_OVERHEAD;
// The slots a table starts with once it holds an entry; they double as
// entries come (a power of two), up to HRLN_HPACK_SLOTS.
constexpr uint32_t HRLN_HPACK_FIRST_SLOTS = 8;
constexpr uint32_t HRLN_HPACK_STATIC_COUNT = 61;
constexpr uint32_t HRLN_HPACK_MAX_FIELDS = HRLN_HTTP_MAX_FIELDS;

// A dynamic table entry; name and value bytes follow the record in the same
// allocation.
struct HRLN_HPACK_Entry {
    uint32_t unSize;  // name + value + 32
    MSTR mstrName;
    MSTR mstrValue;
};

struct HRLN_HPACK_Context {
    uint32_t unSize;     // sum of the entry sizes
    uint32_t unMaxSize;  // 4096 at creation
    uint32_t unCount;
    uint32_t unNewest;   // slot of the newest entry; older ones follow it
    // The ring of entries (unSlots of them, none before the first entry):
    // most peers use a few entries, so a table does not take room for 128.
    uint32_t unSlots;
    HRLN_HPACK_Entry** apEntries;
    // Encoder: the maximum changed since the last block, so the next one begins
    // with size updates (the smallest maximum in between, then the current one).
    bool bSizeUpdatePending;
    uint32_t unSmallestMax;
    uint32_t unChanges;  // counts every change of the table
    // Encoder: the last answer's head (status, then each field's lengths and
    // bytes) followed by its block, kept while writing it changed nothing in
    // the table and it holds no secret: the next answer with the very same
    // head, the table and the configured lists unchanged since, is that block.
    uint8_t* pbyLast;
    uint32_t unLastCapacity;
    uint32_t unLastHead;  // 0: nothing kept
    uint32_t unLastBlock;
    uint32_t unLastChanges;
    uint32_t unLastLists;  // the configured lists it followed
};

// A name or value string as the codec hands it out: a view.
struct HRLN_HPACK_STR {
    const char* p;
    uint32_t unLength;
};

struct HRLN_HPACK_FIELD {
    HRLN_HPACK_STR name;
    HRLN_HPACK_STR value;
};

// The decoder's output. Strings are views into the block, into the static
// table or into the caller's arena (Huffman output, copies of dynamic entries).
// A block is always decoded to its end, so the dynamic table stays in step
// with the peer; fields that do not fit (beyond HRLN_HPACK_MAX_FIELDS or the
// arena) are counted but not kept, and bTooLarge tells the caller to refuse the
// request.
struct HRLN_HPACK_FIELDS {
    HRLN_HPACK_FIELD aFields[HRLN_HPACK_MAX_FIELDS];
    uint32_t unCount;      // fields kept
    uint32_t unDecoded;    // fields decoded
    uint64_t ulListSize;   // header list size (RFC 7540 6.5.2) of all decoded fields
    bool bTooLarge;
    char* pArena;
    uint32_t unArenaSize;
    uint32_t unArenaUsed;
};

// Starts HPACK: keeps the two configured lists (the caller keeps them alive
// until HRLN_H2_HPACK_Release; never-indexed entries use the name only) and the
// Huffman coder to use.
HRESULT32 HRLN_H2_HPACK_Initialize(uint32_t a_unIncrementalCount, const HRLN_HPACK_FIELD* a_aIncremental,
                                   uint32_t a_unNeverIndexedCount, const HRLN_HPACK_FIELD* a_aNeverIndexed,
                                   const HRLN_HUFF_CODER* a_pCoder);
void HRLN_H2_HPACK_Release();

HRESULT32 HRLN_H2_HPACK_NewContext(HRLN_HPACK_Context** a_ppContext);
HRESULT32 HRLN_H2_HPACK_FreeContext(HRLN_HPACK_Context** a_ppContext);
// Sets the table's maximum (evicting as needed); above 4096 it is a
// COMPRESSION_ERROR and nothing changes. On an encoder, the next block begins
// with the size updates RFC 7541 section 4.2 asks for.
HRESULT32 HRLN_HPACK_ReduceTableSize(HRLN_HPACK_Context* a_pContext, uint32_t a_unNewMax);

// The entry at index 62 and above (62 the newest), or null.
const HRLN_HPACK_Entry* HRLN_HPACK_DynamicEntry(const HRLN_HPACK_Context* a_pContext, uint32_t a_unIndex);
// Static table entry 1 to 61.
const HRLN_HPACK_FIELD& HRLN_HPACK_StaticEntry(uint32_t a_unIndex);

// Decodes one complete header block into a_pFields (its arena set by the
// caller). 0x013B when the block decoded, else 0xE65A013B; a failure leaves
// the dynamic table as far as the block got.
HRESULT32 HRLN_HPACK_DecodeBlock(HRLN_HPACK_Context* a_pContext, const uint8_t* a_pbyBlock, uint32_t a_unLength,
                                 HRLN_HPACK_FIELDS* a_pFields);

// Most bytes the encoding of a response can take.
uint32_t HRLN_HPACK_EncodedBound(uint32_t a_unCount, MSTR* const* a_apmstrNames, MSTR* const* a_apmstrValues);
// Encodes ":status" (decimal) and the response fields into a_pbyOut (at least
// HRLN_HPACK_EncodedBound bytes) and sets *a_punLength. a_abLasting (may be
// null) tells the fields whose name and value outlive the request (the
// configuration's): they hold no secret of a request, so the form of one is
// kept for the next answers even when it is never indexed.
HRESULT32 HRLN_HPACK_EncodeTo(HRLN_HPACK_Context* a_pContext, uint32_t a_unStatus, uint32_t a_unCount,
                              MSTR* const* a_apmstrNames, MSTR* const* a_apmstrValues, uint8_t* a_pbyOut,
                              uint32_t* a_punLength, const bool* a_abLasting = nullptr);
// The same into a new buffer (Mem) handed over in *a_pmstrEncoded.
HRESULT32 HRLN_HPACK_Encode(HRLN_HPACK_Context* a_pContext, uint32_t a_unStatus, uint32_t a_unCount,
                            MSTR* const* a_apmstrNames, MSTR* const* a_apmstrValues, MSTR* a_pmstrEncoded,
                            const bool* a_abLasting = nullptr);

// Integers of RFC 7541 section 5.1, exposed for tests.
// Writes a_unValue with an a_unPrefix-bit prefix under the pattern bits; returns the bytes written (at most 6).
uint32_t HRLN_H2_HPACK_EncodeInteger(uint32_t a_unValue, uint8_t a_byPattern, uint32_t a_unPrefix, uint8_t* a_pbyOut);
// Reads an integer at *a_punPos; false when it runs past the end or beyond 32 bits.
bool HRLN_H2_HPACK_DecodeInteger(const uint8_t* a_pbyIn, uint32_t a_unLength, uint32_t* a_punPos, uint32_t a_unPrefix,
                                 uint32_t* a_punValue);
