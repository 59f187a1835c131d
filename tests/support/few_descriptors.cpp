/*
 * Lowers this process's soft open-file limit for the object's life and puts the saved limits back
 * when it is destroyed.
 */
#include "tests/support/few_descriptors.h"

#include <fcntl.h>

namespace test_support {

FewFileDescriptors::FewFileDescriptors(std::size_t spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int limit = 0;
    for (std::size_t free = 0;; ++limit) {
        // Walks descriptor numbers up from 0 and stops at the (spare+1)th unused one. For example,
        // with 0 to 2 open and spare 2, it passes 3 and 4 and sets the limit to 5.
        if (::fcntl(limit, F_GETFD) == -1 && free++ == spare) {
            break;
        }
    }
    rlimit lower = saved_;
    lower.rlim_cur = static_cast<rlim_t>(limit);
    setrlimit(RLIMIT_NOFILE, &lower);
}

FewFileDescriptors::~FewFileDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

}  // namespace test_support
