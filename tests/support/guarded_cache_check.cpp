#include "support/guarded_cache_check.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <unordered_map>

#include "support/bytes.h"
#include "support/sandbox.h"

namespace {

// A shorter value would turn up by chance, and a value of one repeated byte is found in any file of zeros.
constexpr size_t kShortestValue = 4;

// The folder in the driver's temporary folder that holds one cache file for each card.
constexpr char kCacheFolderName[] = "Vexor.cache";

// The file-system card's security attributes: an access-mode byte, then one condition for each of its bits from the
// highest down. Reading a file is the lowest bit.
constexpr uint8_t kReadMode = 0x01;
constexpr uint8_t kModeBits = 0x7F;
constexpr uint8_t kConditionNever = 0xFF;
constexpr uint8_t kConditionLogin = 0x10;

// The .NET card's access bytes are the administrator's, the user's and everyone's rights.
constexpr size_t kEveryone = 2;
constexpr uint8_t kNetRead = 0x04;

// The .NET card's properties that it gives only to the user or the administrator, kept by (property << 8 | flags).
constexpr uint8_t kNetDataOfUser = 0xA1;
constexpr uint8_t kNetDataOfAdministrator = 0xA2;

struct Noted {
    std::mutex lock;
    std::set<Bytes> guarded;
    std::set<Bytes> open;  // what the cards give to anybody
};

Noted& noted() {
    static Noted instance;
    return instance;
}

bool readNeedsLogin(const sim::CardImage& card, const sim::AccessRules& rules) {
    const Bytes& attribute = card.chip.protocol == sim::Protocol::Contactless ? rules.contactless : rules.contact;
    if (attribute.empty()) return false;
    const uint8_t modes = attribute[0];
    if ((modes & kReadMode) == 0) return true;
    const size_t index = static_cast<size_t>(std::popcount(static_cast<unsigned>(modes & kModeBits)));
    if (index >= attribute.size()) return false;
    const uint8_t condition = attribute[index];
    return condition == kConditionNever || (condition & kConditionLogin) != 0;
}

bool isNetPropertyGuarded(uint16_t key) {
    const auto property = static_cast<uint8_t>(key >> 8);
    return property == kNetDataOfUser || property == kNetDataOfAdministrator;
}

bool isDistinct(const Bytes& value) {
    return value.size() >= kShortestValue && std::ranges::adjacent_find(value, std::not_equal_to{}) != value.end();
}

void sortValues(const sim::CardImage& card, std::set<Bytes>& guarded, std::set<Bytes>& open) {
    const auto put = [](std::set<Bytes>& into, const Bytes& value) {
        if (isDistinct(value)) into.insert(value);
    };
    for (const auto& [id, file] : card.files) put(readNeedsLogin(card, file.rules) ? guarded : open, file.content);
    for (const auto& [path, file] : card.net.files) {
        put((file.access[kEveryone] & kNetRead) == 0 ? guarded : open, file.content);
    }
    for (const auto& [key, value] : card.net.properties) put(isNetPropertyGuarded(key) ? guarded : open, value);
    for (const auto& [id, key] : card.keys) {
        for (const auto& [tag, part] : key.privateParts) put(guarded, part);
    }
}

Bytes contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t prefixAt(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The guarded values by their first bytes, so that a file is searched for all of them in one pass. A sweep notes
// thousands of keys.
class ValueIndex {
public:
    explicit ValueIndex(const std::set<Bytes>& values) {
        for (const Bytes& value : values) byPrefix_.emplace(prefixAt(value.data()), &value);
    }

    bool empty() const { return byPrefix_.empty(); }

    std::set<const Bytes*> foundIn(const Bytes& content) const {
        std::set<const Bytes*> found;
        for (size_t at = 0; at + kShortestValue <= content.size(); ++at) {
            const auto [first, last] = byPrefix_.equal_range(prefixAt(content.data() + at));
            for (auto candidate = first; candidate != last; ++candidate) {
                const Bytes& value = *candidate->second;
                if (value.size() <= content.size() - at && std::equal(value.begin(), value.end(), content.begin() + at))
                    found.insert(&value);
            }
        }
        return found;
    }

private:
    std::unordered_multimap<uint32_t, const Bytes*> byPrefix_;
};

class GuardedCacheCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        const std::scoped_lock hold(noted().lock);
        noted().guarded.clear();
        noted().open.clear();
    }

    void OnTestEnd(const testing::TestInfo&) override {
        std::set<Bytes> guarded;
        {
            const std::scoped_lock hold(noted().lock);
            std::ranges::copy_if(noted().guarded, std::inserter(guarded, guarded.end()),
                                 [](const Bytes& value) { return !noted().open.contains(value); });
        }
        const ValueIndex index(guarded);
        if (index.empty()) return;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(sandboxFolder() / kCacheFolderName, error)) {
            if (!entry.is_regular_file()) continue;
            for (const Bytes* value : index.foundIn(contentOf(entry.path()))) {
                ADD_FAILURE() << "The cache file " << entry.path().filename().string()
                              << " holds what the card gives only after a login: "
                              << toHex(std::span(*value).first(std::min<size_t>(value->size(), 16)));
            }
        }
    }
};

}  // namespace

void noteGuardedValues(const sim::CardImage& card) {
    std::set<Bytes> guarded;
    std::set<Bytes> open;
    sortValues(card, guarded, open);
    const std::scoped_lock hold(noted().lock);
    noted().guarded.merge(guarded);
    noted().open.merge(open);
}

testing::TestEventListener* newGuardedCacheCheck() {
    return new GuardedCacheCheck;
}
