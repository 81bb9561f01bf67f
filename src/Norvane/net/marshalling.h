// The .NET card's remote invocations as bytes: the request that names a method of the card's service and carries its
// arguments, the chunks in which a long request travels, and the answer that holds a value or an exception. These are
// pure functions; the exchange and its log are in invoke.h.
#pragma once

#include <optional>

#include "TOOL/base/buffer.h"
#include "TOOL/base/byte_writer.h"
#include "TOOL/base/vector.h"

// The card's type codes, of arguments and of return values.
enum class NetType : uint8_t {
    None = 0,  // no return value
    Boolean = 1,
    SByte = 2,
    Byte = 3,
    Char = 4,
    Int16 = 5,
    UInt16 = 6,
    Int32 = 7,
    UInt32 = 8,
    Int64 = 9,
    UInt64 = 10,
    Text = 11,
    BooleanArray = 21,
    SByteArray = 22,
    ByteArray = 23,
    CharArray = 24,
    Int16Array = 25,
    UInt16Array = 26,
    Int32Array = 27,
    UInt32Array = 28,
    Int64Array = 29,
    UInt64Array = 30,
    TextArray = 31,
    ByteStream = 40,
};

using NetMethodId = uint16_t;

// One argument. A text is in the system's single-byte form; a text or buffer without an address is the null one.
struct NetArg {
    NetType type;
    uint64_t number = 0;
    ByteView data = {};

    static constexpr NetArg boolean(bool value) { return {NetType::Boolean, value}; }
    static constexpr NetArg byte(uint8_t value) { return {NetType::Byte, value}; }
    static constexpr NetArg int32(int32_t value) { return {NetType::Int32, static_cast<uint32_t>(value)}; }
    static NetArg text(std::string_view value) { return {NetType::Text, 0, asBytes(value)}; }
    static constexpr NetArg array(ByteView value) { return {NetType::ByteArray, 0, value}; }
};

// A type code that the protocol does not know, as an argument or as the type of a return value.
inline constexpr VxResult kNetRefusedType = 0xFFFFFFFF;
// An answer whose first byte marks neither a value nor an exception.
inline constexpr VxResult kNetUnknownAnswer = 0xFFFFFFFF;
// An exception whose message is not UTF-8 that the card could have written.
inline constexpr VxResult kNetBadMessage = 0x80000002;

// The fixed header, the method and the service's name come before the arguments.
inline constexpr size_t kNetRequestHeaderSize = 18;
// The longest UTF-8 form of a text argument.
inline constexpr size_t kNetLongestText = 1024;

// VXR_BAD_ARGUMENT for a text that is too long, kNetRefusedType for an unknown type code.
VxResult nrvnetMarshalArg(const NetArg& arg, ByteWriter& out);
VxResult nrvnetBuildRequest(NetMethodId method, std::span<const NetArg> args, Buffer& request);

// A request longer than one command goes in chunks, each with a header of its own in front of its piece.
inline constexpr size_t kNetLongestSingleRequest = 216;
inline constexpr size_t kNetChunkPieceSize = 205;
inline constexpr size_t kNetChunkHeaderSize = 11;
using NetChunkHeader = ByteArray<kNetChunkHeaderSize>;

// For the piece of `pieceSize` bytes at `offset` of the request.
NetChunkHeader nrvnetChunkHeader(size_t requestSize, size_t offset, size_t pieceSize);

// A return value. Numbers of every size are in `number`; a byte array, or a text in the single-byte form, is in
// `bytes`; `isNull` tells the null text or array from the empty one. A null array of numbers or texts is empty.
struct NetValue {
    uint64_t number = 0;
    bool isNull = false;
    Buffer bytes;
    Vector<uint32_t> numbers;
    Vector<Buffer> texts;  // a null text is empty
};

// The exception that the card raised, for the log.
struct NetException {
    uint32_t space = 0;
    uint16_t type = 0;
    ByteView message;
    size_t offset = 0;  // where it begins in the answer
};

// VXR_OK and the value, or the result of the card's exception (VXR_GENERAL for one that the table does not know), or
// VXR_BAD_DATA for an answer that ends too soon or goes on after its value. `value` is changed only on success.
VxResult nrvnetUnmarshalReturn(NetType type, ByteView answer, NetValue& value, std::optional<NetException>& raised);

// Where the value begins, after the first byte of the answer (and a type's name) has been checked.
VxResult nrvnetCheckReturnType(ByteView answer, uint16_t typeHash, size_t& offset, std::optional<NetException>& raised);
