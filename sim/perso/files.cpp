// The files of a new card.
#include "crypto/symmetric.h"
#include "model/access_rules.h"
#include "model/layout.h"
#include "perso/personalise.h"

namespace sim {
namespace {

using condition::kAlways, condition::kAnyRole, condition::kNever, condition::kUserOrAdministrator;

constexpr size_t kIdentifierSize = 16;
constexpr size_t kSerialSize = 12;
constexpr size_t kMarkerSize = 16;
constexpr size_t kNetMarkerSize = 6;
constexpr size_t kValiditySize = 64;
constexpr size_t kSecureAccessSize = 32;
constexpr size_t kConditionPairs = 10;  // seven for a key, three for a file
constexpr uint8_t kSecureOnBothInterfaces = 0x11;
constexpr uint8_t kFormatVersion = 1;
constexpr uint32_t kProductIdAttribute = 0xFFFF0006;
constexpr uint32_t kProductId = 0x14000;

Bytes cardApps() {
    return padded(bytesOf("mscp"), kNameSize);
}

Bytes cardProperties(const Variant& variant) {
    Bytes record = {0, 0, 0, 0, variant.maxContainers, variant.maxContainers};
    // Minimum, default, maximum and step; of RSA keys, then of curves.
    for (uint16_t bits : {1024, 2048, 4096, 1024, 256, 256, 521, 1}) append(record, bigEndian(bits, 2));
    return join({record, Bytes{variant.readOnly, 0, 0}});
}

Bytes emptyContainers(const Variant& variant) {
    Bytes records;
    for (size_t i = 0; i < variant.maxContainers; ++i)
        append(records, padded({0, bitOf(kUser)}, container_info::kSize));
    return records;
}

Bytes secureAccess(const CardImage& image) {
    const uint8_t everywhere = image.chip.fullSecureMessaging ? kSecureOnBothInterfaces : 0;
    return padded(join({Bytes{everywhere}, Bytes(2 * kConditionPairs, extraCondition(image))}), kSecureAccessSize);
}

// A host reads these before it has, or can know that it needs, a secure session.
void issueOpenFiles(CardImage& image, const Variant& variant) {
    const auto issue = [&](uint16_t id, const Bytes& content, uint8_t update) {
        image.files[id] = {content, fileRules(kNever, update | extraCondition(image), kAlways, 0)};
    };
    issue(ef::kCardProperties, cardProperties(variant), kUserOrAdministrator);
    issue(ef::kSecureAccess, secureAccess(image), kNever);
    issue(ef::kPinValidity, Bytes(kValiditySize), kAnyRole);
    issue(ef::kConfiguration,
          join({Bytes{kFormatVersion}, bigEndian(kProductIdAttribute, 4), Bytes{4}, bigEndian(kProductId, 4)}), kNever);
    issue(ef::kContactlessProbe, {1}, kNever);
    image.files[ef::kContactlessProbe].rules.contact = fileRules(kNever, kNever, kNever, 0).contact;
    if (variant.hasSerialFile) issue(ef::kSerialNumber, bytesOf(toHex(randomBytes(kIdentifierSize / 2))), kNever);
    if (variant.touchForSignatureKeys || variant.touchForExchangeKeys) {
        issue(ef::kTouchConfiguration, {kFormatVersion, variant.touchForSignatureKeys, variant.touchForExchangeKeys},
              kNever);
    }
}

void issueRecords(CardImage& image, const Variant& variant) {
    const auto issue = [&](uint16_t id, const Bytes& content, uint8_t update) {
        image.files[id] = {content, fileRules(kNever, update, kAlways, extraCondition(image))};
    };
    Bytes pinInfo;
    for (Role role = kUser; role <= kLastRole; ++role) append(pinInfo, pinInfoRecord(image, variant, role));
    issue(ef::kPinInfo, pinInfo, kAnyRole);
    issue(ef::kPinPolicy, Bytes(kLastRole * pin_policy::kSize), condition::kAdministrator);
    for (const auto& [role, pin] : image.pins) image.setPolicy(role, pin.policy);
    issue(ef::kContainersInfo, emptyContainers(variant), kUserOrAdministrator);
    issue(ef::kFileDirectory, Bytes(1 + variant.maxFiles * kFileRecordSize), kUserOrAdministrator);
    issue(ef::kDirectories, Bytes(1 + kMaxDirectories * kDirectoryRecordSize), kUserOrAdministrator);
}

void issueNamed(CardImage& image, FileRecord record, const Bytes& content) {
    record.size = content.size();
    listFile(image, record);
    image.files[record.id] = {content, fileRules(record.access, extraCondition(image))};
}

void issueIdentity(CardImage& image, const Variant& variant) {
    using enum FileAccess;
    const Bytes identifier = randomBytes(kIdentifierSize);
    issueNamed(image, {ef::kCardId, 0, "cardid", "", EveryoneReadsAdministratorWrites}, identifier);
    issueNamed(image, {ef::kMarker, 0, "cardcf", "", EveryoneReadsUserWrites}, Bytes(kMarkerSize));
    if (!variant.identityNeedsSecureMessaging) {
        for (uint16_t id : {ef::kCardId, ef::kMarker}) {
            AccessRules& rules = image.files[id].rules;
            rules.contact.back() = rules.contactless.back() = kAlways;
        }
    }
    if (variant.applet >= AppletVersion{4, 4}) image.files[ef::kCardGuid] = image.files[ef::kCardId];
}

}  // namespace

void issueFiles(CardImage& image, const Variant& variant) {
    using enum FileAccess;
    issueOpenFiles(image, variant);
    issueRecords(image, variant);
    issueIdentity(image, variant);
    issueNamed(image, {ef::kCardApps, 0, "cardapps", "", EveryoneReadsUserWrites}, cardApps());
    image.putDirectory("mscp");
    issueNamed(image, {ef::kContainerMap, 0, "cmapfile", "mscp", EveryoneReadsUserWrites},
               Bytes(variant.maxContainers * kMapRecordSize));
    if (variant.sis != Sis::None) {
        issueNamed(image, {ef::kSisSerial, 0, "cardsis", "", Permanent}, bytesOf("SIS" + toHex(randomBytes(7))));
    }
    if (variant.role3Configuration) {
        image.putDirectory("data");
        issueNamed(image, {ef::kRole3Configuration, 0, "mc1", "data", Permanent}, {kFormatVersion});
    }
}

void issueNetFiles(CardImage& image, const Variant& variant) {
    const Bytes identifier = randomBytes(kIdentifierSize);
    image.putFile("", "cardid", identifier, FileAccess::EveryoneReadsAdministratorWrites);
    image.putFile("", "cardcf", Bytes(kNetMarkerSize));
    image.putFile("", "cardapps", cardApps());
    image.putDirectory("mscp");
    image.putFile("mscp", "cmapfile", Bytes(kNetContainers * kMapRecordSize));

    std::map<uint16_t, Bytes>& properties = image.net.properties;
    properties[netPropertyKey(kNetReadOnlyProperty)] = {variant.readOnly};
    properties[netPropertyKey(kNetSerialProperty)] = copyOf(ByteView(identifier).last(kSerialSize));
    for (Role role = kUser; role <= kLastRole; ++role) {
        const Bytes record = pinInfoRecord(image, variant, role);
        properties[netPropertyKey(kNetPinInfoProperty, bitOf(role))] = copyOf(ByteView(record).subspan(1));
    }
}

}  // namespace sim
