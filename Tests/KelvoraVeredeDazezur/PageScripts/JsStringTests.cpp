// jsString and validText: each code point encoded, each invalid byte replaced, and a value the same
// text its literal stands for.
#include <KelvoraVeredeDazezur/PageScripts/JsString.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

using kelvora::jsString;

namespace {

const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
std::string quoted(const std::string& inner) { return "\"" + inner + "\""; }

} // namespace

TEST(JsString, EncodesEachCodePoint)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"Space", "\"Space\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {"\n", "\"\\n\""},
        {"\r", "\"\\r\""},
        {"\t", "\"\\t\""},
        {"\x01", "\"\\u0001\""},
        {"\x1b", "\"\\u001b\""},
        {"\x1f", "\"\\u001f\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\x08\x0b\x0c", "\"\\u0008\\u000b\\u000c\""}, // no short escapes beyond \t \n \r
        {" ", "\" \""},
        {"it's", "\"it's\""},
        {"\x7f", "\"\x7f\""},
        {"\u2028\u2029", "\"\u2028\u2029\""},
        {"caf\u00e9 \u2014 \U0001F579\uFE0F", "\"caf\u00e9 \u2014 \U0001F579\uFE0F\""},
        {"</script><!--${`x`}", "\"</script><!--${`x`}\""},
        {"a\"b\\c\nd", "\"a\\\"b\\\\c\\nd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jsString(c.text), c.literal);
    }
}

// Invalid UTF-8 still gives one well-formed literal: each byte that does not begin a well-formed
// sequence becomes U+FFFD, and decoding resumes at the next byte.
TEST(JsString, ReplacesEachInvalidByte)
{
    const std::string r = replacement;
    struct Case {
        const char* what;
        std::string bytes;
        std::string inner;
    };
    const Case cases[] = {
        {"lone high byte", "\xff", r},
        {"stray continuation", "a\x80z", "a" + r + "z"},
        {"overlong slash", "\xc0\xaf", r + r},
        {"overlong three-byte", "\xe0\x80\xaf", r + r + r},
        {"surrogate", "\xed\xa0\x80", r + r + r},
        {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"truncated at the end", "x\xe2\x82", "x" + r + r},
        {"truncated before a quote", "\xe2\x82\"", r + r + "\\\""},
        {"continuation eats no escape", "\xc3\\", r + "\\\\"},
        {"valid neighbours survive", "\xe2\x82\xac\xff\xf0\x9f\x98\x80",
            "\xe2\x82\xac" + r + "\xf0\x9f\x98\x80"},
        {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jsString(c.bytes), quoted(c.inner));
    }
}

// A text value is what its literal stands for: for every text, jsString of the value is jsString of
// the text, and the value is valid UTF-8 (a NUL kept as it is).
TEST(ValidText, IsWhatTheLiteralStandsFor)
{
    const std::string r = replacement;
    struct Case {
        std::string text;
        std::string value;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\"\\\n\t\x01", "\"\\\n\t\x01"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\u2028\U0001F579\uFE0F", "\u2028\U0001F579\uFE0F"},
        {"\xff", r},
        {"a\x80z", "a" + r + "z"},
        {"\xc0\xaf", r + r},
        {"\xed\xa0\x80", r + r + r},
        {"\xf4\x90\x80\x80", r + r + r + r},
        {"x\xe2\x82", "x" + r + r},
        {"\xe2\x82\xac\xff\xf0\x9f\x98\x80", "\xe2\x82\xac" + r + "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kelvora::validText(c.text), c.value);
        EXPECT_EQ(jsString(kelvora::validText(c.text)), jsString(c.text));
    }
}
