// One input of the XML fuzz target, shared with the unit test that replays the
// corpus: the bytes are parsed (with a depth limit chosen by their length),
// queried, written back and scanned as fragments cut in two. An input that
// starts with '#' is instead a location path (its first line) over a fixed document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "harlune/Core/Services/XML/XML.h"

void XmlFuzzOneInput(const HRLN_XML_IF* a_xml, const uint8_t* a_pData, size_t a_unSize);

// The fixed document of location-path inputs.
extern const char* const kXmlFuzzDocument;
