#include "trace/trace_file.h"

#include "TOOL/base/file.h"

namespace {

constexpr size_t kPageSize = 4096;

}  // namespace

TraceFile::TraceFile(UniqueHandle file, bool flush) : file_(std::move(file)), flush_(flush), mapping_(!flush) {}

void TraceFile::write(ByteView bytes) {
    if (bytes.size() > UINT32_MAX - length_) fail();
    if (failed_ || bytes.empty()) return;
    failed_ = !(mapping_ ? writeMapped(bytes) : fileWrite(file_.get(), bytes) && flushIfAsked());
    if (!failed_) length_ += static_cast<uint32_t>(bytes.size());
}

void TraceFile::stopMapping() {
    if (!std::exchange(mapping_, false)) return;
    view_.reset();
    // The cut is refused while another program maps the file. The zeros that stay are then simply overwritten.
    if (!endAt(length_) && !fileSeek(file_.get(), length_)) fail();
}

void TraceFile::replaceFront(uint32_t offset, ByteView front) {
    stopMapping();
    if (failed_) return;
    const auto frontSize = static_cast<uint32_t>(front.size());
    failed_ = !fileSeek(file_.get(), 0) || !fileWrite(file_.get(), front) || !moveDown(offset, frontSize);
    if (failed_) return;
    length_ -= offset - frontSize;
    failed_ = !endAt(length_) || !flushIfAsked();
}

bool TraceFile::writeMapped(ByteView bytes) {
    const size_t end = length_ + bytes.size();
    return (end <= viewSize_ || growView(end)) &&
           copyBytes(MutableBytes(view_.get(), viewSize_).subspan(length_), bytes);
}

// A mapping that is larger than its file extends the file with zeros, and a view keeps its mapping alive.
bool TraceFile::growView(size_t needed) {
    view_.reset();
    viewSize_ = (needed / kPageSize + 1) * kPageSize;
    const UniqueHandle mapping(
        CreateFileMappingW(file_.get(), nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(viewSize_), nullptr));
    if (mapping) view_.reset(static_cast<uint8_t*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, viewSize_)));
    return static_cast<bool>(view_);
}

bool TraceFile::moveDown(uint32_t from, uint32_t to) {
    ByteArray<kPageSize> room;
    for (; from < length_; from += kPageSize, to += kPageSize) {
        const MutableBytes piece = MutableBytes(room).first(std::min<size_t>(room.size(), length_ - from));
        if (!fileSeek(file_.get(), from) || !fileRead(file_.get(), piece)) return false;
        if (!fileSeek(file_.get(), to) || !fileWrite(file_.get(), piece)) return false;
    }
    return true;
}

bool TraceFile::endAt(uint32_t length) {
    return fileSeek(file_.get(), length) && fileTruncate(file_.get());
}

bool TraceFile::flushIfAsked() {
    return !flush_ || FlushFileBuffers(file_.get());
}
