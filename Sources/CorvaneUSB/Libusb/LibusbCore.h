// What the libusb host shares with everything it hands out: the libusb context, the way to its queue
// and the devices open now, with the reference helpers they all use. Private to the libusb side.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <libusb.h>

#include "LibusbHost.h"

namespace corvane {

// It owns the libusb context, so libusb is left only when the last service, device and transfer is gone.
struct LibusbHost::Core {
    struct DeviceState;
    struct Transfer;

    // The only interface the host claims.
    static constexpr int claimedInterface = 0;
    // How long destroy waits for cancelled transfers to come back before it closes the device regardless.
    static constexpr auto cancelGrace = std::chrono::seconds(1);

    struct DeviceUnref {
        void operator()(libusb_device* device) const { libusb_unref_device(device); }
    };
    // One reference on a libusb device, given back when the last holder drops it.
    using DeviceRef = std::shared_ptr<libusb_device>;
    static DeviceRef retain(libusb_device* device)
    {
        return DeviceRef(libusb_ref_device(device), DeviceUnref {});
    }

    struct ConfigUnref {
        void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
    };
    using ConfigRef = std::unique_ptr<libusb_config_descriptor, ConfigUnref>;
    static ConfigRef activeConfig(libusb_device* device)
    {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return nullptr;
        return ConfigRef(config);
    }

    // Alternate setting 0 of the interface with this number in the active configuration, if there is one.
    static const libusb_interface_descriptor* findInterface(
        const libusb_config_descriptor* config, int number)
    {
        if (!config) return nullptr;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& interface = config->interface[i];
            for (int alt = 0; alt < interface.num_altsetting; ++alt) {
                const libusb_interface_descriptor& setting = interface.altsetting[alt];
                if (setting.bInterfaceNumber == number && setting.bAlternateSetting == 0) return &setting;
            }
        }
        return nullptr;
    }

    libusb_context* context = nullptr;
    int initError = LIBUSB_SUCCESS;

    ~Core()
    {
        if (context) libusb_exit(context);
    }

    // Any thread. Dropped once the host is going away.
    void post(SerialQueue::Work work)
    {
        std::lock_guard lock(mutex);
        if (queue) queue->post(std::move(work));
    }
    void postAfter(SerialQueue::Clock::duration delay, SerialQueue::Work work)
    {
        std::lock_guard lock(mutex);
        if (queue) queue->postAfter(delay, std::move(work));
    }

    std::mutex mutex;
    SerialQueue* queue = nullptr;

    // Devices opened and not closed yet; each stays alive here until it is closed. Queue only.
    std::vector<std::shared_ptr<DeviceState>> open;
};

} // namespace corvane
