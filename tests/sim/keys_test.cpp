// Keys on the file-system cards, judged by OpenSSL.
#include <openssl/rsa.h>

#include "host.h"

using sim::KeySpec;
using sim::Variant;

namespace {

const Bytes kUserRules = hex("8C08 FF18180011181100 9C08 FF18180011181100");
const Bytes kMessage = ascii("a short message");

Bytes reference(uint8_t tag, uint8_t id) {
    return tlv(0xB6, tlv(tag, {id}));
}

// Sets up an empty key with its size and rules; its values come later, from generation or from
// load(). `size` is a whole object: DF25020C00 holds 0C00, or 3072 bits.
uint16_t createKey(Host& host, uint8_t id, const char* size) {
    return host.run("00DB00FF", reference(0x84, id) + hex(size) + hex("DF260103") + kUserRules + hex("DF310100"));
}

uint16_t load(Host& host, uint8_t id, bool isPrivate, uint8_t tag, const Bytes& value) {
    return host.run("00DB00FF",
                    reference(isPrivate ? 0x84 : 0x83, id) + tlv(isPrivate ? 0x7F48 : 0x7F49, tlv(tag, value)));
}

// Chooses algorithm and key, hands over the digest, then asks for the signature. The first refusal
// ends it and comes back with no data, so callers can check the status of any step.
sim::Reply sign(Host& host, uint8_t id, uint8_t algorithm, const Bytes& digest, const char* choose = "002241B6") {
    uint16_t status = host.run(choose, tlv(0x80, {algorithm}) + tlv(0x84, {id}));
    if (status == 0x9000) status = host.run("002A90A0", tlv(0x90, digest));
    return status == 0x9000 ? host.ask("002A9E9A") : sim::Reply{{}, status};
}

sim::Reply decipher(Host& host, uint8_t id, uint8_t algorithm, const Bytes& block) {
    const uint16_t status = host.run("002241B8", tlv(0x80, {algorithm}) + tlv(0x84, {id}));
    return status == 0x9000 ? host.ask("002A8086", hex("81") + block) : sim::Reply{{}, status};
}

Bytes publicValue(const Host& host, uint8_t id) {
    return host.reader->card().keys.at(id).publicValue();
}

}  // namespace

TEST(Keys, AGeneratedRsaKeySignsAndDeciphersInEveryScheme) {
    Host host({.protocol = sim::Protocol::T0});
    const sim::CardImage before = host.reader->card();
    host.logIn(sim::kUser);
    // The user's login is not enough to create a key; the same command passes once a session is
    // open.
    EXPECT_EQ(createKey(host, 0xB1, "DF25020C00"), 0x6982);
    host.openSession();
    ASSERT_EQ(createKey(host, 0xB1, "DF25020C00"), 0x9000);
    ASSERT_EQ(host.run("004602B1", hex("7F49 05 8203010001")), 0x9000);
    const Bytes modulus = publicValue(host, 0xB1);
    EXPECT_EQ(host.ask("00CB00FF", reference(0x83, 0xB1) + hex("7F49028100")).data, tlv(0x7F49, tlv(0x81, modulus)));
    // Using the key takes the login but no session, so what follows goes in plain.
    host.forgetSession();

    const PublicKey key = rsaKeyOf(modulus);
    const std::pair<uint8_t, const EVP_MD*> hashes[] = {
        {0x10, EVP_sha1()}, {0x40, EVP_sha256()}, {0x50, EVP_sha384()}, {0x60, EVP_sha512()}};
    // The high digit of an algorithm names the hash and the low one the scheme: 2 is PKCS#1, 5 is
    // PSS and D is OAEP, so 4D is OAEP with SHA-256.
    for (const auto& [code, hash] : hashes) {
        const Bytes digest = hashOf(hash, kMessage);
        EXPECT_TRUE(verifies(key, hash, digest, sign(host, 0xB1, code | 2, digest).data, RSA_PKCS1_PADDING));
        EXPECT_TRUE(verifies(key, hash, digest, sign(host, 0xB1, code | 5, digest).data, RSA_PKCS1_PSS_PADDING));
        EXPECT_EQ(decipher(host, 0xB1, code | 0xD, rsaEncrypt(modulus, RSA_PKCS1_OAEP_PADDING, kMessage, hash)).data,
                  kMessage);
    }
    // Algorithm 02 names no hash, so the message itself is padded and signed.
    EXPECT_TRUE(verifies(key, nullptr, kMessage, sign(host, 0xB1, 0x02, kMessage).data, RSA_PKCS1_PADDING));
    EXPECT_EQ(decipher(host, 0xB1, 0x1A, rsaEncrypt(modulus, RSA_PKCS1_PADDING, kMessage)).data, kMessage);
    // 384 bytes of 01 are as long as the 3072-bit modulus but lack the 00 02 that must open a
    // PKCS#1 block, so the card finds no message.
    EXPECT_EQ(decipher(host, 0xB1, 0x1A, rsaEncrypt(modulus, RSA_NO_PADDING, Bytes(384, 1))).status, 0x6A80);
    // 42 expects the 32 bytes of a SHA-256 digest. 44, which signs with curve keys, is refused for
    // an RSA key even at the right length.
    EXPECT_EQ(sign(host, 0xB1, 0x42, Bytes(20)).status, 0x6A80);
    EXPECT_EQ(sign(host, 0xB1, 0x44, Bytes(32)).status, 0x6A80);

    EXPECT_EQ(host.run("00EB0000", reference(0x84, 0xB1)), 0x9000);
    EXPECT_EQ(host.run("00EB0000", reference(0x84, 0xB1)), 0x6A88);
    EXPECT_EQ(sim::differences(before, host.reader->card()), "");
}

TEST(Keys, AnImportedKeyWorksOnlyWithEachPartInItsPlace) {
    Host host(Variant::plusSm());
    const std::vector<Bytes> parts = newRsaParts();
    host.openSession();
    host.logIn(sim::kUser);
    createKey(host, 0x10, "DF25020400");
    // The primes of a 1024-bit key take 64 bytes, and one byte less is refused at once.
    EXPECT_EQ(load(host, 0x10, true, 0x92, Bytes(63)), 0x6A80);
    // Tags 92 to 95 take p, q, q^-1 and dp, in the order of newRsaParts().
    for (uint8_t i : {0, 1, 2, 3}) load(host, 0x10, true, 0x92 + i, parts[i]);
    // dp goes where dq belongs. Its length is right, so the fault shows up only when the key is to
    // sign, with 6985. The right dq under the same tag mends the key.
    load(host, 0x10, true, 0x96, parts[3]);
    load(host, 0x10, false, 0x81, parts[6]);
    load(host, 0x10, false, 0x82, parts[7]);
    EXPECT_EQ(sign(host, 0x10, 0x02, kMessage).status, 0x6985);
    load(host, 0x10, true, 0x96, parts[4]);
    EXPECT_TRUE(
        verifies(rsaKeyOf(parts[6]), nullptr, kMessage, sign(host, 0x10, 0x02, kMessage).data, RSA_PKCS1_PADDING));
    EXPECT_EQ(host.ask("00CB00FF", reference(0x83, 0x10) + hex("DF3B00")).data, hex("DF3B01AA"));

    // These are the user's rules with both bytes 11 turned into 13. The user, still logged in, can
    // then no longer sign until kSignatureRole logs in.
    const Bytes role3 = hex("FF18180013181300");
    EXPECT_EQ(host.run("00DB00FF", tlv(0xB6, hex("840110") + tlv(0x8C, role3) + tlv(0x9C, role3))), 0x9000);
    EXPECT_EQ(sign(host, 0x10, 0x02, kMessage).status, 0x6982);
    host.logIn(sim::kSignatureRole);
    EXPECT_EQ(sign(host, 0x10, 0x02, kMessage).status, 0x9000);
}

TEST(Keys, CurveKeysNeedTheirDomainThenSignAndAgree) {
    const std::tuple<KeySpec, uint16_t, const char*> curves[] = {{KeySpec::EcdhP256, 256, "DF34020100"},
                                                                 {KeySpec::EcdhP384, 384, "DF34020180"},
                                                                 {KeySpec::EcdhP521, 521, "DF34020209"}};
    for (const auto& [spec, bits, size] : curves) {
        Variant variant = Variant::virtualCard();
        variant.containers = {{.spec = spec}};
        Host host(variant);
        host.logIn(sim::kUser);
        createKey(host, 0x12, size);
        // Generation needs the curve's parameters, which the new key does not have yet.
        EXPECT_EQ(host.run("00460212"), 0x6985);
        // The length is right for the curve, but the card also checks the value.
        EXPECT_EQ(load(host, 0x12, true, 0x81, Bytes((bits + 7) / 8, 0xFF)), 0x6A80);
        // The container's own key lies on the same curve and lends its parts, read straight from
        // the card's image.
        const sim::Key model = host.reader->card().keys.at(0x10);
        for (const auto& [tag, value] : model.privateParts) EXPECT_EQ(load(host, 0x12, true, tag, value), 0x9000);
        ASSERT_EQ(host.run("00460212"), 0x9000);

        const Bytes digest = hashOf(EVP_sha256(), kMessage);
        EXPECT_TRUE(verifies(ecKeyOf(bits, publicValue(host, 0x12)), EVP_sha256(), digest,
                             sign(host, 0x12, 0x44, digest).data));
        Agreement peer = newAgreement(bits);
        host.run("002241B8", hex("840112"));
        EXPECT_EQ(host.ask("002A8086", hex("00") + peer.ownPoint).data, peer.secretWith(publicValue(host, 0x12)));
        // One changed bit takes the point off the curve, and the card must refuse it rather than
        // compute with it.
        peer.ownPoint.back() ^= 1;
        EXPECT_EQ(host.ask("002A8086", hex("00") + peer.ownPoint).status, 0x6A80);
    }
}

TEST(Keys, AStaticSignatureKeyBelongsToItsRole) {
    Variant variant = Variant::cc();
    // With this setting one login pays for one signature: the last two calls of this test are the
    // same, and the second gets 6985.
    variant.signaturePinOnce = true;
    Host host(variant);
    const uint8_t id = 0x14;
    // Records are 8 bytes long, so this is the fifth. 0800 is 2048 bits, in line with the 256-byte
    // signature below.
    EXPECT_EQ(slice(host.reader->card().files.at(sim::ef::kStaticKeys).content, 4 * 8, 8),
              hex("00 14 00 00 01 0800 04"));
    host.openSession();
    host.logIn(sim::kUser);
    EXPECT_EQ(host.run("00460214", hex("7F49 05 8203010001")), 0x6982);
    host.logIn(sim::kSignatureRole);
    EXPECT_EQ(host.run("00460214", hex("7F49 05 8203010001")), 0x9000);
    // The role that may generate this key may still not delete it.
    EXPECT_EQ(host.run("00EB0000", reference(0x84, id)), 0x6982);
    EXPECT_EQ(decipher(host, id, 0x1A, Bytes(256)).status, 0x6985);
    // Signing without a named hash is refused and does not use up the login, for the next
    // signature succeeds.
    EXPECT_EQ(sign(host, id, 0x02, Bytes(37)).status, 0x6985);
    EXPECT_EQ(sign(host, id, 0x42, Bytes(32)).data.size(), 256U);
    EXPECT_EQ(sign(host, id, 0x42, Bytes(32)).status, 0x6985);
}

TEST(Keys, AKeyBehindTheSensorWaitsForATouch) {
    Host host({.touchForSignatureKeys = true, .containers = {{.spec = KeySpec::EcdsaP256}}});
    host.logIn(sim::kUser);
    EXPECT_EQ(host.ask("00CB00FF", reference(0x83, 0x61) + hex("DF3300")).data, hex("DF330155"));
    EXPECT_EQ(sign(host, 0x61, 0x44, Bytes(32)).status, 0x6985);
    // P1 49 in place of 41 makes the card wait for the person. Nobody is there at first, hence
    // 6500; expect() has to come before the command that needs the touch.
    EXPECT_EQ(sign(host, 0x61, 0x44, Bytes(32), "002249B6").status, 0x6500);
    host.reader->expect(sim::Person::confirms());
    EXPECT_EQ(sign(host, 0x61, 0x44, Bytes(32), "002249B6").status, 0x9000);
    // The attempt through 41 was turned down without asking anyone, so two requests remain.
    EXPECT_EQ(host.reader->timesPersonWasAsked(), 2U);
}

TEST(SessionKeys, BringInAnEncipheredKeyPair) {
    Host host({.containers = {{.rsaBits = 1024}}});
    const Bytes aesKey = countingBytes(16);
    const Bytes iv = countingBytes(16, 100);
    // The head names key 11 and algorithm 1A, PKCS#1, with which the card unwraps the AES key.
    const Bytes wrapped = hex("11 1A") + rsaEncrypt(publicValue(host, 0x11), RSA_PKCS1_PADDING, aesKey);
    EXPECT_EQ(host.ask("80D40001", wrapped).status, 0x6982);
    host.logIn(sim::kUser);
    host.openSession();
    createKey(host, 0x12, "DF25020400");
    const Bytes handle = host.ask("80D40001", wrapped).data;
    const Bytes shared = host.ask("80D40002").data;

    std::vector<Bytes> parts = newRsaParts();
    // The record is padded to the cipher's block, 16 bytes for AES and 8 for the triple DES key
    // further down.
    const Bytes underAes =
        cipher(EVP_aes_128_cbc(), true, aesKey, withPkcs5Padding(keyPairRecord(1, 1, parts), 16), iv);
    // The same bytes are refused now and accepted after the next two commands, which prepare the
    // session key and give it the IV.
    EXPECT_EQ(host.run("80D40005", handle + hex("12") + underAes), 0x6A80);
    EXPECT_EQ(host.run("80D40003", handle + hex("0D")), 0x9000);
    EXPECT_EQ(host.run("80D40004", handle + iv), 0x9000);
    EXPECT_EQ(host.run("80D40005", handle + hex("12") + underAes), 0x9000);
    EXPECT_TRUE(
        verifies(rsaKeyOf(parts[6]), nullptr, kMessage, sign(host, 0x12, 0x02, kMessage).data, RSA_PKCS1_PADDING));
    EXPECT_EQ(host.run("80D40006", handle), 0x9000);
    // The handle ended with the first call.
    EXPECT_EQ(host.run("80D40006", handle), 0x6A88);

    parts = newRsaParts();
    const Bytes record = withPkcs5Padding(keyPairRecord(1, 1, parts), 8);
    EXPECT_EQ(
        host.run("80D40005", shared + hex("12") + cipher(EVP_des_ede3_cbc(), true, hex(sim::kSharedKeyHex), record)),
        0x9000);
    // The second import has replaced the first pair in key 12, so its modulus, parts[6], is now
    // the public value.
    EXPECT_EQ(publicValue(host, 0x12), parts[6]);
}

TEST(Keys, FipsLevel3RefusesWeakKeysAndSchemes) {
    Host host({.fipsLevel = 3, .containers = {{.rsaBits = 2048}}});
    host.logIn(sim::kUser);
    host.openSession();
    // Level 3 refuses 0400, or 1024 bits, and takes 0800, or 2048.
    EXPECT_EQ(createKey(host, 0x12, "DF25020400"), 0x6A80);
    EXPECT_EQ(createKey(host, 0x32, "DF25020800"), 0x9000);
    host.forgetSession();
    const uint8_t id = 0x31;
    // 12 is PKCS#1 with SHA-1, refused although its digest has the right 20 bytes; the same scheme
    // with SHA-256 passes.
    EXPECT_EQ(sign(host, id, 0x12, Bytes(20)).status, 0x6A80);
    EXPECT_EQ(sign(host, id, 0x42, Bytes(32)).data.size(), 256U);
    EXPECT_EQ(decipher(host, id, 0x1A, rsaEncrypt(publicValue(host, id), RSA_PKCS1_PADDING, kMessage)).data, kMessage);

    // From applet 4.5 on, only OAEP deciphers.
    Host late({.applet = {4, 5, 0, 1}, .fipsLevel = 3, .containers = {{.rsaBits = 2048}}});
    late.logIn(sim::kUser);
    const Bytes modulus = publicValue(late, 0x10);
    EXPECT_EQ(decipher(late, 0x10, 0x1A, rsaEncrypt(modulus, RSA_PKCS1_PADDING, kMessage)).status, 0x6A80);
    EXPECT_EQ(decipher(late, 0x10, 0x4D, rsaEncrypt(modulus, RSA_PKCS1_OAEP_PADDING, kMessage, EVP_sha256())).data,
              kMessage);
    // The chip's identification tells the level too.
    EXPECT_EQ(late.run("00A40400"), 0x9000);
    // The last byte equals the fipsLevel that the variant was given.
    EXPECT_EQ(late.ask("00CA0103").data, hex("0000 534D") + Bytes(8) + hex("03"));
}
