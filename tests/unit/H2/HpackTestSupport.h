// The HPACK fixture: the core, the built-in Huffman coder and HPACK started with
// the default encoder lists; helpers to decode blocks and read the tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestCore.h"
#include "harlune/Packages/H2/Hpack.h"
#include "harlune/Packages/Huffman/Huffman.h"

using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::vector<uint8_t> FromHex(const std::string& a_hex);
std::string ToHex(const uint8_t* a_pby, size_t a_unLength);

class HpackTest : public ::testing::Test {
public:
    HpackTest();
    ~HpackTest() override;

    // Decodes one block with a_pContext; the fields as decoded.
    HRESULT32 Decode(HRLN_HPACK_Context* a_pContext, const std::vector<uint8_t>& a_block, HeaderList* a_pHeaders,
                     uint32_t a_unArena = 65536);
    // The dynamic table, newest first.
    static HeaderList Table(const HRLN_HPACK_Context* a_pContext);
    // Encodes a response; the block as hex.
    // a_bLasting: every field's name and value outlive the request (the configuration's).
    std::string Encode(HRLN_HPACK_Context* a_pContext, uint32_t a_unStatus, const HeaderList& a_headers, bool a_bLasting = false);

    TestCore m_core{HRLN_LVL_FATAL};
    HRLN_HUFF_CODER* m_pCoder = nullptr;
    HRLN_HPACK_Context* m_pDecoder = nullptr;
    HRLN_HPACK_Context* m_pEncoder = nullptr;
    HRLN_HPACK_FIELDS m_fields{};
    std::vector<char> m_arena;
};
