/*
 * Builds each panel update as a plain value and turns it into a script on request. The factories
 * do the formatting and checking of texts up front, so part() and script() only switch on the
 * stored call and read the stored fields. Fields an update has no use for stay false or empty, so
 * two updates with the same call and the same values compare equal.
 */
#include "PanelUpdate.h"

#include "JsString.h"
#include "PanelScript.h"

namespace kelvora {

PanelUpdate PanelUpdate::visibility(bool show) { return {Call::visibility, show, {}, {}}; }

PanelUpdate PanelUpdate::status(std::string_view statusText)
{
    return {Call::status, false, validText(statusText), {}};
}

PanelUpdate PanelUpdate::notice(std::string_view text) { return {Call::notice, false, validText(text), {}}; }

PanelUpdate PanelUpdate::report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys)
{
    // Both lines are made here, so script() can hand them to the overload of report that takes
    // finished text.
    return {Call::report, false, PanelScript::reportText(packets, b4, b5), PanelScript::heldText(keys)};
}

PanelUpdate PanelUpdate::hits(const std::map<std::string, std::int64_t>& panelHits)
{
    return {Call::hits, false, validText(PanelScript::hitsText(panelHits)), {}};
}

PanelUpdate PanelUpdate::history(bool show, std::string_view rows, std::string_view figures)
{
    return {Call::history, show, validText(rows), validText(figures)};
}

PanelUpdate::Part PanelUpdate::part() const
{
    switch (call) {
    case Call::visibility:
        return Part::visibility;
    case Call::status:
    case Call::notice:
        return Part::status;
    case Call::report:
        return Part::report;
    case Call::history:
        return Part::history;
    case Call::hits:
        // Hits leaves the switch for the return below it, so a new Call without its own case would
        // be taken for hits here and in script().
        break;
    }
    return Part::hits;
}

std::string PanelUpdate::script() const
{
    switch (call) {
    case Call::visibility:
        return PanelScript::visibility(show);
    case Call::status:
        return PanelScript::status(first);
    case Call::notice:
        return PanelScript::notice(first);
    case Call::report:
        return PanelScript::report(first, second);
    case Call::history:
        return PanelScript::history(show, first, second);
    case Call::hits:
        break;
    }
    return PanelScript::hitsLine(first);
}

} // namespace kelvora
