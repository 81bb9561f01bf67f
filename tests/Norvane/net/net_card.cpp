#include "net_card.h"

#include <openssl/evp.h>

#include "Norvane/net/net_model.h"
#include "Norvane/net/pin_methods.h"
#include "sim/variant.h"

namespace {

constexpr size_t kMethodOffset = 10;
constexpr size_t kChunkHeaderSize = 11;

}  // namespace

NetCard::NetCard() {
    CardSerial serial;
    serial.fill('N');
    bindContext(sim::personalise(variant()), {}, {.configured = true, .serial = serial});
    reader->clearHistory();
}

void NetCard::TearDown() {
    vxCacheEndTransaction(ctx->publicCache, ctx->marker);
    vxCacheEndTransaction(ctx->privateCache, ctx->marker);
    EachCard<EngineTest>::TearDown();
}

std::vector<uint16_t> NetCard::methodsCalled() const {
    std::vector<uint16_t> methods;
    for (const sim::Command& command : reader->commands()) {
        std::span<const uint8_t> request = command.data;
        // A chunk carries the method only when it is the first.
        if (request.size() >= 3 && request[1] == 0xFF)
            request = request.subspan(std::min(kChunkHeaderSize, request.size()));
        if (request.size() >= kMethodOffset + 2 && request[0] == 0xD8 && request[1] == 0x00) {
            methods.push_back(static_cast<uint16_t>(request[kMethodOffset] << 8 | request[kMethodOffset + 1]));
        }
    }
    return methods;
}

VxResult NetCard::logInUser() {
    return nrvnet_authenticateEx(*ctx, NetAuthMode::Pin, NrvRole::User, asBytes(sim::kUserPin));
}

VxResult NetCard::logInAdmin() {
    Challenge challenge = {};
    VX_TRY(nrvnet_getChallengeEx(*ctx, challenge));
    const Bytes key = countingBytes(24, 1);
    ByteArray<kChallengeSize> response = {};
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex(cipher, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    EVP_EncryptUpdate(cipher, response.data(), &written, challenge.data(), static_cast<int>(challenge.size()));
    EVP_CIPHER_CTX_free(cipher);
    return nrvnet_authenticateEx(*ctx, NetAuthMode::Pin, NrvRole::Admin, response);
}
