// Which releases wait for the page's next animation frame under min-hold=frame: a key's keyup, or a
// gamepad state without a button, when that press was fired in the frame still running; nothing else.
#include <KelvoraPageExtension/PressesSinceFrame.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using kelvora::PressesSinceFrame;
namespace channel = kelvora::channel;

namespace {

// Builds a key message. The defaults describe a first press or a release under min-hold=frame;
// pass holds as false for min-hold=off, and repeat as true for a key that is already down.
channel::ToPage key(const char* code, bool down, bool holds = true, bool repeat = false)
{
    channel::KeyEvent event;
    event.down = down;
    event.repeat = repeat;
    event.holdsForFrame = holds;
    event.code = code;
    return event;
}

// Builds a gamepad message. With nullopt the update carries no state at all, which stands for the
// pad's going, and leftX is then ignored; a pressed mask of 0 is a pad still there with no button
// down.
channel::ToPage pad(std::optional<std::uint32_t> pressed, bool holds = true, std::int16_t leftX = 0)
{
    channel::GamepadUpdate update;
    update.holdsForFrame = holds;
    if (pressed) {
        update.state.emplace();
        update.state->pressed = *pressed;
        update.state->axes[0] = leftX;
    }
    return update;
}

// One step of a conversation: in frame `frame`, either the message is fired (and `expected` says
// whether a frame is to be waited for), or only asked about (and `expected` says whether it waits).
struct Step {
    const char* what;
    std::uint64_t frame;
    // Firing changes what later steps see, while asking leaves no press behind, so a message that
    // is asked about and should count must be fired in a step of its own.
    bool fire;
    channel::ToPage message;
    bool expected;
};

// Runs the steps in order on the caller's object, so each answer depends on the steps fired before
// it and a second call carries on from the first. A failed expectation does not stop the run, and
// the trace names its step.
void play(PressesSinceFrame& presses, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.fire)
            EXPECT_EQ(presses.fired(step.message, step.frame), step.expected);
        else
            EXPECT_EQ(presses.holdsBack(step.message, step.frame), step.expected);
    }
}

constexpr std::uint32_t buttonA = 1u << 0;
constexpr std::uint32_t buttonB = 1u << 1;

} // namespace

// X is first only asked about, then fired as a repeat, and neither makes its release wait; the
// real press does. In frame 1 the press of c must not revive z's press from frame 0.
TEST(PressesSinceFrame, AKeysReleaseWaitsOnlyInTheFrameOfItsPress)
{
    PressesSinceFrame presses;
    play(presses,
        {
            {"z goes down: its frame is to be waited for", 0, true, key("KeyZ", true), true},
            {"so its release waits", 0, false, key("KeyZ", false), true},
            {"a key not pressed since the frame goes", 0, false, key("KeyX", false), false},
            {"a press never waits", 0, false, key("KeyX", true), false},
            {"a repeat presses nothing new", 0, true, key("KeyX", true, true, true), false},
            {"x's release still goes", 0, false, key("KeyX", false), false},
            {"x goes down too", 0, true, key("KeyX", true), true},
            {"once a frame has run, z's release goes", 1, false, key("KeyZ", false), false},
            {"and x's", 1, false, key("KeyX", false), false},
            {"c goes down in the next frame", 1, true, key("KeyC", true), true},
            {"its release waits", 1, false, key("KeyC", false), true},
            {"z's does not, pressed a frame before", 1, false, key("KeyZ", false), false},
        });
}

// The release's own flag decides too: x is pressed under frame, yet its release under off goes in
// the same frame.
TEST(PressesSinceFrame, UnderMinHoldOffNothingWaits)
{
    PressesSinceFrame presses;
    play(presses,
        {
            {"a press under off asks for no frame", 0, true, key("KeyZ", true, false), false},
            {"its release goes", 0, false, key("KeyZ", false, false), false},
            {"a press under frame", 0, true, key("KeyX", true), true},
            {"is released at once under off", 0, false, key("KeyX", false, false), false},
            {"a pad's press under off asks for no frame", 0, true, pad(buttonA, false), false},
            {"nor does its release wait", 0, false, pad(0, false), false},
        });
}

// Presses and releases are differences between masks. In frame 1 the last fired mask is still 1,
// as the states without A were only asked about, so firing 3 presses B alone. Mask 2 then drops A,
// pressed in frame 0, and goes; mask 1 drops B and waits.
TEST(PressesSinceFrame, AGamepadStateWaitsWhenItReleasesAButtonPressedInTheFrame)
{
    PressesSinceFrame presses;
    play(presses,
        {
            {"A goes down", 0, true, pad(buttonA), true},
            {"a state that keeps A, the stick moved, goes", 0, false, pad(buttonA, true, 900), false},
            {"it is fired, and presses nothing new", 0, true, pad(buttonA, true, 900), false},
            {"a state without A waits", 0, false, pad(0), true},
            {"so does the pad's going", 0, false, pad(std::nullopt), true},
            {"after a frame, A's release goes", 1, false, pad(0), false},
            {"B goes down while A stays", 1, true, pad(buttonA | buttonB), true},
            {"A's release alone goes: A was pressed a frame before", 1, false, pad(buttonB), false},
            {"B's release waits", 1, false, pad(buttonA), true},
        });
}

TEST(PressesSinceFrame, ANewDocumentHasHadNoPress)
{
    PressesSinceFrame presses;
    play(presses,
        {
            {"z goes down", 0, true, key("KeyZ", true), true},
            {"A goes down", 0, true, pad(buttonA), true},
        });
    // The frame stays 0 afterwards, so only clearing can let these releases go. It must drop the
    // last gamepad state as well, or A held would count as nothing new.
    presses.clear();
    play(presses,
        {
            {"z's release goes", 0, false, key("KeyZ", false), false},
            {"a state without A goes", 0, false, pad(0), false},
            {"A held in the new document's first state is a press of its own", 0, true, pad(buttonA), true},
        });
}
