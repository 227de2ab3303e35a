/*
 * Prints figures to stdout, numbers with four significant digits: 1234.56 comes out as 1235.
 */
#include "Figure.h"

#include <cstdio>

namespace kelvora::bench {

void figure(const std::string& name, double value) { std::printf("%s: %.4g\n", name.c_str(), value); }
void figure(const std::string& name, const std::string& value)
{
    std::printf("%s: %s\n", name.c_str(), value.c_str());
}

} // namespace kelvora::bench
