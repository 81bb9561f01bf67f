// The headers, imports and exports of a loaded module.
#pragma once

#include <string>
#include <vector>

#include "TOOL/base/win32.h"

struct ImportedFunction {
    std::string library;
    std::string name;  // Empty for an import by ordinal.
    void** slot;
};

struct ExportedFunction {
    std::string name;  // Empty for an export by ordinal.
    DWORD* slot;       // Holds the function's offset from the start of the module.
};

const IMAGE_NT_HEADERS& headersOf(HMODULE module);
std::vector<ImportedFunction> importsOf(HMODULE module);
std::vector<ExportedFunction> exportsOf(HMODULE module);
