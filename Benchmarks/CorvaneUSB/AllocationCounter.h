// Counts every heap allocation the process makes (operator new is replaced for the benchmark).
#pragma once

#include <cstddef>

namespace corvane::bench {

std::size_t allocationCount();

} // namespace corvane::bench
