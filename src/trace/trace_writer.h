// Turns one thread's log calls into the records of its trace file. Every failure is silent.
#pragma once

#include "TOOL/base/buffer.h"
#include "TOOL/base/hash_table.h"
#include "log/log.h"
#include "trace/trace_cipher.h"
#include "trace/trace_file.h"
#include "trace/trace_format.h"

class TraceWriter : Pinned {
public:
    // Writes the header record.
    TraceWriter(UniqueHandle file, uint32_t maxFileSize, bool flush);
    ~TraceWriter() { htFree(strings_); }

    bool active() const { return enabled_ && !file_.failed(); }
    bool setEnabled(bool enabled) { return std::exchange(enabled_, enabled); }

    // Takes the time of the next record, and gives it in seconds since 1970.
    int64_t takeTime();

    LogHandle enter(const char* module, const char* function, LogLayer layer);
    void enterEnd(LogHandle handle);
    void leave(LogHandle handle, VxResult result);
    void message(const char* text);

    // Items wait for the next record.
    void add(const LogItem& item);
    void addStruct(const char* name, LogItems fields);

private:
    // A run of records with string ids of its own, which can therefore be read without what came before it.
    struct Session {
        uint16_t number = 0;
        uint32_t offset = 0;
        int64_t localStartMs = 0;
        uint32_t depth = 0;  // the calls that were open at its start
    };

    uint16_t traceIntern(std::string_view text, uint16_t prefixId = 0, uint8_t flags = 0);
    uint16_t functionId(LogHandle handle) const;

    void addData(uint16_t nameId, const LogItem& item);
    void addSecret(TraceItem type, uint16_t nameId, ByteView value);
    void addItem(TraceItem type, uint16_t nameId, ByteView value = {});

    void writeRecord(TraceRecord kind, uint16_t id, uint32_t a, ByteView payload);
    void writeControl(TraceControl id, ByteView payload = {});
    void writeWithItems(TraceRecord kind, uint16_t id);
    ByteArray<kTraceHeaderSize> header() const;

    void checkSize();
    void dropEarlierSessions();
    void startSession();

    TraceFile file_;
    uint32_t maxFileSize_;
    TraceCipher cipher_;
    HashTable strings_;
    Buffer pending_;
    Session session_;
    uint32_t depth_ = 0;
    bool enabled_ = true;
    int64_t nowTick_;
    int64_t lastRecordTick_;
    int64_t epochMsAtTickZero_;
};
