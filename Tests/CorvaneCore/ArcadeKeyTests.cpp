// Keys, key order and stick identity.
#include <CorvaneCore/GIP.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using corvane::ArcadeKey;

TEST(ArcadeKey, SortingAllCasesGivesTheKeyOrder)
{
    std::vector<ArcadeKey> keys(ArcadeKey::allCases.begin(), ArcadeKey::allCases.end());
    std::sort(keys.begin(), keys.end());
    std::vector<std::string_view> names;
    for (ArcadeKey key : keys)
        names.push_back(key.name());
    EXPECT_EQ(names,
        (std::vector<std::string_view> {"1", "2", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Enter",
            "Escape", "Shift", "Space", "[", "]", "c", "h", "x", "z"}));
}
