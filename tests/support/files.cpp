#include "support/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path below(const char* folder, const std::string& name) {
    return (fs::path(folder) / name).make_preferred();
}

}  // namespace

fs::path checkedDllPath() {
    return below(QUILLON_BUILD_DIR, "checked/QuillonMD.dll");
}

fs::path shippedDllPath() {
    return below(QUILLON_BUILD_DIR, "bin/QuillonMD.dll");
}

fs::path hostPath(const std::string& name) {
    return below(QUILLON_BUILD_DIR, "hosts/" + name + ".exe");
}

fs::path keyFile(const std::string& name) {
    return below(QUILLON_KEYS_DIR, name);
}

fs::path sourceFile(const std::string& name) {
    return below(QUILLON_SOURCE_DIR, name);
}

Bytes readBytes(const fs::path& file) {
    return ascii(readText(file));
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& file, std::span<const uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}
