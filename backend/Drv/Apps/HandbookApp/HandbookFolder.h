// Which handbook folder the pages open for a language: a folder of the
// documentation folder whose name holds both the device's product name and the
// language code, else a fallback in English with an error code.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"

enum HandbookCode : uint32_t {
    HANDBOOK_NOTHING = 0,          // no folder, or nothing that helps
    HANDBOOK_FALLBACK = 1,         // the English folder is offered instead
    HANDBOOK_LANGUAGE_ONLY = 2,    // folders in other languages only
    HANDBOOK_AMBIGUOUS = 4,        // more than one folder fits
    HANDBOOK_NO_PRODUCT = 5,       // no product name, or no folder of this product
};

struct HandbookChoice {
    bool bFound = false;  // a folder fits product and language
    uint32_t unCode = HANDBOOK_NOTHING;
    webstl::string folder;   // the fitting folder, or the fallback with HANDBOOK_FALLBACK
};

// The product name the folders carry: W333, V515 (V515_3), V525 (PX42), else empty.
std::string_view handbookProduct(bool a_bW333, bool a_bV515_3, bool a_bPX42);

// The documentation folder: the removable medium's when the medium is ready.
const char* handbookFolder(bool a_bMediumReady);

// Picks from the entry names in listing order (names beginning with '.' are
// skipped; matching is case-sensitive, an empty language fits every name).
HandbookChoice chooseHandbookFolder(std::string_view a_product, std::string_view a_language,
                                    const webstl::vector<webstl::string>& a_names);

// The names in a folder; false when it cannot be opened. Throws when memory
// is refused (ModuleMemory.h).
bool listHandbookFolder(const char* a_strFolder, webstl::vector<webstl::string>& a_names);
