/*
 * Checks the byte formats of stored certificates, container records, map records, static keys and
 * container names without editing a card. Most tests decode bytes written out by hand and compare
 * every field of interest; where an encoder exists, the result is encoded again and must match the
 * input. Failing input is covered as well, including whether the caller's output is left as it
 * was.
 */
#include <openssl/sha.h>
#include <zlib.h>

#include "Norvane/cert_compression.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/container_name.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/static_keys.h"
#include "support/attach.h"
#include "support/bytes.h"

namespace {

using Compression = AttachedTest;

TEST_F(Compression, MakesTheStoredFormAndUndoesIt) {
    const Bytes certificate = hex("30 82 01 0A") + Bytes(300, 0x41);
    Buffer compressed;
    ASSERT_EQ(nrv_compressCert(certificate, compressed), VXR_OK);
    const Bytes stored = toBytes(compressed.view());
    // The header is 01 00 followed by the expanded length, low byte first: 4 + 300 bytes is 304,
    // or 0x0130, stored as 30 01.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 4), hex("01 00 30 01"));
    EXPECT_LT(stored.size(), certificate.size());

    // The stream is zlib's own: anyone's inflate reads it.
    Bytes inflated(certificate.size());
    // On entry the size of the room, on return the number of bytes written.
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, stored.data() + 4, stored.size() - 4), Z_OK);
    EXPECT_EQ(inflated, certificate);

    Buffer expanded;
    ASSERT_EQ(nrv_decompressCert(stored, expanded), VXR_OK);
    EXPECT_EQ(toBytes(expanded.view()), certificate);
}

TEST_F(Compression, KeepsWhatItCannotShrinkAsItIs) {
    // Eight bytes without repetition only grow once zlib's framing and the header are added, so
    // they are stored bare and are not taken for compressed data.
    const Bytes random = hex("9C 3E 71 05 D2 8A 44 19");
    Buffer stored;
    ASSERT_EQ(nrv_compressCert(random, stored), VXR_OK);
    EXPECT_EQ(toBytes(stored.view()), random);
    EXPECT_FALSE(isCompressedCert(stored.view()));

    // Zeros would shrink very well; it is the two-byte length, at most 65535, that keeps these
    // uncompressed.
    const Bytes tooLong(70000, 0);
    ASSERT_EQ(nrv_compressCert(tooLong, stored), VXR_OK);
    EXPECT_EQ(stored.size(), tooLong.size()) << "the header has no room for its length";
}

TEST_F(Compression, RefusesWhatItCannotExpand) {
    Buffer out;
    ASSERT_TRUE(out.assign(hex("AA")) == VXR_OK);
    // In turn: shorter than the four-byte header, a header with another first byte, and a proper
    // header before bytes that are no zlib stream. Each has its own error code.
    EXPECT_EQ(nrv_decompressCert(hex("01 00 05"), out), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(nrv_decompressCert(hex("02 00 05 00 11 22"), out), VXR_BAD_DATA);
    EXPECT_EQ(nrv_decompressCert(hex("01 00 05 00 11 22 33 44"), out), CKR_DEVICE_ERROR);
    Buffer compressed;
    ASSERT_EQ(nrv_compressCert(Bytes(100, 7), compressed), VXR_OK);
    Bytes lying = toBytes(compressed.view());
    // Byte 2 is the low byte of the length, so the header now promises 50 bytes while the stream
    // yields 100.
    lying[2] = 50;  // less room than the stream fills
    EXPECT_EQ(nrv_decompressCert(lying, out), CKR_DEVICE_ERROR);
    // None of the failures touched the caller's buffer.
    EXPECT_EQ(toBytes(out.view()), hex("AA"));
}

TEST(ContainersInfoRecord, HasItsFieldsInTheCardsOrder) {
    // In each pair the signature key comes before the exchange key, and sizes have the high byte
    // first: 01 00 is 256 and 08 00 is 2048. The specs 03 and 01 follow in the same order.
    const ContainersInfoRecordBytes stored = {0x01, 0x04, 0x00, 0x01, 0x01, 0x00, 0x08, 0x00, 0x03, 0x01, 0x00};
    const ContainersInfoRecord record = decodeContainersInfoRecord(stored);
    EXPECT_TRUE(record.is_used);
    EXPECT_EQ(record.role_id, NrvRole::Role3);
    EXPECT_EQ(record.signature.is_obkg, 0);
    EXPECT_EQ(record.exchange.is_obkg, 1);
    EXPECT_EQ(record.signature.bit_size, 256);
    EXPECT_EQ(record.exchange.bit_size, 2048);
    EXPECT_EQ(record.signature.key_spec, KeySpec::EcdsaP256);
    EXPECT_EQ(record.exchange.key_spec, KeySpec::RsaExchange);
    EXPECT_EQ(encodeContainersInfoRecord(record), stored);
}

TEST(ContainerMapRecord, HoldsAWideNameAndLittleEndianSizes) {
    Bytes stored(kContainerMapRecordSize);
    // Characters take two bytes with the low one first, so the letters go to offsets 0, 2 and 4.
    // The name fills the 80 bytes before the flags.
    for (size_t i = 0; i < 3; ++i) stored[2 * i] = static_cast<uint8_t>("abc"[i]);
    stored[80] = kContainerValid | kContainerDefault;
    // Unlike the container records, the low byte comes first here: 00 08 is 0x0800, or 2048.
    stored[82] = 0x00;
    stored[83] = 0x08;
    stored[84] = 0x00;
    stored[85] = 0x04;
    const ContainerMapRecord record = decodeContainerMapRecord(stored);
    EXPECT_TRUE(record.guid.view() == L"abc");
    EXPECT_EQ(record.flags, 3);
    EXPECT_EQ(record.sigKeySizeBits, 2048);
    EXPECT_EQ(record.keyExchangeKeySizeBits, 1024);
    // The filler shows that the encoder writes every byte, including the unused end of the name
    // and the gap at offset 81.
    Bytes encoded(kContainerMapRecordSize, 0xEE);
    encodeContainerMapRecord(record, encoded);
    EXPECT_EQ(encoded, stored);
}

TEST(StaticKeys, AreReadAsWholeRecords) {
    StaticKeyTable table;
    // Eight bytes a key: spec, id, container, algorithm, usage, size with the high byte first, and
    // role. The last two bytes are no whole record and are ignored.
    ASSERT_EQ(decodeStaticKeys(hex("01 31 02 00 03 08 00 01  00 21 00 01 01 01 00 04  FF FF"), table), VXR_OK);
    ASSERT_EQ(table.size(), 2U);
    EXPECT_EQ(table[0].keySpec, KeySpec::RsaExchange);
    EXPECT_EQ(table[0].keyId, 0x31);
    EXPECT_EQ(table[0].container, 2);
    EXPECT_EQ(table[0].keyUsage, 3);
    EXPECT_EQ(table[0].keySize, 2048);
    EXPECT_EQ(table[0].roleId, NrvRole::User);
    EXPECT_EQ(table[1].alg, 1);
    EXPECT_EQ(table[1].keySize, 256);
    EXPECT_EQ(table[1].roleId, NrvRole::Role3);
}

TEST(StaticKeys, AreFoundByAnyOfTheirFields) {
    StaticKeyTable table;
    ASSERT_EQ(decodeStaticKeys(hex("00 10 00 00 03 08 00 01  02 20 03 00 01 08 00 04  01 11 03 00 03 08 00 01"), table),
              VXR_OK);
    const StaticKeyRecord* bound = nrv_filterStaticKeyBy(table, {.container = 3});
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->keyId, 0x20) << "the first bound to the container, whatever its key spec";
    const StaticKeyRecord* exchange = nrv_filterStaticKeyBy(table, {.keySpec = KeySpec::RsaExchange, .container = 3});
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(exchange->keyId, 0x11);
    // The usage is compared as a whole, not bit by bit: keys with usage 3 do not match 2.
    EXPECT_EQ(nrv_filterStaticKeyBy(table, {.keyUsage = 2}), nullptr);
    // All given fields must match the same key. Every key here has 2048 bits, but none belongs to
    // the administrator.
    EXPECT_EQ(nrv_filterStaticKeyBy(table, {.keySize = 2048, .roleId = NrvRole::Admin}), nullptr);
}

using ContainerNames = AttachedTest;

TEST_F(ContainerNames, AreTheGuidTextOfADigest) {
    const Bytes modulus = countingBytes(256);
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(modulus.data(), modulus.size(), digest.data());
    GuidText text;
    ASSERT_EQ(nrv_guidToText(modulus, text), VXR_OK);
    std::string expected = toHex(Bytes(digest.begin(), digest.begin() + 16));
    std::erase(expected, ' ');
    std::ranges::transform(expected, expected.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    // The positions are those in the finished text, so the dashes must go in from left to right;
    // each one shifts what follows.
    for (const size_t dash : {8, 13, 18, 23}) expected.insert(dash, "-");
    EXPECT_EQ(text.view(), expected);
}

TEST_F(ContainerNames, EndInTheContainersIndex) {
    // Two hex digits of either case give the index, and text may follow them: in "pubkxc05and" the
    // a is not taken as a third digit. On failure the index keeps its old value.
    const std::pair<std::string_view, int> cases[] = {
        {"kxc0a", 0x0A}, {"ksc1F", 0x1F}, {"pubkxc05", 5}, {"pubkxc05and", 5}, {"kxc0g", -1}, {"a", -1}, {"", -1},
    };
    for (const auto& [name, expected] : cases) {
        ContainerIndex index = 0xEE;
        const VxResult result = nrv_parseNameIndex(name, index);
        EXPECT_EQ(result, expected < 0 ? VXR_BAD_DATA : VXR_OK) << name;
        EXPECT_EQ(index, expected < 0 ? 0xEE : expected) << name;
    }
}

TEST(NetContainers, AreReadFromTheCardModulesDescription) {
    ContainersInfoRecord record;
    // 03 01 02 announces a signature key and 03 01 01 an exchange key. The length after tag 02
    // counts units of 16 bytes: 08 is 128 bytes, a 1024-bit modulus, and 10 is 256 bytes, or 2048
    // bits.
    decodeNetContainer(hex("03 01 02 01 03 01 00 01 02 08") + Bytes(128), record);
    EXPECT_EQ(record.signature.key_spec, KeySpec::RsaSignature);
    EXPECT_EQ(record.signature.bit_size, 1024);
    EXPECT_EQ(record.exchange.key_spec, KeySpec::None);

    ContainersInfoRecord both;
    decodeNetContainer(hex("03 01 01 01 04 00 01 00 01 02 10") + Bytes(256) + hex("03 01 02 02 08") + Bytes(128), both);
    EXPECT_EQ(both.exchange.key_spec, KeySpec::RsaExchange);
    EXPECT_EQ(both.exchange.bit_size, 2048);
    EXPECT_EQ(both.signature.bit_size, 1024);

    ContainersInfoRecord cut;
    decodeNetContainer(hex("03 01 01 02 10") + Bytes(20), cut);
    EXPECT_EQ(cut.exchange.bit_size, 0) << "a modulus that runs past the description";
    ContainersInfoRecord unknown;
    decodeNetContainer(hex("03 01 01 07 02 10"), unknown);
    EXPECT_EQ(unknown.exchange.bit_size, 0);
}

}  // namespace
