// Named files in the root and in one level of directories.
#include "card/access.h"
#include "net/methods.h"

namespace sim::net {
namespace {

constexpr uint8_t kRead = 4;
constexpr uint8_t kWrite = 2;
constexpr size_t kLargestFile = UINT16_MAX;
constexpr std::string_view kListOfDirectories = "root";

void requireRight(const Card& card, const NetEntry& entry, uint8_t right) {
    const auto [administrator, user, everyone] = entry.access;
    const int rights =
        everyone | (isVerified(card, kUser) ? user : 0) | (isVerified(card, kAdministrator) ? administrator : 0);
    require((rights & right) != 0, sw::kSecurityNotSatisfied, "the role that may do this is not logged in");
}

NetEntry directoryOf(const Card& card, const std::string& name) {
    if (name.empty()) return {.access = netAccess(FileAccess::EveryoneReadsUserWrites)};
    require(card.image.net.directories.contains(name), sw::kDataNotFound, "no such directory");
    return card.image.net.directories.at(name);
}

void requireName(const std::string& name) {
    require(!name.empty() && name.size() <= kNameSize && name.find_first_of({'\\', '\0'}) == std::string::npos,
            sw::kWrongData, "not a name");
}

NetEntry parentOf(const Card& card, const std::string& path) {
    const size_t separator = path.find('\\');
    requireName(path.substr(separator + 1));
    require(separator != 0, sw::kWrongData, "a file of the root has no directory part");
    return directoryOf(card, separator == std::string::npos ? std::string() : path.substr(0, separator));
}

NetEntry& fileOf(Card& card, const std::string& path) {
    parentOf(card, path);
    require(card.image.net.files.contains(path), sw::kFileNotFound, "no such file");
    return card.image.net.files.at(path);
}

NetEntry newEntry(const Card& card, const std::string& path, ByteView access) {
    NetEntry entry;
    require(access.size() == entry.access.size(), sw::kWrongData, "access rules have three bytes");
    std::ranges::copy(access, entry.access.begin());
    requireRight(card, parentOf(card, path), kWrite);
    require(!card.image.net.files.contains(path) && !card.image.net.directories.contains(path), sw::kAlreadyExists,
            "the name is taken");
    return entry;
}

std::string onlyText(Arguments& in) {
    std::string text = in.text();
    in.end();
    return text;
}

}  // namespace

Result getFileProperties(Card& card, Arguments& in) {
    const NetEntry& file = fileOf(card, onlyText(in));
    return Result::bytes(join({file.access, littleEndian(file.content.size(), 2)}));
}

Result getFiles(Card& card, Arguments& in) {
    const std::string directory = in.empty() ? std::string() : onlyText(in);
    if (directory == kListOfDirectories) return Result::texts(card.image.directoryNames());
    requireRight(card, directoryOf(card, directory), kRead);
    return Result::texts(card.image.fileNames(directory));
}

Result readFile(Card& card, Arguments& in) {
    const NetEntry& file = fileOf(card, in.text());
    const int32_t most = in.integer();  // 0: all
    in.end();
    require(most >= 0, sw::kWrongData, "a negative size");
    requireRight(card, file, kRead);
    const ByteView content = file.content;
    return Result::bytes(most == 0 ? content : content.first(std::min<size_t>(most, content.size())));
}

Result writeFile(Card& card, Arguments& in) {
    NetEntry& file = fileOf(card, in.text());
    const Bytes content = in.bytes();
    in.end();
    requireRight(card, file, kWrite);
    if (content.size() > file.content.size()) {
        takeMemory(card, content.size() - file.content.size());
    } else {
        card.image.freeMemory += file.content.size() - content.size();
    }
    file.content = content;
    return {};
}

Result createFile(Card& card, Arguments& in) {
    const std::string path = in.text();
    const Bytes access = in.bytes();
    const auto size = static_cast<uint32_t>(in.integer());
    in.end();
    NetEntry file = newEntry(card, path, access);
    require(size <= kLargestFile, sw::kOutOfMemory, "no file can be this large");
    takeMemory(card, size + kFileOverhead);
    file.content.resize(size);
    card.image.net.files[path] = file;
    return {};
}

Result deleteFile(Card& card, Arguments& in) {
    const std::string path = onlyText(in);
    const NetEntry& file = fileOf(card, path);
    requireRight(card, file, kWrite);
    card.image.freeMemory += file.content.size() + kFileOverhead;
    card.image.net.files.erase(path);
    return {};
}

Result createDirectory(Card& card, Arguments& in) {
    const std::string name = in.text();
    const Bytes access = in.bytes();
    in.end();
    requireName(name);
    card.image.net.directories.emplace(name, newEntry(card, name, access));
    return {};
}

Result deleteDirectory(Card& card, Arguments& in) {
    const std::string name = onlyText(in);
    requireName(name);
    requireRight(card, directoryOf(card, name), kWrite);
    require(card.image.fileNames(name).empty(), sw::kAlreadyExists, "the directory is not empty");
    card.image.net.directories.erase(name);
    return {};
}

}  // namespace sim::net
