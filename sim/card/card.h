// A card under power: its image, and what it holds in memory meanwhile.
#pragma once

#include <functional>
#include <set>

#include "base/apdu.h"
#include "crypto/symmetric.h"
#include "model/layout.h"

namespace sim {

// The steps of the mutual authentication, each named for what has been done.
enum class Handshake : uint8_t {
    None,
    AgreementChosen,
    KeysAgreed,
    IssuerChosen,
    CertificateVerified,
    HostChosen,
    HostAuthenticated,
    CardKeyChosen,
    Complete,
};

struct SecureChannel {
    bool hasKeys() const { return step >= Handshake::KeysAgreed; }

    Handshake step = Handshake::None;
    Bytes encryptionKey;
    Bytes macKey;
    Bytes counter;
    Bytes nextCounter;  // takes the counter's place once the answer under way is wrapped
    Bytes hostEphemeral;
    Bytes cardEphemeral;
    Bytes hostId;
    Bytes hostPoint;
    Bytes cardRandom;
};

// A key and algorithm, as MANAGE SECURITY ENVIRONMENT chose them.
struct KeyChoice {
    uint8_t keyId = 0;
    std::optional<uint8_t> algorithm;
};

struct SessionKey {
    Cipher cipher = Cipher::Aes;
    Bytes key;
    bool chained = true;
    Bytes iv;
};

// A session value in the making: the host's nonce, and whether the PIN has been presented since.
struct SessionRequest {
    Role role = 0;
    Bytes nonce;
    bool pinPresented = false;
};

// Lost when the applet is selected again.
struct AppletMemory {
    bool selected = false;
    Bytes selectRandom;
    std::set<Role> verified;
    std::set<Role> spent;  // logged out by their one signature
    uint16_t currentFile = kMasterFile;
    Bytes newChallenge;  // handed out by this command
    Bytes challenge;     // handed out by the command before
    SecureChannel channel;
    std::optional<KeyChoice> signing;
    std::optional<KeyChoice> deciphering;
    Bytes hash;
    std::optional<SessionRequest> sessionRequest;
    std::map<uint8_t, SessionKey> sessionKeys;
    uint8_t lastPolicyError = 0;
    Bytes partialRequest;  // .NET card: the chunks so far
    uint32_t requestSize = 0;
};

// Lost at a reset.
struct ChipMemory {
    Bytes resetRandom;
    size_t sessionsOpened = 0;
    Bytes chainHeader;
    Bytes chainData;
    // The part of an answer that is still to be fetched, with its status word.
    Bytes undelivered;
    Bytes repeatHeader;  // T=0: the command that was told to come again with the right Le
    AppletMemory applet;
};

struct Card {
    void reset() { memory = {.resetRandom = randomBytes(4)}; }
    void powerUp() {
        reset();
        sessionValues.clear();
    }

    AppletMemory& applet() { return memory.applet; }
    const AppletMemory& applet() const { return memory.applet; }

    CardImage image;
    ChipMemory memory;
    // What stands in for a role's PIN until that changes or the power goes.
    std::map<Role, std::vector<Bytes>> sessionValues;
    // The touch sensor: whether the person touches it in time.
    std::function<bool()> waitForTouch;
};

inline void takeMemory(Card& card, uint32_t bytes) {
    require(bytes <= card.image.freeMemory, sw::kOutOfMemory, "the card is full");
    card.image.freeMemory -= bytes;
}

}  // namespace sim
