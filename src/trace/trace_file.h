// A trace file that is written from front to back: at first through a mapped view, which costs a copy for each record
// and survives a crash, and later with plain writes. After its first failure it takes nothing more.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/win32.h"

class TraceFile : Pinned {
public:
    // With `flush`, nothing is mapped and every write reaches the disk before it returns.
    TraceFile(UniqueHandle file, bool flush);
    ~TraceFile() { stopMapping(); }

    uint32_t length() const { return length_; }
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

    void write(ByteView bytes);

    // Cuts the file to the bytes written, and goes on with plain writes.
    void stopMapping();

    // Replaces everything before `offset` with `front`, which is no longer than that.
    void replaceFront(uint32_t offset, ByteView front);

private:
    bool writeMapped(ByteView bytes);
    bool growView(size_t needed);
    bool moveDown(uint32_t from, uint32_t to);
    bool endAt(uint32_t length);
    bool flushIfAsked();

    UniqueHandle file_;
    Unique<uint8_t*, UnmapViewOfFile> view_;
    size_t viewSize_ = 0;
    uint32_t length_ = 0;
    bool flush_;
    bool mapping_;
    bool failed_ = false;
};
