/*
 * Checks how a handbook folder is picked from a directory listing for a product and a language,
 * and which product name and drive root are derived for that. The choice cases are rows of one
 * table: a row's names are sorted, then run through all their permutations, and the answer must
 * stay the same. A miss is judged by its code and by the folder it still reports, since the
 * English folder can be named even though nothing was found.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "backend/Drv/Apps/HandbookApp/HandbookFolder.h"

namespace {

TEST(HandbookFolder, ChoiceByProductAndLanguageInAnyListingOrder)
{
    struct Case {
        const char* product;
        const char* language;
        std::vector<const char*> names;
        uint32_t code;
        bool found;
        const char* folder;
    };
    const Case cases[] = {
        {"W333", "DE-DE", {"W333_DE-DE", "W333_EN-US"}, 0, true, "W333_DE-DE"},
        {"W333", "DE-DE", {".", "..", ".W333_DE-DE_HIDDEN", "W333_DE-DE"}, 0, true, "W333_DE-DE"},
        {"W333", "DE-DE", {"W333_EN-US", "W333_FR-FR"}, 1, false, "W333_EN-US"},
        {"W333", "DE-DE", {"W333_FR-FR"}, 2, false, ""},
        // The fallback does not look at the product.
        {"W333", "DE-DE", {"V515_EN-US", "V515_DE-DE"}, 1, false, "V515_EN-US"},
        {"W333", "FR-FR", {"V515_DE-DE"}, 5, false, ""},
        {"W333", "DE-DE", {"W333_DE-DE", "W333_DE-DE_OLD"}, 4, false, ""},
        {"W333", "DE-DE", {"W333_DE-DE", "W333_EN-US", "W333_DE-DE_OLD"}, 4, false, ""},
        {"", "DE-DE", {"W333_DE-DE"}, 5, false, ""},
        {"W333", "DE-DE", {}, 0, false, ""},
        {"W333", "DE-DE", {"W333_MANUALS", "README"}, 0, false, ""},
        // Names are matched as written.
        {"W333", "DE-DE", {"w333_de-de"}, 0, false, ""},
        // Without a language every folder of the product fits.
        {"V525", "", {"V525_EN-US"}, 0, true, "V525_EN-US"},
    };
    for (const Case& c : cases) {
        webstl::vector<webstl::string> names;
        for (const char* n : c.names) {
            names.emplace_back(n);
        }
        // std::next_permutation walks upwards from the current order and stops after the highest
        // one. Without the sort, a row written in descending order, such as V515_EN-US,
        // V515_DE-DE, would be tried in that one order alone.
        std::sort(names.begin(), names.end());
        // Every order of the listing gives the same answer.
        do {
            const HandbookChoice choice = chooseHandbookFolder(c.product, c.language, names);
            EXPECT_EQ(choice.bFound, c.found) << c.product << " " << c.language << " " << names.size();
            // The code is compared on a miss only, so the 0 in the rows with a found folder is a
            // filler.
            if (!choice.bFound) {
                EXPECT_EQ(choice.unCode, c.code) << c.product << " " << c.language << " " << names.size();
            }
            EXPECT_EQ(choice.folder, c.folder) << c.product << " " << c.language << " " << names.size();
        } while (std::next_permutation(names.begin(), names.end()));
    }
}

TEST(HandbookFolder, ProductAndFolder)
{
    // The first true flag decides, so W333 wins even when all three are set.
    EXPECT_EQ(handbookProduct(true, true, true), "W333");
    EXPECT_EQ(handbookProduct(false, true, true), "V515");
    EXPECT_EQ(handbookProduct(false, false, true), "V525");
    EXPECT_EQ(handbookProduct(false, false, false), "");
    EXPECT_STREQ(handbookFolder(true), "D:/DOC/");
    EXPECT_STREQ(handbookFolder(false), "B:/DOC/");
}

}  // namespace
