/*
 * Checks a set of four message slots when it is filled beyond its size, merged, searched and
 * copied. slots() shows the raw bytes: a warning is its bare code, an error its code with
 * ERROR_BIT added, and 0 is a free slot.
 */
#include <gtest/gtest.h>

#include <vector>

#include "backend/utils/src/base/ResultMessageSet.h"

namespace {

std::vector<uint8_t> slots(const ResultMessageSet& a_set)
{
    return {a_set.slot(0), a_set.slot(1), a_set.slot(2), a_set.slot(3)};
}

constexpr uint8_t E = ResultMessageSet::ERROR_BIT;

TEST(ResultMessageSet, FillingReplacingAndMerging)
{
    ResultMessageSet warnings;
    for (uint8_t code : {1, 2, 3, 4}) {
        warnings.addWarning(code);
    }
    warnings.addError(25);  // the first warning gives way
    EXPECT_EQ(slots(warnings), (std::vector<uint8_t>{25 | E, 2, 3, 4}));
    EXPECT_TRUE(warnings.hasError());

    ResultMessageSet errors;
    for (uint8_t code : {5, 6, 7, 8}) {
        errors.addError(code);
    }
    // With errors in all four slots there is no warning to displace, so later messages are
    // dropped.
    errors.addError(9);
    errors.addWarning(10);
    EXPECT_EQ(slots(errors), (std::vector<uint8_t>{5 | E, 6 | E, 7 | E, 8 | E}));

    // The other set's warnings come first, codes above 28 as 29.
    ResultMessageSet other;
    other.addError(21);
    other.addWarning(40);
    ResultMessageSet merged;
    merged.merge(other);
    EXPECT_EQ(slots(merged), (std::vector<uint8_t>{29, 21 | E, 0, 0}));
    // Merging a set into itself must work: its two entries are appended once and duplicates are
    // kept.
    merged.merge(merged);
    EXPECT_EQ(slots(merged), (std::vector<uint8_t>{29, 21 | E, 29, 21 | E}));

    // The second argument is the slot where the search starts; 4 is past the end and finds
    // nothing.
    EXPECT_EQ(merged.findIndex(&ResultMessageSet::isError, 0), 1);
    EXPECT_EQ(merged.findIndex(&ResultMessageSet::isError, 2), 3);
    EXPECT_EQ(merged.findIndex(&ResultMessageSet::isError, 4), -1);
    ResultMessageSet copy;
    copy.assign(merged);
    copy.assign(copy);
    EXPECT_EQ(slots(copy), slots(merged));
    copy.clear();
    EXPECT_EQ(slots(copy), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(copy.hasError());
}

}  // namespace
