// The largest single block the program asks operator new for while a piece
// of code runs. Linking allocation_watch.cpp replaces the program's operator
// new and delete.
#pragma once

#include <cstddef>
#include <functional>

namespace pelro::test {

std::size_t largest_allocation_during(const std::function<void()>& run);

}  // namespace pelro::test
