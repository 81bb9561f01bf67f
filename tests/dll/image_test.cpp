// The shipped DLL as a file: what it exports and imports, and how it is protected.
#include <gmock/gmock.h>

#include <algorithm>
#include <set>

#include "generated/version.h"
#include "support/files.h"
#include "support/pe_image.h"
#include "windows/minidriver.h"

namespace {

// The member's initialiser loads the DLL before SetUp runs, so SetUp has only to check the handle.
// Its fatal assertion keeps a test body from reading headers through a null module.
class ShippedDll : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(dll.get(), nullptr) << GetLastError(); }

    UniqueLibrary dll{LoadLibraryW(shippedDllPath().c_str())};
};

TEST_F(ShippedDll, HasOneExport) {
    EXPECT_THAT(exportsOf(dll.get()),
                testing::ElementsAre(testing::Field(&ExportedFunction::name, "CardAcquireContext")));
}

TEST_F(ShippedDll, ImportsSystemLibrariesOnly) {
    std::set<std::string> libraries;
    // CharLowerA lowers the name in place, hence the non-const reference. Names that differ only
    // in case then fall together in the set.
    for (ImportedFunction& function : importsOf(dll.get())) libraries.insert(CharLowerA(function.library.data()));

    // An empty set would pass the subset check below, so one library that must be there is asked
    // for first.
    EXPECT_THAT(libraries, testing::Contains("kernel32.dll"));
    EXPECT_THAT(libraries, testing::IsSubsetOf({"advapi32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll",
                                                "msvcrt.dll", "ntdll.dll", "ole32.dll", "rpcrt4.dll", "shell32.dll",
                                                "shlwapi.dll", "user32.dll", "ws2_32.dll"}));
}

TEST_F(ShippedDll, Is64BitWithAslrAndDep) {
    constexpr WORD kProtections = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA |
                                  IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
    const IMAGE_NT_HEADERS& headers = headersOf(dll.get());

    EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    // Comparing with the whole mask demands all three bits; a test for non-zero would pass with
    // one.
    EXPECT_EQ(headers.OptionalHeader.DllCharacteristics & kProtections, kProtections);
    // Without relocation data the loader could not move the image, whatever the flags say.
    EXPECT_NE(headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
}

TEST_F(ShippedDll, HasAVersionResource) {
    Bytes resource(GetFileVersionInfoSizeW(shippedDllPath().c_str(), nullptr));
    ASSERT_TRUE(GetFileVersionInfoW(shippedDllPath().c_str(), 0, resource.size(), resource.data()));

    void* version = nullptr;
    UINT length = 0;
    // The pointer that comes back leads into the resource buffer, which must outlive it.
    ASSERT_TRUE(VerQueryValueA(resource.data(), R"(\StringFileInfo\040904B0\FileVersion)", &version, &length));
    EXPECT_STREQ(static_cast<char*>(version), QUILLON_VERSION_TEXT);
}

TEST_F(ShippedDll, UnloadsAndLoadsAgain) {
    for (int round = 0; round < 3; ++round) {
        dll.reset();
        // Checked before the reload, since loading a DLL that is still mapped would only raise its
        // reference count and prove nothing.
        ASSERT_EQ(GetModuleHandleW(L"QuillonMD.dll"), nullptr);

        dll = UniqueLibrary(LoadLibraryW(shippedDllPath().c_str()));
        PFN_CARD_ACQUIRE_CONTEXT acquire = nullptr;
        ASSERT_TRUE(resolveExport(dll.get(), "CardAcquireContext", acquire));
        EXPECT_NE(acquire(nullptr, 0), DWORD{SCARD_S_SUCCESS});
    }
}

}  // namespace
