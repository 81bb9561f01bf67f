// Where the build put things, and whole files in one call. Failures throw, which fails the test.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "support/bytes.h"

// The DLL that tests load: the product's sources, trapping on undefined behaviour.
std::filesystem::path checkedDllPath();
std::filesystem::path shippedDllPath();

// The program built from tests/**/hosts/<name>.cpp.
std::filesystem::path hostPath(const std::string& name);

// A file of the keys folder (docs/keys.md).
std::filesystem::path keyFile(const std::string& name);

// A file of the checkout, named from its root.
std::filesystem::path sourceFile(const std::string& name);

Bytes readBytes(const std::filesystem::path& file);
std::string readText(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes);
