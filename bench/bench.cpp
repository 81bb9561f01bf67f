// bench [--card KIND] [--rounds N] [--commands] [DLL]
// What the DLL costs: for each scenario, the commands that the card took and the milliseconds that the host spent,
// without the simulated card's own time, also as a ratio to one OpenSSL RSA-2048 signature of the same run. A card
// command costs a real card milliseconds, so commands count most. Without a DLL it loads build/bin/QuillonMD.dll, the
// optimised product.
//
// Every scenario runs on a new card of the kind (plus, plus-sm, cc, virtual or net; plus by default) with 1 and with 15
// containers. Container 0 holds the key under test, an RSA-2048 exchange key or an ECDSA P-256 key; the others hold RSA
// and ECDSA keys in turn, and every container has a certificate. A cold figure is the first of its kind on a card that
// the process has never seen, its host time the median of five such cards and its commands the most that any took; the
// process has bound a card of its own and signed with it before, and that first bind and first signature of the
// process, which also start what the process keeps, have rows of their own. A warm one is the same call in a context
// acquired later on the same card: its host time is the median of several such contexts, its commands the most that any
// of them took. Afterwards, N rounds (10,000 by default) of acquire, log in, sign and delete show whether heap blocks
// or handles pile up. With --commands, it prints what the card saw in each warm call.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/connection.h"
#include "sim/simulator.h"
#include "windows/minidriver.h"

// After the Windows headers, whose macros OpenSSL's own names would otherwise meet.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;
using Key = Unique<EVP_PKEY*, EVP_PKEY_free>;

constexpr int kColdCards = 5;
constexpr int kWarmContexts = 11;
constexpr size_t kLeakBaseline = 100;  // the round after which the leak check takes its first count

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why);
}

std::string hex(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

double milliseconds(Clock::duration time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

// Windows' callbacks. The count of blocks that the DLL has handed out and the caller has not freed yet shows a leak.
size_t cspBlocks = 0;

void* WINAPI cspAlloc(SIZE_T size) {
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (block != nullptr) ++cspBlocks;
    return block;
}

void* WINAPI cspReAlloc(void* block, SIZE_T size) {
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void WINAPI cspFree(void* block) {
    if (block != nullptr) --cspBlocks;
    HeapFree(GetProcessHeap(), 0, block);
}

void release(BYTE* block) {
    if (block != nullptr) cspFree(block);
}

// PKCS #1 padding of a SHA-256 hash, handed over in CryptoAPI's byte order: least significant byte first.
DWORD WINAPI cspPadData(CARD_SIGNING_INFO* info, DWORD width, DWORD* size, BYTE** padded) {
    static constexpr BYTE kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    constexpr DWORD kHashSize = 32;
    constexpr DWORD kLeastPadding = 11;
    if (info->aiHashAlg != CALG_SHA_256 || info->cbData != kHashSize) return NTE_BAD_ALGID;
    if (width < kLeastPadding + sizeof kSha256DigestInfo + kHashSize) return NTE_BAD_LEN;

    Bytes block(width, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    const auto hash = block.end() - kHashSize;
    const auto digestInfo = hash - sizeof kSha256DigestInfo;
    digestInfo[-1] = 0x00;
    std::copy(std::begin(kSha256DigestInfo), std::end(kSha256DigestInfo), digestInfo);
    std::copy(info->pbData, info->pbData + kHashSize, hash);

    *padded = static_cast<BYTE*>(cspAlloc(width));
    if (*padded == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::reverse_copy(block.begin(), block.end(), *padded);
    *size = width;
    return ERROR_SUCCESS;
}

// The blocks in use on every heap of the process: the DLL's, OpenSSL's, the C library's and the simulator's.
size_t heapBlocksInUse() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    size_t blocks = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++blocks;
        }
        HeapUnlock(heap);
    }
    return blocks;
}

// The handles that the process holds. Where GetProcessHandleCount tells nothing, as under Wine, the system's list of
// every process's handles does.
size_t handlesInUse() {
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0) return handles;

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
    const auto* entries = list->entries;
    return static_cast<size_t>(std::count_if(entries, entries + list->count, [](const HandleEntry& entry) {
        return entry.process == GetCurrentProcessId();
    }));
}

PFN_CARD_ACQUIRE_CONTEXT loadDriver(const std::filesystem::path& dll) {
    const HMODULE library = LoadLibraryW(dll.c_str());
    if (library == nullptr) fail("cannot load " + dll.string());
    PFN_CARD_ACQUIRE_CONTEXT entry = nullptr;
    if (!resolveExport(library, "CardAcquireContext", entry)) fail(dll.string() + " has no CardAcquireContext");
    return entry;
}

std::filesystem::path shippedDll() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path().parent_path() / "bin" / "QuillonMD.dll";
}

// ---- The cards ----

enum class KeyKind { Rsa, Ecdsa };

struct KeyUse {
    sim::KeySpec spec;
    DWORD keySpec;            // as CARD_SIGNING_INFO names it
    const char* certificate;  // the file of container 0's certificate
};

KeyUse keyUse(KeyKind kind) {
    if (kind == KeyKind::Rsa) return {sim::KeySpec::RsaExchange, AT_KEYEXCHANGE, "kxc00"};
    return {sim::KeySpec::EcdsaP256, AT_ECDSA_P256, "ksc00"};
}

// A certificate of the size that an authority issues: the driver reads it as bytes, so its key need not be the card's.
Bytes certificate(EVP_PKEY* subjectKey, EVP_PKEY* authority, int serial) {
    const Unique<X509*, X509_free> made(X509_new());
    X509* cert = made.get();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    const auto name = [](X509_NAME* field, const std::string& commonName) {
        X509_NAME_add_entry_by_txt(field, "CN", MBSTRING_ASC, reinterpret_cast<const BYTE*>(commonName.c_str()), -1, -1,
                                   0);
    };
    name(X509_get_issuer_name(cert), "QuillonMD Bench Authority");
    name(X509_get_subject_name(cert), "Bench User " + std::to_string(serial));
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 60 * 60);
    X509_set_pubkey(cert, subjectKey);
    if (X509_sign(cert, authority, EVP_sha256()) == 0) fail("OpenSSL made no certificate");
    Bytes der(static_cast<size_t>(i2d_X509(cert, nullptr)));
    BYTE* end = der.data();
    i2d_X509(cert, &end);
    return der;
}

// As Windows stores a certificate: 01 00, its length as two bytes least significant first, and a zlib stream.
Bytes compressed(const Bytes& der) {
    uLongf size = compressBound(der.size());
    Bytes stored = {0x01, 0x00, static_cast<BYTE>(der.size()), static_cast<BYTE>(der.size() >> 8)};
    stored.resize(stored.size() + size);
    if (compress(&stored[4], &size, der.data(), der.size()) != Z_OK) fail("zlib failed");
    stored.resize(4 + size);
    return stored;
}

struct HostKeys {
    Key rsa{EVP_RSA_gen(2048)};
    Key ecdsa{EVP_EC_gen("P-256")};
};

// Only a file-system card makes elliptic-curve keys.
bool hasCurves(const std::string& cardKind) {
    return sim::Variant::named(cardKind).kind == sim::CardKind::FileSystem;
}

// A card whose keys are made at issue takes as many containers as it has keys for, which may be fewer than asked for:
// `containers` ends as the count made.
sim::CardImage makeCard(const std::string& cardKind, KeyKind kind, int& containers, const HostKeys& keys) {
    sim::Variant variant = sim::Variant::named(cardKind);
    std::vector<std::pair<std::string, EVP_PKEY*>> certificates;
    for (int index = 0; index < containers; ++index) {
        const bool mixed = hasCurves(cardKind) && index % 2 == 1;
        const KeyKind here = index == 0 ? kind : (mixed ? KeyKind::Ecdsa : KeyKind::Rsa);
        variant.containers.push_back({.index = static_cast<uint8_t>(index), .spec = keyUse(here).spec});
        char file[8];
        std::snprintf(file, sizeof file, "%.3s%02x", keyUse(here).certificate, index);
        certificates.emplace_back(file, here == KeyKind::Rsa ? keys.rsa.get() : keys.ecdsa.get());
    }
    sim::CardImage card;
    try {
        card = sim::personalise(variant);
    } catch (const std::length_error&) {
        if (containers == 1) throw;
        return makeCard(cardKind, kind, --containers, keys);
    }
    int serial = 1;
    for (const auto& [file, key] : certificates) {
        card.putFile("mscp", file, compressed(certificate(key, keys.ecdsa.get(), serial++)));
    }
    return card;
}

// ---- Measuring ----

struct Figure {
    size_t commands = 0;   // as the applet saw them: a chain joined, secure messaging removed
    size_t exchanges = 0;  // SCardTransmit calls, GET RESPONSE included
    double hostMs = 0;
};

// One acquired context on the card of a reader, as Windows holds it: connected, and each call inside a transaction.
class Context : Pinned {
public:
    Context(sim::Reader& reader, PFN_CARD_ACQUIRE_CONTEXT acquire)
        : reader_(reader), connection_(reader), atr_(connection_.atr()) {
        data.dwVersion = CARD_DATA_CURRENT_VERSION;
        data.pbAtr = atr_.data();
        data.cbAtr = static_cast<DWORD>(atr_.size());
        data.pwszCardName = name_;
        data.pfnCspAlloc = cspAlloc;
        data.pfnCspReAlloc = cspReAlloc;
        data.pfnCspFree = cspFree;
        data.pfnCspPadData = cspPadData;
        data.hSCardCtx = connection_.context();
        data.hScard = connection_.handle();
        bind = measure("CardAcquireContext", [&] { return acquire(&data, 0); });
    }

    ~Context() {
        if (data.pvVendorSpecific != nullptr) data.pfnCardDeleteContext(&data);
    }

    // Times one call of the DLL, and takes the simulator's own time away. The first that fails ends the program.
    Figure measure(const char* function, const std::function<DWORD()>& call) {
        if (SCardBeginTransaction(data.hScard) != SCARD_S_SUCCESS) fail(std::string(function) + ": no transaction");
        reader_.clearHistory();
        const Clock::time_point start = Clock::now();
        const DWORD result = call();
        const Clock::duration elapsed = Clock::now() - start;
        const std::vector<sim::Command> commands = reader_.commands();
        const Figure figure = {commands.size(), reader_.wire().size(), milliseconds(elapsed - reader_.timeInside())};
        SCardEndTransaction(data.hScard, SCARD_LEAVE_CARD);
        last = sim::describe(commands);
        if (result != ERROR_SUCCESS) fail(std::string(function) + " failed with " + hex(result) + " after:\n" + last);
        return figure;
    }

    Figure readFile(const char* directory, const char* file) {
        std::string dir = directory;
        std::string name = file;
        BYTE* content = nullptr;
        DWORD size = 0;
        const Figure figure = measure(
            "CardReadFile", [&] { return data.pfnCardReadFile(&data, dir.data(), name.data(), 0, &content, &size); });
        release(content);
        return figure;
    }

    Figure readPublicKey(BYTE container) {
        CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
        const Figure figure =
            measure("CardGetContainerInfo", [&] { return data.pfnCardGetContainerInfo(&data, container, 0, &info); });
        release(info.pbSigPublicKey);
        release(info.pbKeyExPublicKey);
        return figure;
    }

    Figure logIn(PIN_ID role = ROLE_USER, std::string_view text = sim::kUserPin) {
        Bytes pin(text.begin(), text.end());
        return measure("CardAuthenticateEx", [&] {
            return data.pfnCardAuthenticateEx(&data, role, 0, pin.data(), static_cast<DWORD>(pin.size()), nullptr,
                                              nullptr, nullptr);
        });
    }

    // A card of a static profile signs only in the signature role, which has a PIN of its own.
    void logInToSign() {
        if (reader_.card().chip.hasStaticProfile()) logIn(sim::kSignatureRole, sim::kSignaturePin);
    }

    Figure sign(BYTE container, DWORD keySpec) {
        BYTE hash[32];
        std::memset(hash, 0x5A, sizeof hash);  // a SHA-256 hash, as far as the card can tell
        CARD_SIGNING_INFO info = {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                                  .bContainerIndex = container,
                                  .dwKeySpec = keySpec,
                                  .aiHashAlg = CALG_SHA_256,
                                  .pbData = hash,
                                  .cbData = sizeof hash};
        const Figure figure = measure("CardSignData", [&] { return data.pfnCardSignData(&data, &info); });
        release(info.pbSignedData);
        return figure;
    }

    CARD_DATA data{};
    Figure bind;
    std::string last;  // what the card saw in the last call

private:
    sim::Reader& reader_;
    sim::Connection connection_;
    Bytes atr_;
    wchar_t name_[8] = L"Norvane";  // the name under which Windows knows the card's ATR
};

// ---- The scenarios ----

const char* const kScenarios[] = {"bind", "read the container map", "read a public key", "read a certificate", "log in",
                                  "sign"};

struct Scenario {
    Figure cold;
    Figure warm;
    std::string warmCommands;  // what the card saw in the warm call that took the most commands
};

using Results = std::map<std::string, Scenario>;

// One call's figure, and what the card saw meanwhile.
struct Observation {
    Figure figure;
    std::string commands;
};

// Runs every scenario in a new context, in the order that a logon takes.
std::map<std::string, Observation> runContext(sim::Reader& reader, PFN_CARD_ACQUIRE_CONTEXT driver, KeyKind kind) {
    std::map<std::string, Observation> observed;
    Context context(reader, driver);
    observed["bind"] = {context.bind, context.last};
    const auto note = [&](const char* scenario, Figure figure) { observed[scenario] = {figure, context.last}; };
    note("read the container map", context.readFile("mscp", "cmapfile"));
    note("read a public key", context.readPublicKey(0));
    note("read a certificate", context.readFile("mscp", keyUse(kind).certificate));
    note("log in", context.logIn());
    context.logInToSign();
    note("sign", context.sign(0, keyUse(kind).keySpec));
    return observed;
}

Results measureCard(PFN_CARD_ACQUIRE_CONTEXT driver, const std::string& card, KeyKind kind, int& containers,
                    const HostKeys& keys) {
    Results results;
    std::unique_ptr<sim::Reader> reader;
    std::map<std::string, std::vector<double>> coldTimes;
    for (int round = 0; round < kColdCards; ++round) {
        reader = sim::plugReader(makeCard(card, kind, containers, keys));
        for (const auto& [scenario, cold] : runContext(*reader, driver, kind)) {
            Figure& result = results[scenario].cold;
            result.commands = std::max(result.commands, cold.figure.commands);
            result.exchanges = std::max(result.exchanges, cold.figure.exchanges);
            coldTimes[scenario].push_back(cold.figure.hostMs);
        }
    }
    for (auto& [scenario, times] : coldTimes) results[scenario].cold.hostMs = median(times);

    std::map<std::string, std::vector<double>> hostTimes;
    for (int round = 0; round < kWarmContexts; ++round) {
        for (const auto& [scenario, warm] : runContext(*reader, driver, kind)) {
            Scenario& result = results[scenario];
            if (round == 0 || warm.figure.commands > result.warm.commands) {
                result.warm.commands = warm.figure.commands;
                result.warmCommands = warm.commands;
            }
            result.warm.exchanges = std::max(result.warm.exchanges, warm.figure.exchanges);
            hostTimes[scenario].push_back(warm.figure.hostMs);
        }
    }
    for (auto& [scenario, times] : hostTimes) results[scenario].warm.hostMs = median(times);
    return results;
}

// A process starts what it keeps for its life at its first bind and its first signature, whatever the card. Made on a
// card of its own, these are measured apart, and every cold figure after them is that of a card new to a process that
// runs already, as a logon process meets the cards of its users.
struct ProcessStart {
    Figure bind;
    Figure signature;
};

ProcessStart firstCallsOfTheProcess(PFN_CARD_ACQUIRE_CONTEXT driver, const std::string& card, const HostKeys& keys) {
    int containers = 1;
    const std::unique_ptr<sim::Reader> reader = sim::plugReader(makeCard(card, KeyKind::Rsa, containers, keys));
    const auto observed = runContext(*reader, driver, KeyKind::Rsa);
    return {observed.at("bind").figure, observed.at("sign").figure};
}

// RSA-2048 signatures of a SHA-256 hash by OpenSSL in this process, a few at a time, taken between the measurements
// so that the machine's load changes them as it changes the driver's; the unit is the median of all.
void timeOpensslSignatures(EVP_PKEY* key, std::vector<double>& times) {
    const BYTE message[] = "What a logon asks the card to sign";
    for (int round = 0; round < 7; ++round) {
        const Unique<EVP_MD_CTX*, EVP_MD_CTX_free> signer(EVP_MD_CTX_new());
        BYTE signature[256];
        size_t size = sizeof signature;
        const Clock::time_point start = Clock::now();
        if (EVP_DigestSignInit(signer.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
            EVP_DigestSign(signer.get(), signature, &size, message, sizeof message) != 1)
            fail("OpenSSL does not sign");
        times.push_back(milliseconds(Clock::now() - start));
    }
}

struct Leaks {
    size_t heapBlocks[2];
    size_t handles[2];
    size_t rounds;
};

// Rounds of acquire, log in, sign and delete, as a logon service makes them all day.
Leaks leakCheck(PFN_CARD_ACQUIRE_CONTEXT driver, const std::string& card, size_t rounds, const HostKeys& keys) {
    int containers = 1;
    const std::unique_ptr<sim::Reader> reader = sim::plugReader(makeCard(card, KeyKind::Rsa, containers, keys));
    Leaks leaks = {};
    leaks.rounds = rounds;
    for (size_t round = 1; round <= rounds; ++round) {
        {
            Context context(*reader, driver);
            context.logIn();
            context.logInToSign();
            context.sign(0, AT_KEYEXCHANGE);
        }
        reader->clearHistory();
        for (const int at : {0, 1}) {
            if (round != (at == 0 ? std::min(rounds, kLeakBaseline) : rounds)) continue;
            leaks.heapBlocks[at] = heapBlocksInUse();
            leaks.handles[at] = handlesInUse();
        }
    }
    return leaks;
}

// ---- The report ----

// Each host time, in milliseconds and as a ratio to the OpenSSL signature.
void printRow(const char* scenario, const char* state, const Figure& one, const Figure& full, double openssl) {
    std::printf("%-24s %-4s %8zu %5zu %8.3f %6.2f %8zu %5zu %8.3f %6.2f\n", scenario, state, one.commands,
                one.exchanges, one.hostMs, one.hostMs / openssl, full.commands, full.exchanges, full.hostMs,
                full.hostMs / openssl);
}

std::string ratio(double times) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", times);
    return text;
}

class Targets {
public:
    void check(bool met, const std::string& text) {
        std::printf("  [%s] %s\n", met ? "pass" : "FAIL", text.c_str());
        if (!met) ++missed_;
    }

    // A host time, in OpenSSL signatures, against the most that it may be.
    void atMost(double times, double most, const std::string& what) {
        check(times <= most, what + " at most " + ratio(most) + " OpenSSL signatures: " + ratio(times));
    }

    int missed() const { return missed_; }

private:
    int missed_ = 0;
};

// Host time that does not grow with the containers: the full card's at most this much above the one container's,
// with room for the noise of a shared machine.
constexpr double kGrowthAllowed = 1.25;
constexpr double kNoiseInSignatures = 0.05;

// The host-time targets that the card kind has, in OpenSSL signatures; none where the value is 0.
struct HostTargets {
    double warmRsaSignature = 0;
    double coldBind = 0;
};

HostTargets hostTargetsOf(const std::string& card) {
    if (card == "plus") return {.warmRsaSignature = 0.25, .coldBind = 3};
    if (card == "plus-sm") return {.warmRsaSignature = 0.4};
    return {};
}
constexpr double kWarmBind = 1;

// The count of commands that a warm signature takes is the design's on these kinds; the others take their own.
bool hasCommandTargets(const std::string& card) {
    return card == "plus" || card == "plus-sm";
}

constexpr int kFullCard = 15;

int run(const std::filesystem::path& dll, const std::string& card, size_t rounds, bool showCommands) {
    const PFN_CARD_ACQUIRE_CONTEXT driver = loadDriver(dll);
    const HostKeys keys;
    if (!keys.rsa || !keys.ecdsa) fail("OpenSSL made no keys");
    std::printf("%s, simulated \"%s\" cards\n\n", dll.string().c_str(), card.c_str());

    std::vector<double> opensslTimes;
    timeOpensslSignatures(keys.rsa.get(), opensslTimes);
    const ProcessStart processStart = firstCallsOfTheProcess(driver, card, keys);
    const auto measured = [&](KeyKind kind, int& containers) {
        timeOpensslSignatures(keys.rsa.get(), opensslTimes);
        Results results = measureCard(driver, card, kind, containers, keys);
        timeOpensslSignatures(keys.rsa.get(), opensslTimes);
        return results;
    };
    int one = 1;
    int full = kFullCard;
    const Results rsa[2] = {measured(KeyKind::Rsa, one), measured(KeyKind::Rsa, full)};
    const bool curves = hasCurves(card);
    Results ecdsa[2];
    if (curves) {
        int fullOfCurves = kFullCard;
        ecdsa[0] = measured(KeyKind::Ecdsa, one);
        ecdsa[1] = measured(KeyKind::Ecdsa, fullOfCurves);
        full = std::min(full, fullOfCurves);
    }
    const std::vector<const Results*> kinds =
        curves ? std::vector<const Results*>{rsa, ecdsa} : std::vector<const Results*>{rsa};
    const double openssl = median(opensslTimes);

    const std::string fullCard = std::to_string(full) + " containers";
    std::printf("%-29s %-29s %s\n", "", "1 container", fullCard.c_str());
    std::printf("%-29s %8s %5s %8s %6s %8s %5s %8s %6s\n", "scenario", "commands", "APDUs", "host ms", "ratio",
                "commands", "APDUs", "host ms", "ratio");
    for (const char* scenario : kScenarios) {
        const bool signs = std::strcmp(scenario, "sign") == 0;
        for (const Results* results : signs ? kinds : std::vector<const Results*>{rsa}) {
            std::string name = scenario;
            if (signs) name = results == rsa ? "RSA-2048 signature" : "ECDSA P-256 signature";
            printRow(name.c_str(), "cold", results[0].at(scenario).cold, results[1].at(scenario).cold, openssl);
            printRow(name.c_str(), "warm", results[0].at(scenario).warm, results[1].at(scenario).warm, openssl);
        }
    }
    for (const auto& [name, figure] : {std::pair{"first bind of a process", processStart.bind},
                                       {"first signature of a process", processStart.signature}}) {
        std::printf("%-29s %8zu %5zu %8.3f %6.2f\n", name, figure.commands, figure.exchanges, figure.hostMs,
                    figure.hostMs / openssl);
    }
    std::printf("%-29s %29s %.3f (the ratios' unit)\n", "OpenSSL RSA-2048 signature", "", openssl);

    const Leaks leaks = leakCheck(driver, card, rounds, keys);
    std::printf("\n%zu rounds of acquire, log in, sign and delete on 1 container:\n", leaks.rounds);
    std::printf("  after round %zu: %zu heap blocks, %zu handles\n", std::min(rounds, kLeakBaseline),
                leaks.heapBlocks[0], leaks.handles[0]);
    std::printf("  after round %zu: %zu heap blocks, %zu handles; %zu of the callback's blocks not freed\n", rounds,
                leaks.heapBlocks[1], leaks.handles[1], cspBlocks);

    std::printf("\nTargets:\n");
    const bool commandTargets = hasCommandTargets(card);
    Targets targets;
    const auto warm = [&](const Results* results, int at, const char* scenario) {
        return results[at].at(scenario).warm;
    };
    for (int at : {0, 1}) {
        const std::string containers = at == 0 ? "1 container" : fullCard;
        if (commandTargets) {
            targets.check(warm(rsa, at, "sign").commands <= 4,
                          "a warm RSA signature takes at most 4 commands, " + containers);
            targets.check(warm(ecdsa, at, "sign").commands <= 5,
                          "a warm ECDSA signature takes at most 5 commands, " + containers);
        }
        for (const char* read : {"read a certificate", "read the container map", "read a public key"}) {
            targets.check(std::ranges::all_of(
                              kinds, [&](const Results* results) { return warm(results, at, read).commands == 0; }),
                          std::string(read) + ", warm, takes no command, " + containers);
        }
    }

    const HostTargets host = hostTargetsOf(card);
    for (int at : {0, 1}) {
        const std::string containers = at == 0 ? ", 1 container," : ", " + fullCard + ",";
        if (host.warmRsaSignature > 0) {
            targets.atMost(warm(rsa, at, "sign").hostMs / openssl, host.warmRsaSignature,
                           "a warm RSA signature's host time" + containers);
        }
        targets.atMost(warm(rsa, at, "bind").hostMs / openssl, kWarmBind, "a warm bind's host time" + containers);
        if (host.coldBind > 0) {
            targets.atMost(rsa[at].at("bind").cold.hostMs / openssl, host.coldBind,
                           "a cold bind's host time" + containers);
        }
    }
    for (const Results* results : kinds) {
        for (const auto& [scenario, result] : results[0]) {
            const double alone = result.warm.hostMs / openssl;
            const double many = results[1].at(scenario).warm.hostMs / openssl;
            const bool signs = scenario == "sign";
            if (results == ecdsa && !signs) continue;
            const std::string name = signs ? std::string("a warm ") + (results == rsa ? "RSA" : "ECDSA") + " signature"
                                           : "warm \"" + scenario + "\"";
            targets.check(many <= kGrowthAllowed * alone + kNoiseInSignatures,
                          name + "'s host time does not grow with the containers: " + ratio(alone) + " for 1, " +
                              ratio(many) + " for " + std::to_string(full));
        }
    }
    targets.check(leaks.heapBlocks[1] <= leaks.heapBlocks[0] && leaks.handles[1] <= leaks.handles[0] && cspBlocks == 0,
                  "the rounds leave heap blocks and handles where the first 100 left them");
    std::printf("%s\n", targets.missed() == 0 ? "Every target is met." : "Some targets are missed.");

    if (showCommands) {
        std::printf("\nWhat the card saw in each warm call that took a command:\n");
        for (int at : {0, 1}) {
            for (const Results* results : kinds) {
                for (const auto& [scenario, result] : results[at]) {
                    if (result.warm.commands == 0) continue;
                    std::printf("\n%s, %s key, %d container%s:\n%s", scenario.c_str(), results == rsa ? "RSA" : "ECDSA",
                                at == 0 ? 1 : full, at == 0 ? "" : "s", result.warmCommands.c_str());
                }
            }
        }
    }
    return targets.missed() == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        size_t rounds = 10000;
        bool showCommands = false;
        std::string card = "plus";
        std::filesystem::path dll = shippedDll();
        for (int at = 1; at < argc; ++at) {
            if (std::strcmp(argv[at], "--rounds") == 0 && at + 1 < argc) {
                rounds = std::strtoull(argv[++at], nullptr, 10);
            } else if (std::strcmp(argv[at], "--card") == 0 && at + 1 < argc) {
                card = argv[++at];
            } else if (std::strcmp(argv[at], "--commands") == 0) {
                showCommands = true;
            } else {
                dll = argv[at];
            }
        }
        if (rounds == 0) fail("the leak check needs at least one round");
        return run(dll, card, rounds, showCommands);
    } catch (const std::exception& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "bench: %s\n", failure.what());
        return 1;
    }
}
