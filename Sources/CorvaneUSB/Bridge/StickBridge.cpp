// The stick bridge: discovery, claim and power-on, the read loop and teardown.
#include "StickBridge.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "Registry.h"

namespace corvane {

namespace {

// printf-style formatting of log lines; only literal formats reach it, texts go in through %s.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...)
{
    std::array<char, 256> text;
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < text.size()) return std::string(text.data(), length);
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    va_start(arguments, format);
    std::vsnprintf(longer.data(), longer.size(), format, arguments);
    va_end(arguments);
    longer.resize(static_cast<std::size_t>(length));
    return longer;
}

// The 32-bit pattern of a registry number, as "%04x" shows it.
unsigned hexPattern(std::int64_t value) { return static_cast<unsigned>(static_cast<std::uint32_t>(value)); }
unsigned hexPattern(IOReturn value) { return static_cast<unsigned>(static_cast<std::uint32_t>(value)); }

std::string deviceLabel(const UsbService& entry)
{
    return Registry::productName(entry, Registry::stickName)
        + formatted(" (%04x:%04x)", unsigned {StickID::vendorID}, hexPattern(Registry::productID(entry)));
}

bool isExpectedProduct(std::int64_t productID)
{
    return productID >= 0 && productID <= 0xFFFF
        && StickID::isExpectedProduct(static_cast<std::uint16_t>(productID));
}

} // namespace

struct StickBridge::Session {
    std::weak_ptr<StickBridge> bridge; // the read completion reaches the bridge through this, weakly
    std::uint64_t claimNumber = 0; // which device's interest messages concern this session
    std::shared_ptr<UsbService> service;
    std::unique_ptr<UsbDevice> device;
    std::unique_ptr<UsbInterface> interface;
    std::unique_ptr<UsbPipe> inPipe;
    std::unique_ptr<UsbPipe> outPipe;
    std::vector<std::uint8_t> buffer; // reused by every read; outlives the outstanding one
    StickState state;
    KeyState keys;
    StickGamepad gamepad;
    std::uint16_t productID = 0;
    bool alive = true;
    std::int64_t transientStreak = 0;
    std::shared_ptr<Session> outstandingRead; // set while a read is queued; see enqueueRead
};

// What the claim has opened so far, before it becomes a session.
struct StickBridge::Claim {
    std::unique_ptr<UsbInterface> interface;
    std::unique_ptr<UsbPipe> inPipe;
    std::unique_ptr<UsbPipe> outPipe;
    std::uint8_t inAddress = 0;
    std::uint8_t outAddress = 0;
    std::vector<std::uint8_t> buffer;
};

std::shared_ptr<StickBridge> StickBridge::make(
    LogHook log, FocusGate focusGate, EmitHook emit, UsbHost& host, MainQueue& observerQueue)
{
    return std::make_shared<StickBridge>(
        Passkey {}, std::move(log), std::move(focusGate), std::move(emit), host, observerQueue);
}

StickBridge::StickBridge(
    Passkey, LogHook log, FocusGate focusGate, EmitHook emit, UsbHost& host, MainQueue& observerQueue)
    : log_(std::move(log))
    , focusGate_(std::move(focusGate))
    , emit_(std::move(emit))
    , host_(host)
    , queue_(host.queue())
    , observerQueue_(observerQueue)
{
}

StickBridge::~StickBridge()
{
    // A claim still held is given back quietly, on the queue where the device lives: its outstanding
    // read then completes as aborted, finds the bridge gone, and lets go of the session.
    if (!session_) return;
    session_->alive = false;
    queue_.post([session = std::move(session_)] {
        session->interface->destroy();
        session->device->destroy();
    });
}

void StickBridge::start()
{
    if (started_.exchange(true)) return;
    queue_.post([self = shared_from_this()] { self->arm(); });
}

// Discovery

void StickBridge::arm()
{
    if (std::optional<UsbError> failure = host_.startNotifications()) {
        setStatus(StickStatus::error("USB notifications could not be started: " + failure->description));
        return;
    }
    ServiceList attached;
    const IOReturn registered = host_.addArrivalNotification(
        [weak = weak_from_this()](ServiceList arrivals) {
            if (auto self = weak.lock()) self->drain(arrivals);
        },
        attached);
    if (registered != IOReturnCode::success) {
        setStatus(
            StickStatus::error(formatted("matching notification failed (0x%08x)", hexPattern(registered))));
        return;
    }
    drain(attached);
}

void StickBridge::drain(const ServiceList& entries)
{
    for (const std::shared_ptr<UsbService>& entry : entries) {
        if (!entry) continue;
        const std::int64_t vendor = Registry::vendorID(*entry);
        const std::int64_t product = Registry::productID(*entry);
        const std::int64_t deviceClass = Registry::deviceClass(*entry);
        say(formatted("usb: %04x:%04x class %lld — ", hexPattern(vendor), hexPattern(product),
                static_cast<long long>(deviceClass))
            + Registry::productName(*entry));
        if (vendor != StickID::vendorID || session_) continue;
        if (deviceClass == StickID::deviceClassVendorSpecific) {
            open(entry);
        } else {
            say(formatted("skipping 2DC8 device of class %lld", static_cast<long long>(deviceClass))
                + " (not the Xbox stick — the 2.4G dongle cannot be used with Kelvora Arcade)");
        }
    }
}

void StickBridge::scheduleRescan(Clock::duration delay)
{
    // Every failed claim asks for a rescan, and every rescan walks all devices: without merging, two
    // sticks that keep failing would double the pending rescans at every round.
    const Clock::time_point due = queue_.waiter().now() + delay;
    if (rescanDue_ && *rescanDue_ <= due) return;
    rescanDue_ = due;
    const std::uint64_t generation = ++rescanGeneration_;
    queue_.postAfter(delay, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->rescan(generation);
    });
}

void StickBridge::rescan(std::uint64_t generation)
{
    if (generation != rescanGeneration_) return; // replaced by an earlier one
    rescanDue_.reset();
    if (session_) return;
    UsbResult<ServiceList> attached = host_.attachedDevices();
    if (attached) drain(attached.value());
}

// Claim

void StickBridge::open(const std::shared_ptr<UsbService>& entry)
{
    const std::int64_t productID = Registry::productID(*entry);
    const std::string label = deviceLabel(*entry);
    if (!isExpectedProduct(productID))
        say(formatted("note: unexpected product id %04x; trying anyway", hexPattern(productID)));

    std::shared_ptr<UsbService> service = entry; // the session's own reference
    const std::uint64_t claimNumber = ++claimCount_;
    UsbResult<std::unique_ptr<UsbDevice>> opened = service->openExclusive(interestHandler(claimNumber));
    if (!opened || !opened.value()) {
        service.reset();
        openFailed(label, opened ? UsbError {IOReturnCode::error, "no device object"} : opened.error());
        return;
    }
    std::unique_ptr<UsbDevice> device = std::move(opened.value());

    Claim claim;
    if (std::optional<BridgeError> failure = setUp(*service, *device, claim)) {
        claim = {}; // the interface is dropped without its own destroy
        service.reset();
        setupFailed(failure->errorDescription(), std::move(device));
        return;
    }

    auto session = std::make_shared<Session>();
    session->bridge = weak_from_this();
    session->productID = static_cast<std::uint16_t>(productID);
    session->claimNumber = claimNumber;
    session->service = std::move(service);
    session->device = std::move(device);
    session->interface = std::move(claim.interface);
    session->inPipe = std::move(claim.inPipe);
    session->outPipe = std::move(claim.outPipe);
    session->buffer = std::move(claim.buffer);
    session_ = session;
    say(label
        + formatted(
            " claimed: ep_in 0x%02x ep_out 0x%02x", unsigned {claim.inAddress}, unsigned {claim.outAddress})
        + " — delivering keys");

    auto packet = std::make_shared<std::array<std::uint8_t, StickID::powerOn.size()>>(StickID::powerOn);
    std::optional<UsbError> queued = session->outPipe->enqueue(std::span<std::uint8_t>(*packet),
        [self = shared_from_this(), packet](
            IOReturn status, std::size_t count) { self->powerOnCompleted(status, count); });
    if (queued) {
        session_.reset();
        device = std::move(session->device);
        session.reset(); // interface and pipes go with the record, without their own destroy
        setupFailed(queued->description, std::move(device));
        return;
    }

    packets_ = 0;
    setStatus(StickStatus::connected(label));
    if (keyMap_.isGamepad()) postGamepad(GamepadState {.productID = session->productID});
    enqueueRead(session);
}

std::optional<StickBridge::BridgeError> StickBridge::setUp(
    UsbService& service, UsbDevice& device, Claim& claim)
{
    std::shared_ptr<UsbInterfaceEntry> entry = Registry::childInterface(service, interfaceNumber);
    if (!entry) {
        if (std::optional<UsbError> failure = device.configure(configurationValue, true))
            return BridgeError {failure->description};
        for (int attempt = 0; attempt < claimTries && !entry; ++attempt) {
            queue_.pause(claimPause);
            entry = Registry::childInterface(service, interfaceNumber);
        }
        if (!entry) return BridgeError {"interface 0 did not appear after configuring the device"};
    }

    UsbResult<std::unique_ptr<UsbInterface>> opened = device.openInterface(std::move(entry));
    if (!opened) return BridgeError {opened.error().description};
    if (!opened.value()) return BridgeError {"interface 0 could not be opened"};
    claim.interface = std::move(opened.value());

    std::optional<EndpointDescriptor> in;
    std::optional<EndpointDescriptor> out;
    for (const EndpointDescriptor& endpoint : claim.interface->endpoints()) {
        if (endpoint.address & 0x80)
            in = endpoint;
        else
            out = endpoint;
    }
    if (!in || !out) return BridgeError {"interface 0 has no IN+OUT endpoint pair"};
    claim.inAddress = in->address;
    claim.outAddress = out->address;

    UsbResult<std::unique_ptr<UsbPipe>> inPipe = claim.interface->copyPipe(in->address);
    if (!inPipe) return BridgeError {inPipe.error().description};
    claim.inPipe = std::move(inPipe.value());
    UsbResult<std::unique_ptr<UsbPipe>> outPipe = claim.interface->copyPipe(out->address);
    if (!outPipe) return BridgeError {outPipe.error().description};
    claim.outPipe = std::move(outPipe.value());
    if (!claim.inPipe || !claim.outPipe) return BridgeError {"interface 0 has no IN+OUT endpoint pair"};

    const std::size_t length = std::max<std::size_t>(in->maxPacketSize, minReadBuffer);
    try {
        claim.buffer.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return BridgeError {"the read buffer could not be allocated"};
    }
    return std::nullopt;
}

void StickBridge::openFailed(const std::string& label, const UsbError& error)
{
    if (error.code == IOReturnCode::exclusiveAccess) {
        say(label + " is held by another program (exclusive access) — retrying in 5 s");
        setStatus(StickStatus::busy(label));
    } else {
        say("open failed: " + error.fullDescription() + " — retrying in 5 s");
        setStatus(StickStatus::error("cannot open the stick: " + error.description));
    }
    scheduleRescan(claimRetryDelay);
}

void StickBridge::setupFailed(const std::string& description, std::unique_ptr<UsbDevice> device)
{
    say("setup failed: " + description + " — retrying in 5 s");
    setStatus(StickStatus::error(description));
    device->destroy();
    device.reset();
    scheduleRescan(claimRetryDelay);
}

InterestHandler StickBridge::interestHandler(std::uint64_t claimNumber)
{
    return [weak = weak_from_this(), claimNumber](std::uint32_t messageType) {
        if (messageType != serviceIsTerminated) return;
        auto self = weak.lock();
        if (!self) return;
        // Ordered behind the reads and claims already queued.
        self->queue_.post([weak, claimNumber] {
            if (auto bridge = weak.lock()) bridge->unplugged(claimNumber);
        });
    };
}

void StickBridge::unplugged(std::uint64_t claimNumber)
{
    // Only the session of the device that went away ends; another stick claimed since stays.
    if (session_ && session_->claimNumber == claimNumber) teardown("stick unplugged");
}

void StickBridge::powerOnCompleted(IOReturn status, std::size_t count)
{
    if (status == IOReturnCode::success)
        say(formatted("power-on sent (%zu bytes)", count));
    else
        say(formatted("power-on write failed (0x%08x)", hexPattern(status)));
}

// Read loop

void StickBridge::enqueueRead(const std::shared_ptr<Session>& session)
{
    if (!session->alive) return;
    // The outstanding read holds the session through the session's own field, so that its completion
    // captures a plain pointer, which std::function keeps without allocating. The completion runs once
    // (a host's promise) and takes that hold back; it reaches the bridge weakly, through the session.
    session->outstandingRead = session;
    std::optional<UsbError> failure = session->inPipe->enqueue(
        std::span<std::uint8_t>(session->buffer), [raw = session.get()](IOReturn status, std::size_t count) {
            const std::shared_ptr<Session> held = std::move(raw->outstandingRead);
            if (auto bridge = held->bridge.lock()) bridge->readCompleted(held, status, count);
        });
    if (failure) {
        session->outstandingRead.reset();
        teardown("enqueue failed: " + failure->description);
    }
}

void StickBridge::readCompleted(const std::shared_ptr<Session>& session, IOReturn status, std::size_t count)
{
    if (!session->alive) return;
    if (status == IOReturnCode::success) {
        session->transientStreak = 0;
        handle(*session, count);
        enqueueRead(session);
    } else if (isTransientReadCode(status)) {
        if (++session->transientStreak <= transientLimit)
            enqueueRead(session);
        else
            teardown(formatted("read stalled 0x%08x", hexPattern(status)));
    } else {
        teardown(formatted("read error 0x%08x", hexPattern(status)));
    }
}

void StickBridge::handle(Session& session, std::size_t count)
{
    ++packets_;
    // The buffer is not written again before the next read is queued, so a view of it serves as the
    // report's bytes.
    const std::span<const std::uint8_t> bytes(session.buffer.data(), std::min(count, session.buffer.size()));
    const std::optional<InputReport> report = InputReport::decode(bytes);
    if (!report) return;
    const ControlSet pressed = session.state.pressed(*report);
    const KeySet wanted = keyMap_.sendsKeys() ? session.state.wantedFor(pressed, keyMap_) : KeySet {};
    // The gamepad's state goes first, so the report's panel lines can name its buttons.
    if (keyMap_.isGamepad()) {
        GamepadState state = session.gamepad.update(*report, keyMap_.opposites());
        state.productID = session.productID;
        postGamepad(state);
    }
    if (wanted != session.keys.held()) lastInput_ = queue_.waiter().now();
    if (onReport) {
        const std::uint8_t b4 = bytes.size() > 4 ? bytes[4] : 0;
        const std::uint8_t b5 = bytes.size() > 5 ? bytes[5] : 0;
        observerQueue_.post([weak = weak_from_this(), packets = packets_, b4, b5, wanted] {
            auto self = weak.lock();
            if (self && self->onReport) self->onReport(packets, b4, b5, wanted);
        });
    }
    if (onControls) {
        observerQueue_.post([weak = weak_from_this(), pressed] {
            auto self = weak.lock();
            if (self && self->onControls) self->onControls(pressed);
        });
    }
    const bool gate = focusGate_();
    for (const KeyEvent& event : session.keys.apply(wanted, gate))
        emit_(event.key, event.down);
}

void StickBridge::teardown(const std::string& reason)
{
    if (!session_) return;
    std::shared_ptr<Session> session = std::move(session_);
    session->alive = false;
    for (const KeyEvent& event : session->keys.releaseAll())
        emit_(event.key, event.down);
    if (keyMap_.isGamepad()) postGamepad(std::nullopt);
    // Nothing is held on a stick that is gone.
    if (onControls) {
        observerQueue_.post([weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && self->onControls) self->onControls(ControlSet {});
        });
    }
    session->interface->destroy();
    session->device->destroy();
    say("stick released: " + reason);
    setStatus(StickStatus::searching());
    scheduleRescan(teardownRescanDelay);
}

void StickBridge::setKeyMap(const KeyMap& map, std::function<void()> applied)
{
    queue_.post([weak = weak_from_this(), map, applied = std::move(applied)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->changeKeyMap(map);
        if (applied) self->observerQueue_.post(std::move(applied));
    });
}

void StickBridge::changeKeyMap(const KeyMap& map)
{
    if (map == keyMap_) return;
    const bool wasGamepad = keyMap_.isGamepad();
    keyMap_ = map;
    if (!session_) return;
    for (const KeyEvent& event : session_->keys.releaseAll())
        emit_(event.key, event.down);
    // The gamepad comes or goes with the map, from rest: its next state follows the next report.
    if (wasGamepad != map.isGamepad()) {
        session_->gamepad = StickGamepad();
        postGamepad(map.isGamepad()
                ? std::optional<GamepadState>(GamepadState {.productID = session_->productID})
                : std::nullopt);
    }
}

void StickBridge::postGamepad(const std::optional<GamepadState>& state)
{
    if (!onGamepad) return;
    observerQueue_.post([weak = weak_from_this(), state] {
        auto self = weak.lock();
        if (self && self->onGamepad) self->onGamepad(state);
    });
}

void StickBridge::setStatus(StickStatus status)
{
    if (status == status_) return;
    status_ = std::move(status);
    observerQueue_.post([self = shared_from_this(), value = status_] {
        if (self->onStatus) self->onStatus(value);
    });
}

} // namespace corvane
