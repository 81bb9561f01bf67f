/*
 * Reads and writes the catalogues in which the file-system card lists its files and directories,
 * and keeps them in step with the contents, access rules and free memory of the image. Looking up
 * a file goes from its name through the file directory to an id, and from the id to the content.
 * Writing one first charges the memory, then updates the record, then stores content and rules.
 * The .NET card takes a shorter way, since its files are stored by path, and most functions that
 * serve both kinds branch on that.
 */
#include "model/layout.h"

#include <stdexcept>

#include "model/access_rules.h"

namespace sim {
namespace {

constexpr uint16_t kNamedFiles = 0x0200;
constexpr uint8_t kFirstFreeFileNumber = 5;
constexpr uint8_t kEveryoneCreates = 1;
constexpr uint8_t kAdministratorCreates = 2;

// A name that fills the whole field has no zero behind it; find() then returns the end and all
// eight characters are taken.
std::string decodeName(ByteView field) {
    return {field.begin(), std::ranges::find(field, 0)};
}

Bytes encodeName(const std::string& name) {
    // Checked first, so that a long name is refused and not cut to the field. Eight characters
    // still fit.
    if (name.size() > kNameSize) throw std::invalid_argument("name too long: " + name);
    return padded(bytesOf(name), kNameSize);
}

// A catalogue is a count followed by records; those that the file cannot hold are left out.
std::vector<ByteView> recordsOf(const CardImage& image, uint16_t id, size_t recordSize) {
    std::vector<ByteView> records;
    const auto file = image.files.find(id);
    if (file == image.files.end() || file->second.content.empty()) return records;
    const ByteView content = file->second.content;
    // The empty file was dealt with above, so size() - 1 cannot wrap around. The count byte is not
    // trusted beyond the file: with 21-byte records, 64 bytes hold three, even if it says 10.
    const size_t count = std::min<size_t>(content[0], (content.size() - 1) / recordSize);
    // The views point into the image and must not outlive a change of this file's content.
    for (size_t i = 0; i < count; ++i) records.push_back(content.subspan(1 + i * recordSize, recordSize));
    return records;
}

// `index` is that of an existing record, which is replaced, or the current count, which appends.
// The file keeps its size: a 21-byte record at index 2 starts at 43 and needs 64 bytes.
void putRecord(Bytes& catalogue, size_t index, ByteView record) {
    if (1 + (index + 1) * record.size() > catalogue.size()) throw std::length_error("the catalogue is full");
    overwrite(catalogue, 1 + index * record.size(), record);
    // Replacing an earlier record must not lower the count.
    catalogue[0] = std::max<uint8_t>(catalogue[0], index + 1);
}

std::vector<FileRecord>::const_iterator findRecord(const std::vector<FileRecord>& records, const std::string& directory,
                                                   const std::string& name) {
    return std::ranges::find_if(records,
                                [&](const FileRecord& r) { return r.directory == directory && r.name == name; });
}

// Compares only the low byte, so a listed file outside the 0200 range blocks its number, too. With
// 0205 and 0206 listed, the next id is 0207.
uint16_t freeFileId(const std::vector<FileRecord>& records) {
    uint8_t number = kFirstFreeFileNumber;
    while (std::ranges::any_of(records, [&](const FileRecord& r) { return (r.id & UINT8_MAX) == number; })) ++number;
    return kNamedFiles | number;
}

}  // namespace

uint32_t memoryOfKey(uint16_t bits) {
    static const std::map<uint16_t, uint32_t> costs = {{256, 736},   {384, 976},   {521, 1248}, {1024, 660},
                                                       {2048, 1108}, {3072, 1568}, {4096, 2016}};
    // A size outside the table costs half a byte for each bit: 768 bits cost 384.
    return costs.contains(bits) ? costs.at(bits) : bits / 2;
}

std::vector<FileRecord> readFileDirectory(const CardImage& image) {
    std::vector<FileRecord> records;
    // A record is id (2 bytes), size (2), name (8), directory (8) and access (1), 21 in all. The
    // order of the file is kept, because listFile() uses a position in this list as the index of
    // the record.
    for (ByteView bytes : recordsOf(image, ef::kFileDirectory, kFileRecordSize)) {
        records.push_back({static_cast<uint16_t>(fromBigEndian(bytes.first(2))),
                           static_cast<uint16_t>(fromBigEndian(bytes.subspan(2, 2))),
                           decodeName(bytes.subspan(4, kNameSize)), decodeName(bytes.subspan(4 + kNameSize, kNameSize)),
                           FileAccess{bytes.back()}});
    }
    return records;
}

void listFile(CardImage& image, const FileRecord& record) {
    const std::vector<FileRecord> records = readFileDirectory(image);
    // For a new name findRecord() returns the end, whose distance from the beginning is the count,
    // so putRecord() appends. The record is encoded before the call, so a name that is too long
    // leaves the catalogue as it was.
    putRecord(image.files.at(ef::kFileDirectory).content,
              findRecord(records, record.directory, record.name) - records.begin(),
              join({bigEndian(record.id, 2), bigEndian(record.size, 2), encodeName(record.name),
                    encodeName(record.directory), Bytes{static_cast<uint8_t>(record.access)}}));
}

uint8_t extraCondition(const CardImage& image) {
    // kAlways is 0, so ORing it into a condition changes nothing.
    return image.chip.fullSecureMessaging ? condition::kSecureMessaging : condition::kAlways;
}

void charge(CardImage& image, int64_t bytes) {
    // Refuses before anything has changed. A negative amount gives memory back: replacing 100
    // bytes by 40 charges -60.
    if (bytes > image.freeMemory) throw std::length_error("the card is full");
    image.freeMemory = static_cast<uint32_t>(image.freeMemory - bytes);
    // The .NET card has no properties file to update.
    if (image.chip.kind == CardKind::Net) return;
    overwrite(image.files.at(ef::kCardProperties).content, properties::kFreeSpace, bigEndian(image.freeMemory, 4));
}

std::string netPath(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + '\\' + name;
}

std::optional<Bytes> CardImage::file(const std::string& directory, const std::string& name) const {
    if (chip.kind == CardKind::Net) {
        const auto found = net.files.find(netPath(directory, name));
        return found == net.files.end() ? std::nullopt : std::optional(found->second.content);
    }
    const std::vector<FileRecord> records = readFileDirectory(*this);
    const auto record = findRecord(records, directory, name);
    // A file that is listed but has no content counts as absent.
    if (record == records.end() || !files.contains(record->id)) return std::nullopt;
    return files.at(record->id).content;
}

std::vector<std::string> CardImage::fileNames(const std::string& directory) const {
    std::vector<std::string> names;
    for (const FileRecord& record : readFileDirectory(*this)) {
        if (record.directory == directory) names.push_back(record.name);
    }
    for (const auto& [path, entry] : net.files) {
        // Without a backslash find() returns npos, and npos + 1 is 0: the name is then the whole
        // path.
        const std::string name = path.substr(path.find('\\') + 1);
        // Rebuilding the path tests the directory: for "a\b" the name is "b", which gives the same
        // path with "a" but not with an empty directory.
        if (path == netPath(directory, name)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> CardImage::directoryNames() const {
    std::vector<std::string> names;
    // Names come in catalogue order, which putDirectory() needs to find the index of a record.
    for (ByteView record : recordsOf(*this, ef::kDirectories, kDirectoryRecordSize)) {
        names.push_back(decodeName(record.first(kNameSize)));
    }
    for (const auto& [name, entry] : net.directories) names.push_back(name);
    return names;
}

void CardImage::putFile(const std::string& directory, const std::string& name, const Bytes& content,
                        FileAccess access) {
    const std::optional<Bytes> old = file(directory, name);
    // A new file of 100 bytes costs 114; replacing it by one of 130 costs only the 30 more, as the
    // overhead was paid before.
    charge(*this, std::ssize(content) + (old ? -std::ssize(*old) : int64_t{kFileOverhead}));
    if (chip.kind == CardKind::Net) {
        net.files[netPath(directory, name)] = {content, netAccess(access)};
        return;
    }
    const std::vector<FileRecord> records = readFileDirectory(*this);
    const auto record = findRecord(records, directory, name);
    // A replaced file keeps its id.
    const uint16_t id = record == records.end() ? freeFileId(records) : record->id;
    listFile(*this, {id, static_cast<uint16_t>(content.size()), name, directory, access});
    // The identity files of a card with full secure messaging may be open to plain reading: that stays.
    const bool sameAccess = old && record->access == access;
    files[id] = {content, sameAccess ? files[id].rules : fileRules(access, extraCondition(*this))};
}

void CardImage::putDirectory(const std::string& name, bool administratorOnly) {
    if (chip.kind == CardKind::Net) {
        // Creates the entry if the directory is new; otherwise only its access changes.
        net.directories[name].access = netAccess(administratorOnly ? FileAccess::EveryoneReadsAdministratorWrites
                                                                   : FileAccess::EveryoneReadsUserWrites);
        return;
    }
    const std::vector<std::string> names = directoryNames();
    // A known name has its record replaced, with the new right to create files; a new one is
    // appended.
    putRecord(files.at(ef::kDirectories).content, std::ranges::find(names, name) - names.begin(),
              join({encodeName(name), Bytes{administratorOnly ? kAdministratorCreates : kEveryoneCreates}}));
}

void CardImage::setPolicy(Role role, const PinPolicy& p) {
    pins.at(role).policy = p;
    // The administrator's policy is kept only in `pins`; its place in the file is not written.
    if (chip.kind == CardKind::Net || role == kAdministrator) return;
    // The order is the file format: 14 bytes, with the history size at offset 11, as pin_policy
    // has it.
    const Bytes record = {p.mostTries,
                          p.minLength,
                          p.maxLength,
                          p.classes,
                          p.oneOfEachClass,
                          p.mandatoryClasses,
                          p.maxRepeatedCharacters,
                          p.maxOccurrences,
                          p.adjacentAllowed,
                          p.maxSequence,
                          p.maxAdjacent,
                          p.historySize,
                          p.unblockable,
                          p.singleSignOn};
    // Roles count from 1, so role 3 starts at 2 * 14 = 28.
    overwrite(files.at(ef::kPinPolicy).content, (role - 1) * pin_policy::kSize, record);
}

}  // namespace sim
