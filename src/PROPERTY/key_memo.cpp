#include "PROPERTY/key_memo.h"

#include <array>

#include "TOOL/base/thread_data.h"
#include "TOOL/base/win32.h"

namespace {

// Windows 8 and later keep a watch when the thread that set it ends. Older ones end it then, and set the event.
constexpr DWORD kThreadAgnostic = 0x10000000;

// Every settings key lies below the SOFTWARE key of the machine's hive or the user's.
constexpr size_t kHives = 2;

HKEY hive(size_t index) {
    return index == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// What the calls of the process have found of the keys, valid while no key has been made or removed since the watch was
// set. Under the lock.
struct Remembered {
    SRWLOCK lock = SRWLOCK_INIT;
    HANDLE changed = nullptr;
    std::array<HKEY, kHives> watched{};
    bool watching = false;
    bool cannotWatch = false;  // then each call looks for itself, as if nothing were remembered
    uint64_t generation = 0;
    std::array<PropKeyMemo::Keys, PropKeyMemo::kMaxSections> sections{};
    size_t count = 0;
};

constinit Remembered remembered;

void endWatch() {
    for (HKEY& key : remembered.watched) {
        if (key != nullptr) RegCloseKey(std::exchange(key, nullptr));
    }
    remembered.watching = false;
}

bool watch(HKEY root, HKEY& key) {
    if (RegOpenKeyExA(root, "SOFTWARE", 0, KEY_NOTIFY | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS &&
        RegOpenKeyExA(root, "", 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) {
        key = nullptr;
        return false;
    }
    constexpr DWORD kNames = REG_NOTIFY_CHANGE_NAME;
    return RegNotifyChangeKeyValue(key, TRUE, kNames | kThreadAgnostic, remembered.changed, TRUE) == ERROR_SUCCESS ||
           RegNotifyChangeKeyValue(key, TRUE, kNames, remembered.changed, TRUE) == ERROR_SUCCESS;
}

// Forgets everything once a key may have been made, and sets the watch again before anything new is remembered. A
// thread that serves a client leaves that to the next that does not, whose HKEY_CURRENT_USER is the process's own.
void refresh(bool impersonating) {
    if (remembered.cannotWatch || (remembered.watching && WaitForSingleObject(remembered.changed, 0) == WAIT_TIMEOUT)) {
        return;
    }
    endWatch();
    if (impersonating) return;
    remembered.count = 0;
    ++remembered.generation;
    if (remembered.changed == nullptr) remembered.changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool watching = remembered.changed != nullptr && ResetEvent(remembered.changed);
    for (size_t index = 0; index < kHives; ++index) {
        watching = watching && watch(hive(index), remembered.watched[index]);
    }
    remembered.watching = watching;
    if (!watching) {
        endWatch();
        remembered.cannotWatch = true;
    }
}

// What HKEY_CURRENT_USER stands for may follow the client whom a thread serves.
bool isImpersonating() {
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        CloseHandle(token);
        return true;
    }
    return GetLastError() != ERROR_NO_TOKEN;
}

PropKeyMemo::Keys* rememberedKeysOf(std::string_view section) {
    for (PropKeyMemo::Keys& keys : std::span(remembered.sections).first(remembered.count)) {
        if (keys.section == section) return &keys;
    }
    if (remembered.count == remembered.sections.size()) return nullptr;
    remembered.sections[remembered.count] = {section};
    return &remembered.sections[remembered.count++];
}

}  // namespace

PropKeyMemo::PropKeyMemo() {
    ThreadData* thread = getThreadData();
    if (thread == nullptr || thread->propKeyMemo != nullptr) return;
    thread->propKeyMemo = this;

    const bool impersonating = isImpersonating();
    const uint16_t places = impersonating ? static_cast<uint16_t>(kAllPlaces & ~kUserHivePlaces) : kAllPlaces;
    AcquireSRWLockExclusive(&remembered.lock);
    refresh(impersonating);
    if (remembered.watching) {
        keptPlaces_ = places;
        generation_ = remembered.generation;
        for (const Keys& keys : std::span(remembered.sections).first(remembered.count)) {
            const Keys known = {keys.section, static_cast<uint16_t>(keys.tried & places),
                                static_cast<uint16_t>(keys.missing & places)};
            if (known.tried != 0 && !sections_.push(known)) break;
        }
    }
    ReleaseSRWLockExclusive(&remembered.lock);
}

PropKeyMemo::~PropKeyMemo() {
    ThreadData* thread = tlsGetThreadData();
    if (thread == nullptr || thread->propKeyMemo != this) return;
    thread->propKeyMemo = nullptr;
    if (keptPlaces_ == 0) return;

    AcquireSRWLockExclusive(&remembered.lock);
    if (remembered.watching && remembered.generation == generation_) {
        for (const Keys& keys : sections_) {
            const auto tried = static_cast<uint16_t>(keys.tried & keptPlaces_);
            if (tried == 0) continue;
            if (Keys* kept = rememberedKeysOf(keys.section)) {
                kept->tried |= tried;
                kept->missing |= static_cast<uint16_t>(keys.missing & keptPlaces_);
            }
        }
    }
    ReleaseSRWLockExclusive(&remembered.lock);
}

PropKeyMemo::Keys* PropKeyMemo::keysOf(std::string_view section) {
    const ThreadData* thread = tlsGetThreadData();
    if (thread == nullptr || thread->propKeyMemo == nullptr) return nullptr;
    auto& sections = thread->propKeyMemo->sections_;
    Keys* keys = std::ranges::find(sections, section, &Keys::section);
    // A new entry lands where the search ended.
    return keys != sections.end() || sections.push({section}) ? keys : nullptr;
}

void propKeyMemoFinal() {
    endWatch();
    if (remembered.changed != nullptr) CloseHandle(remembered.changed);
    remembered.changed = nullptr;
    remembered.cannotWatch = false;
    remembered.count = 0;
    ++remembered.generation;
}
