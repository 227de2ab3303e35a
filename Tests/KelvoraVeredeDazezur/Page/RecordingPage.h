// A page that records the scripts handed to it, so the delegate's rules can be checked without WebKit.
#pragma once

#include <KelvoraVeredeDazezur/Page/ScriptEvaluator.h>

#include <string>
#include <vector>

namespace kelvora::testing {

class RecordingPage final : public ScriptEvaluator {
public:
    struct Call {
        std::string script;
        bool withCompletion;
    };

    void evaluate(const std::string& script) override { calls.push_back({script, false}); }
    void evaluate(const std::string& script, Completion completion) override
    {
        calls.push_back({script, true});
        completions.push_back(std::move(completion));
    }

    void grantActivation() override { ++grants; }

    std::vector<std::string> scripts() const
    {
        std::vector<std::string> result;
        for (const Call& call : calls)
            result.push_back(call.script);
        return result;
    }

    std::vector<Call> calls;
    std::vector<Completion> completions;
    int grants = 0;
};

} // namespace kelvora::testing
