// What the page scripting needs of a web view: hand it a script to run in the page's top document, in
// the page's own script world or in the application's.
#pragma once

#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelUpdate.h>

#include <CorvaneCore/ArcadeKey.h>
#include <CorvaneCore/Gamepad.h>

#include <functional>
#include <optional>
#include <string>

namespace kelvora {

class ScriptEvaluator {
public:
    // Called once, on the main thread, when the script has run: no value when it ran, else the
    // engine's description of the failure.
    using Completion = std::function<void(std::optional<std::string> error)>;

    virtual ~ScriptEvaluator() = default;

    // Main thread. Returns at once; scripts run in the page in the order they were handed over.
    // Without a completion the result is never looked at (the engine need not even serialise it).
    virtual void evaluate(const std::string& script) = 0;
    virtual void evaluate(const std::string& script, Completion completion) = 0;
    // As evaluate(), in the application's own script world (channel::scriptWorldName): the page's
    // scripts neither see nor change what runs there. Unless overridden, in the page's.
    virtual void evaluateInAppWorld(const std::string& script, Completion completion)
    {
        evaluate(script, std::move(completion));
    }
    // One key event into the page, as the key-event script fires it; the completion as above.
    virtual void keyEvent(const KeyStroke& press, Completion completion);
    // A user gesture for the extension in the web process, which holds a key press until one comes
    // (PageScript::grantActivation in the application's world).
    virtual void grantActivation() { }
    // The stick's state as the page's gamepad, or its going; the update's script unless overridden.
    virtual void gamepad(const std::optional<corvane::GamepadState>& state);

    // One update of the debug panel, as its script gives it; without a completion, as above.
    virtual void panelUpdate(const PanelUpdate& update) { evaluate(update.script()); }
};

} // namespace kelvora
