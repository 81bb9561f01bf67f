#include "windows/exception_guard.h"

#include "windows/crash_report.h"

// The C++ library uses this name for a macro of its own.
#undef __try

namespace {

int reportException(EXCEPTION_POINTERS* exception, const char* function) {
    kvlExceptionFilter(exception, function);
}

}  // namespace

// Clang guards calls, not single instructions, so the body must never be inlined into the guard.
[[gnu::noinline]] uint32_t runGuarded(const char* function, uint32_t (*body)(void* context), void* context) {
    __try {
        return body(context);
    } __except (reportException(static_cast<EXCEPTION_POINTERS*>(__exception_info()), function)) {
        exitAfterFailure();
    }
}
