// Another process that uses the card of the standard reader: cached_reads PATH... reads these files ("cardid" or
// "mscp\\cmapfile"), and prints how many READ BINARY commands that took after the context was acquired, besides those
// of the marker.
#include <algorithm>
#include <cstdio>
#include <string>

#include "card/file_reads.h"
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
    std::printf("%zu", fileReadsBesidesTheMarker(reader.commands()));
    return 0;
}
