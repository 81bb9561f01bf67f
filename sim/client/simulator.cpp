#include "sim/simulator.h"

#include <windows.h>

#include <stdexcept>

#include "winscard/control.h"

namespace sim {
namespace {

// By the same full path as the driver, so that both have the one instance. The library is never freed.
const Control& loadControl() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetSystemDirectoryW(path.data(), MAX_PATH));
    const HMODULE library = LoadLibraryW((path + L"\\winscard.dll").c_str());
    void* entry = library ? reinterpret_cast<void*>(GetProcAddress(library, "QuillonSimControl")) : nullptr;
    if (!entry) throw std::runtime_error("the system's winscard.dll is not the simulator: use scripts/wine-run");
    return *reinterpret_cast<decltype(&QuillonSimControl)>(entry)();
}

const Control& control() {
    static const Control& instance = loadControl();
    return instance;
}

}  // namespace

CardImage personalise(const Variant& variant) {
    return control().personalise(variant);
}

std::unique_ptr<Reader> plugReader(const CardImage& card, const ReaderOptions& options) {
    return control().plugReader(card, options);
}

std::unique_ptr<Reader> plugReader(const Variant& variant, const ReaderOptions& options) {
    return plugReader(personalise(variant), options);
}

Reader& standardReader() {
    return control().standardReader();
}

}  // namespace sim
