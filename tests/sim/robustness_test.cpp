// Whatever a faulty host sends, each card answers with a status word: no command makes the simulator fail inside.
#include <random>

#include "host.h"

using sim::Variant;

namespace {

const Bytes kInvocation = hex("D8 00 05 6F 00 C0 4B 4E 7F BD");
const Bytes kService = hex("0004") + ascii("MSCM");

// Commands that a card takes, as seeds for the mutations.
std::vector<Bytes> fileSystemCommands() {
    const Bytes rules = hex("8C08 FF18180011181100 9C08 FF18180011181100");
    return {
        hex("00A4040C 0B A000000018800000000662"),
        hex("00A40000 02 0204 00"),
        hex("00B00000 10"),
        hex("00D60000 04 01020304"),
        hex("00E00000 1F 621D 81020010 820101 83020207 8A0105 8C0443181800 9C0443181800"),
        hex("00E40000"),
        hex("00210081 08") + ascii(sim::kUserPin),
        hex("0021FB81 08 0001020304050607"),
        hex("0021FD81 08 0001020304050607 08"),
        hex("0021FE81 08 0001020304050607"),
        hex("0021FF81"),
        hex("80240081 0C 08") + ascii(sim::kUserPin) + ascii("1357"),
        hex("802C9081 05 07") + ascii("1357"),
        hex("80840000 08"),
        hex("00820031 08 0001020304050607"),
        hex("0082FF31 08 0000000000000000"),
        hex("00CB00FF 05 A003830181 00"),
        hex("00CB00FF 0A B603830110 7F49028100 00"),
        hex("00CB00FF 08 B603830110 DF3300 00"),
        hex("00DB00FF 0D FF20 0A 830181 DF4201FF DF410100"),
        hex("00DB00FF 1D A51B DF2918 0102030405060708090A0B0C0D0E0F101112131415161718"),
        hex("00DB00FF") + Bytes{uint8_t(19 + rules.size())} + hex("B603840110 DF25020400 DF260103") + rules +
            hex("DF310100"),
        hex("00DB00FF 0E B603840110 7F4807 92050102030405"),
        hex("00460210 07 7F490582 03010001"),
        hex("00EB0000 05 B603840110"),
        hex("002241B6 06 800142 840110"),
        hex("002A90A0 22 9020") + Bytes(32, 0x11),
        hex("002A9E9A 00"),
        hex("002241B8 06 80011A 840110"),
        hex("002A8086 05 8100010203 00"),
        hex("002241A4 06 80014F 830103"),
        hex("00860000 05 7C03 850104 00"),
        hex("00CADF30 00"),
        hex("00CADFA5 00"),
        hex("00CA9F7F 2D"),
        hex("00CADF35 07"),
        hex("00A60000 15"),
        hex("80AA0000 04 01020304"),
        hex("00C00000 10"),
    };
}

std::vector<Bytes> netCommands() {
    const auto call = [](const char* method, const Bytes& arguments) {
        const Bytes request = kInvocation + hex(method) + kService + arguments;
        return hex("80C20000") + Bytes{uint8_t(request.size())} + request;
    };
    const Bytes path = hex("0006") + ascii("cardid");
    return {
        hex("00A40400 04") + ascii("MSCM"),
        call("DEEC", {}),
        call("6D08", hex("01")),
        call("5177", hex("00 01 00000008") + ascii(sim::kUserPin)),
        call("FA3B", {}),
        call("744C", path + hex("00000010")),
        call("F20E", path + hex("00000002 0102")),
        call("A01B", path),
        call("E72B", hex("0004") + ascii("root")),
        call("BEF1", hex("0008") + ascii("mscp\\abc") + hex("00000003 060604 00000010")),
        call("0234", hex("03 00 02 00000400 FFFFFFFF")),
        call("9B2E", hex("03")),
        call("8187", hex("80 01")),
        call("B0E4", hex("FA 00000001 01 04")),
        call("9967", hex("02 01 00000004 01020304 01 00000008 0102030405060708 00000001")),
        hex("80C20000 13 D8FFFF 00000100 00000002 D8") + Bytes(7),
        hex("00200001 08 FFFFFFFFFFFFFFFF"),
    };
}

class Mutator {
public:
    explicit Mutator(uint32_t seed) : random_(seed) {}

    size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }
    uint8_t anyByte() { return static_cast<uint8_t>(pick(256)); }

    // Either breaks the framing, or changes the header or the data and frames the command anew.
    Bytes mutated(const Bytes& seed) {
        if (pick(4) != 0) return framed(mutatedParts(seed));
        Bytes command = seed;
        const size_t at = pick(command.size() + 1);
        if (pick(2) == 0) {
            command.resize(at);
        } else {
            command.insert(command.begin() + static_cast<ptrdiff_t>(at), anyByte());
        }
        return command;
    }

    struct Parts {
        Bytes header;
        Bytes data;
        std::optional<uint8_t> le;
    };

    Parts mutatedParts(const Bytes& seed) {
        const bool hasData = seed.size() > 5;
        Parts parts{slice(seed, 0, 4), hasData ? slice(seed, 5, seed[4]) : Bytes{}};
        const Bytes le = slice(seed, hasData ? 5 + parts.data.size() : 4);
        if (!le.empty()) parts.le = le[0];
        Bytes& data = parts.data;
        switch (pick(5)) {
            case 0: parts.header[1 + pick(3)] = anyByte(); break;
            case 1: data.resize(pick(data.size() + 1)); break;
            case 2: data.insert(data.begin() + static_cast<ptrdiff_t>(pick(data.size() + 1)), anyByte()); break;
            case 3: parts.le = pick(2) == 0 ? std::nullopt : std::optional(anyByte()); break;
            default:
                for (size_t i = 1 + pick(3); i > 0 && !data.empty(); --i)
                    data[pick(data.size())] ^= uint8_t(1U << pick(8));
        }
        return parts;
    }

    static Bytes framed(const Parts& parts) {
        Bytes command = parts.header;
        if (!parts.data.empty()) command = command + Bytes{uint8_t(parts.data.size())} + parts.data;
        if (parts.le) command.push_back(*parts.le);
        return command;
    }

private:
    std::mt19937 random_;
};

constexpr int kRounds = 3000;

// Keeps the PINs from blocking, so that later rounds still reach the handlers behind a login.
void restoreTries(Host& host) {
    host.reader->edit([](sim::CardImage& card) {
        for (sim::Role role : {sim::kUser, sim::kAdministrator}) card.pins.at(role).triesLeft = 5;
    });
}

// Sends the mutations from a card on which user and administrator are logged in, where each handler goes deepest.
void survivesMutations(const Variant& variant, const std::vector<Bytes>& seeds, uint32_t seed) {
    Host host(variant);
    Mutator mutator(seed);
    for (int round = 0; round < kRounds; ++round) {
        if (round % 100 == 0 && variant.kind == sim::CardKind::FileSystem) {
            host.link.transmit(seeds.front());
            host.logIn(sim::kUser);
            host.logIn(sim::kAdministrator);
        }
        const Bytes command = mutator.mutated(seeds[mutator.pick(seeds.size())]);
        Bytes answer;
        try {
            answer = host.link.transmit(command);
        } catch (const std::exception& error) {
            ADD_FAILURE() << toHex(command) << ": " << error.what();
            return;
        }
        if (answer.size() < 2) {
            ADD_FAILURE() << toHex(command) << " has no status word";
            return;
        }
        restoreTries(host);
    }
}

}  // namespace

TEST(Robustness, EveryFileSystemCardAnswersMutatedCommands) {
    for (const char* name : {"plus", "plus-sm", "cc", "virtual"}) {
        SCOPED_TRACE(name);
        survivesMutations(Variant::named(name), fileSystemCommands(), 7);
    }
}

TEST(Robustness, TheNetCardAnswersMutatedCalls) {
    for (const char* name : {"net", "net6"}) {
        SCOPED_TRACE(name);
        survivesMutations(Variant::named(name), netCommands(), 11);
    }
}

// A faulty host may wrap a malformed command correctly; every answer must still come back properly wrapped.
TEST(Robustness, AnswersInsideTheSecureSessionStayWrapped) {
    Host host(Variant::plusSm());
    Mutator mutator(13);
    const std::vector<Bytes> seeds = fileSystemCommands();
    for (int round = 0; round < kRounds / 3 && !testing::Test::HasFailure(); ++round) {
        if (!host.reader->status().secureSession) {
            ASSERT_EQ(host.openSession(), 0x9000);
            host.logIn(sim::kUser);
            host.logIn(sim::kAdministrator);
        }
        const Mutator::Parts parts = mutator.mutatedParts(seeds[1 + mutator.pick(seeds.size() - 1)]);
        try {
            host.ask(toHex(parts.header), parts.data, parts.le);
        } catch (const std::exception& error) {
            ADD_FAILURE() << toHex(Mutator::framed(parts)) << ": " << error.what();
        }
        restoreTries(host);
    }
}
