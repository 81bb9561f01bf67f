/*
 * Plays the terminal's side against a simulated card, with OpenSSL doing the cryptography.
 * Host::ask() sends a command in plain while encryptionKey_ is empty; otherwise sendWrapped()
 * encrypts and authenticates it, and both ways end in sendChained(). openSession() agrees on keys
 * halfway through, so its remaining steps, the certificate and the two proofs, already travel
 * wrapped. counter_ goes into the IV and the MAC of commands and answers alike, so host and card
 * have to count the same messages in the same order. The macro has to precede the OpenSSL headers,
 * which would otherwise mark the EC_KEY and RSA calls as deprecated.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "host.h"

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include "support/files.h"

namespace {

constexpr size_t kBlock = 16;
// Data of up to 216 bytes goes out in one command; 300 bytes go as 216 and 84.
constexpr size_t kChainPart = 216;

using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using EcKey = std::shared_ptr<EC_KEY>;

Context contextOf(const PublicKey& key) {
    return {EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free};
}

// The caller owns the new number. Here it goes straight into RSA_set0_key() or ECDSA_SIG_set0(),
// which take it over.
BIGNUM* numberOf(const Bytes& bytes) {
    return BN_bin2bn(bytes.data(), bytes.size(), nullptr);
}

Bytes bytesOf(const BIGNUM* number, size_t size) {
    Bytes bytes(size);
    // Zeros fill the left side up to `size`, so fields that are joined keep their places: 65537 in
    // four bytes is 00 01 00 01.
    BN_bn2binpad(number, bytes.data(), size);
    return bytes;
}

EcKey newEcKey(uint16_t bits) {
    return {EC_KEY_new_by_curve_name(EC_curve_nist2nid(("P-" + std::to_string(bits)).c_str())), EC_KEY_free};
}

Bytes encodePoint(const EC_GROUP* group, const EC_POINT* point) {
    // 133 is the longest uncompressed point, 1 + 2 * 66 bytes on P-521. The resize then cuts to
    // the real length, such as 65 on P-256.
    Bytes bytes(133);
    bytes.resize(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, bytes.data(), bytes.size(), nullptr));
    return bytes;
}

// Joins p, a, b, the generator and the order, each number in the full width of the field: 32 bytes
// for 256 bits, 66 for 521. Both proofs in openSession() hash this string, so its order and widths
// must match the card's.
Bytes domainOf(uint16_t bits) {
    const EcKey key = newEcKey(bits);
    const EC_GROUP* group = EC_KEY_get0_group(key.get());
    const size_t size = (bits + 7) / 8;
    const std::shared_ptr<BIGNUM> p(BN_new(), BN_free), a(BN_new(), BN_free), b(BN_new(), BN_free);
    EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr);
    return bytesOf(p.get(), size) + bytesOf(a.get(), size) + bytesOf(b.get(), size) +
           encodePoint(group, EC_GROUP_get0_generator(group)) + bytesOf(EC_GROUP_get0_order(group), size);
}

Bytes ecdsaSign(uint16_t bits, const Bytes& scalar, const Bytes& digest) {
    const EcKey key = newEcKey(bits);
    EC_KEY_oct2priv(key.get(), scalar.data(), scalar.size());
    const std::shared_ptr<ECDSA_SIG> pair(ECDSA_do_sign(digest.data(), digest.size(), key.get()), ECDSA_SIG_free);
    // The scalar's length sets the width of r and s, so it has to come with its leading zeros for
    // the halves to be of full size.
    return bytesOf(ECDSA_SIG_get0_r(pair.get()), scalar.size()) + bytesOf(ECDSA_SIG_get0_s(pair.get()), scalar.size());
}

Bytes derSignature(const Bytes& raw) {
    const std::shared_ptr<ECDSA_SIG> pair(ECDSA_SIG_new(), ECDSA_SIG_free);
    // The signature object takes over both numbers. 64 raw bytes split into r and s of 32 each.
    ECDSA_SIG_set0(pair.get(), numberOf(slice(raw, 0, raw.size() / 2)), numberOf(slice(raw, raw.size() / 2)));
    Bytes der(i2d_ECDSA_SIG(pair.get(), nullptr));
    // i2d_ECDSA_SIG() moves the pointer it writes through, so it gets a copy. The call before it,
    // with null, gives the length.
    uint8_t* out = der.data();
    i2d_ECDSA_SIG(pair.get(), &out);
    return der;
}

Bytes aes(const Bytes& key, const Bytes& block) {
    return cipher(key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), true, key, block);
}

Bytes isoPadded(const Bytes& data) {
    // At least one byte is added, so that the padding can be taken off without doubt: 15 bytes
    // become 16, and 16 become 32.
    return padTo(data + Bytes{0x80}, (data.size() / kBlock + 1) * kBlock);
}

Bytes exclusiveOr(Bytes a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
    return a;
}

Bytes last(const Bytes& bytes, size_t count) {
    // A `count` beyond the size makes the offset wrap to a huge number, on which slice() throws.
    return slice(bytes, bytes.size() - count);
}

}  // namespace

// A tag above FF takes two bytes. Sizes to 127 take one length byte, to 255 an 81 before it, and
// larger ones 82 and two bytes: 300 is 82 01 2C.
Bytes tlv(uint16_t tag, const Bytes& value) {
    const size_t size = value.size();
    Bytes head = last(bigEndian32(tag), tag > 0xFF ? 2 : 1);
    if (size > 0x7F) head.push_back(size > 0xFF ? 0x82 : 0x81);
    return head + last(bigEndian32(size), size > 0xFF ? 2 : 1) + value;
}

Bytes slice(const Bytes& bytes, size_t offset, size_t size) {
    // An offset equal to the size is allowed and gives nothing; a `size` that reaches past the end
    // is cut to what is there.
    if (offset > bytes.size()) throw std::out_of_range("only " + toHex(bytes));
    return toBytes(std::span(bytes).subspan(offset, std::min(size, bytes.size() - offset)));
}

Bytes padTo(Bytes bytes, size_t size, uint8_t filler) {
    // Input that is longer than `size` is cut to it.
    bytes.resize(size, filler);
    return bytes;
}

Bytes bigEndian32(uint32_t value) {
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

Bytes hashOf(const EVP_MD* hash, const Bytes& data) {
    Bytes digest(EVP_MD_get_size(hash));
    EVP_Digest(data.data(), data.size(), digest.data(), nullptr, hash, nullptr);
    return digest;
}

Bytes cipher(const EVP_CIPHER* method, bool encrypt, const Bytes& key, const Bytes& data, const Bytes& iv) {
    const std::shared_ptr<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit(context.get(), method, key.data(), padTo(iv, kBlock).data(), encrypt);
    Bytes result(data.size());
    // EVP_Cipher() works on bare blocks and adds or removes no padding, so callers must pass whole
    // blocks, and the result is as long as the data.
    EVP_Cipher(context.get(), result.data(), data.data(), data.size());
    return result;
}

Bytes withPkcs5Padding(const Bytes& data, size_t blockSize) {
    const size_t count = blockSize - data.size() % blockSize;
    // The bytes all hold their own number: 13 bytes in blocks of 16 get 03 03 03. Data that
    // already fills its blocks gets one more whole block.
    return data + Bytes(count, count);
}

PublicKey rsaKeyOf(const Bytes& modulus) {
    RSA* rsa = RSA_new();
    RSA_set0_key(rsa, numberOf(modulus), numberOf(hex("010001")), nullptr);
    PublicKey key(EVP_PKEY_new(), EVP_PKEY_free);
    // Ownership moves into the key here, as both numbers moved into `rsa` before, so freeing the
    // key frees everything. ecKeyOf() differs: set1 takes its own reference, and `ec` still
    // releases its one.
    EVP_PKEY_assign_RSA(key.get(), rsa);
    return key;
}

PublicKey ecKeyOf(uint16_t bits, const Bytes& point) {
    const EcKey ec = newEcKey(bits);
    EC_KEY_oct2key(ec.get(), point.data(), point.size(), nullptr);
    PublicKey key(EVP_PKEY_new(), EVP_PKEY_free);
    EVP_PKEY_set1_EC_KEY(key.get(), ec.get());
    return key;
}

Bytes rsaEncrypt(const Bytes& modulus, int padding, const Bytes& message, const EVP_MD* oaepHash) {
    const Context context = contextOf(rsaKeyOf(modulus));
    EVP_PKEY_encrypt_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), padding);
    if (oaepHash) EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), oaepHash);
    Bytes block(modulus.size());
    size_t size = block.size();
    EXPECT_EQ(EVP_PKEY_encrypt(context.get(), block.data(), &size, message.data(), message.size()), 1);
    return block;
}

bool verifies(const PublicKey& key, const EVP_MD* hash, const Bytes& digest, const Bytes& signature, int padding) {
    const Context context = contextOf(key);
    EVP_PKEY_verify_init(context.get());
    if (padding != 0) EVP_PKEY_CTX_set_rsa_padding(context.get(), padding);
    // Without a hash, a PKCS#1 signature is compared with the bare bytes, with no DigestInfo
    // around them.
    if (hash) EVP_PKEY_CTX_set_signature_md(context.get(), hash);
    if (padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), RSA_PSS_SALTLEN_DIGEST);
    // A padding of 0 stands for ECDSA, whose r || s has to become DER for OpenSSL.
    const Bytes encoded = padding != 0 ? signature : derSignature(signature);
    return EVP_PKEY_verify(context.get(), encoded.data(), encoded.size(), digest.data(), digest.size()) == 1;
}

Agreement newAgreement(uint16_t bits) {
    const EcKey own = newEcKey(bits);
    EC_KEY_generate_key(own.get());
    // The lambda holds its own reference to the key pair, which therefore outlives this function.
    // A point that is not on the curve gives an empty secret; otherwise it is the bare x
    // coordinate, since no derivation function is passed.
    const auto secretWith = [own, bits](const Bytes& peerPoint) {
        const EcKey peer = newEcKey(bits);
        Bytes secret((bits + 7) / 8);
        if (!EC_KEY_oct2key(peer.get(), peerPoint.data(), peerPoint.size(), nullptr)) return Bytes{};
        ECDH_compute_key(secret.data(), secret.size(), EC_KEY_get0_public_key(peer.get()), own.get(), nullptr);
        return secret;
    };
    return {encodePoint(EC_KEY_get0_group(own.get()), EC_KEY_get0_public_key(own.get())), secretWith};
}

std::vector<Bytes> newRsaParts() {
    const PublicKey key(EVP_RSA_gen(1024), EVP_PKEY_free);
    const RSA* rsa = EVP_PKEY_get0_RSA(key.get());
    return {bytesOf(RSA_get0_p(rsa), 64),    bytesOf(RSA_get0_q(rsa), 64),    bytesOf(RSA_get0_iqmp(rsa), 64),
            bytesOf(RSA_get0_dmp1(rsa), 64), bytesOf(RSA_get0_dmq1(rsa), 64), bytesOf(RSA_get0_d(rsa), 128),
            bytesOf(RSA_get0_n(rsa), 128),   bytesOf(RSA_get0_e(rsa), 4)};
}

Bytes keyPairRecord(uint8_t container, sim::Role role, const std::vector<Bytes>& parts) {
    Bytes record = Bytes{container, role} + hex("01 00040000 44020000");
    for (const Bytes& part : parts) record = record + part;
    return record;
}

Host::Host(const sim::Variant& variant, const sim::ReaderOptions& options)
    : reader(sim::plugReader(variant, options)), link(*reader) {
    if (variant.kind == sim::CardKind::FileSystem) EXPECT_EQ(selectApplet(), 0x9000);
}

sim::Reply Host::ask(std::string_view header, const Bytes& data, std::optional<uint8_t> le) {
    return encryptionKey_.empty() ? sendChained(hex(header), data, le) : sendWrapped(hex(header), data, le);
}

uint16_t Host::selectApplet() {
    // The SELECT has to go out in plain, so the keys are dropped before it.
    forgetSession();
    return run("00A40400", hex("A0 00 00 00 18 80 00 00 00 06 62"));
}

uint16_t Host::selectFile(uint16_t id) {
    return run("00A4000C", last(bigEndian32(id), 2));
}

uint16_t Host::logIn(sim::Role role) {
    return logIn(role, sim::initialPin(role));
}

uint16_t Host::logIn(sim::Role role, const Bytes& secret) {
    // The administrator proves the key without sending it: the card's 8-byte challenge, one DES
    // block, goes back encrypted under it.
    if (role == sim::kAdministrator) {
        return run("00820031", cipher(EVP_des_ede3_ecb(), true, secret, ask("80840000", {}, 8).data));
    }
    // The role is the last digit of P2, so role 1 gives 00210081. Cards other than the plus ones
    // get the PIN filled up with zeros to 16 bytes.
    return run("0021008" + std::to_string(role), reader->card().chip.isPlus() ? secret : padTo(secret, 16));
}

uint16_t Host::openSession(const std::function<void(std::string_view, Bytes&)>& tamper) {
    uint16_t status = 0x9000;
    const auto step = [&](std::string_view header, Bytes data, uint8_t le = 0) {
        // After a failure the remaining steps send nothing, so `status` keeps the first error.
        if (status != 0x9000) return Bytes{};
        // Just the data sent is changed; the hashes below still use the host's own values, so the
        // card has to notice the difference.
        if (tamper) tamper(header, data);
        const sim::Reply reply = ask(header, data, le);
        status = reply.status;
        return reply.data;
    };
    forgetSession();
    const uint16_t bits = reader->card().keys.at(2).bits;
    const std::string curve = "-p" + std::to_string(bits);
    const EVP_MD* hash = bits == 256 ? EVP_sha256() : bits == 384 ? EVP_sha384() : EVP_sha512();
    const Bytes hostId = readBytes(keyFile("host.id"));
    // Three bytes of tag and length precede the value, and the identifier stands 10 bytes into it.
    // The card's proof must begin with the same 8 bytes.
    const Bytes cardId = slice(ask("00CA9F7F", {}, 0x2D).data, 3 + 10, 8);
    const Agreement agreement = newAgreement(bits);
    const Bytes& ours = agreement.ownPoint;

    step("002241A4", hex("80014F 830103"));
    const Bytes answer = step("00860000", tlv(0x7C, tlv(0x85, ours)));
    // Going on would cut a point out of an empty answer, and last() would throw.
    if (status != 0x9000) return status;
    const Bytes theirs = last(answer, ours.size());
    // From here on ask() wraps the commands, because the session keys are set.
    agreeOnKeys(agreement.secretWith(theirs));
    step("002241B6", hex("830101 950180"));
    step("002A00BE", readBytes(keyFile("host" + curve + ".cert")));
    step("002241A4", tlv(0x83, hostId) + hex("950180"));
    const Bytes cardRandom = step("80840000", {}, 8);
    // The host signs its own point and identifier, then the card's challenge and point. The card's
    // proof below mirrors this with the roles exchanged.
    const Bytes hostHash = hashOf(hash, ours + hostId + cardRandom + theirs + domainOf(bits));
    step("00820000", hostId + ecdsaSign(bits, readBytes(keyFile("host" + curve + ".scalar")), hostHash));
    step("002241A4", hex("840102 950180"));
    const Bytes hostRandom = countingBytes(8, 0xF8);
    const Bytes proof = step("00880000", hostRandom);
    if (status != 0x9000) return status;

    EXPECT_EQ(slice(proof, 0, 8), cardId);
    EXPECT_TRUE(verifies(ecKeyOf(bits, readBytes(keyFile("card" + curve + ".point"))), hash,
                         hashOf(hash, theirs + cardId + hostRandom + ours + domainOf(bits)), slice(proof, 8)));
    // The new start value may be set only now, as the proof was still unwrapped with the old
    // count. The host's part ends in FF, so the first step already carries into the next byte.
    counter_ = cardRandom + hostRandom;
    return status;
}

sim::Reply Host::sendChained(Bytes header, Bytes data, std::optional<uint8_t> le) {
    // All parts but the last carry the chaining bit. The last one leaves the loop with 1 to 216
    // bytes, unless there was no data at all.
    for (; data.size() > kChainPart; data = slice(data, kChainPart)) {
        const Bytes part = Bytes{uint8_t(header[0] | 0x10)} + slice(header, 1) + Bytes{kChainPart};
        const sim::Reply reply = link.send(part + slice(data, 0, kChainPart) + Bytes{0});
        if (reply.status != 0x9000) return reply;
    }
    if (!data.empty()) header = header + Bytes{uint8_t(data.size())} + data;
    if (le) header.push_back(*le);
    return link.send(header);
}

sim::Reply Host::sendWrapped(Bytes header, const Bytes& data, std::optional<uint8_t> le) {
    // An odd instruction, such as DB, takes its cryptogram under 85; an even one takes it under 87
    // with the byte 01 in front.
    const bool odd = header[1] % 2 == 1;
    header[0] |= 0x0C;
    stepCounter();
    Bytes objects;
    if (!data.empty()) objects = tlv(odd ? 0x85 : 0x87, Bytes(odd ? 0 : 1, 1) + crypt(true, isoPadded(data)));
    if (le) objects = objects + tlv(0x97, {*le});
    // The MAC covers the class byte with 0C but without the chaining bit, which sendChained() adds
    // later.
    const sim::Reply reply = sendChained(header, objects + tlv(0x8E, macOf(isoPadded(header) + objects)), 0);
    // A bare status carries no MAC, and the counter is not stepped for it.
    if (reply.data.empty()) return reply;

    stepCounter();
    // The last 18 bytes are 8E, its length and a MAC of 16. Before them stand the four bytes of 99
    // with the status, which must equal the outer one.
    const Bytes covered = slice(reply.data, 0, reply.data.size() - 18);
    EXPECT_EQ(last(reply.data, 18), tlv(0x8E, macOf(covered)));
    EXPECT_EQ(last(covered, 4), tlv(0x99, last(bigEndian32(reply.status), 2)));
    const Bytes object = slice(covered, 0, covered.size() - 4);
    if (object.empty()) return {{}, reply.status};
    // Rounding down to whole blocks drops the tag, the length and the 01: of the 19 bytes 87 11 01
    // and one block, 16 remain.
    Bytes plain = crypt(false, last(object, object.size() / kBlock * kBlock));
    while (plain.at(plain.size() - 1) == 0) plain.pop_back();
    // The zeros are gone, and this drops the 80 before them.
    return {slice(plain, 0, plain.size() - 1), reply.status};
}

void Host::agreeOnKeys(const Bytes& secret) {
    const auto derive = [&](uint32_t number) {
        // Minor version 5 puts the number before the secret and keeps all 32 bytes, which makes
        // AES-256; the others put it behind and keep 16. aes() and crypt() choose the cipher by
        // this length.
        if (reader->card().chip.applet.minor == 5)
            return hashOf(EVP_sha256(), bigEndian32(number) + secret + hex("20"));
        return slice(hashOf(EVP_sha256(), secret + bigEndian32(number)), 0, 16);
    };
    encryptionKey_ = derive(1);
    macKey_ = derive(2);
    // The counter is stepped before use, so the first wrapped command works with 2.
    counter_ = Bytes(15) + Bytes{1};
}

void Host::stepCounter() {
    // Counts as one big-endian number and moves left only while a byte wraps to zero: 00 FF
    // becomes 01 00.
    for (size_t i = kBlock; i > 0 && ++counter_[i - 1] == 0; --i) {
    }
}

Bytes Host::crypt(bool encrypt, const Bytes& data) const {
    const EVP_CIPHER* method = encryptionKey_.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    // The IV is the encrypted counter, so equal data gives different cryptograms from one message
    // to the next.
    return cipher(method, encrypt, encryptionKey_, data, aes(encryptionKey_, counter_));
}

Bytes Host::macOf(Bytes input) const {
    const Bytes l = aes(macKey_, Bytes(kBlock));
    Bytes subkey(kBlock);
    // Doubles the block as CMAC does: shifts it left by one bit and, if the top bit fell out,
    // folds 87 into the last byte.
    for (size_t i = 0; i < kBlock; ++i) subkey[i] = l[i] << 1 ^ (i + 1 < kBlock ? l[i + 1] >> 7 : (l[0] >> 7) * 0x87);
    // Padding counts as part of the message here, so the same subkey serves whether or not bytes
    // were added.
    if (input.size() % kBlock != 0) input = isoPadded(input);
    // Starting from the encrypted counter equals a CMAC over the counter followed by the input.
    Bytes chain = aes(macKey_, counter_);
    for (size_t at = 0; at < input.size(); at += kBlock) {
        chain = exclusiveOr(chain, slice(input, at, kBlock));
        chain = aes(macKey_, at + kBlock == input.size() ? exclusiveOr(chain, subkey) : chain);
    }
    return chain;
}
