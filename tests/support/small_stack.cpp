/*
 * Runs a callable on a new pthread whose stack size is set explicitly and joins it. Any exception
 * the callable throws is carried back in a struct and rethrown on the caller's thread.
 */
#include "tests/support/small_stack.h"

#include <pthread.h>

#include <exception>
#include <stdexcept>

namespace test_support {

void OnSmallStack(std::size_t bytes, const std::function<void()>& work) {
    // `call` lives on the caller's stack; it stays valid for the thread because the thread is
    // joined before this function returns.
    struct Call {
        const std::function<void()>* work;
        std::exception_ptr error;
    } call{&work, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* const each = static_cast<Call*>(argument);
            try {
                (*each->work)();
            } catch (...) {
                each->error = std::current_exception();
            }
            return nullptr;
        },
        &call);
    // The attributes are destroyed before the result is checked, so they are released on both
    // paths.
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        throw std::runtime_error("no thread with a small stack");
    }
    pthread_join(thread, nullptr);
    if (call.error) {
        std::rethrow_exception(call.error);
    }
}

}  // namespace test_support
