#include "Norvane/net/marshalling.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/utf8.h"

namespace {

constexpr uint8_t kInvocationHeader[] = {0xD8, 0x00, 0x05, 0x6F, 0x00, 0xC0, 0x4B, 0x4E, 0x7F, 0xBD};
constexpr uint8_t kChunkMark[] = {0xD8, 0xFF, 0xFF};
constexpr std::string_view kServiceName = "MSCM";

constexpr uint16_t kNullText = 0xFFFF;
constexpr uint32_t kNullArray = 0xFFFFFFFF;

// The first byte of an answer.
constexpr uint8_t kTypeNamed = 0x00;
constexpr uint8_t kValueFollows = 0x01;
constexpr uint8_t kExceptionFollows = 0xFF;

// The namespace of the card's own types, which a version 6 card names in front of each value.
constexpr uint32_t kSystemSpace = 0x00D25D1C;

// Message lengths that stand for no message.
constexpr uint16_t kNoMessage[] = {0x0000, 0xFFFE, 0xFFFF};

struct ExceptionCode {
    uint32_t space;
    uint16_t type;
    VxResult result;
};

constexpr uint32_t kIoSpace = 0x00D5E6DB;
constexpr uint32_t kSecuritySpace = 0x00964145;

constexpr ExceptionCode kExceptionCodes[] = {
    {0x008D3B3D, 0xA1D2, CKR_FUNCTION_FAILED},
    {kSecuritySpace, 0x31AF, VXR_ACCESS_DENIED},
    {kSecuritySpace, 0x67F1, VXR_PIN_INCORRECT},
    {0x00ACF53B, 0x8FEB, VXR_BAD_STATE},
    {kSystemSpace, 0x048E, VXR_BAD_STATE},
    {kSystemSpace, 0x0844, VXR_BAD_STATE},
    {kSystemSpace, 0x6683, VXR_BAD_STATE},
    {kSystemSpace, 0xDFCF, VXR_BAD_STATE},
    {kSystemSpace, 0xF3BF, VXR_BAD_STATE},
    {kSystemSpace, 0xF5F3, VXR_BAD_STATE},
    {kSystemSpace, 0xFAB4, VXR_BAD_STATE},
    {kSystemSpace, 0x0FAC, CKR_FUNCTION_FAILED},
    {kSystemSpace, 0x20A0, VXR_BAD_DATA},
    {kSystemSpace, 0x3F88, VXR_BAD_DATA},
    {kSystemSpace, 0x530A, VXR_BAD_DATA},
    {kSystemSpace, 0xB1EA, VXR_BAD_DATA},
    {kSystemSpace, 0x20BB, VXR_UNKNOWN_SETTING},
    {kSystemSpace, 0x7366, VXR_UNKNOWN_SETTING},
    {kSystemSpace, 0x905B, VXR_UNKNOWN_SETTING},
    {kSystemSpace, 0xB2AE, VXR_UNKNOWN_SETTING},
    {kSystemSpace, 0x2138, VXR_BAD_ARGUMENT},
    {kSystemSpace, 0xAB8C, VXR_BAD_ARGUMENT},
    {kSystemSpace, 0xC5B8, VXR_BAD_ARGUMENT},
    {kSystemSpace, 0xD24F, VXR_BAD_ARGUMENT},
    {kSystemSpace, 0x28AC, VXR_FAILED},
    {kSystemSpace, 0x3CE5, VXR_NOT_SUPPORTED},
    {kSystemSpace, 0x4697, VXR_ACCESS_DENIED},
    {kSystemSpace, 0x6B11, VXR_BUFFER_TOO_SMALL},
    {kSystemSpace, 0xBF1D, VXR_BUFFER_TOO_SMALL},
    {kSystemSpace, 0xAA74, VXR_NO_SERVICE},
    {kSystemSpace, 0xD4B0, VXR_GENERAL},
    {kSystemSpace, 0xE14E, VXR_CARD_FULL},
    {kIoSpace, 0x07EB, VXR_NOT_FOUND},
    {kIoSpace, 0x975A, VXR_NOT_FOUND},
    {kIoSpace, 0x3BBE, VXR_ACCESS_DENIED},
    {0x00EB3DD9, 0xD52A, VXR_COMM_ERROR},
};

std::optional<VxResult> exceptionCode(const NetException& exception) {
    for (const ExceptionCode& code : kExceptionCodes) {
        if (code.space == exception.space && code.type == exception.type) return code.result;
    }
    return std::nullopt;
}

// The type's name that a version 6 card puts in front of a value; 0 for a type that is never returned.
uint16_t typeHashOf(NetType type) {
    switch (type) {
        case NetType::Boolean: return 0x2227;
        case NetType::SByte: return 0x767E;
        case NetType::Byte: return 0x45A2;
        case NetType::Int32: return 0x61C0;
        case NetType::Int64: return 0xDEFB;
        case NetType::Text: return 0x1127;
        case NetType::ByteArray: return 0x45A3;
        case NetType::Int32Array: return 0x61C1;
        case NetType::TextArray: return 0x1128;
        default: return 0;
    }
}

size_t numberSize(NetType type) {
    switch (type) {
        case NetType::Boolean:
        case NetType::SByte:
        case NetType::Byte: return 1;
        case NetType::Char:
        case NetType::Int16:
        case NetType::UInt16: return 2;
        case NetType::Int32:
        case NetType::UInt32: return 4;
        case NetType::Int64:
        case NetType::UInt64: return 8;
        default: return 0;
    }
}

bool isBufferType(NetType type) {
    return type == NetType::BooleanArray || type == NetType::SByteArray || type == NetType::ByteArray ||
           type == NetType::ByteStream;
}

// The array types other than those of bytes take no argument value and write nothing.
bool isSilentType(NetType type) {
    return type >= NetType::CharArray && type <= NetType::TextArray;
}

VxResult marshalText(ByteView text, ByteWriter& out) {
    if (text.data() == nullptr) return VXR_OK;
    const size_t length = utf8EncodedLength(asText(text));
    if (length > kNetLongestText) return VXR_BAD_ARGUMENT;
    out.be16(static_cast<uint16_t>(length));
    utf8EncodeText(asText(text), out);
    return VXR_OK;
}

void marshalBuffer(ByteView bytes, ByteWriter& out) {
    if (bytes.data() == nullptr) {
        out.be32(kNullArray);
    } else {
        out.be32(static_cast<uint32_t>(bytes.size())).bytes(bytes);
    }
}

// The bytes of one argument; 0 for a type that writes nothing.
size_t marshalledSize(const NetArg& arg) {
    if (arg.type == NetType::Text) return arg.data.data() ? 2 + utf8EncodedLength(asText(arg.data)) : 0;
    if (isBufferType(arg.type)) return 4 + arg.data.size();
    return numberSize(arg.type);
}

// A text in the single-byte form, from its UTF-8 bytes.
bool readText(ByteReader& in, Buffer& text, bool& isNull) {
    uint16_t length = 0;
    if (!in.be16(length)) return false;
    isNull = length == kNullText;
    if (isNull) {
        text.clear();
        return true;
    }
    ByteView utf8;
    size_t count = 0;
    if (!in.bytes(length, utf8) || !utf8SpanCharCount(utf8, count)) return false;
    Buffer converted;
    if (converted.resize(count) != VXR_OK || !utf8SpanToLatin1(utf8, converted.bytes())) return false;
    text = std::move(converted);
    return true;
}

bool readNumbers(ByteReader& in, Vector<uint32_t>& numbers) {
    uint32_t count = 0;
    if (!in.be32(count)) return false;
    if (count == kNullArray) return true;
    if (in.remaining() / 4 < count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t number = 0;
        if (!in.be32(number) || numbers.push(number) != VXR_OK) return false;
    }
    return true;
}

bool readTexts(ByteReader& in, Vector<Buffer>& texts) {
    uint32_t count = 0;
    if (!in.be32(count)) return false;
    if (count == kNullArray) return true;
    if (in.remaining() / 2 < count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        Buffer text;
        bool isNull = false;
        if (!readText(in, text, isNull) || texts.push(std::move(text)) != VXR_OK) return false;
    }
    return true;
}

bool readValue(NetType type, ByteReader& in, NetValue& value) {
    switch (type) {
        case NetType::Boolean: {
            uint8_t byte = 0;
            if (!in.u8(byte)) return false;
            value.number = byte != 0 ? 1 : 0;
            return true;
        }
        case NetType::SByte:
        case NetType::Byte: {
            uint8_t byte = 0;
            if (!in.u8(byte)) return false;
            value.number = byte;
            return true;
        }
        case NetType::Int32: {
            uint32_t number = 0;
            if (!in.be32(number)) return false;
            value.number = number;
            return true;
        }
        case NetType::Int64: return in.be64(value.number);
        case NetType::Text: return readText(in, value.bytes, value.isNull);
        case NetType::ByteArray: {
            uint32_t length = 0;
            ByteView bytes;
            if (!in.be32(length)) return false;
            value.isNull = length == kNullArray;
            return value.isNull || (in.bytes(length, bytes) && value.bytes.assign(bytes) == VXR_OK);
        }
        case NetType::Int32Array: return readNumbers(in, value.numbers);
        case NetType::TextArray: return readTexts(in, value.texts);
        default: return false;
    }
}

// VXR_OK when the bytes at `offset` have the form of an exception, which `raised` then names. The message is only
// logged, so one that is cut short is left out; the bytes behind it may be the value of an unexpected type.
VxResult readException(ByteView answer, size_t offset, NetException& raised) {
    ByteReader in(answer.subspan(std::min(offset, answer.size())));
    NetException found{.offset = offset};
    if (offset > answer.size() || !in.be32(found.space) || !in.be16(found.type)) return VXR_BAD_DATA;
    uint16_t length = 0;
    ByteView message;
    if (in.be16(length) && std::ranges::find(kNoMessage, length) == std::end(kNoMessage) && in.bytes(length, message)) {
        size_t count = 0;
        if (!utf8SpanCharCount(message, count)) return kNetBadMessage;
        found.message = message;
    }
    raised = found;
    return VXR_OK;
}

VxResult exceptionAt(ByteView answer, size_t offset, std::optional<NetException>& raised) {
    NetException exception;
    VX_TRY(readException(answer, offset, exception));
    raised = exception;
    return exceptionCode(exception).value_or(VXR_GENERAL);
}

// An exception that the table knows, read behind a mark that promised none.
std::optional<VxResult> knownExceptionAt(ByteView answer, size_t offset, std::optional<NetException>& raised) {
    NetException exception;
    if (readException(answer, offset, exception) != VXR_OK) return std::nullopt;
    const std::optional<VxResult> code = exceptionCode(exception);
    if (code) raised = exception;
    return code;
}

// A method without a value answers nothing, or its mark alone (as some revisions do), or names a type, or raises an
// exception. A version 6 card's exception begins at once, a version 7 card's after its mark; a type's name that the
// table does not know is no failure. An exception that the card names behind the mark is a failure all the same.
VxResult checkNoValue(ByteView answer, std::optional<NetException>& raised) {
    if (answer.empty()) return VXR_OK;
    switch (answer[0]) {
        case kTypeNamed: break;
        case kValueFollows: return knownExceptionAt(answer, 1, raised).value_or(VXR_OK);
        case kExceptionFollows: return exceptionAt(answer, 1, raised);
        default: return kNetUnknownAnswer;
    }

    NetException exception;
    const VxResult form = readException(answer, 0, exception);
    for (const size_t offset : {0, 1}) {
        if (const std::optional<VxResult> code = knownExceptionAt(answer, offset, raised)) return *code;
    }
    return form;
}

}  // namespace

VxResult nrvnetMarshalArg(const NetArg& arg, ByteWriter& out) {
    if (arg.type == NetType::Text) return marshalText(arg.data, out);
    if (isBufferType(arg.type)) {
        marshalBuffer(arg.data, out);
        return VXR_OK;
    }
    if (isSilentType(arg.type)) return VXR_OK;
    const size_t size = numberSize(arg.type);
    if (size == 0) return kNetRefusedType;
    for (size_t i = size; i-- > 0;) out.u8(lowByte(arg.number >> (8 * i)));
    return VXR_OK;
}

VxResult nrvnetBuildRequest(NetMethodId method, std::span<const NetArg> args, Buffer& request) {
    size_t size = kNetRequestHeaderSize;
    for (const NetArg& arg : args) size += marshalledSize(arg);
    Buffer built;
    VX_TRY(built.resize(size));

    ByteWriter out(built.bytes());
    out.bytes(kInvocationHeader).be16(method).be16(kServiceName.size()).bytes(asBytes(kServiceName));
    for (const NetArg& arg : args) VX_TRY(nrvnetMarshalArg(arg, out));
    if (!out.ok() || out.size() != size) return VXR_GENERAL;
    request = std::move(built);
    return VXR_OK;
}

NetChunkHeader nrvnetChunkHeader(size_t requestSize, size_t offset, size_t pieceSize) {
    // The numbers leave the request's header out: the first chunk gives the total, the others where they go.
    const bool first = offset == 0;
    const size_t a = first ? requestSize - kNetRequestHeaderSize : offset - kNetRequestHeaderSize;
    const size_t b = first ? pieceSize - kNetRequestHeaderSize : pieceSize;
    NetChunkHeader header = {};
    ByteWriter out(header);
    out.bytes(kChunkMark).be32(static_cast<uint32_t>(a)).be32(static_cast<uint32_t>(b));
    return header;
}

VxResult nrvnetCheckReturnType(ByteView answer, uint16_t typeHash, size_t& offset,
                               std::optional<NetException>& raised) {
    if (answer.empty()) return VXR_BAD_DATA;
    switch (answer[0]) {
        case kValueFollows: offset = 1; return VXR_OK;
        case kExceptionFollows: return exceptionAt(answer, 1, raised);
        case kTypeNamed: {
            // The namespace's first byte is the mark itself.
            ByteReader in(answer);
            uint32_t space = 0;
            uint16_t type = 0;
            if (in.be32(space) && space == kSystemSpace && in.be16(type) && type == typeHash) {
                offset = answer.size() - in.remaining();
                return VXR_OK;
            }
            return exceptionAt(answer, 0, raised);
        }
        default: return kNetUnknownAnswer;
    }
}

VxResult nrvnetUnmarshalReturn(NetType type, ByteView answer, NetValue& value, std::optional<NetException>& raised) {
    if (type == NetType::None) return checkNoValue(answer, raised);
    const uint16_t typeHash = typeHashOf(type);
    if (typeHash == 0) return kNetRefusedType;

    size_t offset = 0;
    VX_TRY(nrvnetCheckReturnType(answer, typeHash, offset, raised));
    // A later revision may put more behind the value; it is not ours to read.
    ByteReader in(answer.subspan(offset));
    NetValue decoded;
    if (!readValue(type, in, decoded)) return VXR_BAD_DATA;
    value = std::move(decoded);
    return VXR_OK;
}
