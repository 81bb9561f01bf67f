#include "reader/slot.h"

#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

constexpr std::string_view kFormat = "QuillonMD simulated card, format 1";

// Each record is taken apart whole, so that a new field that is not listed here fails to compile.
#define SIM_FIELDS(Record, ...)                  \
    void fields(auto& archive, Record& record) { \
        auto& [__VA_ARGS__] = record;            \
        archive(__VA_ARGS__);                    \
    }

SIM_FIELDS(AccessRules, contact, contactless)
SIM_FIELDS(File, content, rules)
SIM_FIELDS(Key, isRsa, bits, signsOnly, generated, needsTouch, rules, role, publicParts, privateParts)
SIM_FIELDS(Pin, value, triesLeft, limit, unblocker, mustChange, secure, once, policy, history, counter, option, spare)
SIM_FIELDS(NetEntry, content, access)
SIM_FIELDS(NetStorage, files, directories, properties)
SIM_FIELDS(AnswerForms, propertyTail, unreadableContainer, markWithoutValue, versionText)
SIM_FIELDS(Chip, kind, protocol, atr, applet, mobile, isVirtual, secure, global, options, identity, cplc, activation,
           answers)
SIM_FIELDS(CardImage, chip, freeMemory, files, net, keys, pins, issuerPoint, sharedKey)
SIM_FIELDS(SecureChannel, step, encryption, mac, counter, next, host, card, hostId, hostPoint, cardRandom)
SIM_FIELDS(KeyChoice, keyId, algorithm)
SIM_FIELDS(SessionKey, cipher, key, chained, iv)
SIM_FIELDS(SessionRequest, role, nonce, presented)
SIM_FIELDS(AppletMemory, selected, random, verified, spent, file, newChallenge, challenge, channel, signing,
           deciphering, hash, request, sessionKeys, policyError, partialRequest, requestSize)
SIM_FIELDS(ChipMemory, random, sessions, chainHeader, chainData, undelivered, repeatHeader, applet)
SIM_FIELDS(TokenHardware, product, version, build, configuration)
SIM_FIELDS(ReaderOptions, kind, name, stateFile, vendor, product, firmware, minPin, maxPin, longestPin, canModify,
           signingAnswer, serial, certificates, authorities, token, transactionWait)
SIM_FIELDS(Slot, options, present, events, resets, card, signatureRecord)

#undef SIM_FIELDS

void fields(auto& archive, Card& card) {
    archive(card.image, card.memory, card.sessionValues);
}

template <class A, class B>
void fields(auto& archive, std::pair<A, B>& pair) {
    archive(pair.first, pair.second);
}

// Writes values to bytes, or reads them back; one description of each type serves both ways.
class Archive {
public:
    Archive() = default;
    explicit Archive(ByteView bytes) : reading_(true), rest_(bytes) {}

    void operator()(auto&... values) { (transfer(values), ...); }
    const Bytes& written() const { return written_; }

private:
    void requireRest(size_t size) const {
        if (reading_ && size > rest_.size()) throw std::runtime_error("the state file is damaged");
    }

    void raw(void* data, size_t size) {
        requireRest(size);
        if (!reading_) return append(written_, {static_cast<uint8_t*>(data), size});
        if (size != 0) std::memcpy(data, rest_.data(), size);
        rest_ = rest_.subspan(size);
    }

    template <class T>
    void sequence(T& items) {
        auto count = static_cast<uint32_t>(items.size());
        transfer(count);
        requireRest(count);
        items.resize(count);
        if constexpr (sizeof(typename T::value_type) == 1) {
            raw(items.data(), count);
        } else {
            for (auto& item : items) transfer(item);
        }
    }

    template <class T>
    void transfer(T& value) {
        if constexpr (requires { value.resize(0); }) {
            sequence(value);
        } else if constexpr (std::is_trivially_copyable_v<T>) {
            raw(&value, sizeof value);
        } else {
            fields(*this, value);
        }
    }

    template <class T>
    void transfer(std::optional<T>& value) {
        bool present = value.has_value();
        transfer(present);
        if (!present) return value.reset();
        transfer(value ? *value : value.emplace());
    }

    template <class K, class V>
    void transfer(std::map<K, V>& map) {
        std::vector<std::pair<K, V>> items(map.begin(), map.end());
        sequence(items);
        if (reading_) map = {items.begin(), items.end()};
    }

    void transfer(std::set<Role>& set) {
        Bytes items(set.begin(), set.end());
        sequence(items);
        set = {items.begin(), items.end()};
    }

    bool reading_ = false;
    ByteView rest_;
    Bytes written_;
};

}  // namespace

Bytes encodeSlot(Slot& slot) {
    Archive archive;
    std::string format(kFormat);
    archive(format, slot);
    return archive.written();
}

void decodeSlot(ByteView bytes, Slot& slot) {
    Archive archive(bytes);
    std::string format;
    archive(format);
    if (format != kFormat) throw std::runtime_error("not a state file of this simulator");
    archive(slot);
}

}  // namespace sim
