#include "trace/trace_writer.h"

#include "TOOL/base/clock.h"
#include "TOOL/base/flags.h"
#include "TOOL/base/strings.h"
#include "TOOL/base/text_encoding.h"

namespace {

constexpr int kSessionShift = 16;
constexpr uint16_t kNoString = 0;

// The same text under another prefix, or with other flags, is another string.
bool decorate(std::string_view text, uint16_t prefixId, uint8_t flags, Buffer& decorated) {
    FixedString<sizeof "$ffff$ff"> marks;
    return (prefixId == kNoString || strPrintf(marks, "$%04x", prefixId)) &&
           (flags == 0 || strPrintf(marks, "%s$%02x", marks.c_str(), flags)) &&
           decorated.assign(asBytes(marks)) == VXR_OK && decorated.append(asBytes(text)) == VXR_OK;
}

bool appendRecord(Buffer& out, TraceRecord kind, uint16_t id, ByteView payload = {}) {
    const TraceHead head = TraceHead::ofRecord(kind, id, 0, static_cast<uint32_t>(payload.size()));
    return out.append(head.view()) == VXR_OK && out.append(payload) == VXR_OK;
}

TraceItem dataType(const LogItem& item) {
    const bool isText = item.type == LogItemType::String || item.type == LogItemType::WideAsAnsi;
    if (item.secret) return isText ? TraceItem::SecretText : TraceItem::SecretBytes;
    if (item.type == LogItemType::WideString) return TraceItem::WideText;
    if (item.type == LogItemType::Words) return TraceItem::Words;
    return isText ? TraceItem::Text : TraceItem::Bytes;
}

}  // namespace

TraceWriter::TraceWriter(UniqueHandle file, uint32_t maxFileSize, bool flush)
    : file_(std::move(file), flush),
      maxFileSize_(maxFileSize),
      session_{.localStartMs = localEpochMs()},
      nowTick_(tickMs()),
      lastRecordTick_(nowTick_),
      epochMsAtTickZero_(epochMs() - nowTick_) {
    writeControl(TraceControl::Header, header());
}

int64_t TraceWriter::takeTime() {
    nowTick_ = tickMs();
    return (epochMsAtTickZero_ + nowTick_) / kMsPerSecond;
}

LogHandle TraceWriter::enter(const char* module, const char* function, LogLayer layer) {
    checkSize();
    const uint16_t moduleId = traceIntern(module);
    pending_.truncate(0);
    return LogHandle{session_.number} << kSessionShift | traceIntern(function, moduleId, valueOf(layer));
}

void TraceWriter::enterEnd(LogHandle handle) {
    ++depth_;
    writeWithItems(TraceRecord::Call, functionId(handle));
}

void TraceWriter::leave(LogHandle handle, VxResult result) {
    if (result != VXR_OK) addItem(TraceItem::Hex, kNoString, bytesOf(result));
    writeWithItems(TraceRecord::Leave, functionId(handle));
    if (depth_ > 0) --depth_;
}

void TraceWriter::message(const char* text) {
    writeWithItems(TraceRecord::Message, traceIntern(text));
}

void TraceWriter::add(const LogItem& item) {
    const uint16_t nameId = traceIntern(item.name);
    const ByteView number = bytesOf(item.value);
    const bool isDecimal = item.type == LogItemType::Decimal;
    if (!isDecimal && item.type != LogItemType::Hex && item.type != LogItemType::Pointer) {
        addData(nameId, item);
    } else if (item.secret) {
        addSecret(TraceItem::SecretBytes, nameId, number);
    } else if (isDecimal) {
        addItem(TraceItem::Decimal, nameId, number.first(traceSignedSize(static_cast<int32_t>(item.value))));
    } else {
        const bool isNull = item.type == LogItemType::Pointer && item.value == 0;
        addItem(isNull ? TraceItem::Empty : TraceItem::Hex, nameId, number.first(traceUnsignedSize(item.value)));
    }
}

void TraceWriter::addStruct(const char* name, LogItems fields) {
    const uint16_t nameId = traceIntern(name);
    addItem(TraceItem::StructBegin, nameId);
    for (const LogItem& field : fields) add(field);
    addItem(TraceItem::StructEnd, nameId);
}

uint16_t TraceWriter::traceIntern(std::string_view text, uint16_t prefixId, uint8_t flags) {
    Buffer decorated;
    if (prefixId != kNoString || flags != 0) {
        if (!decorate(text, prefixId, flags, decorated)) return kNoString;
        text = asText(decorated);
    }
    if (const uintptr_t known = htGet(strings_, text); known != kNoString) return static_cast<uint16_t>(known);

    const auto id = static_cast<uint16_t>(strings_.count + 1);
    if (strings_.count >= kMaxTraceStrings || htInsert(strings_, text, id) != VXR_OK) return kNoString;
    writeRecord(prefixId == kNoString ? TraceRecord::String : TraceRecord::PrefixedString, id, prefixId, asBytes(text));
    return id;
}

uint16_t TraceWriter::functionId(LogHandle handle) const {
    return handle >> kSessionShift == session_.number ? static_cast<uint16_t>(handle) : kTraceUnknownFunction;
}

void TraceWriter::addData(uint16_t nameId, const LogItem& item) {
    if (item.data.data() == nullptr) {
        addItem(TraceItem::Empty, nameId);
        return;
    }
    // An entry point logs its arguments before it has checked them.
    ByteView value = atMost(item.data, kMaxTraceValueSize);
    if (IsBadReadPtr(value.data(), value.size())) return;

    Buffer ansi;
    if (item.type == LogItemType::WideAsAnsi) {
        if (convertText(TextEncoding::Utf16, TextEncoding::Ansi, value, ansi) != VXR_OK) return;
        value = atMost(ansi, value.size());
    }
    if (item.secret) {
        addSecret(dataType(item), nameId, value);
    } else {
        addItem(dataType(item), nameId, value);
    }
}

// A value that cannot be enciphered is left out, and only its name appears.
void TraceWriter::addSecret(TraceItem type, uint16_t nameId, ByteView value) {
    if (!cipher_.ready() && cipher_.start()) writeControl(TraceControl::KeyHeader, cipher_.keyHeader());
    const uint32_t counter = cipher_.counter();
    Buffer sealed;
    if (cipher_.ready() && sealed.assign(bytesOf(counter)) == VXR_OK && sealed.append(value) == VXR_OK &&
        cipher_.encipher(sealed.bytes().last(value.size()))) {
        addItem(type, nameId, sealed);
    } else {
        addItem(TraceItem::Empty, nameId);
    }
}

void TraceWriter::addItem(TraceItem type, uint16_t nameId, ByteView value) {
    const TraceHead head = TraceHead::ofItem(type, nameId, static_cast<uint16_t>(value.size()));
    if (pending_.append(head.view()) != VXR_OK || pending_.append(value) != VXR_OK) file_.fail();
}

void TraceWriter::writeRecord(TraceRecord kind, uint16_t id, uint32_t a, ByteView payload) {
    file_.write(TraceHead::ofRecord(kind, id, a, static_cast<uint32_t>(payload.size())).view());
    file_.write(payload);
}

void TraceWriter::writeControl(TraceControl id, ByteView payload) {
    writeRecord(TraceRecord::Control, valueOf(id), 0, payload);
}

void TraceWriter::writeWithItems(TraceRecord kind, uint16_t id) {
    writeRecord(kind, id, static_cast<uint32_t>(nowTick_ - std::exchange(lastRecordTick_, nowTick_)), pending_);
    pending_.truncate(0);
}

ByteArray<kTraceHeaderSize> TraceWriter::header() const {
    ByteArray<kTraceHeaderSize> payload{};
    ByteWriter(payload)
        .le64(static_cast<uint64_t>(session_.localStartMs * kFileTimeUnitsPerMs))
        .le32(static_cast<uint32_t>(nowTick_))
        .le32(GetCurrentProcessId())
        .le32(GetCurrentThreadId())
        .le32(kTraceMagic);
    return payload;
}

// The first session ends at half the limit. From then on the file holds two, and at the limit the older one goes.
void TraceWriter::checkSize() {
    const bool inFirstSession = session_.offset == 0;
    if (file_.length() <= (inFirstSession ? maxFileSize_ / 2 : maxFileSize_)) return;
    if (!inFirstSession) dropEarlierSessions();
    startSession();
}

// Placeholders stand for the calls whose leave records survive them.
void TraceWriter::dropEarlierSessions() {
    Buffer front;
    bool built = appendRecord(front, TraceRecord::Control, valueOf(TraceControl::Header), header());
    for (uint32_t i = 0; built && i < session_.depth; ++i) {
        built = appendRecord(front, TraceRecord::Call, kTraceUnknownFunction);
    }
    if (!built) {
        file_.fail();
    } else if (front.size() <= session_.offset) {
        file_.replaceFront(session_.offset, front);
    }
}

void TraceWriter::startSession() {
    writeControl(TraceControl::Checkpoint);
    htFree(strings_);
    file_.stopMapping();
    session_ = {static_cast<uint16_t>(session_.number + 1), file_.length(), localEpochMs(), depth_};
    if (cipher_.ready()) writeControl(TraceControl::KeyHeader, cipher_.keyHeader());
}
