// Another process that uses the card of the standard reader: cached_reads PATH... reads these files ("cardid" or
// "mscp\\cmapfile"), and prints how many READ BINARY commands that took after the context was acquired.
#include <algorithm>
#include <cstdio>
#include <string>

#include "support/provider.h"
#include "support/sandbox.h"

int main(int argc, char** argv) {
    const Sandbox sandbox;
    sim::Reader& reader = sim::standardReader();
    Provider provider(reader);
    if (provider.acquire() != kOk) return 2;
    reader.clearHistory();
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const size_t slash = path.find('\\');
        const bool inRoot = slash == std::string::npos;
        if (provider.readFile(inRoot ? "" : path.substr(0, slash), path.substr(inRoot ? 0 : slash + 1)).code != kOk)
            return 3;
    }
    const auto reads = std::ranges::count_if(reader.commands(), [](const sim::Command& c) { return c.ins == 0xB0; });
    std::printf("%zu", static_cast<size_t>(reads));
    return 0;
}
