// New cards and their file systems.
#include "host.h"

using sim::KeySpec;
using sim::Variant;
namespace ef = sim::ef;

namespace {

// The first two bytes of `sizeAndId` are the size and the rest is the identifier: "012C 0205" asks
// for 300 bytes under 0205. The same rules go under both 8C and 9C.
Bytes newFile(const char* sizeAndId, const char* rules = "43 18 18 18") {
    const Bytes fields = hex(sizeAndId);
    return tlv(0x62, tlv(0x81, slice(fields, 0, 2)) + hex("820101") + tlv(0x83, slice(fields, 2)) + hex("8A0105") +
                         tlv(0x8C, hex(rules)) + tlv(0x9C, hex(rules)));
}

}  // namespace

TEST(NewCard, IsCompleteConsistentAndUnique) {
    for (const char* name : {"plus", "plus-sm", "cc", "virtual", "net", "net6"}) {
        SCOPED_TRACE(name);
        Variant variant = Variant::named(name);
        const sim::CardImage empty = sim::personalise(variant);
        EXPECT_EQ(sim::inconsistencies(empty), "");
        EXPECT_EQ(empty.freeMemory, variant.freeMemory);
        EXPECT_EQ(empty.directoryNames(), std::vector<std::string>{"mscp"});
        EXPECT_EQ(empty.fileNames("").size(), 3U);
        // The container map has 15 records of 86 bytes, all zero while the card has no containers.
        EXPECT_EQ(empty.file("mscp", "cmapfile"), Bytes(15 * 86));

        variant.containers = {{.index = 3, .spec = KeySpec::RsaSignature, .rsaBits = 1024}};
        sim::CardImage used = sim::personalise(variant);
        used.putFile("mscp", "ksc03", countingBytes(700));
        EXPECT_EQ(sim::inconsistencies(used), "");
        // Both images come from the same named variant, so a differing cardid shows that
        // personalising twice gives two distinct cards.
        EXPECT_NE(used.file("", "cardid"), empty.file("", "cardid"));
        EXPECT_EQ(used.file("mscp", "ksc03"), countingBytes(700));
        // Record 3 starts at 3 * 86 = 258, and its flags follow 80 bytes of name. The sizes are
        // little-endian: 00 04 is 1024 bits for the signature key, and the exchange key has 0.
        EXPECT_EQ(slice(*used.file("mscp", "cmapfile"), 3 * 86 + 80, 6), hex("01 00 0004 0000"));
        ASSERT_NE(used.containerKey(3, KeySpec::RsaSignature), nullptr);
        EXPECT_EQ(used.containerKey(3, KeySpec::RsaSignature)->publicValue().size(), 128U);
        EXPECT_EQ(used.containerKey(3, KeySpec::RsaExchange), nullptr);
    }
}

TEST(NewCard, HasItsRecordsInTheirFormats) {
    const sim::CardImage card = sim::personalise({.containers = {{.spec = KeySpec::EcdsaP384, .readOnly = true}}});
    const auto content = [&](uint16_t id) { return card.files.at(id).content; };
    EXPECT_EQ(content(ef::kCardProperties), hex("0000FC30 0F 0E 0400 0800 1000 0400 0100 0100 0209 0001 00 0000"));
    // The key size is big-endian here, unlike in cmapfile: 0180 is 384 bits.
    EXPECT_EQ(slice(content(ef::kContainersInfo), 0, 13), hex("01 01 11 00 0180 0000 04 00 00  00 01"));
    EXPECT_EQ(slice(content(ef::kPinInfo), 0, 17), hex("01 00 05 03 00 00000000 00000000  01 02 04 02"));
    EXPECT_EQ(slice(content(ef::kPinPolicy), 0, 28), hex("0F 04 10 1F 00 00 FF FF 01 FF FF 00 01 00") + Bytes(14));
    EXPECT_EQ(slice(content(ef::kFileDirectory), 0, 22), hex("04 0201 0010") + padTo(ascii("cardid"), 16) + hex("03"));
    EXPECT_TRUE(card.keys.contains(0x81));
}

TEST(NewCard, AuditFindsWhatIsWrong) {
    const sim::CardImage sound = sim::personalise({.containers = {{.spec = KeySpec::EcdhP256}}});
    sim::CardImage broken = sound;
    broken.files.erase(ef::kCardApps);
    broken.files[ef::kMarker].content.resize(6);
    // The right side of an assignment is evaluated first, so key 51 is out of the map before 52 is
    // inserted. This one move gives two findings, a container without its key and a key without a
    // container.
    broken.keys[0x52] = broken.keys.extract(0x51).mapped();
    EXPECT_EQ(sim::inconsistencies(broken),
              "cardcf is listed with the wrong size\ncardapps is listed but missing\n"
              "container 0 lacks its key\nkey 52 has no container\n");
    // The comparison goes by identifier, so the same moved key shows up as one gone and one new.
    EXPECT_EQ(sim::differences(sound, broken),
              "file 0202 has changed\nfile 0203 is gone\nkey 51 is gone\nkey 52 is new\n");
}

TEST(Files, ObeyTheirConditionsBoundsAndTheCardsMemory) {
    Host host({.freeMemory = 1000});
    const sim::CardImage before = host.reader->card();
    EXPECT_EQ(host.run("00E00000", newFile("012C 0205")), 0x6982);
    host.logIn(sim::kUser);
    // A file costs 14 bytes beyond its content: 03DB is 987, and 987 + 14 = 1001 is one more than
    // the free 1000.
    EXPECT_EQ(host.run("00E00000", newFile("03DB 0205")), 0x6A84);
    // 0201 is already taken by cardid.
    EXPECT_EQ(host.run("00E00000", newFile("0010 0201")), 0x6A89);
    EXPECT_EQ(host.run("00E00000", newFile("0010 0205", "43 18 18")), 0x6A80);
    ASSERT_EQ(host.run("00E00000", newFile("012C 0205")), 0x9000);
    // 300 bytes of content and the 14 extra leave 1000 - 314 = 686, which is 02AE.
    EXPECT_EQ(host.ask("00CADF35", {}, 5).data, hex("DF3502 02AE"));

    EXPECT_EQ(host.run("00D60000", countingBytes(300)), 0x9000);
    // Offset 012B is 299, so two bytes would end at 301, one past the file.
    EXPECT_EQ(host.run("00D6012B", Bytes(2)), 0x6A84);
    // Reading at 300, exactly the end, is an error, whereas a read that starts inside and runs
    // over the end gives what is there with the warning 6282.
    EXPECT_EQ(host.ask("00B0012C", {}, 1).status, 0x6B00);
    const sim::Reply tail = host.ask("00B0012A", {}, 8);
    // Offset 012A is 298, and the counting bytes wrap at 256, so the last two are 298 - 256 = 42
    // and 43, or 2A and 2B.
    EXPECT_EQ(tail.data, hex("2A 2B"));
    EXPECT_EQ(tail.status, 0x6282);

    // This ends the user's login; reading and deleting are refused until the next one.
    host.run("0021FF81");
    EXPECT_EQ(host.ask("00B00000", {}, 1).status, 0x6982);
    EXPECT_EQ(host.run("00E40000"), 0x6982);
    host.logIn(sim::kUser);
    EXPECT_EQ(host.run("00E40000"), 0x9000);
    EXPECT_EQ(host.selectFile(0x0205), 0x6A82);
    host.selectFile(ef::kCardId);
    EXPECT_EQ(host.run("00D60000", Bytes(1)), 0x6982);
    // Creating, filling and deleting the file must leave no trace, which includes giving back its
    // memory.
    EXPECT_EQ(sim::differences(before, host.reader->card()), "");
}

TEST(Files, TheProbeCanBeReadWithoutContactsOnly) {
    for (const auto protocol : {sim::Protocol::T1, sim::Protocol::Contactless}) {
        Host host({.protocol = protocol});
        host.selectFile(ef::kContactlessProbe);
        EXPECT_EQ(host.ask("00B00000", {}, 1).status, protocol == sim::Protocol::T1 ? 0x6982 : 0x9000);
    }
}
