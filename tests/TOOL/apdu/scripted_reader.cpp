#include "scripted_reader.h"

#include "support/attach.h"
#include "support/patch.h"

namespace {

struct Step {
    std::string call;
    Bytes answer;
    LONG result;
};

std::deque<Step> script;

LONG play(const std::string& call, void* out = nullptr, DWORD room = 0, DWORD* received = nullptr) {
    if (script.empty()) {
        ADD_FAILURE() << "unexpected: " << call;
        return SCARD_W_REMOVED_CARD;
    }
    const Step step = script.front();
    script.pop_front();
    EXPECT_EQ(call, step.call);
    if (step.answer.size() > room) return SCARD_E_INSUFFICIENT_BUFFER;
    std::ranges::copy(step.answer, static_cast<uint8_t*>(out));
    if (received != nullptr) *received = static_cast<DWORD>(step.answer.size());
    return step.result;
}

std::string controlCall(uint32_t code, ByteView request) {
    return "control " + std::to_string(code) + " " + toHex(request);
}

void bindScriptedService() {
    static SCARD_IO_REQUEST anyEntry{};
    {
        const ImportPatch load("LoadLibraryW", +[](LPCWSTR) { return LoadLibraryA("kernel32.dll"); });
        const ImportPatch resolve("GetProcAddress", +[](HMODULE, LPCSTR) -> void* { return &anyEntry; });
        loadWinscard();
    }
    auto& api = const_cast<WinscardApi&>(*winscard());
    api.transmit = [](SCARDHANDLE, LPCSCARD_IO_REQUEST, LPCBYTE in, DWORD size, LPSCARD_IO_REQUEST, LPBYTE out,
                      LPDWORD room) { return play(toHex({in, size}), out, *room, room); };
    api.control = [](SCARDHANDLE, DWORD code, LPCVOID in, DWORD size, LPVOID out, DWORD room, LPDWORD received) {
        return play(controlCall(code, {static_cast<const uint8_t*>(in), size}), out, room, received);
    };
    api.endTransaction = [](SCARDHANDLE, DWORD) { return play("end"); };
    api.beginTransaction = [](SCARDHANDLE) { return play("begin"); };
    api.reconnect = [](SCARDHANDLE card, DWORD, DWORD, DWORD action, LPDWORD) {
        return play(card != 0 && action == SCARD_RESET_CARD ? "reset" : "reconnect");
    };
}

}  // namespace

ScriptedReaderTest::ScriptedReaderTest() {
    bindScriptedService();
    attachDriver();
    link.driver = &kPcscDriver;
    link.slot.name = "Test Reader 0";
    link.slot.hCard = 1;
    rebind();

    vxCacheInit(link.publicCache, CacheKind::Public, {});
    vxCacheInit(link.privateCache, CacheKind::Private, {});
    vxCacheBeginTransaction(link.publicCache, {});
    vxCacheBeginTransaction(link.privateCache, {});
}

ScriptedReaderTest::~ScriptedReaderTest() {
    for (const Step& step : std::exchange(script, {})) ADD_FAILURE() << "never came: " << step.call;
}

void ScriptedReaderTest::expectApdu(const Bytes& command, const Bytes& answer, LONG error) {
    script.push_back({toHex(command), answer, error});
}

void ScriptedReaderTest::expectControl(uint32_t code, const Bytes& request, const Bytes& answer, LONG error) {
    script.push_back({controlCall(code, request), answer, error});
}

// The transaction's calls fail, which must not matter.
void ScriptedReaderTest::expectReset(LONG error) {
    script.insert(script.end(),
                  {{"end", {}, SCARD_E_NOT_TRANSACTED}, {"reset", {}, error}, {"begin", {}, SCARD_E_TIMEOUT}});
}

void ScriptedReaderTest::rebind() {
    link.driver->initSlot(link.slot);
    link.firmware = {};
    link.firmwareLoaded = false;
}
