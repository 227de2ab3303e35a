// An arcade stick emulated under umockdev: its sysfs record, a usbdevfs that answers libusb's ioctls,
// and a scripted device side that finishes IN transfers with reports or faults and records OUT data.
// The process must run under umockdev-wrapper (the preload library), and libusb must be initialised
// only after the constructor has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace corvane::testing {

class EmulatedStick {
public:
    struct Write {
        std::uint8_t endpoint;
        std::vector<std::uint8_t> bytes;
    };

    // Adds the stick record (device number 2) unless `plugged` is false.
    explicit EmulatedStick(bool plugged = true);
    ~EmulatedStick();
    EmulatedStick(const EmulatedStick&) = delete;
    EmulatedStick& operator=(const EmulatedStick&) = delete;

    static bool inMockEnvironment();
    static std::string fixtureRecord(); // the stick's record, as the fixture file holds it

    // Plugs the stick in at the next device number (2, then 3, ...); the arrival uevent follows.
    void plug();
    // Adds any other device record (a different vendor or class); it gets no usbdevfs.
    void addRecord(const std::string& record);
    // Pulls the stick out the way a kernel does: pending transfers fail with ESHUTDOWN and the node
    // hangs up, then the "remove" uevent goes out and the record goes away.
    void unplug();
    // Pulls the stick out with only the departure to say so: the "remove" uevent goes out and the
    // record goes away while the IN transfers stay pending and the node stays open, as when the uevent
    // overtakes the kernel's failing of the transfers. New requests fail with ENODEV; a cancelled
    // transfer still comes back.
    void depart();

    // The device side of the IN endpoint: each scripted answer finishes one IN transfer, in order.
    void sendReport(std::vector<std::uint8_t> bytes);
    void failRead(int errnoValue); // e.g. EPIPE, EPROTO, ENODEV
    void setClaimBusy(bool busy); // another program holds interface 0
    // The device node gives a process without CAP_DAC_OVERRIDE no access (mode 0000), as a node
    // without the udev rule gives a user; root keeps it. Holds for nodes of later plugs too.
    void setOpenDenied(bool denied);

    // What libusb did, as the device saw it.
    std::vector<Write> writes() const;
    int claims() const;
    int releases() const;
    int driverReconnects() const; // the kernel's driver given the interface back
    std::vector<std::uint8_t> clearedHalts() const;
    int pendingInTransfers() const;
    int discards() const;

    // Waits (up to a generous guard time) until `condition` holds; every device event re-checks it.
    bool waitUntil(const std::function<bool()>& condition,
        std::chrono::milliseconds guard = std::chrono::milliseconds(10000)) const;

    std::string sysPath() const { return "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"; }

private:
    struct Urb {
        UMockdevIoctlData* urb = nullptr; // referenced
        UMockdevIoctlData* buffer = nullptr; // referenced
        std::uint8_t endpoint = 0;
        int status = 0;
        int actualLength = 0;
    };
    struct Answer {
        int status = 0; // negative errno, or 0 with bytes
        std::vector<std::uint8_t> bytes;
    };

    static int handleIoctlThunk(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handleIoctl(UMockdevIoctlClient* client);
    void matchLocked(); // pairs pending IN transfers with scripted answers
    void updateReadinessLocked(); // the node polls ready only while a transfer can be reaped
    void releaseUrb(Urb& urb);
    void makeNodeLocked(int deviceNumber);
    void hangUpLocked();

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    std::string root_;
    unsigned long handlerId_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int deviceNumber_ = 1;
    bool plugged_ = false;
    bool claimBusy_ = false;
    bool openDenied_ = false;
    std::string slave_; // the pty that stands in for the device node
    void applyNodeModeLocked();
    int master_ = -1; // the pty whose other end stands in for the device node
    bool ready_ = true;
    std::deque<Urb> pendingIn_;
    std::deque<Urb> reapable_;
    std::deque<Answer> answers_;
    std::vector<Write> writes_;
    int claims_ = 0;
    int releases_ = 0;
    int reconnects_ = 0;
    int discards_ = 0;
    std::vector<std::uint8_t> clearedHalts_;
};

} // namespace corvane::testing
