// The stick bridge's claim: the exclusive open, configuration, interface 0 and its two pipes, the
// power-on packet, the retries after a failure and the interest messages of the claimed device.
#include "StickBridge.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <utility>

#include "LogLine.h"
#include "Registry.h"
#include "StickBridgeSession.h"

namespace corvane {

namespace {

// The vendor is printed from the constant because drain() opens only entries that carry it; the
// product comes from the registry, so a label ends like "(2dc8:2004)", or "(2dc8:0000)" when the
// device does not tell.
std::string deviceLabel(const UsbService& entry)
{
    return Registry::productName(entry, Registry::stickName)
        + LogLine::format(
            " (%04x:%04x)", unsigned {StickID::vendorID}, LogLine::hex(Registry::productID(entry)));
}

// The range is checked before narrowing to 16 bits; otherwise 0x12004 would be cut to 0x2004 and
// pass as expected.
bool isExpectedProduct(std::int64_t productID)
{
    return productID >= 0 && productID <= 0xFFFF
        && StickID::isExpectedProduct(static_cast<std::uint16_t>(productID));
}

// A set-up failure of the claim's own making: only its description is ever shown.
UsbError claimError(std::string description)
{
    return UsbError {UsbErrorCode::error, std::move(description)};
}

} // namespace

// Called from drain() while no session exists. Each way of failing leaves session_ empty and ends
// in openFailed() or setupFailed(), which ask for a rescan; only a claim whose power-on write was
// queued goes on to read.
void StickBridge::open(const std::shared_ptr<UsbService>& entry)
{
    const std::int64_t productID = Registry::productID(*entry);
    const std::string label = deviceLabel(*entry);
    if (!isExpectedProduct(productID))
        say(LogLine::format("note: unexpected product id %04x; trying anyway", LogLine::hex(productID)));

    std::shared_ptr<UsbService> service = entry; // the session's own reference
    // Taken before the open because the interest handler carries it. Failed tries use up numbers
    // too, so a late message about an earlier claim never matches a newer session.
    const std::uint64_t claimNumber = ++claimCount_;
    UsbResult<std::unique_ptr<UsbDevice>> opened = service->openExclusive(interestHandler(claimNumber));
    // A result without an error can still hold a null device, which counts as a failed open.
    if (!opened || !opened.value()) {
        service.reset();
        openFailed(label, opened ? UsbError {UsbErrorCode::error, "no device object"} : opened.error());
        return;
    }
    std::unique_ptr<UsbDevice> device = std::move(opened.value());

    Claim claim;
    if (UsbResult<void> setUpDone = setUp(*service, *device, claim); !setUpDone) {
        claim = {}; // the interface is dropped without its own destroy
        service.reset();
        setupFailed(setUpDone.error().description, std::move(device));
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
        + LogLine::format(
            " claimed: ep_in 0x%02x ep_out 0x%02x", unsigned {claim.inAddress}, unsigned {claim.outAddress})
        + " — delivering keys");

    // The completion holds the packet too, so its bytes stay valid until the write is done, after
    // this function has returned.
    auto packet = std::make_shared<std::array<std::uint8_t, StickID::powerOn.size()>>(StickID::powerOn);
    UsbResult<void> queued = session->outPipe->enqueue(std::span<std::uint8_t>(*packet),
        [self = shared_from_this(), packet](
            UsbStatus status, std::size_t count) { self->powerOnCompleted(status, count); });
    if (!queued) {
        // session_ must be empty again, or the rescan that setupFailed() schedules would return
        // without looking for devices.
        session_.reset();
        // The device is taken out before the record goes, since setupFailed() still has to destroy
        // it.
        device = std::move(session->device);
        session.reset(); // interface and pipes go with the record, without their own destroy
        setupFailed(queued.error().description, std::move(device));
        return;
    }

    packets_ = 0;
    setStatus(StickStatus::connected(label));
    if (keyMap_.isGamepad()) postGamepad(GamepadState {.productID = session->productID});
    // The first read does not wait for the power-on write to complete.
    enqueueRead(session);
}

// Fills the claim step by step; after a failure the parts already obtained stay in it, and open()
// drops them before the device is destroyed.
UsbResult<void> StickBridge::setUp(UsbService& service, UsbDevice& device, Claim& claim)
{
    std::shared_ptr<UsbInterfaceEntry> entry = Registry::childInterface(service, interfaceNumber);
    // The device is configured only when interface 0 is not there yet.
    if (!entry) {
        if (UsbResult<void> configured = device.configure(configurationValue, true); !configured)
            return configured;
        // 30 looks with 100 ms before each give the interface about 3 s to appear; the loop ends
        // at the first look that finds it.
        for (int attempt = 0; attempt < claimTries && !entry; ++attempt) {
            queue_.pause(claimPause);
            entry = Registry::childInterface(service, interfaceNumber);
        }
        if (!entry) return claimError("interface 0 did not appear after configuring the device");
    }

    UsbResult<std::unique_ptr<UsbInterface>> opened = device.openInterface(std::move(entry));
    if (!opened) return opened.error();
    if (!opened.value()) return claimError("interface 0 could not be opened");
    claim.interface = std::move(opened.value());

    std::optional<EndpointDescriptor> in;
    std::optional<EndpointDescriptor> out;
    for (const EndpointDescriptor& endpoint : claim.interface->endpoints()) {
        // The top bit of an endpoint address is its direction: 0x81 is IN, 0x01 is OUT. With
        // several in one direction, the last one listed is used.
        if (endpoint.address & 0x80)
            in = endpoint;
        else
            out = endpoint;
    }
    if (!in || !out) return claimError("interface 0 has no IN+OUT endpoint pair");
    claim.inAddress = in->address;
    claim.outAddress = out->address;

    UsbResult<std::unique_ptr<UsbPipe>> inPipe = claim.interface->copyPipe(in->address);
    if (!inPipe) return inPipe.error();
    claim.inPipe = std::move(inPipe.value());
    UsbResult<std::unique_ptr<UsbPipe>> outPipe = claim.interface->copyPipe(out->address);
    if (!outPipe) return outPipe.error();
    claim.outPipe = std::move(outPipe.value());
    if (!claim.inPipe || !claim.outPipe) return claimError("interface 0 has no IN+OUT endpoint pair");

    // At least 64 bytes, even for smaller packets: a maximum of 32 gives 64, one of 512 gives 512.
    const std::size_t length = std::max<std::size_t>(in->maxPacketSize, minReadBuffer);
    try {
        claim.buffer.assign(length, 0);
    } catch (const std::bad_alloc&) {
        // Turned into an ordinary claim failure, so it takes the same cleanup and retry as the
        // others.
        return claimError("the read buffer could not be allocated");
    }
    return {};
}

void StickBridge::openFailed(const std::string& label, const UsbError& error)
{
    if (error.code == UsbErrorCode::exclusiveAccess) {
        say(label + " is held by another program (exclusive access) — retrying in 5 s");
        setStatus(StickStatus::busy(label));
    } else {
        say("open failed: " + error.fullDescription() + " — retrying in 5 s");
        setStatus(StickStatus::error("cannot open the stick: " + error.description, error.code));
    }
    scheduleRescan(claimRetryDelay);
}

// Expects a device that was opened, never null. It is destroyed before the rescan is asked for, so
// the next try starts with a new open.
void StickBridge::setupFailed(const std::string& description, std::unique_ptr<UsbDevice> device)
{
    say("setup failed: " + description + " — retrying in 5 s");
    setStatus(StickStatus::error(description));
    device->destroy();
    device.reset();
    scheduleRescan(claimRetryDelay);
}

// Both the handler and the task it posts hold the bridge weakly, so a registered handler does not
// keep it alive, and a message that comes after its end does nothing.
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

// The outcome is only logged: a failed write neither ends the session nor schedules a retry.
void StickBridge::powerOnCompleted(UsbStatus status, std::size_t count)
{
    if (status == UsbErrorCode::success)
        say(LogLine::format("power-on sent (%zu bytes)", count));
    else
        say(LogLine::format("power-on write failed (0x%08x)", LogLine::hex(status)));
}

} // namespace corvane
