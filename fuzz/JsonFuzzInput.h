// One input of the JSON fuzz target, shared with the unit test that replays the
// corpus: the bytes are parsed as a counted text; a tree is written out compact
// and indented (the compact text must parse to the same text again), walked
// with typed access and a relative pointer, written through a text writer,
// compiled as a schema and validated against itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "harlune/Packages/JSON/Schema/JsonSchema.h"

void JsonFuzzOneInput(const HRLN_JSON_IF* a_json, const HRLN_JSONS_IF* a_schemas, const uint8_t* a_pData, size_t a_unSize);
