/*
 * Reads trace files back into records and searches them for secrets. A parser eats the file's
 * bytes from the front of one shrinking span, and each record may change what later ones mean:
 * definitions fill a table of names, a key record makes secret items readable, and a checkpoint
 * drops both. Records therefore have to be parsed in file order, with a new parser for each file.
 * The searches at the end work on the raw bytes to prove a secret absent, and on the deciphered
 * items to prove it present.
 */
#include "support/trace_reader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using Span = std::span<const uint8_t>;

void require(bool holds, const char* what) {
    if (!holds) throw std::runtime_error(std::string("trace: ") + what);
}

// Cuts `count` bytes off the front of `rest`. The result is a view into the caller's buffer, not a
// copy, and the size is checked first because `first` and `subspan` are undefined past the end.
Span take(Span& rest, size_t count) {
    require(count <= rest.size(), "cut off");
    const Span taken = rest.first(count);
    rest = rest.subspan(count);
    return taken;
}

// Little-endian: the bytes 34 12 give 0x1234. A size of 0 reads nothing and gives 0, which is how
// fields left out of a record come out. The size must not exceed 8.
uint64_t takeNumber(Span& rest, size_t size) {
    uint64_t value = 0;
    const Span bytes = take(rest, size);
    for (size_t i = 0; i < size; ++i) value |= uint64_t{bytes[i]} << (8 * i);
    return value;
}

// An empty `part` counts as not contained, because the search then returns an empty range.
bool contains(const Bytes& whole, const Bytes& part) {
    return !std::ranges::search(whole, part).empty();
}

Bytes unwrapKey(Span wrapped) {
    const Bytes pem = readBytes(keyFile("trace.key.pem"));
    const std::unique_ptr<BIO, decltype(&BIO_free)> source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                           BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(
        PEM_read_bio_PrivateKey(source.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(rsa.get(), nullptr),
                                                                              EVP_PKEY_CTX_free);
    Bytes key(wrapped.size());
    // Goes in as the room in the buffer and comes back as the length of the key, which must be the
    // 24 bytes that AES-192 takes.
    size_t size = key.size();
    require(EVP_PKEY_decrypt_init(context.get()) == 1 &&
                EVP_PKEY_decrypt(context.get(), key.data(), &size, wrapped.data(), wrapped.size()) == 1 && size == 24,
            "the key does not unwrap");
    key.resize(size);
    return key;
}

class Parser {
public:
    // The whole remainder is tested for zeros, not just the next byte, since a valid record can
    // begin with one: 00 01 00 is a checkpoint. The trace is moved out at the end, so a parser
    // serves for one file.
    Trace parse(Span rest) {
        // A file that is still mapped ends in zeros.
        while (std::ranges::any_of(rest, [](uint8_t byte) { return byte != 0; })) record(rest);
        require(trace_.processId != 0, "no header");
        return std::move(trace_);
    }

private:
    struct Name {
        std::string module;
        std::string text;
        int flags = 0;
    };

    void record(Span& rest) {
        constexpr size_t kSizes[] = {0, 1, 2, 4};
        // The high four bits are the kind, and the two pairs below give the widths of `a` and of
        // the payload's length. 0x25 is kind 2 with one byte for each.
        const uint64_t head = takeNumber(rest, 1);
        const uint64_t id = takeNumber(rest, 2);
        const uint64_t a = takeNumber(rest, kSizes[head >> 2 & 3]);
        const Span payload = take(rest, takeNumber(rest, kSizes[head & 3]));
        const uint64_t kind = head >> 4;
        require(kind <= 5, "unknown record");
        // A process id of 0 stands for "no header yet": until it is set only the header passes,
        // and afterwards a second header is refused.
        require((kind == 0 && id == 2) == (trace_.processId == 0), "the header must come first, and once");
        if (kind == 0) {
            control(id, payload);
        } else if (kind <= 2) {
            require((kind == 2) == (a != 0), "prefix");
            define(id, a, {payload.begin(), payload.end()});
        } else {
            event(static_cast<TracedRecord::Kind>(kind), id, payload);
        }
    }

    void control(uint64_t id, Span payload) {
        if (id == 1) {
            // String ids start again at 1 after a checkpoint, and secret items need a new key
            // record. The call depth carries on.
            ++trace_.checkpoints;
            names_.clear();
            key_.clear();
        } else if (id == 2) {
            trace_.localStartMs = static_cast<int64_t>(takeNumber(payload, 8) / 10000);
            take(payload, 4);
            trace_.processId = static_cast<uint32_t>(takeNumber(payload, 4));
            trace_.threadId = static_cast<uint32_t>(takeNumber(payload, 4));
            require(takeNumber(payload, 4) == 0x72387106, "magic");
        } else {
            require(id == 3, "unknown control record");
            key_ = unwrapKey(take(payload, 256));
            counterBase_ = toBytes(take(payload, 16));
        }
        require(payload.empty(), "control record too long");
    }

    void define(uint64_t id, uint64_t prefixId, const std::string& text) {
        require(id == names_.size() + 1, "string ids must count up");
        Name name{.text = text};
        if (prefixId != 0) {
            // With prefix 3, "$0003$01Open" takes its module from string 3, its flags from the
            // hexadecimal 01, and leaves "Open" as the text. The prefix string must already be
            // defined.
            require(text.starts_with('$') && std::stoul(text.substr(1, 4), nullptr, 16) == prefixId, "prefix mark");
            name = {.module = nameOf(prefixId).text, .text = text.substr(5)};
            if (name.text.starts_with('$')) {
                name.flags = std::stoi(name.text.substr(1, 2), nullptr, 16);
                name.text.erase(0, 3);
            }
        }
        names_[id] = name;
    }

    Name nameOf(uint64_t id) const {
        if (id == 0 || id == 0xFFFF) return {.text = "?"};
        require(names_.contains(id), "undefined string");
        return names_.at(id);
    }

    void event(TracedRecord::Kind kind, uint64_t id, Span payload) {
        // A leave lowers the depth before it is stored and a call raises it afterwards, so both
        // carry the same depth: an outer pair has 0, a pair inside it 1.
        if (kind == TracedRecord::Kind::Leave) require(--depth_ >= 0, "a leave without its call");
        const Name name = nameOf(id);
        TracedRecord record{kind, name.module, name.text, name.flags, depth_};
        while (!payload.empty()) record.items.push_back(item(payload));
        trace_.records.push_back(std::move(record));
        if (kind == TracedRecord::Kind::Call) ++depth_;
    }

    TracedItem item(Span& rest) const {
        const uint64_t head = takeNumber(rest, 1);
        const uint64_t nameId = takeNumber(rest, 2);
        // Up to 13 this is the length itself; 14 and 15 say that the length follows in one or two
        // bytes. `rest` is passed by reference, so those bytes are gone before the value is taken.
        const uint64_t length = head & 15;
        const Span value = take(rest, length < 14 ? length : takeNumber(rest, length - 13));
        TracedItem item{.type = static_cast<int>(head >> 4), .name = nameId == 0 ? "" : nameOf(nameId).text};
        item.value = item.secret() ? decipher(value) : toBytes(value);
        return item;
    }

    // Counter mode built from single AES blocks. The value starts with its own four-byte start
    // counter, so items can be deciphered independently of each other.
    Bytes decipher(Span sealed) const {
        require(!key_.empty(), "a secret item before its session's key");
        auto counter = static_cast<uint32_t>(takeNumber(sealed, 4));
        const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> aes(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
        require(EVP_EncryptInit(aes.get(), EVP_aes_192_ecb(), key_.data(), nullptr) == 1, "AES");
        Bytes value = toBytes(sealed);
        for (size_t offset = 0; offset < value.size(); offset += 16, ++counter) {
            Bytes block = counterBase_;
            // The counter is XORed into the last four bytes of the base, not added to it, with its
            // lowest byte in block[15].
            for (size_t i = 0; i < 4; ++i) block[15 - i] ^= static_cast<uint8_t>(counter >> (8 * i));
            int size = 0;
            require(EVP_EncryptUpdate(aes.get(), block.data(), &size, block.data(), 16) == 1, "AES");
            // The last block may be used in part: a value of 20 bytes takes only four from its
            // second block.
            for (size_t i = 0; i < 16 && offset + i < value.size(); ++i) value[offset + i] ^= block[i];
        }
        return value;
    }

    Trace trace_;
    std::map<uint64_t, Name> names_;
    Bytes key_;
    Bytes counterBase_;
    int depth_ = 0;
};

// The shapes in which a secret could stand readable in a file. As wide text, the bytes 41 42
// become 41 00 42 00.
std::vector<Bytes> clearForms(const Bytes& secret) {
    Bytes wide;
    for (const uint8_t byte : secret) wide.insert(wide.end(), {byte, 0});
    const std::string spaced = toHex(secret);
    std::string upper = spaced;
    std::erase(upper, ' ');
    std::string lower = upper;
    std::ranges::transform(lower, lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return {secret, wide, ascii(spaced), ascii(upper), ascii(lower)};
}

}  // namespace

bool TracedItem::secret() const {
    return type == 13 || type == 14;
}

// Type 1 is signed and type 3 unsigned: a single byte FF gives -1 for the first and 255 for the
// second. An empty value gives 0.
int64_t TracedItem::number() const {
    require(type == 1 || type == 3, "not a number");
    Span rest = value;
    const auto number = static_cast<int64_t>(takeNumber(rest, value.size()));
    const bool negative = type == 1 && !value.empty() && value.back() >= 0x80;
    return negative ? number - (int64_t{1} << (8 * value.size())) : number;
}

// Returns the first match. The reference points into this record's `items`, so the record has to
// outlive it.
const TracedItem& TracedRecord::item(const std::string& name) const {
    const auto found = std::ranges::find(items, name, &TracedItem::name);
    if (found == items.end()) throw std::runtime_error("trace: " + text + " has no item " + name);
    return *found;
}

void enableTracing() {
    setRegistryDword(HKEY_LOCAL_MACHINE, kLogRegistryKey, "Enabled", 1);
}

// Tracing must be on before the new process starts, as that one reads the setting when it attaches
// the driver. Afterwards the whole log key is deleted, not just "Enabled", so other log settings
// made by the test go with it.
bool runningTraced() {
    enableTracing();
    const bool traced = runningAs("traced.exe");
    // The copy shared the test's registry; this process stays untraced.
    if (!traced) RegDeleteTreeA(HKEY_LOCAL_MACHINE, kLogRegistryKey.c_str());
    return traced;
}

std::vector<std::filesystem::path> traceFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandboxFolder())) {
        if (entry.path().extension() == ".trc") files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting makes the order of `tracedRecords`
    // repeatable.
    std::ranges::sort(files);
    return files;
}

Trace readTrace(const std::filesystem::path& file) {
    return Parser().parse(readBytes(file));
}

std::vector<TracedRecord> tracedRecords() {
    std::vector<TracedRecord> records;
    for (const auto& file : traceFiles()) std::ranges::move(readTrace(file).records, std::back_inserter(records));
    return records;
}

testing::AssertionResult neverTracedInClear(const Bytes& secret) {
    const std::vector<std::filesystem::path> files = traceFiles();
    // Without this check a test whose driver traced nothing would pass.
    if (files.empty()) return testing::AssertionFailure() << "nothing was traced";
    for (const auto& file : files) {
        const Bytes content = readBytes(file);
        for (const Bytes& form : clearForms(secret)) {
            if (contains(content, form)) return testing::AssertionFailure() << file << " shows " << toHex(form);
        }
    }
    return testing::AssertionSuccess();
}

// The secret has to lie within a single item; one split over two items is not found. All files are
// parsed first, so a malformed one throws here.
bool tracedAsSecret(const Bytes& secret) {
    return std::ranges::any_of(tracedRecords(), [&](const TracedRecord& record) {
        return std::ranges::any_of(
            record.items, [&](const TracedItem& item) { return item.secret() && contains(item.value, secret); });
    });
}
