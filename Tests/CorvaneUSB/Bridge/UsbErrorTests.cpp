// Every return code a host gives is said in words, and a log line's error carries its code.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <CorvaneUSB/UsbHost.h>

namespace corvane {
namespace {

// The sentence for a code outside the list is the yardstick: a listed code that sentence() does
// not know would get that same text and fail the comparison. The set then catches two codes that
// share their wording.
TEST(UsbErrorCode, eachCodeHasASentenceOfItsOwn)
{
    const UsbStatus codes[] = {UsbErrorCode::error, UsbErrorCode::noMemory, UsbErrorCode::noResources,
        UsbErrorCode::noDevice, UsbErrorCode::notPrivileged, UsbErrorCode::badArgument,
        UsbErrorCode::exclusiveAccess, UsbErrorCode::unsupported, UsbErrorCode::ioError, UsbErrorCode::busy,
        UsbErrorCode::timeout, UsbErrorCode::notPermitted, UsbErrorCode::overrun, UsbErrorCode::aborted,
        UsbErrorCode::notResponding, UsbErrorCode::notFound, UsbErrorCode::pipeStalled};
    const std::string unknown(UsbErrorCode::sentence(0x00000001));
    std::set<std::string> seen;
    for (UsbStatus code : codes) {
        const std::string sentence(UsbErrorCode::sentence(code));
        SCOPED_TRACE(sentence);
        EXPECT_NE(sentence, unknown);
        // insert().second is false when the sentence is already in the set, so the failure shows
        // at the later of two codes with the same words.
        EXPECT_TRUE(seen.insert(sentence).second) << "said like another code";
        EXPECT_EQ(sentence.find_first_of("\n\""), std::string::npos);
    }
    EXPECT_EQ(unknown, "an unknown USB error");
    EXPECT_EQ(UsbErrorCode::sentence(UsbErrorCode::notPrivileged), "permission denied");
}

TEST(UsbError, theFullDescriptionIsTheWordsWithTheCodeInParentheses)
{
    struct Case {
        UsbError error;
        const char* full;
    };
    // Two cases leave out the third field, and the return code then takes its place as 0x and
    // eight lowercase hex digits. 0xFFFFFFFF has its top bit set and must still print as ffffffff,
    // without a sign.
    const Case cases[] = {
        {{UsbErrorCode::notPrivileged, "permission denied", "LIBUSB_ERROR_ACCESS"},
            "permission denied (LIBUSB_ERROR_ACCESS)"},
        // Without a platform name (the simulated host, the host's own checks), the return code.
        {{UsbErrorCode::notPermitted, "the device notifications have not been started"},
            "the device notifications have not been started (0xe00002e2)"},
        {{static_cast<UsbStatus>(0xFFFFFFFF), "odd"}, "odd (0xffffffff)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error.fullDescription(), c.full);
}

} // namespace
} // namespace corvane
