// How the .NET card's arguments, results and exceptions are written.
#pragma once

#include "base/status.h"
#include "base/tlv.h"
#include "card/card.h"

namespace sim {

class Arguments {
public:
    explicit Arguments(ByteView bytes) : in_(bytes) {}

    bool empty() const { return in_.empty(); }
    uint8_t byte() { return in_.byte(); }
    int32_t integer() { return static_cast<int32_t>(fromBigEndian(in_.take(4))); }
    std::string text();
    Bytes bytes();  // a null array is an empty one
    // Methods call this once they have taken their arguments, before they act.
    void end() const { in_.expectEnd(); }

private:
    Cursor in_;
};

// A method's return value; by default none.
struct Result {
    static Result boolean(bool value);
    static Result byte(uint8_t value);
    static Result integer(uint32_t value);
    static Result text(const std::string& value);
    static Result bytes(ByteView value);
    static Result integers(std::initializer_list<uint32_t> values);
    static Result texts(const std::vector<std::string>& values);

    uint16_t type = 0;
    Bytes value;
};

using Method = Result(Card&, Arguments&);

// Version 6 names the type of every answer; version 7 marks values and exceptions with one byte.
inline bool isVersion7(const Card& card) {
    return card.image.chip.applet.major >= 7;
}

Bytes encodeResult(const Card& card, const Result& result);
// Methods refuse with status words, like the rest of the simulator; each stands for an exception.
Bytes encodeException(const Card& card, const Refusal& refusal);

// Refuses anything but the bit of one role.
Role roleOfBit(uint8_t bit);
void requireLogin(const Card& card, uint8_t condition);

}  // namespace sim
