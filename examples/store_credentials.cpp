// store_credentials [FOLDER]
// Stores the host's mutual-authentication credentials among the machine's settings, as docs/credentials.md describes.
// Without a folder it takes the keys folder of the build, which is how the development set gets into the Wine prefix.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "TOOL/base/win32.h"

#include <wincrypt.h>

namespace {

using Bytes = std::vector<BYTE>;
using Settings = std::map<std::string, Bytes>;

constexpr char kCredentialsKey[] = R"(SOFTWARE\Quillon\Authentication\KVL\HostCredentials)";

// Reads the whole file unformatted, so whitespace and zero bytes in a key or certificate survive.
// A file that can't be opened throws, while one that opens empty gives an empty vector.
Bytes contentOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(file), {}};
}

Bytes protectForMachine(Bytes secret) {
    // The blob only points into `secret`, which must therefore stay alive and unresized until
    // CryptProtectData returns. The machine flag binds the result to this computer instead of the
    // user who runs the tool, so another account here can unprotect it; the UI flag makes the call
    // fail rather than prompt.
    DATA_BLOB in = {static_cast<DWORD>(secret.size()), secret.data()};
    DATA_BLOB out = {};
    const BOOL done = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                       CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out);
    // Wiping comes before the check, so the plain key is cleared from this buffer on failure as
    // well.
    SecureZeroMemory(secret.data(), secret.size());
    if (!done) throw std::runtime_error("DPAPI did not protect the private key");
    const UniqueLocal<BYTE> block(out.pbData);
    return {out.pbData, out.pbData + out.cbData};
}

Settings readCredentials(const std::filesystem::path& folder) {
    Settings settings;
    // For "256" the files are host-p256.cert, .point and .scalar, and the settings end in P256.
    // The one host.id is stored again for each curve found.
    for (const std::string bits : {"256", "384", "521"}) {
        const auto file = [&](const char* extension) { return folder / ("host-p" + bits + extension); };
        // The certificate decides whether a curve takes part: without it the curve is skipped, but
        // with it any other file that can't be read throws.
        if (!std::filesystem::exists(file(".cert"))) continue;
        settings["HostCertificateP" + bits] = contentOf(file(".cert"));
        settings["HostIdentifierP" + bits] = contentOf(folder / "host.id");
        settings["HostPublicKeyP" + bits] = contentOf(file(".point"));
        settings["HostPrivateKeyP" + bits] = protectForMachine(contentOf(file(".scalar")));
    }
    if (settings.empty()) throw std::runtime_error("no host certificate in " + folder.string());
    return settings;
}

void store(const Settings& settings) {
    for (const auto& [name, value] : settings) {
        // Values go in one by one without a rollback, so those written before a failure stay.
        const LSTATUS status = RegSetKeyValueA(HKEY_LOCAL_MACHINE, kCredentialsKey, name.c_str(), REG_BINARY,
                                               value.data(), static_cast<DWORD>(value.size()));
        if (status != ERROR_SUCCESS)
            throw std::runtime_error("cannot write " + name + ": error " + std::to_string(status));
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Everything is read and protected before the first write, so a missing file leaves the
        // registry as it was.
        store(readCredentials(argc > 1 ? argv[1] : QUILLON_KEYS_DIR));
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "store_credentials: %s\n", failure.what());
        return 1;
    }
}
