// What readers do by themselves: features, the pin pad, the display, and a token's hardware facts.
#include "host.h"
#include "support/certificates.h"

using sim::Person;
using sim::ReaderKind;

namespace {

constexpr uint32_t kListFeatures = 0x313520;
constexpr uint32_t kVerify = 0x313618;
constexpr uint32_t kModify = 0x31361C;
constexpr uint32_t kProperties = 0x313648;

const std::string kPin(sim::kUserPin);

Bytes verifyStructure(const char* header, uint8_t filler, uint8_t maxDigits = 16, uint8_t size = 16) {
    return hex("1E 00 82 06 00") + Bytes{maxDigits} + hex("04 02 01 0409 00 000000") +
           Bytes{uint8_t(5 + size), 0, 0, 0} + hex(header) + Bytes{size} + Bytes(size, filler);
}

}  // namespace

TEST(PinPad, ListsItsFeaturesAndProperties) {
    Host host({}, {.kind = ReaderKind::PinPad, .firmware = "F1", .minPinSize = 6});
    EXPECT_EQ(host.link.control(kListFeatures), hex("0604 00313618 0704 0031361C 1204 00313648"));
    EXPECT_EQ(host.link.control(kProperties), hex("060106 08024631 090100 0B020912 0C020100"));
    EXPECT_ANY_THROW(Host().link.control(kVerify, verifyStructure("0020FA81", 0xFF)));
}

TEST(PinPad, VerifiesWhatThePersonTypes) {
    const std::pair<Person, const char*> cases[] = {{Person::cancels(), "6401"},
                                                    {Person::timesOut(), "6400"},
                                                    {Person::types({"123"}), "6403"},
                                                    {Person::types({"1234"}), "63C4"},
                                                    {Person::types({kPin}), "9000"}};
    const std::pair<const char*, Bytes> cards[] = {{"plus", verifyStructure("0020FA81", 0xFF)},
                                                   {"cc", verifyStructure("00200081", 0x00)},
                                                   {"net", verifyStructure("00200001", 0xFF, 8, 8)}};
    for (const auto& [name, structure] : cards) {
        Host host(sim::Variant::named(name), {.kind = ReaderKind::PinPad});
        host.run("00A40400", ascii("MSCM"));
        for (const auto& [person, answer] : cases) {
            host.reader->expect(person);
            EXPECT_EQ(host.link.control(kVerify, structure), hex(answer)) << name;
        }
        EXPECT_TRUE(host.reader->status().verified.contains(sim::kUser));
        host.reader->expect(Person::outlastsTheDriver());
        EXPECT_ANY_THROW(host.link.control(kVerify, structure));
        EXPECT_EQ(host.reader->wire().back().error, 121U);
    }
}

TEST(PinPad, RefusesAStructureBeyondItsLimitsWithoutAskingThePerson) {
    Host host({}, {.kind = ReaderKind::PinPad, .longestPinAccepted = 8});
    host.reader->expect(Person::types({kPin}));
    EXPECT_EQ(host.link.control(kVerify, verifyStructure("0020FA81", 0xFF)), hex("6B80"));
    EXPECT_EQ(host.link.control(kVerify, verifyStructure("00D60000", 0xFF, 8)), hex("6B80"));
    EXPECT_EQ(host.link.control(kVerify, verifyStructure("0020FA81", 0xFF, 8)), hex("9000"));
}

TEST(PinPad, ChangesAndUnblocks) {
    Host host({}, {.kind = ReaderKind::PinPad});
    const Bytes change =
        hex("1E 00 82 08 00 01 11 1004 03 02 03 0409 000102 000000 26000000 80244081 21 10") + Bytes(32, 0xFF);
    host.reader->expect(Person::types({kPin, "1357", "1358"}));
    EXPECT_EQ(host.link.control(kModify, change), hex("6402"));
    host.reader->expect(Person::types({kPin, "1357", "1357"}));
    EXPECT_EQ(host.link.control(kModify, change), hex("9000"));
    EXPECT_EQ(host.logIn(sim::kUser, ascii("1357")), 0x9000);

    host.logIn(sim::kAdministrator);
    host.reader->expect(Person::types({"2468"}));
    EXPECT_EQ(
        host.link.control(kModify, hex("1E 00 82 08 00 00 00 1004 01 02 03 0409 010200 000000 15000000 802C5081 10") +
                                       Bytes(16, 0xFF)),
        hex("9000"));
    EXPECT_EQ(host.logIn(sim::kUser, ascii("2468")), 0x9000);
}

TEST(SigningReader, WorksThroughPseudoApdus) {
    Host host({.containers = {{.spec = sim::KeySpec::EcdsaP256}}},
              {.kind = ReaderKind::Signing, .certificates = {hex("3000")}});
    EXPECT_TRUE(host.reader->name().starts_with("Halvard Lumo Shield SC"));
    EXPECT_ANY_THROW(host.link.control(kListFeatures));
    EXPECT_EQ(host.ask("FFC20100").data, hex("06 07 12"));
    const Bytes properties = host.ask("D0390000").data;
    EXPECT_EQ(properties, tlv(0xE2, slice(properties, 2)));
    EXPECT_EQ(host.ask("D03A0100").data, hex("3000"));
    host.reader->expect(Person::types({kPin}));
    EXPECT_EQ(host.ask("FFC20106", verifyStructure("0020FA81", 0xFF)).data, hex("9000"));

    const Bytes digest = hashOf(EVP_sha256(), ascii("pay 5"));
    host.run("002241B6", hex("800144 840161"));
    host.run("002A90A0", tlv(0x90, digest));
    const Bytes request = hex("E705 002A9E9A00") + tlv(0xE0, ascii("pay 5")) + hex("EB0100 EC020040 ED0103");
    host.reader->expect(Person::cancels());
    EXPECT_EQ(host.ask("D0400001", request).status, 0x6553);
    host.reader->expect(Person::confirms());
    const Bytes signature = host.ask("D0400001", request).data;
    EXPECT_TRUE(
        verifies(ecKeyOf(256, host.reader->card().keys.at(0x61).publicValue()), EVP_sha256(), digest, signature));
    EXPECT_EQ(slice(host.ask("D0410000").data, 2 * 34), tlv(0xE9, signature) + hex("EA0A EB0100 EC020040 ED0103"));
}

// Its own certificates and its authorities' entries are read by the numbers that the map gives under C1 and C2.
TEST(SigningReader, MapsItsOwnCertificatesApartFromItsAuthorities) {
    const Bytes own = makeCertificate();
    const Bytes packed = hex("0100 1234 789C");
    const Bytes authority = makeCertificate({.subject = {{"CN", "Test Authority"}}, .isCa = true});
    const Bytes chain = makeCertificateBag({makeCertificate({.isCa = true}), authority});
    Host host({}, {.kind = ReaderKind::Signing, .certificates = {own, packed}, .authorities = {authority, chain}});
    EXPECT_EQ(host.ask("D03A0000").data, hex("C1020001 C2020203"));
    const Bytes entries[] = {own, packed, authority, chain};
    for (uint8_t number = 0; number < 4; ++number) {
        EXPECT_EQ(host.ask("D03A01" + toHex(Bytes{number})).data, entries[number]) << int(number);
    }
    EXPECT_EQ(certificatesInBag(host.ask("D03A0103").data).back(), authority);

    const std::pair<const char*, uint16_t> refused[] = {
        {"D03A0104", 0x6A88}, {"D03A0001", 0x6A86}, {"D03A0200", 0x6A86}};
    for (const auto& [header, status] : refused) EXPECT_EQ(host.ask(header).status, status) << header;
    EXPECT_EQ(host.ask("D03A0000", hex("00")).status, 0x6700);

    Host bare({}, {.kind = ReaderKind::Signing});
    EXPECT_EQ(bare.ask("D03A0000").data, hex("C100 C200"));
    EXPECT_EQ(bare.ask("D03A0100").status, 0x6A88);
}

// Only a signature of the first type has the hidden data's digest in its record, and the reader keeps one record.
TEST(SigningReader, RecordsTheDigestsThatTheSignatureTypeCovers) {
    Host host({.containers = {{.spec = sim::KeySpec::EcdsaP256}}}, {.kind = ReaderKind::Signing});
    host.reader->expect(Person::types({kPin}));
    EXPECT_EQ(host.ask("FFC20106", verifyStructure("0020FA81", 0xFF)).data, hex("9000"));
    host.run("002241B6", hex("800144 840161"));
    const Bytes request =
        hex("E705 002A9E9A00") + tlv(0xE0, ascii("pay 5")) + tlv(0xE1, ascii("ref 7")) + hex("EB0100 EC020040 ED0103");
    const Bytes shown = tlv(0xC1, hashOf(EVP_sha256(), ascii("pay 5")));
    const Bytes hidden = tlv(0xC2, hashOf(EVP_sha256(), ascii("ref 7")));
    const std::pair<const char*, Bytes> types[] = {
        {"D0400001", shown + hidden}, {"D0400101", shown}, {"D0400201", shown}};
    for (const auto& [header, digests] : types) {
        host.run("002A90A0", tlv(0x90, hashOf(EVP_sha256(), ascii("pay 5"))));
        host.reader->expect(Person::confirms());
        const Bytes signature = host.ask(header, request).data;
        EXPECT_EQ(host.ask("D0410042").data, digests + tlv(0xE9, signature) + hex("EA0A EB0100 EC020040 ED0103"))
            << header;
    }
    EXPECT_EQ(host.ask("D0410100").status, 0x6A88);
    EXPECT_EQ(host.ask("D0410000", hex("00")).status, 0x6700);
    EXPECT_EQ(host.ask("D0410043").status, 0x6A86);
}

TEST(Token, TellsAboutItsHardware) {
    const Bytes block = hex("03 04 01020304");
    Host host({}, {.token = sim::TokenHardware{.configuration = block}});
    EXPECT_EQ(host.link.control(0x9C41264C, hex("02000000")), hex("0007 0403 00000000"));
    EXPECT_EQ(host.link.control(0x9C41264C, hex("01000000 C0AC0000 0000 0300")), hex("0006 00"));
    EXPECT_EQ(host.link.control(0x9C41264C, hex("01000000 C0AC0000 0100 0700")), block + hex("00"));
    EXPECT_EQ(slice(host.link.control(0x9C41264C, hex("01000000 C0A00000 0000 1900")), 11, 4), bigEndian32(17));
    EXPECT_EQ(host.link.control(0x3136B0, hex("2301")), block);
}

TEST(PinPad, AnswersTheSigningReadersCommandsItselfOnlyWhenToldTo) {
    Host pad({}, {.kind = ReaderKind::PinPad});
    EXPECT_EQ(pad.link.transmit(hex("D0390000 00")), hex("6E00"));
    Host refusing({}, {.kind = ReaderKind::PinPad, .answerToSigningCommands = 0x6400});
    EXPECT_EQ(refusing.link.transmit(hex("D0390000 00")), hex("6400"));
    EXPECT_EQ(refusing.reader->commands().size(), 1U);  // the selection of the applet alone reached the card
    EXPECT_EQ(refusing.link.control(kListFeatures), hex("0604 00313618 0704 0031361C 1204 00313648"));
    EXPECT_EQ(refusing.logIn(sim::kUser), 0x9000);
}
