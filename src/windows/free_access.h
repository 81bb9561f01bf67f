// Security attributes that let processes of every user and integrity level share a folder or a named object.
#pragma once

#include "TOOL/base/win32.h"

class SecurityAttributes {
public:
    SecurityAttributes() = default;

    // Empty when Windows refuses the text.
    explicit SecurityAttributes(const char* sddl);

    explicit operator bool() const { return static_cast<bool>(descriptor_); }

    // Both are null when empty, which asks Windows for its default security.
    SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_.get(); }

private:
    UniqueLocal<void> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

SecurityAttributes makeFreeAccessSd();
