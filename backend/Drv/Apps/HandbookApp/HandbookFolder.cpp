/*
 * Turns device flags, medium state and a language code into a folder name or a reason code. The
 * caller first gets the product name and the documentation folder, lists that folder, and hands
 * the names to chooseHandbookFolder. Only listHandbookFolder touches the file system; the other
 * functions depend on nothing but their arguments.
 */
#include "backend/Drv/Apps/HandbookApp/HandbookFolder.h"

#include "app/runtime/src/CFsApi.h"

namespace {

// A name counts under the first code of this list that it holds, so one with both EN-US and DE-DE
// counts as English.
constexpr std::string_view kLanguages[] = {"EN-US", "DE-DE", "ES-ES", "FR-FR", "IT-IT", "ZA-CH"};
constexpr std::string_view kFallbackLanguage = "EN-US";

bool holds(std::string_view a_name, std::string_view a_text)
{
    return a_name.find(a_text) != std::string_view::npos;
}

}  // namespace

std::string_view handbookProduct(bool a_bW333, bool a_bV515_3, bool a_bPX42)
{
    // The flags are tested in this order, so W333 wins if more than one is set.
    return a_bW333 ? "W333" : a_bV515_3 ? "V515" : a_bPX42 ? "V525" : "";
}

const char* handbookFolder(bool a_bMediumReady)
{
    return a_bMediumReady ? "D:/DOC/" : "B:/DOC/";
}

// One pass over the names, looking for a single fit while noting what else was seen. The second
// fit ends the search with code 4 and no folder, so the listing order never decides between two
// fits.
HandbookChoice chooseHandbookFolder(std::string_view a_product, std::string_view a_language,
                                    const webstl::vector<webstl::string>& a_names)
{
    HandbookChoice choice;
    if (a_product.empty()) {
        choice.unCode = HANDBOOK_NO_PRODUCT;
        return choice;
    }
    bool bProductSeen = false;
    bool bLanguageSeen = false;
    bool bFallback = false;
    for (const webstl::string& name : a_names) {
        if (name.empty() || name[0] == '.') {
            continue;
        }
        const bool bLanguage = holds(name, a_language);
        if (holds(name, a_product) && bLanguage) {
            if (choice.bFound) {
                choice.bFound = false;
                choice.folder.clear();
                choice.unCode = HANDBOOK_AMBIGUOUS;
                return choice;
            }
            choice.bFound = true;
            // Overwrites a fallback noted earlier. The loop still runs on, because a later name
            // may fit as well.
            choice.folder = name;
            continue;
        }
        if (choice.bFound) {
            continue;
        }
        bProductSeen = bProductSeen || holds(name, a_product);
        if (bLanguage || bFallback) {
            continue;
        }
        // The fallback needs no product: any English handbook beats none.
        for (std::string_view code : kLanguages) {
            if (holds(name, code)) {
                bLanguageSeen = true;
                if (code == kFallbackLanguage) {
                    choice.folder = name;
                    bFallback = true;
                }
                break;
            }
        }
    }
    // For W333 and FR-FR: "V515_EN-US" alone gives the fallback 1, "V515_DE-DE" alone gives 5,
    // "W333_DE-DE" alone gives 2, and a plain "W333" gives 0.
    if (!choice.bFound) {
        choice.unCode = bFallback                       ? HANDBOOK_FALLBACK
                        : bLanguageSeen && !bProductSeen ? HANDBOOK_NO_PRODUCT
                        : bLanguageSeen                  ? HANDBOOK_LANGUAGE_ONLY
                                                         : HANDBOOK_NOTHING;
        if (!bFallback) {
            choice.folder.clear();
        }
    }
    return choice;
}

bool listHandbookFolder(const char* a_strFolder, webstl::vector<webstl::string>& a_names)
{
    const int32_t nDir = CFsApi::fsOpendir(a_strFolder);
    if (nDir == WEBFS_INVALID_DIR) {
        return false;
    }
    HostFsDirEntry entry{};
    while (CFsApi::fsReaddir(nDir, &entry) != nullptr) {
        // The text is copied into a string of its own, since the next read reuses the same entry.
        // Names are appended; what the caller already had in the list stays.
        a_names.emplace_back(entry.szName);
    }
    CFsApi::fsClosedir(nDir);
    return true;
}
