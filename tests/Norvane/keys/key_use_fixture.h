// Cards with ready-made keys, and OpenSSL to judge what the keys did. KeysOnCard binds the card through the export,
// and a test works inside the frame of a card call:
//
//     onCard([&](NrvContext& ctx) { ASSERT_EQ(logIn(ctx), VXR_OK); ... });
//
// KeyUseTest binds an engine context by hand, for tests of the engine's reading alone.
#pragma once

#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include "Norvane/pin/login.h"
#include "PKCS11/token/token.h"
#include "sim/simulator.h"
#include "support/certificates.h"
#include "support/engine_test.h"
#include "support/pin_context.h"

// Container 0 holds an RSA exchange key and an ECDSA key, container 1 an ECDH key on P-384, container 2 an RSA
// signature key; on a static profile the signature keys belong to role 3. The .NET card has RSA keys alone: its
// container 0 holds an RSA signature key beside the exchange key.
inline sim::Variant withKeys(sim::Variant variant) {
    if (variant.kind == sim::CardKind::Net) {
        variant.containers = {
            {.index = 0, .spec = sim::KeySpec::RsaExchange, .rsaBits = 2048},
            {.index = 0, .spec = sim::KeySpec::RsaSignature, .rsaBits = 1024},
            {.index = 2, .spec = sim::KeySpec::RsaSignature, .rsaBits = 1024},
        };
        return variant;
    }
    variant.containers = {
        {.index = 0, .spec = sim::KeySpec::RsaExchange, .rsaBits = 2048},
        {.index = 0, .spec = sim::KeySpec::EcdsaP256},
        {.index = 1, .spec = sim::KeySpec::EcdhP384},
        {.index = 2, .spec = sim::KeySpec::RsaSignature, .rsaBits = 1024},
    };
    return variant;
}

// The card's keys as the card holds them, whatever binds it.
template <typename Base>
class WithCardKeys : public Base {
protected:
    bool staticProfile() const { return std::string_view(this->GetParam()) == "cc"; }
    bool netCard() const { return sim::Variant::named(this->GetParam()).kind == sim::CardKind::Net; }

    const sim::Key& cardKey(uint8_t container, sim::KeySpec spec) const {
        const sim::CardImage image = this->reader->card();
        const sim::Key* key = image.containerKey(container, spec);
        if (key == nullptr) throw std::runtime_error("no such key");
        keyCopy_ = *key;
        return keyCopy_;
    }

    TestKey publicKey(uint8_t container, sim::KeySpec spec) const {
        const sim::Key& key = cardKey(container, spec);
        return key.isRsa ? rsaPublicKey(key.publicValue()) : ecPublicKey(key.bits, key.publicValue());
    }

private:
    mutable sim::Key keyCopy_;
};

class PinContextOnEachCard : public PinContextTest, public testing::WithParamInterface<const char*> {};

class KeyUseTest : public WithCardKeys<PinContextOnEachCard> {
protected:
    void SetUp() override { bind(withKeys(sim::Variant::named(GetParam()))); }

    // The roles that guard the keys, logged in.
    VxResult logIn() {
        VX_TRY(login(NrvRole::User, ascii(sim::kUserPin)));
        return staticProfile() ? login(NrvRole::Role3, ascii(sim::kSignaturePin)) : VXR_OK;
    }
};

class KeysOnCard : public WithCardKeys<EachCard<EngineTest>> {
protected:
    void SetUp() override { bind(withKeys(variant())); }

    template <typename Body>
    void onCard(Body body) {
        ASSERT_EQ(inFrame([&](Token& token) {
                      body(static_cast<NrvContext&>(token));
                      return VXR_OK;
                  }),
                  VXR_OK);
    }

    // The roles that guard the keys, logged in.
    VxResult logIn(NrvContext& ctx) const {
        const Bytes user = ascii(sim::kUserPin);
        VX_TRY(nrv_LoginRole(ctx, NrvRole::User, ByteView(user)));
        const Bytes signature = ascii(sim::kSignaturePin);
        return staticProfile() ? nrv_LoginRole(ctx, NrvRole::Role3, ByteView(signature)) : VXR_OK;
    }
};

// OpenSSL's verdict on a signature of `digest` (or for ECDSA of the hash), with the scheme set up by `configure`.
template <typename Configure>
bool verifies(const TestKey& key, const Bytes& digest, const Bytes& signature, Configure configure) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                          EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || !configure(ctx.get())) return false;
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

inline bool verifies(const TestKey& key, const Bytes& digest, const Bytes& signature) {
    return verifies(key, digest, signature, [](EVP_PKEY_CTX*) { return true; });
}

// The card's r || s as DER, which is what OpenSSL verifies.
inline Bytes derOfEcdsa(const Bytes& signature) {
    const size_t half = signature.size() / 2;
    ECDSA_SIG* pair = ECDSA_SIG_new();
    ECDSA_SIG_set0(pair, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
    unsigned char* der = nullptr;
    const int size = i2d_ECDSA_SIG(pair, &der);
    Bytes result(der, der + std::max(size, 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(pair);
    return result;
}
