// A lower limit of open files for a test's span, so that a test can show how many descriptors
// the code under it needs.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace test_support {

// For its life, at most `spare` more descriptors can be opened than are open now: a new
// descriptor takes the lowest free number, and none may reach the limit.
class FewFileDescriptors {
public:
    explicit FewFileDescriptors(std::size_t spare);
    FewFileDescriptors(const FewFileDescriptors&) = delete;
    FewFileDescriptors& operator=(const FewFileDescriptors&) = delete;
    ~FewFileDescriptors();

private:
    rlimit saved_{};
};

}  // namespace test_support
