#include "net/marshalling.h"

#include "card/access.h"

namespace sim {
namespace {

constexpr uint32_t kSystem = 0xD25D1C;
constexpr uint32_t kSystemIo = 0xD5E6DB;
constexpr uint32_t kSecurity = 0x964145;

constexpr uint16_t kBooleanType = 0x2227;
constexpr uint16_t kByteType = 0x45A2;
constexpr uint16_t kByteArrayType = 0x45A3;
constexpr uint16_t kIntegerType = 0x61C0;
constexpr uint16_t kIntegerArrayType = 0x61C1;
constexpr uint16_t kTextType = 0x1127;
constexpr uint16_t kTextArrayType = 0x1128;

constexpr uint8_t kValueFollows = 0x01;
constexpr uint8_t kExceptionFollows = 0xFF;
constexpr int32_t kNullArray = -1;

struct Exception {
    uint16_t status;
    uint32_t space;
    uint16_t type;
};

constexpr Exception kWrongArgument = {sw::kWrongData, kSystem, 0xAB8C};
constexpr Exception kExceptions[] = {
    {sw::kTriesLeft, kSecurity, 0x67F1},          {sw::kBlocked, kSecurity, 0x67F1},
    {sw::kSecurityNotSatisfied, kSystem, 0x4697}, {sw::kConditionsNotSatisfied, kSystem, 0xFAB4},
    {sw::kFunctionUnsupported, kSystem, 0x3CE5},  {sw::kOutOfMemory, kSystem, 0xE14E},
    {sw::kFileNotFound, kSystemIo, 0x07EB},       {sw::kDataNotFound, kSystemIo, 0x975A},
    {sw::kAlreadyExists, kSystemIo, 0x3BBE},      {sw::kMemoryFailure, kSystemIo, 0x3BBE},
};

Bytes typeName(uint32_t space, uint16_t type) {
    return join({bigEndian(space, 4), bigEndian(type, 2)});
}

Bytes encodeText(std::string_view text) {
    return join({bigEndian(text.size(), 2), bytesOf(text)});
}

}  // namespace

std::string Arguments::text() {
    const ByteView characters = in_.take(fromBigEndian(in_.take(2)));
    return {characters.begin(), characters.end()};
}

Bytes Arguments::bytes() {
    const int32_t size = integer();
    return size == kNullArray ? Bytes{} : copyOf(in_.take(static_cast<uint32_t>(size)));
}

Result Result::boolean(bool value) {
    return {kBooleanType, {value}};
}

Result Result::byte(uint8_t value) {
    return {kByteType, {value}};
}

Result Result::integer(uint32_t value) {
    return {kIntegerType, bigEndian(value, 4)};
}

Result Result::text(const std::string& value) {
    return {kTextType, encodeText(value)};
}

Result Result::bytes(ByteView value) {
    return {kByteArrayType, join({bigEndian(value.size(), 4), value})};
}

Result Result::integers(std::initializer_list<uint32_t> values) {
    Result result{kIntegerArrayType, bigEndian(values.size(), 4)};
    for (uint32_t value : values) append(result.value, bigEndian(value, 4));
    return result;
}

Result Result::texts(const std::vector<std::string>& values) {
    Result result{kTextArrayType, bigEndian(values.size(), 4)};
    for (const std::string& value : values) append(result.value, encodeText(value));
    return result;
}

Bytes encodeResult(const Card& card, const Result& result) {
    if (result.type == 0) {
        // Some revisions mark even the value that is not there.
        return isVersion7(card) && card.image.chip.answers.markWithoutValue ? Bytes{kValueFollows} : Bytes{};
    }
    return join({isVersion7(card) ? Bytes{kValueFollows} : typeName(kSystem, result.type), result.value});
}

Bytes encodeException(const Card& card, const Refusal& refusal) {
    const uint16_t status = (refusal.status & 0xFFF0) == sw::kTriesLeft ? sw::kTriesLeft : refusal.status;
    const auto* found = std::ranges::find(kExceptions, status, &Exception::status);
    const Exception& exception = found == std::end(kExceptions) ? kWrongArgument : *found;
    const Bytes name = typeName(exception.space, exception.type);
    return isVersion7(card) ? join({Bytes{kExceptionFollows}, name, encodeText(refusal.reason)}) : name;
}

Role roleOfBit(uint8_t bit) {
    for (Role role = kUser; role <= kLastRole; ++role) {
        if (bit == bitOf(role)) return role;
    }
    refuse(sw::kWrongData, "not the bit of one role");
}

void requireLogin(const Card& card, uint8_t condition) {
    requireCondition(card, {}, condition);
}

}  // namespace sim
