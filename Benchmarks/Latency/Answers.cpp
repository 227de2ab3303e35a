/*
 * Sorts the pages' messages, each a head, a bar and a value, by their head. Two heads bring text
 * that is stored for a waiting caller; the others bring a key and its arrival time, which go to
 * the road the head's first letters name. The flags handOver and evaluated decide which of the
 * application's roads take part.
 */
#include "Answers.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace kelvora::bench {

void onAnswer(WebKitUserContentManager*, JSCValue* value, gpointer data)
{
    auto* answers = static_cast<Answers*>(data);
    char* text = jsc_value_to_string(value);
    const std::string_view message = text ? text : "";
    // Splitting at the last bar keeps a key that is itself a bar: "t||90" gives the key "|" and
    // the time 90.
    const std::size_t bar = message.rfind('|');
    if (bar != std::string_view::npos && bar >= 1) {
        const std::string_view head = message.substr(0, bar);
        const std::string tail(message.substr(bar + 1));
        if (head == "clock") {
            answers->clock = tail;
        } else if (head == "focused") {
            answers->focused = tail;
        } else {
            const std::int64_t at = std::strtoll(tail.c_str(), nullptr, 10);
            const std::string_view key = head.substr(1);
            if (head[0] == 't') {
                answers->xtest.answered(key, at);
            } else if (head[0] == 'g') {
                answers->gamepad.answered(key, at);
            } else if (head[0] == 'f' && head.size() >= 2) { // a frame: 'f', the key-down's road, its key
                // "ftz|1500" answers z at 1500 on xtestFrame; any other second letter follows the
                // flags, and with neither set the frame is dropped.
                if (head[1] == 't')
                    answers->xtestFrame.answered(head.substr(2), at);
                else if (answers->handOver)
                    answers->usbFrame.answered(head.substr(2), at);
                else if (answers->evaluated)
                    answers->evaluationFrame.answered(head.substr(2), at);
            } else if (head[0] == 'r') {
                if (answers->handOver) answers->usbRead.answered(key, at);
            } else {
                answers->bridge.answered(key, at);
                if (answers->handOver) answers->usbHandler.answered(key, at);
            }
        }
    }
    g_free(text);
}

} // namespace kelvora::bench
