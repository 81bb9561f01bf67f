/*
 * Generates RSA key pairs and runs the private-key operations of a card key through OpenSSL.
 * Generation sieves a window of candidates, tests the survivors, and derives the CRT parts from
 * the two primes; no private exponent is stored. Each operation builds a fresh RSA object from the
 * key's tagged parts. PSS signing pads first and then runs the raw private operation, while both
 * decryptions run it first and check the padding afterwards.
 */
#include "crypto/rsa.h"

#include "crypto/openssl.h"

#include <openssl/rsa.h>

namespace sim {
namespace {

using Rsa = Owned<RSA, RSA_free>;

constexpr uint32_t kSieveLimit = 1 << 16;
constexpr uint32_t kSieveWindow = 1 << 13;

// A sieve of Eratosthenes, run at the first call and shared from then on. Two is left out because
// the candidates are odd already.
const std::vector<uint32_t>& smallOddPrimes() {
    static const std::vector<uint32_t> primes = [] {
        std::vector<uint32_t> found;
        std::vector<bool> composite(kSieveLimit);
        for (uint32_t n = 3; n < kSieveLimit; n += 2) {
            if (composite[n]) continue;
            found.push_back(n);
            // Only odd entries are read, so even multiples are skipped: 3 marks 9, 15, 21.
            for (uint32_t multiple = 3 * n; multiple < kSieveLimit; multiple += 2 * n) composite[multiple] = true;
        }
        return found;
    }();
    return primes;
}

// Marks the offsets from `start` at which a number has a small factor, or would not suit the public exponent.
std::vector<bool> sieve(const BIGNUM* start) {
    std::vector<bool> unfit(kSieveWindow);
    const auto strike = [&](uint32_t modulus, uint32_t residue) {
        // The first offset at which start + offset leaves `residue`: with modulus 7, residue 0 and
        // a start that leaves 3, (7 + 0 - 3) % 7 = 4. Adding the modulus first keeps the unsigned
        // subtraction from wrapping.
        const auto first = static_cast<uint32_t>((modulus + residue - BN_mod_word(start, modulus)) % modulus);
        for (uint32_t offset = first; offset < kSieveWindow; offset += modulus) unfit[offset] = true;
    };
    for (uint32_t prime : smallOddPrimes()) strike(prime, 0);
    // If p - 1 were a multiple of the public exponent, the exponent would have no inverse modulo p
    // - 1, and generateRsa could not derive the CRT exponent.
    strike(kRsaPublicExponent, 1);
    return unfit;
}

// For a prime n, base^n mod n is the base again. The Montgomery arithmetic needs an odd modulus,
// which randomPrime provides.
bool passesFermatTests(const BIGNUM* candidate, BN_CTX* context) {
    const Number result = newNumber();
    for (BN_ULONG base : {2, 3, 5}) {
        check(BN_mod_exp_mont_word(result.get(), base, candidate, candidate, context, nullptr));
        if (!BN_is_word(result.get(), base)) return false;
    }
    return true;
}

// Several times quicker than OpenSSL's certified search, and sure enough for random numbers of this size.
Number randomPrime(int bits, BN_CTX* context) {
    const Number start = newNumber();
    for (;;) {
        // With its top two bits set, each prime is at least 0.75 * 2^bits, so the product of two
        // is at least 0.5625 * 2^(2 * bits) and has the full length of the modulus.
        check(BN_rand(start.get(), bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
        const std::vector<bool> unfit = sieve(start.get());
        // Even steps from an odd start keep the candidate odd. If the window yields nothing, the
        // outer loop draws a new start.
        for (uint32_t offset = 0; offset < kSieveWindow; offset += 2) {
            if (unfit[offset]) continue;
            Number candidate(BN_dup(start.get()));
            check(BN_add_word(candidate.get(), offset));
            if (passesFermatTests(candidate.get(), context)) return candidate;
        }
    }
}

// Null when there is no inverse.
Number inverse(const Number& value, const Number& modulus, BN_CTX* context) {
    return Number(BN_mod_inverse(nullptr, value.get(), modulus.get(), context));
}

Number lessOne(const Number& value) {
    Number result(BN_dup(value.get()));
    check(BN_sub_word(result.get(), 1));
    return result;
}

Number product(const Number& a, const Number& b, BN_CTX* context) {
    Number result = newNumber();
    check(BN_mul(result.get(), a.get(), b.get(), context));
    return result;
}

// Zero for a part that is missing.
Number partOf(const std::map<uint8_t, Bytes>& parts, uint8_t tag) {
    const auto found = parts.find(tag);
    return found == parts.end() ? newNumber() : numberOf(found->second);
}

// The set0 calls take ownership of the numbers, hence each release(). A missing part arrives as
// zero, since OpenSSL refuses a null.
Rsa rsaOf(const Key& key) {
    const auto open = [&](uint8_t tag) { return partOf(key.publicParts, tag).release(); };
    const auto secret = [&](uint8_t tag) { return partOf(key.privateParts, tag).release(); };
    Rsa rsa(RSA_new());
    // A card has no private exponent. With zero in its place OpenSSL cannot cover up for bad CRT parts.
    check(RSA_set0_key(rsa.get(), open(part::kModulus), open(part::kPublicExponent), BN_new()));
    check(RSA_set0_factors(rsa.get(), secret(part::kPrime1), secret(part::kPrime2)));
    check(
        RSA_set0_crt_params(rsa.get(), secret(part::kExponent1), secret(part::kExponent2), secret(part::kCoefficient)));
    RSA_blinding_off(rsa.get());
    return rsa;
}

// OpenSSL reports failure as a negative length. Zero is a valid length and gives an empty value,
// as for an empty message.
std::optional<Bytes> firstBytes(Bytes bytes, int size) {
    if (size < 0) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

}  // namespace

void generateRsa(Key& key) {
    const NumberContext context(BN_CTX_new());
    const Bytes exponent = bigEndian(kRsaPublicExponent, 3);
    const Number e = numberOf(exponent);
    const Number p = randomPrime(key.bits / 2, context.get());
    const Number q = randomPrime(key.bits / 2, context.get());
    // The bytes of one prime: 2048 / 16 = 128. Parts are padded on the left to fixed lengths, so
    // leading zeros stay.
    const size_t half = key.bits / 16;
    key.publicParts = {{part::kModulus, bytesOf(product(p, q, context.get()).get(), 2 * half)},
                       {part::kPublicExponent, exponent}};
    key.privateParts = {{part::kPrime1, bytesOf(p.get(), half)},
                        {part::kPrime2, bytesOf(q.get(), half)},
                        {part::kCoefficient, bytesOf(inverse(q, p, context.get()).get(), half)},
                        {part::kExponent1, bytesOf(inverse(e, lessOne(p), context.get()).get(), half)},
                        {part::kExponent2, bytesOf(inverse(e, lessOne(q), context.get()).get(), half)}};
}

bool isSoundRsaKey(const Key& key) {
    const NumberContext context(BN_CTX_new());
    const auto secret = [&](uint8_t tag) { return partOf(key.privateParts, tag); };
    const auto areInverses = [&](const Number& a, const Number& b, const Number& modulus) {
        const Number result = newNumber();
        return BN_mod_mul(result.get(), a.get(), b.get(), modulus.get(), context.get()) && BN_is_one(result.get());
    };
    const Number n = partOf(key.publicParts, part::kModulus);
    const Number e = partOf(key.publicParts, part::kPublicExponent);
    const Number p = secret(part::kPrime1);
    const Number q = secret(part::kPrime2);
    // The product is compared before p and q serve as moduli, so a missing prime, read as zero,
    // already fails against a modulus of full length.
    return key.isRsa && BN_num_bytes(n.get()) == key.bits / 8 &&
           BN_cmp(n.get(), product(p, q, context.get()).get()) == 0 && areInverses(q, secret(part::kCoefficient), p) &&
           areInverses(e, secret(part::kExponent1), lessOne(p)) && areInverses(e, secret(part::kExponent2), lessOne(q));
}

std::optional<Bytes> rsaPrivate(const Key& key, ByteView block) {
    Bytes result(key.bits / 8);
    // Without padding, OpenSSL takes only a block as long as the modulus. A number that is not
    // below the modulus makes the call fail, which gives nothing.
    if (block.size() != result.size()) return std::nullopt;
    const int size = RSA_private_decrypt(static_cast<int>(block.size()), block.data(), result.data(), rsaOf(key).get(),
                                         RSA_NO_PADDING);
    return firstBytes(result, size);
}

std::optional<Bytes> rsaSignPkcs1(const Key& key, std::optional<Hash> hash, ByteView data) {
    const Rsa rsa = rsaOf(key);
    Bytes signature(key.bits / 8);
    const int length = static_cast<int>(data.size());
    if (!hash) {
        const int size = RSA_private_encrypt(length, data.data(), signature.data(), rsa.get(), RSA_PKCS1_PADDING);
        return firstBytes(signature, size);
    }
    unsigned size = 0;
    if (RSA_sign(EVP_MD_get_type(methodOf(*hash)), data.data(), length, signature.data(), &size, rsa.get()) != 1) {
        return std::nullopt;
    }
    return signature;
}

std::optional<Bytes> rsaSignPss(const Key& key, Hash hash, ByteView data) {
    Bytes block(key.bits / 8);
    // The padding call takes no length and reads as many bytes as the digest has, so the size is
    // checked first. The salt is as long as the digest: SHA-512 needs 64 + 64 + 2 = 130 bytes, too
    // many for the 128 of a 1024-bit key.
    if (data.size() != sizeOf(hash) || RSA_padding_add_PKCS1_PSS(rsaOf(key).get(), block.data(), data.data(),
                                                                 methodOf(hash), RSA_PSS_SALTLEN_DIGEST) != 1) {
        return std::nullopt;
    }
    return rsaPrivate(key, block);
}

std::optional<Bytes> rsaDecryptPkcs1(const Key& key, ByteView block) {
    const std::optional<Bytes> encoded = rsaPrivate(key, block);
    if (!encoded) return std::nullopt;
    const int size = static_cast<int>(encoded->size());
    Bytes message(size);
    const int length = RSA_padding_check_PKCS1_type_2(message.data(), size, encoded->data(), size, size);
    return firstBytes(message, length);
}

std::optional<Bytes> rsaDecryptOaep(const Key& key, Hash hash, ByteView block) {
    const std::optional<Bytes> encoded = rsaPrivate(key, block);
    if (!encoded) return std::nullopt;
    const int size = static_cast<int>(encoded->size());
    Bytes message(size);
    // The label is empty, and one hash serves both label and mask. With SHA-256, a 2048-bit key
    // carries at most 256 - 2 * 32 - 2 = 190 message bytes.
    const int length = RSA_padding_check_PKCS1_OAEP_mgf1(message.data(), size, encoded->data(), size, size, nullptr, 0,
                                                         methodOf(hash), methodOf(hash));
    return firstBytes(message, length);
}

}  // namespace sim
