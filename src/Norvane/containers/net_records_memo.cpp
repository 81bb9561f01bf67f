#include "Norvane/containers/net_records_memo.h"

#include <utility>

#include "TOOL/base/memory.h"
#include "TOOL/base/win32.h"

namespace {

struct Remembered {
    Buffer content;  // the public cache's entries that the records were found in
    Vector<ContainersInfoRecord> records;
};

// One for the process: each new context of the card starts from the cache content that the last one left.
struct Memo {
    SRWLOCK lock = SRWLOCK_INIT;
    Remembered* remembered = nullptr;
};

constinit Memo memo;

VxResult copyRecords(std::span<const ContainersInfoRecord> from, Vector<ContainersInfoRecord>& to) {
    for (const ContainersInfoRecord& record : from) VX_TRY(to.push(record));
    return VXR_OK;
}

Remembered* replaceRemembered(Remembered* with) {
    AcquireSRWLockExclusive(&memo.lock);
    Remembered* replaced = std::exchange(memo.remembered, with);
    ReleaseSRWLockExclusive(&memo.lock);
    return replaced;
}

}  // namespace

bool recallNetRecords(const VxCache& cache, uint32_t maximum, ContainersInfo& info) {
    // Outside a transaction a lookup fails, and the read asks the card; an empty cache is loaded from its file first.
    if (!cache.inTransaction || cache.publicEntries.empty()) return false;
    ContainersInfo recalled;
    recalled.maximum = maximum;
    AcquireSRWLockShared(&memo.lock);
    const Remembered* remembered = memo.remembered;
    const bool found = remembered != nullptr && remembered->records.size() == maximum &&
                       bytesEqual(remembered->content.view(), cache.publicEntries.view()) &&
                       copyRecords(remembered->records, recalled.records) == VXR_OK;
    ReleaseSRWLockShared(&memo.lock);
    if (!found) return false;
    info = std::move(recalled);
    return true;
}

void rememberNetRecords(const VxCache& cache, const ContainersInfo& info) {
    Owned<Remembered> made = makeOwned<Remembered>();
    if (!made || made->content.assign(cache.publicEntries.view()) != VXR_OK ||
        copyRecords(info.records, made->records) != VXR_OK) {
        return;
    }
    memDelete(replaceRemembered(made.release()));
}

void netRecordsMemoFinal() {
    memDelete(replaceRemembered(nullptr));
}
