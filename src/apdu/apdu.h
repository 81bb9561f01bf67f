// One ISO 7816 command and its answer.
//
//     Apdu apdu(kClaIso, Ins::GetDataOdd, 0x00, 0xFF, kLeMax);
//     apdu.openTag(0xB6).addInnerTagByte(0x83, keyId).openTag(0x7F49).openInnerTag(0x81);
//     // B6 03 83 01 keyId 7F 49 02 81 00
//
// Appends need no checks: one that does not fit spoils the record, and sending it then fails. Sending leaves the
// command as it is, so it can be sent again. The record is wiped when it dies.
#pragma once

#include "TOOL/base/buffer.h"
#include "TOOL/base/flags.h"
#include "apdu/status_word.h"
#include "apdu/tlv.h"

enum class Ins : uint8_t {
    Verify = 0x20,
    VerifyOdd = 0x21,
    ManageSecurityEnvironment = 0x22,
    ChangeReferenceData = 0x24,
    PerformSecurityOperation = 0x2A,
    ResetRetryCounter = 0x2C,
    GenerateKeyPair = 0x46,
    ExternalAuthenticate = 0x82,
    GetChallenge = 0x84,
    GeneralAuthenticate = 0x86,
    InternalAuthenticate = 0x88,
    Select = 0xA4,
    CheckApplet = 0xA6,
    ReadBinary = 0xB0,
    GetResponse = 0xC0,
    Envelope = 0xC2,  // a remote invocation, or with kClaReader a feature of the reader
    GetData = 0xCA,
    GetDataOdd = 0xCB,
    SessionKey = 0xD4,
    UpdateBinary = 0xD6,
    PutData = 0xDB,
    CreateEf = 0xE0,  // Windows has macros named CreateFile and DeleteFile
    DeleteEf = 0xE4,
    DeleteKey = 0xEB,

    // With kClaSwys.
    SwysGetProperties = 0x39,
    SwysGetCertificate = 0x3A,
    SwysGenerateSignature = 0x40,
    SwysGetSignature = 0x41,
};

inline constexpr uint8_t kClaIso = 0x00;
inline constexpr uint8_t kClaProprietary = 0x80;
inline constexpr uint8_t kClaSwys = 0xD0;    // answered by a sign-what-you-see reader
inline constexpr uint8_t kClaReader = 0xFF;  // a pseudo-APDU, answered by the reader

// Le is one of these, or the number of bytes expected.
inline constexpr int32_t kLeNone = 0;
inline constexpr int32_t kLeMax = -1;  // as much as there is: "Le 00"

inline constexpr size_t kMaxCommandData = 4087;
inline constexpr size_t kMaxAnswerData = 4096;

// Longer command data is chained, and files are read and written in pieces of this size.
inline constexpr size_t kApduPartSize = 216;

enum class ApduFlags : uint8_t {
    None = 0,
    BerTlv = 1,            // tags may have two bytes, and lengths take the BER form
    ChannelOnlyClass = 2,  // GET RESPONSE keeps only the channel bits of the command's class
};
VX_FLAG_SET(ApduFlags);

class Apdu {
public:
    Apdu(uint8_t commandClass, Ins instruction, uint8_t first, uint8_t second, int32_t expected = kLeNone,
         ApduFlags options = ApduFlags::BerTlv)
        : cla(commandClass), ins(instruction), p1(first), p2(second), le(expected), flags(options) {}

    // These append to the command data, and so to the records that are open.
    Apdu& add(ByteView bytes);
    Apdu& addByte(uint8_t value) { return add({&value, 1}); }
    Apdu& addWord(uint16_t value) { return addByte(highByte(value)).addByte(lowByte(value)); }
    Apdu& addFill(uint8_t value, size_t count);

    // These close whatever is open and begin a record. It stays open, and grows with every later append.
    Apdu& openTag(TlvTag tag, ByteView value = {});
    Apdu& addTagByte(TlvTag tag, uint8_t value) { return openTag(tag).addByte(value); }
    Apdu& addTagWord(TlvTag tag, uint16_t value) { return openTag(tag).addWord(value); }

    // The same one level down: the outer record stays open.
    Apdu& openInnerTag(TlvTag tag, ByteView value = {});
    Apdu& addInnerTagByte(TlvTag tag, uint8_t value) { return openInnerTag(tag).addByte(value); }
    Apdu& addInnerTagWord(TlvTag tag, uint16_t value) { return openInnerTag(tag).addWord(value); }

    // For plain bytes behind a record.
    Apdu& closeTags();

    bool sendable() const { return sendable_; }
    ByteView data() const { return data_; }

    // The answer without its status word. The view lives as long as the record.
    ByteView answer() const { return answer_; }

    // For the layers that fill in the answer.
    void clearAnswer() {
        answer_.clear();
        sw = Sw::None;
    }
    [[nodiscard]] bool appendAnswer(ByteView bytes) { return answer_.append(bytes); }

    uint8_t cla;
    Ins ins;
    uint8_t p1;
    uint8_t p2;
    int32_t le;
    ApduFlags flags;
    Sw sw = Sw::None;

private:
    // Where the length field of an open record lies; its size is 0 while none is open.
    struct LengthField {
        size_t offset = 0;
        size_t size = 0;
    };

    LengthField beginRecord(TlvTag tag);
    bool updateLength(LengthField& field);

    Secret<kMaxCommandData> data_;
    Secret<kMaxAnswerData> answer_;
    LengthField outer_;
    LengthField inner_;
    bool sendable_ = true;
};

// The header, the longest length fields and the most data.
inline constexpr size_t kMaxEncodedCommand = kMaxCommandData + 9;

// Writes the command in short or extended form. T=0 has no room for an Le field behind data.
void apduEncode(const Apdu& apdu, bool isT0, ByteWriter& out);
