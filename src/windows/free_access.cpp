#include "windows/free_access.h"

#include <sddl.h>

namespace {

// Older systems know no application containers, and the oldest no integrity levels.
constexpr const char* kFreeAccessTexts[] = {
    "D:AR(A;CIOI;GA;;;WD)(A;CIOI;GA;;;AC)S:(ML;CIOI;NW;;;LW)",
    "D:AR(A;CIOI;GA;;;WD)S:(ML;CIOI;NW;;;LW)",
    "D:AR(A;CIOI;GA;;;WD)",
};

}  // namespace

SecurityAttributes::SecurityAttributes(const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return;
    descriptor_.reset(descriptor);
    attributes_ = {.nLength = sizeof attributes_, .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
}

SecurityAttributes makeFreeAccessSd() {
    for (const char* text : kFreeAccessTexts) {
        if (SecurityAttributes attributes(text); attributes) return attributes;
    }
    return {};
}
