#include "windows/kept_security.h"

#include <utility>

#include "TOOL/base/memory.h"

SECURITY_ATTRIBUTES* KeptSecurity::get(Make make) {
    BOOL pending = FALSE;
    if (!InitOnceBeginInitialize(&once_, 0, &pending, nullptr)) return nullptr;
    if (pending) {
        Owned<SecurityAttributes> made = makeOwned<SecurityAttributes>(make());
        const bool usable = made && *made;
        if (usable) attributes_ = made.release();
        InitOnceComplete(&once_, usable ? 0 : INIT_ONCE_INIT_FAILED, nullptr);
        if (!usable) return nullptr;
    }
    return attributes_->get();
}

void KeptSecurity::release() {
    memDelete(std::exchange(attributes_, nullptr));
    once_ = INIT_ONCE_STATIC_INIT;
}
