// A minimal host for the simulator's own tests: a card in a reader, and commands to it in plain or wrapped. Its
// cryptography is written apart from the card's, so that each checks the other.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "sim/connection.h"
#include "support/bytes.h"

using PublicKey = std::shared_ptr<EVP_PKEY>;

Bytes tlv(uint16_t tag, const Bytes& value);
Bytes slice(const Bytes& bytes, size_t offset, size_t size = SIZE_MAX);
Bytes padTo(Bytes bytes, size_t size, uint8_t filler = 0);
Bytes bigEndian32(uint32_t value);
Bytes hashOf(const EVP_MD* hash, const Bytes& data);
Bytes cipher(const EVP_CIPHER* method, bool encrypt, const Bytes& key, const Bytes& data, const Bytes& iv = {});
Bytes withPkcs5Padding(const Bytes& data, size_t blockSize);

PublicKey rsaKeyOf(const Bytes& modulus);
PublicKey ecKeyOf(uint16_t bits, const Bytes& point);
Bytes rsaEncrypt(const Bytes& modulus, int padding, const Bytes& message, const EVP_MD* oaepHash = nullptr);
// `padding` is that of an RSA key; an ECDSA signature is r || s.
bool verifies(const PublicKey& key, const EVP_MD* hash, const Bytes& digest, const Bytes& signature, int padding = 0);

struct Agreement {
    Bytes ownPoint;
    std::function<Bytes(const Bytes& peerPoint)> secretWith;
};

Agreement newAgreement(uint16_t bits);

// p, q, q^-1, dp, dq, d, n and e of a new 1024-bit key.
std::vector<Bytes> newRsaParts();
// The plain form of a key pair for injection.
Bytes keyPairRecord(uint8_t container, sim::Role role, const std::vector<Bytes>& parts);

class Host {
public:
    // Selects the applet of a file-system card.
    explicit Host(const sim::Variant& variant = {}, const sim::ReaderOptions& options = {});

    // Wraps the command while a session is open, and chains it when it is long.
    sim::Reply ask(std::string_view header, const Bytes& data = {}, std::optional<uint8_t> le = 0);
    uint16_t run(std::string_view header, const Bytes& data = {}) { return ask(header, data, std::nullopt).status; }

    uint16_t selectApplet();
    uint16_t selectFile(uint16_t id);
    uint16_t logIn(sim::Role role);
    uint16_t logIn(sim::Role role, const Bytes& secret);

    // The status of the first step that fails. `tamper` may change the data of each step.
    uint16_t openSession(const std::function<void(std::string_view header, Bytes& data)>& tamper = {});
    void forgetSession() { encryptionKey_.clear(); }

    std::unique_ptr<sim::Reader> reader;
    sim::Connection link;

private:
    sim::Reply sendChained(Bytes header, Bytes data, std::optional<uint8_t> le);
    sim::Reply sendWrapped(Bytes header, const Bytes& data, std::optional<uint8_t> le);
    void agreeOnKeys(const Bytes& secret);
    void stepCounter();
    Bytes crypt(bool encrypt, const Bytes& data) const;
    Bytes macOf(Bytes input) const;

    Bytes encryptionKey_;
    Bytes macKey_;
    Bytes counter_;
};
