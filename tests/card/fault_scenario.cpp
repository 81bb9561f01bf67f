#include "card/fault_scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <span>
#include <thread>

#include "card/linked_card.h"
#include "card/pin_requests.h"
#include "card/rsa_keys.h"
#include "support/certificates.h"
#include "support/patch.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kMapRecord = sizeof(CONTAINER_MAP_RECORD);
constexpr size_t kFlagsAt = offsetof(CONTAINER_MAP_RECORD, bFlags);
constexpr size_t kExchangeBitsAt = offsetof(CONTAINER_MAP_RECORD, wKeyExchangeKeySizeBits);
constexpr DWORD kKeyBits = 2048;
constexpr uint16_t kUntouchedKeyBits = 1024;  // made with the card, where it costs time and proves nothing more
constexpr char kCertificate[] = "kxc01";      // of the enrolled container's exchange key

// Longer than any card call takes, even with a key to generate on a busy machine, or with the 20 seconds that the
// simulated reader lets a handle wait for another's transaction.
constexpr auto kLongestCall = 60s;

const Bytes kUserPin = ascii(sim::kUserPin);

Bytes reversed(Bytes bytes) {
    std::ranges::reverse(bytes);
    return bytes;
}

// Ends the test program when a call of the driver does not come back: a hang would otherwise stop the whole sweep
// without saying where.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog* watchdog = new Watchdog;  // never ends, so that no thread outlives it
        return *watchdog;
    }

    void begin(const std::string& what) {
        const std::lock_guard lock(mutex_);
        what_ = what;
        deadline_ = std::chrono::steady_clock::now() + kLongestCall;
        changed_.notify_one();
    }

    void end() {
        const std::lock_guard lock(mutex_);
        what_.clear();
    }

    void place(const std::string& where) {
        const std::lock_guard lock(mutex_);
        where_ = where;
    }

private:
    Watchdog() {
        std::thread([this] { watch(); }).detach();
    }

    void watch() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (what_.empty()) {
                changed_.wait(lock);
            } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !what_.empty() &&
                       std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "The card call \"%s\" did not come back within %lld seconds%s%s.\n", what_.c_str(),
                             static_cast<long long>(kLongestCall / 1s), where_.empty() ? "" : ", ", where_.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string what_;
    std::string where_;
    std::chrono::steady_clock::time_point deadline_;
};

template <typename Call>
auto bounded(const std::string& what, Call call) {
    Watchdog::instance().begin(what);
    auto result = call();
    Watchdog::instance().end();
    return result;
}

bool cardPresent(sim::Reader& reader) {
    try {
        reader.edit([](sim::CardImage&) {});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const sim::Key* containerKey(const sim::CardImage& card, BYTE container) {
    return card.containerKey(container, sim::KeySpec::RsaExchange);
}

// PKCS #1 with SHA-256, judged with the public key that the card itself holds.
bool signedBy(const sim::Key* key, const Bytes& hash, const Bytes& signature) {
    if (key == nullptr || key->publicValue().empty()) return false;
    const TestKey publicKey = rsaPublicKey(key->publicValue());
    return verifies(publicKey.get(), hash, reversed(signature));
}

// The name that Windows gives a new container: a GUID in wide characters.
Bytes mapRecord(const std::string& name, DWORD exchangeBits) {
    Bytes record;
    for (const char c : name) record.insert(record.end(), {static_cast<uint8_t>(c), 0});
    record.resize(kMapRecord);
    record[kFlagsAt] = CONTAINER_MAP_VALID_CONTAINER;
    record[kExchangeBitsAt] = static_cast<uint8_t>(exchangeBits);
    record[kExchangeBitsAt + 1] = static_cast<uint8_t>(exchangeBits >> 8);
    return record;
}

// Whether the map that a new context reads tells what the card holds. That is the card's own map, or that map with a
// record made for a container whose key the card holds but whose record the card lacks: a key generation cut off
// before it wrote the map leaves the card so, and the driver then offers the key and writes its record at the next
// login. Any other difference offers a key that the card does not hold, or hides one that it does.
bool describesTheCard(const Bytes& read, const sim::CardImage& card) {
    const Bytes onCard = card.file("mscp", "cmapfile").value_or(Bytes{});
    if (read.size() < onCard.size() || read.size() % kMapRecord != 0) return false;
    for (size_t at = 0; at < read.size(); at += kMapRecord) {
        const auto record = std::span(read).subspan(at, kMapRecord);
        Bytes cardRecord(kMapRecord, 0);
        if (at < onCard.size())
            std::copy_n(onCard.begin() + static_cast<ptrdiff_t>(at), kMapRecord, cardRecord.begin());
        if (std::ranges::equal(record, cardRecord)) continue;
        const sim::Key* key = containerKey(card, static_cast<BYTE>(at / kMapRecord));
        const auto valid = [](std::span<const uint8_t> bytes) {
            return (bytes[kFlagsAt] & CONTAINER_MAP_VALID_CONTAINER) != 0;
        };
        const unsigned exchangeBits = record[kExchangeBitsAt] | (record[kExchangeBitsAt + 1] << 8);
        if (valid(cardRecord) || !valid(record) || key == nullptr || exchangeBits != key->bits) return false;
    }
    return true;
}

Bytes exchangeBlob(Provider& provider, BYTE container, Code& code) {
    CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
    code = provider.call(&CARD_DATA::pfnCardGetContainerInfo, container, 0, &info);
    (void)provider.take(info.pbSigPublicKey, info.cbSigPublicKey);
    return provider.take(info.pbKeyExPublicKey, info.cbKeyExPublicKey);
}

std::atomic<long long> heapBlocks = 0;

LPVOID WINAPI countedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    void* block = HeapAlloc(heap, flags, size);
    if (block != nullptr) ++heapBlocks;
    return block;
}

BOOL WINAPI countedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    const BOOL freed = HeapFree(heap, flags, block);
    if (freed && block != nullptr) --heapBlocks;
    return freed;
}

}  // namespace

const Bytes FaultScenario::kNewPin = ascii("Qu1llonPin");

// The steps, in the order in which Windows takes them: enrolment, then a logon, then the holder's new PIN.
class FaultScenario::Run {
public:
    Run(FaultScenario& scenario, Provider& provider) : scenario_(scenario), provider_(provider) {}

    void enrol() {
        step("log in", [&] { return logIn(); });
        std::optional<Bytes> map;
        step("read the container map", [&] {
            const Outcome<Bytes> read = provider_.readFile("mscp", "cmapfile");
            if (read.code == kOk) {
                if (!scenario_.answersMayBeAltered) EXPECT_EQ(read.result, card().file("mscp", "cmapfile"));
                // Built on an altered map, the new one would change the untouched container's record too.
                map = scenario_.answersMayBeAltered ? card().file("mscp", "cmapfile").value() : read.result;
            }
            return read.code;
        });
        step("generate a key", [&] {
            const Code code = provider_.generateKey(kEnrolled, AT_KEYEXCHANGE, kKeyBits);
            if (code == kOk) {
                const sim::CardImage now = card();
                const sim::Key* key = containerKey(now, kEnrolled);
                EXPECT_TRUE(key != nullptr && key->generatedOnCard && key->bits == kKeyBits)
                    << "no new key on the card";
            }
            return code;
        });
        std::optional<Bytes> modulus;
        step("read its public key", [&] {
            Code code;
            const Bytes blob = exchangeBlob(provider_, kEnrolled, code);
            if (code == kOk) {
                const PublicKey key = keyOfPublicBlob(blob);
                const sim::CardImage now = card();
                const sim::Key* onCard = containerKey(now, kEnrolled);
                if (!scenario_.answersMayBeAltered) {
                    EXPECT_TRUE(key && onCard && modulusOf(key.get()) == onCard->publicValue())
                        << "another public key than the card's";
                }
                if (key) modulus = modulusOf(key.get());
            }
            return code;
        });
        bool mapWritten = false;
        if (map) {
            if (map->size() < (kEnrolled + 1) * kMapRecord) map->resize((kEnrolled + 1) * kMapRecord);
            const Bytes record = mapRecord("2f4c8d1e-6a3b-4e57-9c20-d41b7e8a9f63", kKeyBits);
            std::ranges::copy(record, map->begin() + kEnrolled * kMapRecord);
            mapWritten = writeFile("write the container map", "cmapfile", *map);
        } else {
            skip("write the container map");
        }

        const Bytes certificate = compressed(modulus ? makeCertificate({.key = rsaPublicKey(*modulus)})
                                                     : makeCertificate({.key = makeRsaKey(kKeyBits)}));
        step("make the certificate's file", [&] {
            const Code code = provider_.createFile("mscp", kCertificate, 0, EveryoneReadUserWriteAc);
            if (code == kOk) EXPECT_TRUE(card().file("mscp", kCertificate)) << "no file on the card";
            return code;
        });
        const bool certificateWritten = writeFile("write the certificate", kCertificate, certificate);

        readBack("read the container map back", "cmapfile", mapWritten ? map : std::nullopt);
        readBack("read the certificate back", kCertificate,
                 certificateWritten ? std::optional<Bytes>(certificate) : std::nullopt);
    }

    void logOn() {
        step("log out", [&] {
            const Code code = provider_.logout();
            if (code == kOk) EXPECT_FALSE(scenario_.reader_.status().verified.contains(sim::kUser)) << "still in";
            return code;
        });
        step("log in again", [&] { return logIn(); });
        step("sign", [&] {
            const Bytes hash = sha256(ascii("a logon's challenge"));
            const Outcome<Bytes> signature = provider_.sign(kEnrolled, AT_KEYEXCHANGE, hash);
            // The driver passes on the signature that it is given, so an altered one reaches the caller.
            if (signature.code == kOk && !scenario_.answersMayBeAltered) {
                const sim::CardImage now = card();
                EXPECT_TRUE(signedBy(containerKey(now, kEnrolled), hash, signature.result))
                    << "a signature that the card's key did not make";
            }
            return signature.code;
        });
    }

    void changePin() {
        step("change the PIN", [&] {
            const Code code =
                changeAuthenticatorEx(provider_, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kUserPin, ROLE_USER, kNewPin)
                    .code;
            if (code == kOk) EXPECT_EQ(card().pins.at(sim::kUser).value, kNewPin) << "the card kept the old PIN";
            return code;
        });
    }

private:
    template <typename Call>
    void step(const std::string& name, Call call) {
        SCOPED_TRACE(name);
        scenario_.steps_.push_back({name, bounded(name, call)});
    }

    void skip(const std::string& name) { scenario_.steps_.push_back({name, std::nullopt}); }

    sim::CardImage card() const { return scenario_.reader_.card(); }

    Code logIn() {
        const Code code = provider_.login(ROLE_USER, kUserPin).code;
        if (code == kOk) {
            EXPECT_TRUE(scenario_.reader_.status().verified.contains(sim::kUser)) << "not logged in on the card";
        }
        return code;
    }

    bool writeFile(const std::string& name, const std::string& file, const Bytes& content) {
        step(name, [&] {
            const Code code = provider_.writeFile("mscp", file, content);
            if (code == kOk) EXPECT_EQ(card().file("mscp", file), content) << "not on the card";
            return code;
        });
        return scenario_.steps_.back().code == kOk;
    }

    // What the card holds and, when the run wrote it, what was written. A certificate that the card holds as it is
    // is shown compressed, as Windows writes it; a map may list a key that a failed write of the map left unlisted.
    void readBack(const std::string& name, const std::string& file, const std::optional<Bytes>& written) {
        step(name, [&] {
            const Outcome<Bytes> read = provider_.readFile("mscp", file);
            if (read.code == kOk && !scenario_.answersMayBeAltered) {
                const sim::CardImage now = card();
                const std::optional<Bytes> stored = now.file("mscp", file);
                EXPECT_TRUE(file == "cmapfile" ? describesTheCard(read.result, now)
                                               : read.result == stored || expanded(read.result) == stored)
                    << "another content than the card's";
                if (written) EXPECT_EQ(read.result, *written) << "not what was written";
            }
            return read.code;
        });
    }

    FaultScenario& scenario_;
    Provider& provider_;
};

sim::CardImage FaultScenario::newCard(const std::string& kind) {
    sim::Variant variant = sim::Variant::named(kind);
    variant.containers.push_back(
        {.index = kUntouched, .spec = sim::KeySpec::RsaExchange, .rsaBits = kUntouchedKeyBits});
    return kind == "cc" ? issuedLinkedCard(variant) : sim::personalise(variant);
}

FaultScenario::FaultScenario(sim::Reader& reader, PFN_CARD_ACQUIRE_CONTEXT driver) : reader_(reader), driver_(driver) {
    reader_.clearHistory();
}

FaultScenario::~FaultScenario() = default;

void FaultScenario::run() {
    provider_ = std::make_unique<Provider>(reader_, driver_);
    const Code acquired = bounded("acquire a context", [&] { return provider_->acquire(); });
    steps_.push_back({"acquire a context", acquired});
    if (acquired != kOk) {
        provider_.reset();
        return;
    }
    Run steps(*this, *provider_);
    steps.enrol();
    steps.logOn();
    steps.changePin();
}

bool FaultScenario::succeeded() const {
    return !steps_.empty() && std::ranges::all_of(steps_, [](const Step& step) { return step.code == kOk; });
}

void FaultScenario::expectCardStillWorks() {
    reader_.clearFaults();
    bounded("release the context", [&] {
        provider_.reset();
        return true;
    });
    EXPECT_EQ(cspBlocksInUse(), 0U) << "the caller's memory was not all given back";
    // What the driver learnt from an altered answer may hold for as long as the card stays in, but no longer.
    if (!cardPresent(reader_) || answersMayBeAltered) reader_.insert(reader_.card());

    Provider context(reader_, driver_);
    ASSERT_EQ(bounded("acquire a new context", [&] { return context.acquire(); }), kOk);
    const sim::CardImage card = reader_.card();
    const Outcome<Bytes> map = bounded("read the container map", [&] { return context.readFile("mscp", "cmapfile"); });
    EXPECT_EQ(map.code, kOk);
    if (map.code == kOk && !answersMayBeAltered) {
        EXPECT_TRUE(describesTheCard(map.result, card))
            << "a new context reads a stale map\n read: " << testing::PrintToString(map.result)
            << "\n card: " << testing::PrintToString(card.file("mscp", "cmapfile"));
    }

    // A change of linked PINs that went wrong may have left the card refusing the holder until it is made again. The
    // holder cannot know how far it got, so tries the new PIN first, and changes the PIN again when that fails.
    if (card.files.contains(sim::ef::kPinLinks) && !stepSucceeded("change the PIN")) {
        if (bounded("log in with the new PIN", [&] { return context.login(ROLE_USER, kNewPin).code; }) != kOk) {
            (void)context.logout();
            ASSERT_EQ(bounded("change the PIN again",
                              [&] {
                                  return changeAuthenticatorEx(context, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kUserPin,
                                                               ROLE_USER, kNewPin)
                                      .code;
                              }),
                      kOk);
        }
        (void)context.logout();
    }

    const Bytes pin = reader_.card().pins.at(sim::kUser).value;
    ASSERT_EQ(bounded("log in", [&] { return context.login(ROLE_USER, pin).code; }), kOk);
    const Bytes hash = sha256(ascii("signed by the untouched key"));
    const Outcome<Bytes> signature = bounded("sign", [&] { return context.sign(kUntouched, AT_KEYEXCHANGE, hash); });
    // A card without secure messaging, or one whose own words were altered, may have had the driver remember a false
    // fact of the untouched container. It may then refuse, but never sign falsely.
    if (!answersMayBeAltered) ASSERT_EQ(signature.code, kOk);
    if (signature.code == kOk) {
        EXPECT_TRUE(signedBy(containerKey(card, kUntouched), hash, signature.result))
            << "the untouched key no longer signs";
    }
}

bool FaultScenario::stepSucceeded(const std::string& name) const {
    return std::ranges::any_of(steps_, [&](const Step& step) { return step.name == name && step.code == kOk; });
}

size_t FaultScenario::exchanges() const {
    return reader_.wire().size();
}

size_t sweepSetting(const char* name, size_t otherwise) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return otherwise;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(value, &end, 10);
    return *end == '\0' ? static_cast<size_t>(number) : otherwise;
}

SweepPoints sweepPoints(size_t stride, size_t shift, size_t lane, size_t lanes) {
    const size_t offset = sweepSetting("QUILLON_SWEEP_OFFSET", 0);
    return {1 + (offset + shift) % stride + lane * stride, stride * lanes};
}

void reportSwept(size_t points, const char* what, size_t failed) {
    std::cout << "[  SWEPT   ] " << points << " " << what << ", " << failed << " failed\n";
}

Code boundedCall(const std::string& what, const std::function<Code()>& call) {
    return bounded(what, call);
}

void noteSweepPoint(const std::string& where) {
    Watchdog::instance().place(where);
}

size_t failuresSoFar() {
    const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
    size_t failures = 0;
    for (int i = 0; i < result.total_part_count(); ++i) failures += result.GetTestPartResult(i).failed() ? 1 : 0;
    return failures;
}

void showSteps(const FaultScenario& scenario) {
    for (const FaultScenario::Step& step : scenario.steps()) {
        std::cout << "  " << step.name << ": " << (step.code ? testing::PrintToString(*step.code) : "not run") << "\n";
    }
}

size_t driverHeapBlocks() {
    static const HMODULE driver = [] {
        (void)loadedDriver();
        return GetModuleHandleW(L"QuillonMD.dll");
    }();
    static const ImportPatch allocations("HeapAlloc", countedHeapAlloc, driver);
    static const ImportPatch frees("HeapFree", countedHeapFree, driver);
    return static_cast<size_t>(std::max(heapBlocks.load(), 0LL));
}

// Wine's GetProcessHandleCount tells nothing, but the system's list of every process's handles does.
size_t processHandles() {
    struct HandleEntry {
        ULONG process;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        void* object;
        ACCESS_MASK access;
    };
    struct HandleList {
        ULONG count;
        HandleEntry entries[1];
    };
    using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
    QuerySystem query = nullptr;
    if (!resolveExport(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation", query)) return 0;

    std::vector<BYTE> buffer(1 << 16);
    ULONG needed = 0;
    LONG status = kLengthMismatch;
    while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
           kLengthMismatch) {
        buffer.resize(std::max<size_t>(buffer.size() * 2, needed));
    }
    if (status < 0) return 0;
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    return static_cast<size_t>(std::count_if(list->entries, list->entries + list->count, [](const HandleEntry& entry) {
        return entry.process == GetCurrentProcessId();
    }));
}
