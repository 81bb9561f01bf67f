/*
 * Drives the trace log through its logging calls and compares what a reader decodes from the .trc
 * files with what was logged. Most tests go through startTracing, which carries the body on in a
 * new process with tracing enabled and the driver attached. Settings in the registry therefore
 * have to be written before that call. Work whose file is examined usually runs on a thread of its
 * own, because each thread has its own file, named by process and thread id, and ending the
 * thread's data closes it. The decoded records are then checked item by item or as an outline of
 * calls, messages and depths.
 */
#include <gmock/gmock.h>

#include <bit>
#include <set>
#include <thread>

#include "TOOL/base/clock.h"
#include "TOOL/base/process_name.h"
#include "log/log.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "support/trace_reader.h"
#include "trace/trace.h"
#include "trace/trace_writer.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using Kind = TracedRecord::Kind;

void setLogValue(const char* name, DWORD value) {
    setRegistryDword(HKEY_LOCAL_MACHINE, kLogRegistryKey, name, value);
}

// The log settings are read once, at the attach: a test that traces runs in a new process.
[[nodiscard]] bool startTracing() {
    // False tells the caller to return at once: the checks belong to the new process, and here
    // nothing is traced.
    if (!inNewProcess()) return false;
    enableTracing();
    attachDriver();
    return true;
}

// Takes the folder from a trace that exists already, so at least one must, or at() throws. Process
// 12, thread 34 and the suffix "_x" give a name that ends in _P12_T34_x.trc.
fs::path traceFileOf(DWORD threadId, const std::string& suffix = "") {
    return traceFiles().at(0).parent_path() /
           (std::string(getProcessBaseName()) + "_P" + std::to_string(GetCurrentProcessId()) + "_T" +
            std::to_string(threadId) + suffix + ".trc");
}

// Runs on a thread with a new trace, and closes that as the thread's end does in the DLL.
template <typename Work>
DWORD onNewThread(Work work) {
    // Written by the thread and read only after join, so there is no race on it.
    DWORD id = 0;
    std::thread([&] {
        id = GetCurrentThreadId();
        work();
        threadDataRelease();
    }).join();
    return id;
}

// The thread has been joined and its trace closed before the file is read, so the records are
// complete.
template <typename Work>
Trace traceOf(Work work) {
    return readTrace(traceFileOf(onNewThread(work)));
}

// Gives a line for each record: a space for each level of depth, a mark for call, leave or
// message, then the text. A message "hello" at depth 1 becomes " -hello".
std::vector<std::string> outline(const std::vector<TracedRecord>& records) {
    std::vector<std::string> lines;
    for (const TracedRecord& record : records) {
        const char* mark = record.kind == Kind::Call ? ">" : record.kind == Kind::Leave ? "<" : "-";
        lines.push_back(std::string(record.depth, ' ') + mark + record.text);
    }
    return lines;
}

TEST(Trace, IsOffByDefault) {
    attachDriver();
    LogScope log("test", "call");
    // leave hands its argument back even with tracing off, so a function can return through it.
    EXPECT_EQ(log.leave(VXR_BUSY), VXR_BUSY);
    EXPECT_EQ(logGetLevel(), INT32_MAX);
    EXPECT_FALSE(logEnableThread(true));
    EXPECT_THAT(traceFiles(), IsEmpty());
}

TEST(Trace, RecordsCallsMessagesAndResults) {
    if (!startTracing()) return;
    const DWORD thread = onNewThread([] {
        // Set before any logging, so that the check at the end shows that the log calls leave the
        // caller's last error alone.
        SetLastError(1234);
        LogScope outer("frame", "outer", {logInt("index", 3)}, LogLayer::Cache);
        outer.addStruct("slot", {logHex("id", 7)});
        outer.message("hello");
        {
            // Never left explicitly: the end of the block writes its leave record, which is why
            // that record has no items.
            const LogScope inner("engine", "inner");
            // The return value is the state before the call: true here, then false when tracing is
            // switched on again. The message in between must not appear in the outline.
            EXPECT_TRUE(logEnableThread(false));
            logMessage("unheard");
            EXPECT_FALSE(logEnableThread(true));
            logMessage("step");
        }
        outer.leave(CKR_PIN_INCORRECT);
        EXPECT_EQ(GetLastError(), 1234U);
    });

    const fs::path file = traceFileOf(thread);
    EXPECT_THAT(file.parent_path().filename().string(), testing::MatchesRegex(R"(\w\w\w_\d\d_\[\d\d-\d\d\])"));
    EXPECT_EQ(file.parent_path().parent_path().filename(), "Vexor.log");
    EXPECT_LT(fs::file_size(file), 4096U) << "a closed file is cut to its content";

    const Trace trace = readTrace(file);
    EXPECT_EQ(trace.processId, GetCurrentProcessId());
    EXPECT_EQ(trace.threadId, thread);
    EXPECT_NEAR(trace.localStartMs, localEpochMs(), 60000);
    ASSERT_THAT(outline(trace.records), ElementsAre(">outer", " -hello", " >inner", "  -step", " <inner", "<outer"));
    EXPECT_EQ(trace.records[0].module, "frame");
    EXPECT_EQ(trace.records[0].flags, 8);
    EXPECT_EQ(trace.records[0].item("index").number(), 3);
    const auto hasType = [](int type) { return testing::Field(&TracedItem::type, type); };
    // The struct was added after the call record was complete, so it comes out with the next
    // record, the message: an opening item, the hex value of type 3 and a closing item.
    EXPECT_THAT(trace.records[1].items, ElementsAre(hasType(6), hasType(3), hasType(7)));
    EXPECT_THAT(trace.records[4].items, IsEmpty());
    // CKR_PIN_INCORRECT is 0xA0, stored as four bytes with the low byte first.
    EXPECT_EQ(trace.records[5].item("").value, hex("A0 00 00 00"));
}

TEST(Trace, EncodesEveryKindOfItem) {
    const Bytes data = countingBytes(70000);
    // The items only view this data, so it has to live until they are logged. It is longer than
    // kMaxTraceValueSize, to show that long values are cut there.
    const auto first = [&](size_t count) { return ByteView(data).first(count); };
    const struct {
        // Integers take none, one, two or four bytes, low byte first: 0 is empty and -126 is 82,
        // but -127 already takes 81 FF and -32767 takes 01 80 FF FF. Hex items are unsigned, so
        // 255 fits in FF, while the signed 128 needs 80 00.
        LogItem item;
        int type;
        // A null pointer or string has type 0 and no value, unlike an empty string, which keeps
        // type 8. The pointer 0x500001234 loses its high digit and is stored as 34 12.
        Bytes value;
    } cases[] = {
        {logInt("", 0), 1, {}},
        {logInt("", -126), 1, hex("82")},
        {logInt("", -127), 1, hex("81 FF")},
        {logInt("", 128), 1, hex("80 00")},
        {logInt("", -32767), 1, hex("01 80 FF FF")},
        {logHex("", 255), 3, hex("FF")},
        {logHex("", 65536), 3, hex("00 00 01 00")},
        {logPtr("", uintptr_t{0}), 0, {}},
        {logPtr("", uintptr_t{0x500001234}), 3, hex("34 12")},
        {logString("", static_cast<const char*>(nullptr)), 0, {}},
        {logString("", ""), 8, {}},
        {logWideString("", L"wide"), 8, ascii("wide")},
        {{"", LogItemType::Words, false, 0, first(8)}, 11, countingBytes(8)},
        {logBytes("", first(13)), 9, countingBytes(13)},
        {logBytes("", first(14)), 9, countingBytes(14)},
        {logBytes("", first(256)), 9, countingBytes(256)},
        {logBytes("", data), 9, countingBytes(kMaxTraceValueSize)},
        {logSecretBytes("", data), 14, countingBytes(kMaxTraceValueSize)},
        {logSecretString("", "text"), 13, ascii("text")},
    };
    if (!startTracing()) return;
    const Trace trace = traceOf([&] {
        // One record for each row, so that the index of a case is also the index of its record.
        for (const auto& row : cases) logMessage("item", {row.item});
        // Address 16 is never mapped, so reading it faults. The record must survive with the item
        // left out.
        logMessage("unreadable", {logBytes("", {std::bit_cast<const uint8_t*>(uintptr_t{16}), 4})});
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(trace.records.at(i).item("").type, cases[i].type) << i;
        EXPECT_EQ(trace.records.at(i).item("").value, cases[i].value) << i;
    }
    EXPECT_THAT(trace.records.back().items, IsEmpty());
}

TEST(Trace, SecretsOpenOnlyWithThePrivateKeyAndShareNoKeyStream) {
    if (!startTracing()) return;
    const Bytes pin = ascii("correct horse battery");
    logMessage("login", {logSecretBytes("pin", pin)});
    EXPECT_TRUE(neverTracedInClear(pin));
    EXPECT_TRUE(tracedAsSecret(pin));

    const Bytes zeros(32);
    const Bytes file = readBytes(traceFileOf(
        onNewThread([&] { logMessage("twice", {logSecretBytes("a", zeros), logSecretBytes("a", zeros)}); })));
    std::set<Bytes> blocks;
    // Encrypted zeros show the key stream itself. The file ends with the second value, 32 bytes in
    // two blocks; the first value lies 40 to 72 bytes from the end. Four different blocks mean
    // that no part of the stream was used twice. This needs a closed file, cut to its content.
    for (const size_t fromEnd : {16, 32, 56, 72}) blocks.insert(toBytes(ByteView(file).last(fromEnd).first(16)));
    EXPECT_EQ(blocks.size(), 4U);

    // The counter-check: a PIN logged as plain bytes must be found, or the check for clear text
    // above would prove nothing.
    logMessage("careless", {logBytes("pin", pin)});
    EXPECT_FALSE(neverTracedInClear(pin));
}

TEST(Trace, ASecretIsLeftOutWhenThereIsNoKey) {
    if (!startTracing()) return;
    // In place before the new thread starts, so that its trace gets no random bytes to make a key
    // from.
    const ImportPatch noRandom("CryptGenRandom", +[](HCRYPTPROV, DWORD, BYTE*) -> BOOL { return FALSE; });
    const Trace trace = traceOf([] { logMessage("login", {logSecretString("pin", "12345678")}); });
    EXPECT_EQ(trace.records.at(0).item("pin").type, 0);
    EXPECT_TRUE(neverTracedInClear(ascii("12345678")));
}

TEST(Trace, ALevelKeepsOnlyErrors) {
    setLogValue("Level", 2);
    setLogValue("Flush", 1);
    if (!startTracing()) return;
    const LogScope log("test", "call");
    log.message("chatter");
    logMessage("more chatter", {logInt("noise", 1)});
    log.error("Function failed", {logHex("rv", 5)});
    const std::vector<TracedRecord> records = tracedRecords();
    // No leading space, although the error is logged inside a scope: the call was not recorded at
    // this level, so it does not count as depth.
    ASSERT_THAT(outline(records), ElementsAre("-Function failed"));
    EXPECT_EQ(records[0].items.size(), 1U);
}

TEST(Trace, WrapsAroundAndKeepsTheNewestRecords) {
    constexpr int kCalls = 500;
    if (!startTracing()) return;
    const Bytes ballast = countingBytes(50000);
    const fs::path file = traceFileOf(onNewThread([&] {
        // The first secret makes the key, and the wrap overwrites this record. The later secrets
        // can be read only if the key is still to be found afterwards.
        const LogScope outer("test", "outer", {logSecretString("early", "makes the key")});
        for (int i = 0; i < kCalls; ++i) {
            const LogScope log("test", "inner", {logInt("i", i), logBytes("b", ballast), logSecretString("s", "pin")});
        }
    }));

    EXPECT_LT(fs::file_size(file), kSmallestMaxFileSize);
    const Trace trace = readTrace(file);
    EXPECT_EQ(trace.checkpoints, 1);
    const std::vector<std::string> lines = outline(trace.records);
    // The outer call is still shown, so that the depths stay right, but its name went with the
    // overwritten records.
    EXPECT_EQ(lines.front(), ">?");
    EXPECT_EQ(lines.back(), "<?");
    // Record 0 stands for the outer call, so record 1 is the oldest inner call that is left. Of
    // 500 calls with 50000 bytes each about 300 remain, some 15 million bytes, so it is close to
    // number 200.
    int64_t next = trace.records.at(1).item("i").number();
    EXPECT_NEAR(next, 200, 2);
    for (const TracedRecord& record : trace.records) {
        if (record.kind != Kind::Call || record.depth == 0) continue;
        // Counting on from the oldest call proves that none is missing in the middle; after call
        // 499 next must be 500.
        EXPECT_EQ(record.item("i").number(), next++);
        EXPECT_TRUE(record.item("b").value == ballast);
        EXPECT_EQ(record.item("s").text(), "pin");
    }
    EXPECT_EQ(next, kCalls);
}

TEST(TraceWriter, StaysReadableWhenSingleCallsOutgrowTheLimit) {
    attachDriver();
    const fs::path file = sandboxFolder() / "small.trc";
    TraceWriter writer(fileHandle(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                              CREATE_NEW, 0, nullptr)),
                       1000, false);
    const Bytes ballast = countingBytes(5000);
    // The calls are never left, so each round goes one deeper. Rounds 0, 20 and 40 add 5000 bytes,
    // more than the limit of 1000 by themselves, and the file is read back after every round while
    // the writer has it open.
    for (int depth = 0; depth < 60; ++depth) {
        const LogHandle handle = writer.enter("test", "deeper", LogLayer::Other);
        writer.add(logBytes("b", ByteView(ballast).first(depth % 20 == 0 ? ballast.size() : 10)));
        writer.enterEnd(handle);
        EXPECT_EQ(readTrace(file).records.back().depth, depth);
    }
}

TEST(Trace, TextsBeyondTheLastIdHaveNone) {
    if (!startTracing()) return;
    const Trace trace = traceOf([] {
        // Runs once more than there are ids, so only the last text goes without. The factor is
        // odd, so the products differ for different i and no text comes twice.
        for (uint32_t i = 0; i <= kMaxTraceStrings; ++i) {
            // Long, varied texts: the string table's hash has few values for short ones.
            logMessage((std::string(i % 61, '~') + std::to_string(i * 2654435761U)).c_str());
        }
    });
    EXPECT_NE(trace.records.at(kMaxTraceStrings - 1).text, "?");
    EXPECT_EQ(trace.records.at(kMaxTraceStrings).text, "?");
}

TEST(Trace, ATakenNameIsLeftAloneEvenWhenItIsALink) {
    if (!startTracing()) return;
    const fs::path victim = sandboxFolder() / "victim";
    writeBytes(victim, ascii("precious"));
    ASSERT_FALSE(traceFiles().empty()) << "the folder of the new thread's trace";
    const DWORD thread = onNewThread([&] {
        // Made on the new thread, as the name contains its id, and before its first message, so
        // that the name is taken when the trace wants it. Anything written through the link would
        // show up in the victim.
        ASSERT_TRUE(CreateHardLinkW(traceFileOf(GetCurrentThreadId()).c_str(), victim.c_str(), nullptr));
        logMessage("hello");
    });
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_THAT(outline(readTrace(traceFileOf(thread, "_x")).records), ElementsAre("-hello"));
}

// Global because the patch takes a plain function, which cannot capture.
int64_t secondsAhead = 0;

void WINAPI futureTime(FILETIME* time) {
    // Asks GetSystemTime, as the tests patch GetSystemTimeAsFileTime with this very function and
    // it would call itself. FILETIME counts units of 100 ns, hence 10000000 to the second.
    SYSTEMTIME now;
    GetSystemTime(&now);
    SystemTimeToFileTime(&now, time);
    *time = std::bit_cast<FILETIME>(std::bit_cast<int64_t>(*time) + secondsAhead * 10000000);
}

TEST(Trace, EndsWhenItsDaysAreUp) {
    setLogValue("Days", 2);
    if (!startTracing()) return;
    const ImportPatch clock("GetSystemTimeAsFileTime", futureTime);
    // 100 seconds before the two days are up; the 200 added below lead to 100 seconds after.
    secondsAhead = 2 * kSecondsPerDay - 100;
    EXPECT_EQ(traceOf([] { logMessage("in time"); }).records.size(), 1U);

    secondsAhead += 200;
    EXPECT_FALSE(fs::exists(traceFileOf(onNewThread([] { logMessage("too late"); }))));
    EXPECT_EQ(logGetLevel(), INT32_MAX);
    // Initialising again at the later time must not bring the trace back to life.
    logInit();
    EXPECT_EQ(logGetLevel(), INT32_MAX);
}

TEST(Trace, OneProgramIsNeverTraced) {
    if (!runningAs("davarozad.exe")) return;
    if (!startTracing()) return;
    logMessage("hello");
    EXPECT_THAT(traceFiles(), IsEmpty());
}

TEST(TraceSettings, AreBroughtIntoRange) {
    // Sizes below the minimum are raised to it and large ones cut to 0x20000000. 0xFFFFFFFF ends
    // at the minimum, as a negative number would, while 0x7FFFFFFF, the largest signed value, ends
    // at the maximum.
    for (const auto [given, taken] : {std::pair<DWORD, DWORD>{5, 20000000},
                                      {0xFFFFFFFF, 20000000},
                                      {30000000, 30000000},
                                      {0x7FFFFFFF, 0x20000000}}) {
        setLogValue("MaxFileSize", given);
        EXPECT_EQ(readTraceSettings().maxFileSize, taken);
    }
    setLogValue("Enabled", 7);
    EXPECT_EQ(readTraceSettings().days, 1U);
    setLogValue("Days", 0);
    // Zero is not the same as a missing value, which gave one day above.
    EXPECT_EQ(readTraceSettings().days, 7U);
}

}  // namespace
