#include "reader/state_file.h"

#include <windows.h>

#include <stdexcept>

namespace sim {
namespace {

// The locks are on bytes far beyond the content.
constexpr DWORD kLockRegion = 0x7FFF0000;
constexpr DWORD kTryExclusive = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;

}  // namespace

StateFile::StateFile(const std::string& path, Slot& slot) {
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    file_.reset(file, CloseHandle);
    checkOut(slot);
    if (lock(Lock::Users, kTryExclusive)) {
        slot.card.powerUp();
        unlock(Lock::Users);
    }
    lock(Lock::Users, 0);
    checkIn(slot);
}

void StateFile::checkOut(Slot& slot) {
    lock(Lock::State, LOCKFILE_EXCLUSIVE_LOCK);
    try {
        const Bytes content = read();
        if (content != content_) decodeSlot(content, slot);
        content_ = content;
    } catch (...) {
        unlock(Lock::State);
        throw;
    }
}

void StateFile::checkIn(Slot& slot) {
    if (Bytes content = encodeSlot(slot); content != content_) {
        OVERLAPPED start{};
        DWORD written = 0;
        const bool saved =
            WriteFile(file_.get(), content.data(), content.size(), &written, &start) && SetEndOfFile(file_.get());
        // After a failure the next check-out reads whatever is there, and reports it.
        content_ = saved ? std::move(content) : Bytes{};
    }
    unlock(Lock::State);
}

bool StateFile::tryBeginTransaction() {
    return lock(Lock::Transaction, kTryExclusive);
}

void StateFile::endTransaction() {
    unlock(Lock::Transaction);
}

bool StateFile::lock(Lock which, unsigned long flags) {
    OVERLAPPED region{};
    region.Offset = kLockRegion + static_cast<DWORD>(which);
    return LockFileEx(file_.get(), flags, 0, 1, 0, &region);
}

void StateFile::unlock(Lock which) {
    UnlockFile(file_.get(), kLockRegion + static_cast<DWORD>(which), 0, 1, 0);
}

Bytes StateFile::read() {
    Bytes content(GetFileSize(file_.get(), nullptr));
    OVERLAPPED start{};
    DWORD size = 0;
    if (!content.empty() && !ReadFile(file_.get(), content.data(), content.size(), &size, &start)) {
        throw std::runtime_error("cannot read the state file");
    }
    return content;
}

}  // namespace sim
