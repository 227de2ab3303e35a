// What opening a replay or a recording file gives: the open file, or the one-line start-up message that
// says why not, naming the file and the reason; the caller puts the program's name before it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace kelvora {

template <class T> class OpenResult {
public:
    OpenResult(std::unique_ptr<T> file)
        : content_(std::move(file))
    {
    } // NOLINT: implicit on purpose
    OpenResult(std::string problem)
        : content_(std::move(problem))
    {
    } // NOLINT: implicit on purpose

    bool ok() const { return content_.index() == 0; }
    explicit operator bool() const { return ok(); }
    std::unique_ptr<T>& value() { return std::get<0>(content_); }
    const std::string& problem() const { return std::get<1>(content_); }

private:
    std::variant<std::unique_ptr<T>, std::string> content_;
};

} // namespace kelvora
