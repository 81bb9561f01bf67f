// Replaces a Windows function for as long as a patch lives. The replacement has the function's own signature; a lambda
// that captures nothing serves, written with a leading +.
#pragma once

#include "TOOL/base/win32.h"

// For a function that a module is linked against. Without `module` that is the test program, with src/ linked into it.
class ImportPatch : Pinned {
public:
    template <typename Function>
    ImportPatch(const char* function, Function* replacement, HMODULE module = GetModuleHandleW(nullptr))
        : ImportPatch(module, function, reinterpret_cast<void*>(replacement)) {}
    ~ImportPatch();

    // The real function, as in `patch.original<decltype(CreateFileW)>()`.
    template <typename Function>
    Function* original() const {
        return reinterpret_cast<Function*>(original_);
    }

private:
    ImportPatch(HMODULE module, const char* function, void* replacement);

    void** slot_;
    void* original_;
};

// For a function that is bound later: by GetProcAddress, or by loading a DLL that imports it. What is bound meanwhile
// keeps the replacement.
class ExportPatch : Pinned {
public:
    template <typename Function>
    ExportPatch(const char* library, const char* function, Function* replacement)
        : ExportPatch(LoadLibraryA(library), function, reinterpret_cast<void*>(replacement)) {}
    ~ExportPatch();

    template <typename Function>
    Function* original() const {
        return reinterpret_cast<Function*>(original_);
    }

private:
    ExportPatch(HMODULE library, const char* function, void* replacement);

    void* original_;
    DWORD* slot_;
    DWORD originalOffset_;
};
