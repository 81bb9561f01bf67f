// The other process of the process-death sweep, on the card of the standard reader.
//
//     dying_changes change N   reads the card through the driver, so that the shared cache holds it all, then changes
//                              it as Windows does, and ends itself with TerminateProcess before its Nth command of
//                              the changes (0: never); prints how many commands the changes took.
//     dying_changes check      compares what a new context reads with the card, first with the cache file that it
//                              finds, then without; prints each difference, and exits with 1 when there is one.
//     dying_changes warm R G   reads the card through the driver, makes the file R, waits for the file G, and then
//                              checks as above with that same context, which kept what it read in memory.
//     dying_changes anew R G   the same, but lets go of the context before it makes R, and checks with a new one.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "card/process_death.h"
#include "support/certificates.h"
#include "support/provider.h"
#include "support/sandbox.h"

namespace {

using namespace death;

constexpr BYTE kContainers[] = {kUntouched, kRemade, kDeleted};
constexpr size_t kBlobHeader = 20;  // PUBLICKEYSTRUC and RSAPUBKEY before the modulus

Bytes sha256Of(const std::string& text) {
    Bytes hash(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), hash.data());
    return hash;
}

// The driver gives numbers little-endian, the card's image big-endian.
Bytes reversed(Bytes bytes) {
    std::ranges::reverse(bytes);
    return bytes;
}

bool signs(const Bytes& modulus, const Bytes& hash, const Bytes& signature) {
    const TestKey publicKey = rsaPublicKey(modulus);
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(publicKey.get(), nullptr),
                                                                          EVP_PKEY_CTX_free);
    EVP_PKEY_verify_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    const Bytes little = reversed(signature);
    return EVP_PKEY_verify(ctx.get(), little.data(), little.size(), hash.data(), hash.size()) == 1;
}

const sim::Key* keyOf(const sim::CardImage& card, BYTE container) {
    const sim::Key* key = card.containerKey(container, sim::KeySpec::RsaExchange);
    return key != nullptr && !key->publicValue().empty() ? key : nullptr;
}

void readEverything(Provider& provider) {
    for (const char* directory : {"", "mscp"}) {
        for (const std::string& name : provider.listFiles(directory).result) (void)provider.readFile(directory, name);
    }
    for (const BYTE container : kContainers) {
        CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
        (void)provider.call(&CARD_DATA::pfnCardGetContainerInfo, container, 0, &info);
        (void)provider.take(info.pbKeyExPublicKey, info.cbKeyExPublicKey);
        (void)provider.take(info.pbSigPublicKey, info.cbSigPublicKey);
    }
    CARD_FREE_SPACE_INFO space = {.dwVersion = CARD_FREE_SPACE_INFO_CURRENT_VERSION};
    (void)provider.call(&CARD_DATA::pfnCardQueryFreeSpace, 0, &space);
}

// What Windows does when it enrols a key again, drops another container and its files, and changes the PIN; each
// change of content is followed by a new "cardcf", as the base provider writes it. Prints the step that fails.
bool change(Provider& provider, const sim::Reader& reader) {
    const auto touchCardcf = [&] {
        Bytes cardcf = provider.readFile("", "cardcf").result;
        cardcf.resize(6);
        ++cardcf[2];  // the containers' counter
        ++cardcf[4];  // the files' counter
        return provider.writeFile("", "cardcf", cardcf);
    };
    const Bytes pin = reader.card().pins.at(sim::kUser).value;
    const auto changePin = [&] {
        std::wstring user = L"user";
        Bytes current = pin;
        Bytes next = kNewPin;
        DWORD attempts = 0;
        return provider.call(&CARD_DATA::pfnCardChangeAuthenticator, user.data(), current.data(),
                             static_cast<DWORD>(current.size()), next.data(), static_cast<DWORD>(next.size()), 0,
                             CARD_AUTHENTICATE_PIN_PIN, &attempts);
    };
    const std::pair<const char*, std::function<Code()>> steps[] = {
        {"log in", [&] { return provider.login(ROLE_USER, pin).code; }},
        {"write a file", [&] { return provider.writeFile("mscp", kWritten, newContent()); }},
        {"mark the change", touchCardcf},
        {"make a key again", [&] { return provider.generateKey(kRemade, AT_KEYEXCHANGE, kRemadeBits); }},
        {"delete a container", [&] { return provider.call(&CARD_DATA::pfnCardDeleteContainer, kDeleted, 0); }},
        {"make a file", [&] { return provider.createFile("mscp", kMade); }},
        {"write it", [&] { return provider.writeFile("mscp", kMade, ascii("made")); }},
        {"delete a file", [&] { return provider.deleteFile("mscp", kDeletedFile); }},
        {"mark the changes", touchCardcf},
        {"change the PIN", changePin},
    };
    for (const auto& [name, step] : steps) {
        if (const Code code = step(); code != kOk) {
            std::cout << name << ": " << code << "\n";
            return false;
        }
    }
    return true;
}

int changeAndEnd(size_t nth) {
    sim::Reader& reader = sim::standardReader();
    Provider provider(reader);
    if (provider.acquire() != kOk) return 2;
    readEverything(provider);
    size_t commands = 0;
    reader.beforeEachExchange([&](const sim::Exchange&) {
        if (++commands == nth) TerminateProcess(GetCurrentProcess(), kEnded);
    });
    if (!change(provider, reader)) return 3;
    std::cout << commands;
    return 0;
}

std::string codeText(Code code) {
    std::ostringstream text;
    text << code;
    return text.str();
}

std::string describe(const Outcome<Bytes>& read) {
    return codeText(read.code) + " and " + std::to_string(read.result.size()) + " bytes";
}

// What one context reads. The context with the cache file is judged against one without it, which reads what the
// driver makes of the card's own records; keys are also judged against the card itself.
struct KeyView {
    Code info;
    Bytes blob;
    Code signing;

    bool operator==(const KeyView&) const = default;
};

struct View {
    std::map<BYTE, KeyView> keys;  // by container
    std::map<std::string, std::vector<std::string>> listings;
    std::map<std::string, Outcome<Bytes>> files;
    DWORD freeContainers = 0;
};

class Judge {
public:
    Judge(Provider& provider, const sim::Reader& reader, std::string when)
        : provider_(provider), reader_(reader), when_(std::move(when)) {}

    View view() {
        View view;
        for (const char* directory : {"", "mscp"}) {
            std::vector<std::string> listed = provider_.listFiles(directory).result;
            std::ranges::sort(listed);
            for (const std::string& name : listed) {
                view.files[std::string(directory) + "\\" + name] = provider_.readFile(directory, name);
            }
            view.listings[directory] = std::move(listed);
        }
        CARD_FREE_SPACE_INFO space = {.dwVersion = CARD_FREE_SPACE_INFO_CURRENT_VERSION};
        if (provider_.call(&CARD_DATA::pfnCardQueryFreeSpace, 0, &space) != kOk) differs("the free space");
        view.freeContainers = space.dwKeyContainersAvailable;
        return view;
    }

    // Where the card's own records were cut short in the middle of a key's change, the driver may see a key that the
    // card's key table no longer binds, and be refused when it signs. But it must never show another key than the
    // card's, answer anything but "no key container" for an empty one, or sign falsely.
    void keys(View& view) {
        const sim::CardImage card = reader_.card();
        if (provider_.login(ROLE_USER, card.pins.at(sim::kUser).value).code != kOk) differs("the user PIN");
        for (const BYTE container : kContainers) {
            const std::string which = "container " + std::to_string(container);
            CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
            KeyView& seen = view.keys[container];
            seen.info = provider_.call(&CARD_DATA::pfnCardGetContainerInfo, container, 0, &info);
            seen.blob = provider_.take(info.pbKeyExPublicKey, info.cbKeyExPublicKey);
            (void)provider_.take(info.pbSigPublicKey, info.cbSigPublicKey);
            if (seen.info != kOk) {
                if (seen.info != SCARD_E_NO_KEY_CONTAINER) differs(which + ": " + codeText(seen.info));
                continue;
            }
            const Bytes modulus = seen.blob.size() > kBlobHeader
                                      ? reversed(Bytes(seen.blob.begin() + kBlobHeader, seen.blob.end()))
                                      : Bytes();
            const sim::Key* key = keyOf(card, container);
            if (modulus.empty()) differs(which + ": no public key");
            if (key != nullptr && modulus != key->publicValue())
                differs(which + ": another public key than the card's");
            const Bytes hash = sha256Of(which);
            const Outcome<Bytes> signature = provider_.sign(container, AT_KEYEXCHANGE, hash);
            seen.signing = signature.code;
            if (signature.code == kOk && (modulus.empty() || !signs(modulus, hash, signature.result))) {
                differs(which + ": a signature that its key did not make");
            }
        }
    }

    // A write whose driver took the cached copy for the card's would send too little, or nothing.
    void writeBack() {
        if (provider_.writeFile("mscp", kWritten, oldContent()) != kOk) differs("writing the old content back");
        if (reader_.card().file("mscp", kWritten) != oldContent())
            differs("the card after the old content was written");
        const Outcome<Bytes> read = provider_.readFile("mscp", kWritten);
        if (read.code != kOk || read.result != oldContent()) differs("reading back the old content: " + describe(read));
    }

    void differs(const std::string& what) {
        std::cout << when_ << ": " << what << "\n";
        ++differences;
    }

    int differences = 0;

private:
    Provider& provider_;
    const sim::Reader& reader_;
    std::string when_;
};

void compare(const View& cached, const View& fresh, Judge& judge) {
    for (const auto& [directory, names] : fresh.listings) {
        if (cached.listings.at(directory) != names) judge.differs("the listing of \"" + directory + "\"");
    }
    for (const auto& [path, read] : fresh.files) {
        const auto found = cached.files.find(path);
        if (found == cached.files.end()) continue;  // the listing says so already
        if (found->second.code != read.code || found->second.result != read.result) {
            judge.differs(path + ": " + describe(found->second) + " for " + describe(read));
        }
    }
    for (const auto& [container, key] : fresh.keys) {
        const KeyView& other = cached.keys.at(container);
        if (other != key) {
            judge.differs("container " + std::to_string(container) + ": " + codeText(other.info) + ", " +
                          std::to_string(other.blob.size()) + " bytes of public key and signing " +
                          codeText(other.signing) + " for " + codeText(key.info) + ", " +
                          std::to_string(key.blob.size()) + " bytes and " + codeText(key.signing));
        }
    }
    if (cached.freeContainers != fresh.freeContainers) {
        judge.differs("free containers: " + std::to_string(cached.freeContainers) + " for " +
                      std::to_string(fresh.freeContainers));
    }
}

// First with the cache file that the last process left, then without: the views must agree, and with the card. The
// first context is a new one, or one that read the card before the other process changed it.
int check(std::unique_ptr<Provider> first = nullptr) {
    sim::Reader& reader = sim::standardReader();
    View cached;
    int differences = 0;
    {
        if (first == nullptr) {
            first = std::make_unique<Provider>(reader);
            if (first->acquire() != kOk) return 2;
        }
        Provider& provider = *first;
        Judge judge(provider, reader, "with the cache file");
        cached = judge.view();
        const Outcome<Bytes>& written = cached.files[std::string("mscp\\") + kWritten];
        if (written.code != kOk || written.result != reader.card().file("mscp", kWritten)) {
            judge.differs(std::string(kWritten) + ": " + describe(written) + ", not the card's content");
        }
        judge.keys(cached);
        judge.writeBack();
        differences += judge.differences;
    }
    first.reset();
    for (const auto& file : std::filesystem::directory_iterator(sandboxFolder() / "Vexor.cache")) {
        std::filesystem::remove(file.path());
    }
    Provider provider(reader);
    if (provider.acquire() != kOk) return 2;
    Judge judge(provider, reader, "without it");
    View fresh = judge.view();
    judge.keys(fresh);
    // The first context wrote the old content back.
    fresh.files.erase(std::string("mscp\\") + kWritten);
    compare(cached, fresh, judge);
    differences += judge.differences;
    return differences == 0 ? 0 : 1;
}

int warm(const std::filesystem::path& ready, const std::filesystem::path& go, bool anew) {
    auto provider = std::make_unique<Provider>(sim::standardReader());
    if (provider->acquire() != kOk) return 2;
    readEverything(*provider);
    if (anew) provider.reset();
    std::ofstream(ready).close();
    while (!std::filesystem::exists(go)) Sleep(10);
    return check(std::move(provider));
}

}  // namespace

int main(int argc, char** argv) {
    const Sandbox sandbox;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "change" && argc > 2) return changeAndEnd(std::strtoul(argv[2], nullptr, 10));
    if (mode == "check") return check();
    if ((mode == "warm" || mode == "anew") && argc > 3) return warm(argv[2], argv[3], mode == "anew");
    return 4;
}
