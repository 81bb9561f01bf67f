// Another process on the card of the standard reader, which changes the card or its cache file as the driver does:
//
//     cache_changes write TEXT N   logs in and writes TEXT to "mscp\x", and ends itself with TerminateProcess before
//                                  its Nth command of the write (0: never); prints how many commands the write took.
//     cache_changes withdraw       withdraws every cache file, as a process does before its first command of a change.
//     cache_changes delete INDEX   logs in and deletes the key container INDEX.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cache/cache_file.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/provider.h"
#include "support/sandbox.h"

namespace {

constexpr unsigned kEnded = 77;

int write(const std::string& text, size_t endAt) {
    sim::Reader& reader = sim::standardReader();
    Provider provider(reader);
    if (provider.acquire() != kOk || provider.login() != kOk) return 2;
    size_t commands = 0;
    reader.beforeEachExchange([&](const sim::Exchange&) {
        if (++commands == endAt) TerminateProcess(GetCurrentProcess(), kEnded);
    });
    if (provider.writeFile("mscp", "x", ascii(text)) != kOk) return 3;
    std::printf("%zu", commands);
    return 0;
}

int deleteContainer(BYTE index) {
    Provider provider(sim::standardReader());
    if (provider.acquire() != kOk || provider.login() != kOk) return 2;
    return provider.call(&CARD_DATA::pfnCardDeleteContainer, index, 0) == kOk ? 0 : 3;
}

// The serial back from the file's name, whose %XX stand for bytes.
CardSerial serialOf(const std::string& stem) {
    CardSerial serial{};
    size_t length = 0;
    for (size_t i = 0; i < stem.size() && length < serial.size(); ++i) {
        const bool escaped = stem[i] == '%' && i + 2 < stem.size();
        serial[length++] = escaped ? static_cast<uint8_t>(std::stoul(stem.substr(i + 1, 2), nullptr, 16)) : stem[i];
        if (escaped) i += 2;
    }
    return serial;
}

int withdraw() {
    attachDriver();
    for (const auto& file : std::filesystem::directory_iterator(sandboxFolder() / "Vexor.cache")) {
        const CardSerial serial = serialOf(file.path().stem().string());
        SharedCount changes;
        if (!cacheFileCountOpen(serial, changes) || cachePersistentClear(serial, changes) != VXR_OK) return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Sandbox sandbox;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc > 3) return write(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (mode == "withdraw") return withdraw();
    if (mode == "delete" && argc > 2) return deleteContainer(static_cast<BYTE>(std::strtoul(argv[2], nullptr, 10)));
    return 4;
}
