/*
 * Turns a card's raw ECDSA signature into DER and picks commands out of the simulator's history by
 * instruction byte.
 */
#include "key_use_fixture.h"

#include <openssl/ecdsa.h>

Bytes derOfEcdsa(const Bytes& signature) {
    const size_t half = signature.size() / 2;
    ECDSA_SIG* pair = ECDSA_SIG_new();
    // The pair takes ownership of both numbers, so freeing it frees them too.
    ECDSA_SIG_set0(pair, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
    unsigned char* der = nullptr;
    const int size = i2d_ECDSA_SIG(pair, &der);
    // A negative size means the encoding failed and gives empty bytes.
    Bytes result(der, der + std::max(size, 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(pair);
    return result;
}

std::vector<sim::Command> commandsOf(const sim::Reader& reader, uint8_t ins) {
    std::vector<sim::Command> found;
    for (const sim::Command& command : reader.commands()) {
        if (command.ins == ins) found.push_back(command);
    }
    return found;
}
