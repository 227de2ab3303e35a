// The benchmark's output: one figure a line, as "name: value", on stdout.
#pragma once

#include <string>

namespace kelvora::bench {

void figure(const std::string& name, double value);
void figure(const std::string& name, const std::string& value);

} // namespace kelvora::bench
