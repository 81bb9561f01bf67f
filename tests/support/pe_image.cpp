#include "support/pe_image.h"

#include <cstddef>

namespace {

template <typename T>
T* at(HMODULE module, size_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(module) + offset);
}

template <typename T>
T* directory(HMODULE module, int index) {
    const DWORD offset = headersOf(module).OptionalHeader.DataDirectory[index].VirtualAddress;
    return offset ? at<T>(module, offset) : nullptr;
}

}  // namespace

const IMAGE_NT_HEADERS& headersOf(HMODULE module) {
    return *at<IMAGE_NT_HEADERS>(module, at<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
}

// Linkers do not all align the import and export tables.
[[clang::no_sanitize("alignment")]] std::vector<ImportedFunction> importsOf(HMODULE module) {
    std::vector<ImportedFunction> imports;
    auto* library = directory<IMAGE_IMPORT_DESCRIPTOR>(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    for (; library && library->Name; ++library) {
        void** slot = at<void*>(module, library->FirstThunk);
        for (auto* entry = at<ULONG_PTR>(module, library->OriginalFirstThunk); *entry; ++entry, ++slot) {
            const char* name =
                IMAGE_SNAP_BY_ORDINAL(*entry) ? "" : at<char>(module, *entry + offsetof(IMAGE_IMPORT_BY_NAME, Name));
            imports.push_back({at<char>(module, library->Name), name, slot});
        }
    }
    return imports;
}

[[clang::no_sanitize("alignment")]] std::vector<ExportedFunction> exportsOf(HMODULE module) {
    const auto* table = directory<IMAGE_EXPORT_DIRECTORY>(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!table) return {};

    const auto* names = at<DWORD>(module, table->AddressOfNames);
    const auto* indexes = at<WORD>(module, table->AddressOfNameOrdinals);
    auto* slots = at<DWORD>(module, table->AddressOfFunctions);
    std::vector<std::string> nameOfSlot(table->NumberOfFunctions);
    for (DWORD i = 0; i < table->NumberOfNames; ++i) nameOfSlot.at(indexes[i]) = at<char>(module, names[i]);

    std::vector<ExportedFunction> exports;
    for (DWORD i = 0; i < table->NumberOfFunctions; ++i) {
        if (slots[i] != 0) exports.push_back({nameOfSlot[i], &slots[i]});
    }
    return exports;
}
