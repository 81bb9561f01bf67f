// The tests' handle on the simulated readers. It acts on the winscard.dll in the system directory, which is the one
// that the driver loads. Every call may be made from any thread.
//
//     auto reader = sim::plugReader(sim::Variant::cc());
//     sim::Connection card(*reader);  // card.context(), card.handle() and card.atr() go into CARD_DATA
//     const sim::CardImage before = reader->card();
//     reader->inject({.kind = sim::Fault::Kind::Removal, .nth = 3});
//     ...
//     EXPECT_EQ(sim::differences(before, reader->card()), "");
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "sim/card_image.h"
#include "sim/variant.h"

namespace sim {

enum class ReaderKind : uint8_t {
    Plain,    // reports its properties and no other feature
    Bare,     // refuses every control code
    PinPad,   // verifies and modifies PINs through control codes
    Signing,  // a pin pad with a display, reached through pseudo-APDUs only
};

// What a USB token tells through its reader driver.
struct TokenHardware {
    uint16_t productId = 0x0700;
    uint16_t version = 0x0304;
    uint32_t build = 17;
    Bytes configuration = {};
};

struct ReaderOptions {
    ReaderKind kind = ReaderKind::Plain;
    // Empty: a name that no other reader on the machine has, so that tests share neither slot mutex nor card facts.
    std::string name = {};
    // A file that keeps the reader and its card. Another process gets both through QUILLON_SIM_STATE.
    std::string stateFile = {};

    uint16_t vendorId = 0x1209;
    uint16_t productId = 0x0001;
    std::string firmware = "Simulated-V1.0";
    uint8_t minPinSize = 0;  // 0: not reported
    uint8_t maxPinSize = 0;
    uint8_t longestPinAccepted = 32;  // a request for more digits is answered with 6B80
    bool canModifyPin = true;
    // A reader that is no signing reader and yet answers the signing reader's commands (class D0) itself with this
    // status word, in place of the card: some pin pads answer 6400.
    std::optional<uint16_t> answerToSigningCommands = {};
    std::string serial = "SIM00001";  // signing reader
    // The signing reader's certificates, numbered in this order: its own, then its authorities' entries (each a
    // certificate, or a PKCS #7 SignedData that holds a chain). The reader gives each as it is given, packed or not.
    std::vector<Bytes> certificates = {};
    std::vector<Bytes> authorities = {};
    std::optional<TokenHardware> token = {};

    // How long a handle waits for another's transaction before it gets SCARD_E_SHARING_VIOLATION.
    std::chrono::milliseconds transactionWait{20000};
};

// One SCardTransmit or SCardControl, as the host saw it.
struct Exchange {
    Bytes command;
    Bytes answer;
    uint32_t controlCode = 0;  // 0: SCardTransmit
    uint32_t error = 0;        // the PC/SC result
};

// One command as the applet saw it: its chain joined, its secure messaging removed, its whole answer.
struct Command {
    uint8_t cla = 0;  // without the chaining and secure-messaging bits
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    Bytes data;
    bool secure = false;
    bool fromReader = false;  // built by the pin pad or the signing reader
    Bytes answer;
    uint16_t status = 0;
    std::string refusal;  // why the card said no
};

// One line for each command, with the reason of each refusal: the first thing to print when a test fails.
std::string describe(const std::vector<Command>& commands);

struct Fault {
    enum class Kind : uint8_t {
        Removal,
        Reset,
        TransportError,      // the call fails with `error`
        Refusal,             // the applet answers `status`, properly wrapped, and does nothing
        AlteredAnswer,       // `alter` changes the bytes on the wire, status word included
        AlteredPlainAnswer,  // `alter` changes the applet's data and status word before they are wrapped
        // The host gets `status` alone, in plain, in place of the answer, wrapped or not. The applet does nothing, and
        // its answer costs no step of the counter, as with its own plain answers; with `afterExecution` the applet
        // has done its work and wrapped its answer, which is lost on the way.
        BareStatus,
    };

    Kind kind = Kind::TransportError;
    // Strikes at the nth exchange from now that passes both filters, and `times` - 1 further ones.
    size_t nth = 1;
    size_t times = 1;
    std::optional<uint8_t> ins = {};
    std::function<bool(const Exchange&)> when = {};
    bool afterExecution = false;  // the first three kinds and BareStatus: the card did its work, its answer was lost
    uint32_t error = 0x8010002F;  // SCARD_E_COMM_DATA_LOST
    uint16_t status = 0x6581;
    std::function<void(Bytes&)> alter = {};
};

// What the person at the reader does when asked. Asked once too often, the person lets the reader time out.
struct Person {
    enum class Action : uint8_t { Types, Confirms, Cancels, TimesOut, DriverTimesOut };

    // One text for each prompt: the PIN; or old PIN or PUK, new PIN, and the new PIN again (which may be left out).
    static Person types(std::vector<std::string> entries) { return {Action::Types, std::move(entries)}; }
    // Touches the sensor, or accepts what the signing reader shows.
    static Person confirms() { return {Action::Confirms, {}}; }
    static Person cancels() { return {Action::Cancels, {}}; }
    static Person timesOut() { return {Action::TimesOut, {}}; }
    // The reader's driver gives up first: the call fails with ERROR_SEM_TIMEOUT.
    static Person outlastsTheDriver() { return {Action::DriverTimesOut, {}}; }

    Action action;
    std::vector<std::string> entries;
};

// What the card forgets when it is reset.
struct CardStatus {
    bool appletSelected = false;
    bool secureSession = false;  // open, and both sides authenticated
    size_t sessionsOpened = 0;   // since the reset
    std::set<Role> verified;
    size_t sessionKeys = 0;
};

// A reader, plugged in for as long as the object lives. Calls that need a card throw when there is none.
class Reader {
public:
    virtual ~Reader() = default;

    virtual std::string name() const = 0;

    // Takes out the card that is there, if any, so this also swaps cards.
    virtual void insert(const CardImage& card) = 0;
    virtual CardImage remove() = 0;
    // As another program would: every open handle gets SCARD_W_RESET_CARD until it reconnects.
    virtual void reset() = 0;
    // As another program would, with no sign on any handle.
    virtual void selectAnotherApplet() = 0;
    virtual void dropSecureSession() = 0;

    // The card in the reader or, when the reader is empty, the one that was last taken out.
    virtual CardImage card() const = 0;
    // Changes the card in place: no event, and no login is lost.
    virtual void edit(const std::function<void(CardImage&)>& change) = 0;
    virtual CardStatus status() const = 0;
    virtual bool inTransaction() const = 0;

    // What this process sent since the reader was plugged in or `clearHistory` was called.
    virtual std::vector<Exchange> wire() const = 0;
    virtual std::vector<Command> commands() const = 0;
    virtual std::chrono::nanoseconds timeInside() const = 0;
    virtual void clearHistory() = 0;

    // The callbacks of a fault run under the reader's lock and must not call the reader.
    virtual void inject(Fault fault) = 0;
    virtual size_t pendingFaults() const = 0;
    virtual void clearFaults() = 0;
    // Runs before each exchange on the calling thread, with no lock held: it may block, or call the reader.
    virtual void beforeEachExchange(std::function<void(const Exchange&)> hook) = 0;

    virtual void expect(Person next) = 0;
    virtual size_t timesPersonWasAsked() const = 0;
};

// A new card with a serial number of its own. Without keys this takes well under a millisecond.
CardImage personalise(const Variant& variant = Variant::plus());

std::unique_ptr<Reader> plugReader(const CardImage& card, const ReaderOptions& options = {});
std::unique_ptr<Reader> plugReader(const Variant& variant = Variant::plus(), const ReaderOptions& options = {});

// The reader that every process has, set up by the QUILLON_SIM_ variables.
Reader& standardReader();

}  // namespace sim
