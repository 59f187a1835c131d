// Runs work on a thread with a small stack, as a bound on the stack a piece of code takes.
#pragma once

#include <cstddef>
#include <functional>

namespace test_support {

// Runs `work` on a new thread with a stack of `bytes`, waits for it, and passes on what it
// throws.
void OnSmallStack(std::size_t bytes, const std::function<void()>& work);

}  // namespace test_support
