// Compares card images, and checks that one is consistent in itself.
#include <set>

#include "model/layout.h"

namespace sim {
namespace {

// The overloads let compare() serve maps with different kinds of keys: two hexadecimal digits for
// a one-byte id, four for a two-byte id, and a path as it is.
std::string label(uint8_t id) {
    return toHex({id});
}

std::string label(uint16_t id) {
    return toHex(bigEndian(id, 2));
}

std::string label(const std::string& path) {
    return path;
}

// The first pass finds entries that are gone or changed, the second those that only `after` has.
// Equal entries leave no line, so two equal maps give an empty string.
template <class Map>
std::string compare(const std::string& what, const Map& before, const Map& after) {
    std::string lines;
    for (const auto& [id, value] : before) {
        if (!after.contains(id)) {
            lines += what + " " + label(id) + " is gone\n";
        } else if (after.at(id) != value) {
            lines += what + " " + label(id) + " has changed\n";
        }
    }
    for (const auto& [id, value] : after) {
        if (!before.contains(id)) lines += what + " " + label(id) + " is new\n";
    }
    return lines;
}

std::string auditFiles(const CardImage& image) {
    std::string lines;
    std::set<uint16_t> listed;
    const std::vector<std::string> directories = image.directoryNames();
    for (const FileRecord& record : readFileDirectory(image)) {
        const std::string name = netPath(record.directory, record.name);
        // insert() reports whether the id was new. The set is used again below, to find files that
        // no record names.
        if (!listed.insert(record.id).second) lines += name + " shares its id with another file\n";
        // A count other than 1 covers both a directory that is missing and one that is listed
        // twice. Files without a directory are exempt.
        if (!record.directory.empty() && std::ranges::count(directories, record.directory) != 1) {
            lines += name + " has no directory of its own\n";
        }
        if (!image.files.contains(record.id)) {
            lines += name + " is listed but missing\n";
        } else if (image.files.at(record.id).content.size() != record.size) {
            lines += name + " is listed with the wrong size\n";
        }
    }
    for (const auto& [id, file] : image.files) {
        // Files with an id below kCardId need no record in the file directory.
        if (id >= ef::kCardId && !listed.contains(id)) lines += "file " + label(id) + " is not listed\n";
    }
    return lines;
}

// Goes from the container records to the keys, then back from the keys to the containers. The file
// with the container records must exist, or at() throws.
std::string auditKeys(const CardImage& image) {
    using namespace container_info;
    std::string lines;
    std::set<const Key*> bound;
    const Bytes& records = image.files.at(ef::kContainersInfo).content;
    for (size_t index = 0; index < records.size() / kSize; ++index) {
        const ByteView record = ByteView(records).subspan(index * kSize, kSize);
        // The two bytes are the signature and the exchange specification; 0 means that the
        // container has no such key.
        for (uint8_t spec : record.subspan(kSpec, 2)) {
            if (record[kUsed] == 0 || spec == 0) continue;
            const Key* key = image.containerKey(index, KeySpec{spec});
            if (!key || key->publicValue().empty()) lines += "container " + std::to_string(index) + " lacks its key\n";
            // A null pointer may get in here, but it matches no key in the loop below. Comparing
            // addresses works because containerKey() points into image.keys itself.
            bound.insert(key);
        }
    }
    for (const auto& [id, key] : image.keys) {
        // With a static profile, key slots exist before they are filled, so one without a public
        // value needs no container.
        const bool isFreeSlot = image.chip.hasStaticProfile() && key.publicValue().empty();
        if (id != kCardKeyId && !isFreeSlot && !bound.contains(&key))
            lines += "key " + label(id) + " has no container\n";
    }
    return lines;
}

}  // namespace

std::string differences(const CardImage& before, const CardImage& after) {
    if (before == after) return {};
    std::string lines = compare("file", before.files, after.files) +
                        compare("file", before.net.files, after.net.files) +
                        compare("directory", before.net.directories, after.net.directories) +
                        compare("property", before.net.properties, after.net.properties) +
                        compare("key", before.keys, after.keys) + compare("PIN", before.pins, after.pins);
    if (before.freeMemory != after.freeMemory) {
        lines += "free memory went from " + std::to_string(before.freeMemory) + " to " +
                 std::to_string(after.freeMemory) + "\n";
    }
    // The images differ, but in none of the parts compared above, so the caller still gets a line.
    return lines.empty() ? "the configuration has changed\n" : lines;
}

// An empty result means that the checks found nothing.
std::string inconsistencies(const CardImage& image) {
    // The .NET card keeps its own books.
    return image.chip.kind == CardKind::Net ? std::string() : auditFiles(image) + auditKeys(image);
}

}  // namespace sim
