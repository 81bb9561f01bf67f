#include "card/files.h"

#include "base/tlv.h"
#include "card/access.h"

namespace sim {
namespace {

constexpr uint16_t kSelectAndDescribe = 0x0000;
constexpr uint16_t kSelectSilently = 0x000C;
constexpr size_t kLargestFile = 0x7FFF;  // a higher offset would name a file in P1

constexpr Tag kControlParameters = 0x62;
constexpr Tag kSize = 0x81;
constexpr Tag kDescriptor = 0x82;
constexpr Tag kIdentifier = 0x83;
constexpr Tag kLifeCycle = 0x8A;
constexpr uint8_t kTransparentFile = 0x01;
constexpr uint8_t kDedicatedFile = 0x38;
constexpr uint8_t kOperational = 0x05;

Bytes describeFile(const Card& card, uint16_t id) {
    const Bytes identity = join({tlv(kIdentifier, bigEndian(id, 2)), tlv(kLifeCycle, {kOperational})});
    if (id == kMasterFile) return tlv(kControlParameters, join({tlv(kDescriptor, {kDedicatedFile}), identity}));
    const File& file = card.image.files.at(id);
    return tlv(kControlParameters, join({tlv(kSize, bigEndian(file.content.size(), 2)),
                                         tlv(kDescriptor, {kTransparentFile}), identity, encodeRules(file.rules)}));
}

File& currentFile(Card& card, const Apdu& apdu, Operation operation) {
    const auto found = card.image.files.find(card.applet().currentFile);
    require(found != card.image.files.end(), sw::kNoCurrentFile, "no file is selected");
    requireAccess(card, apdu, found->second.rules, operation);
    return found->second;
}

size_t offsetInto(const File& file, const Apdu& apdu) {
    require(apdu.p1p2() <= kLargestFile, sw::kFunctionUnsupported, "files have no short identifiers");
    require(apdu.p1p2() < file.content.size(), sw::kWrongOffset, "the offset is outside the file");
    return apdu.p1p2();
}

}  // namespace

Response selectFile(Card& card, const Apdu& apdu) {
    require(apdu.p1p2() == kSelectAndDescribe || apdu.p1p2() == kSelectSilently, sw::kWrongParameters,
            "files are selected by identifier");
    requireDataSize(apdu, 2);
    const auto id = static_cast<uint16_t>(fromBigEndian(apdu.data));
    require(id == kMasterFile || card.image.files.contains(id), sw::kFileNotFound, "no such file");
    card.applet().currentFile = id;
    return apdu.p1p2() == kSelectAndDescribe ? describeFile(card, id) : Bytes{};
}

Response readBinary(Card& card, const Apdu& apdu) {
    require(apdu.data.empty() && apdu.le != 0, sw::kWrongLength, "READ BINARY takes Le and no data");
    const File& file = currentFile(card, apdu, Operation::Read);
    const ByteView rest = ByteView(file.content).subspan(offsetInto(file, apdu));
    const bool pastEnd = apdu.le > rest.size() && !apdu.wantsAll();
    return {copyOf(rest.first(std::min(apdu.le, rest.size()))), pastEnd ? sw::kEndOfFile : sw::kOk};
}

Response updateBinary(Card& card, const Apdu& apdu) {
    require(!apdu.data.empty(), sw::kWrongLength, "nothing to write");
    File& file = currentFile(card, apdu, Operation::UpdateFile);
    const size_t offset = offsetInto(file, apdu);
    require(apdu.data.size() <= file.content.size() - offset, sw::kOutOfMemory,
            "the data runs past the end of the file");
    overwrite(file.content, offset, apdu.data);
    return {};
}

Response createFile(Card& card, const Apdu& apdu) {
    requireParameters(apdu, 0);
    TlvReader in(onlyValue(apdu.data, kControlParameters));
    const size_t size = fromBigEndian(in.take(kSize, 2));
    require(in.takeByte(kDescriptor) == kTransparentFile, sw::kWrongData, "only transparent files can be created");
    const auto id = static_cast<uint16_t>(fromBigEndian(in.take(kIdentifier, 2)));
    require(in.takeByte(kLifeCycle) == kOperational, sw::kWrongData, "a new file must be operational");
    const AccessRules rules = takeRules(in);
    in.expectEnd();

    requireCondition(card, apdu, condition::kUserOrAdministrator);
    require(id != 0 && id != UINT16_MAX, sw::kWrongData, "a reserved file identifier");
    require(id != kMasterFile && !card.image.files.contains(id), sw::kAlreadyExists, "the file exists");
    require(size <= kLargestFile, sw::kOutOfMemory, "no file can be this large");
    takeMemory(card, size + kFileOverhead);
    card.image.files[id] = {Bytes(size), rules};
    card.applet().currentFile = id;
    return {};
}

Response deleteFile(Card& card, const Apdu& apdu) {
    requireParameters(apdu, 0);
    requireDataSize(apdu, 0);
    card.image.freeMemory += currentFile(card, apdu, Operation::Delete).content.size() + kFileOverhead;
    card.image.files.erase(card.applet().currentFile);
    card.applet().currentFile = kMasterFile;
    return {};
}

}  // namespace sim
