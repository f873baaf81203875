// The board's USB bus: a libusb-0.1.so.4 of our own.
//
// Inside a board, LD_LIBRARY_PATH puts this library before the system's
// libusb 0.1, so a program linked against the real library runs unchanged.
// It is built against libusb-dev's own usb.h, so the structures it hands out
// are the real ones. It presents one bus with one device, the TSU
// microcontroller, whose vendor and product the microcontroller model
// reports; while the model is not reachable (not started, or detached by a
// test) the bus is empty. Bulk transfers and the open, claim, release, reset
// and close of a handle are forwarded to the model.
#include <usb.h>

#include "mcu_client.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

namespace {

// Keeps a static picture of one USB bus and its device, and turns libusb 0.1 calls into requests
// to the microcontroller model. A program calls usb_init, usb_find_busses and usb_find_devices in
// that order; the last asks the model for its description and fills or unlinks the static
// structures. usb_open then makes a handle that carries the model's own handle number, and later
// calls send that number back through request(). Calls without a counterpart in the model are
// answered locally. Failures come back as negative errno values, with a text left for
// usb_strerror.
constexpr u8 kEndpointOut = 0x02;
// Bit 7 of an endpoint address gives the direction: 0x81 is endpoint 1 towards the host, 0x86
// endpoint 6 towards the host, and 0x02 endpoint 2 away from it.
constexpr u8 kEndpointIn = 0x81;
constexpr u8 kEndpointInAux = 0x86;
constexpr u16 kMaxPacket = 64;

// One buffer per thread, so a failure in one thread does not overwrite the text another is about
// to read. Success does not clear it; it holds the last failure.
thread_local char error_text[256] = "no error";

// Declared apart from its definition because GCC does not accept a trailing attribute on a
// function definition. The attribute lets the compiler check arguments against the format.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(error_text, sizeof error_text, format, args);
    va_end(args);
}

// The one bus and its one device, with a configuration of one interface and
// the microcontroller's three bulk endpoints.
usb_endpoint_descriptor endpoints[3];
usb_interface_descriptor altsetting;
usb_interface interface;
usb_config_descriptor config;
// The struct keyword is needed: usb.h also declares a function usb_device, which hides the type
// name.
struct usb_device device;
usb_bus bus;
bool busses_found = false;
bool device_present = false;
int debug_level = 0;

// Guards only the handle list. It is not held during a request to the model, so a slow transfer
// does not block another thread's open or close.
std::mutex handles_mutex;

void fill_endpoint(usb_endpoint_descriptor &ep, u8 address)
{
    ep = {};
    ep.bLength = USB_DT_ENDPOINT_SIZE;
    ep.bDescriptorType = USB_DT_ENDPOINT;
    ep.bEndpointAddress = address;
    ep.bmAttributes = USB_ENDPOINT_TYPE_BULK;
    ep.wMaxPacketSize = kMaxPacket;
}

// Rewrites the static structures in place, so pointers a program already holds stay valid. Only
// vendor and product come from the model; the rest is fixed. The links run from device to config,
// interface, altsetting and endpoints.
void build_device(const mcu_descriptor &d)
{
    fill_endpoint(endpoints[0], kEndpointOut);
    fill_endpoint(endpoints[1], kEndpointIn);
    fill_endpoint(endpoints[2], kEndpointInAux);

    altsetting = {};
    altsetting.bLength = USB_DT_INTERFACE_SIZE;
    altsetting.bDescriptorType = USB_DT_INTERFACE;
    altsetting.bNumEndpoints = 3;
    altsetting.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    altsetting.endpoint = endpoints;

    interface = {};
    interface.altsetting = &altsetting;
    interface.num_altsetting = 1;

    config = {};
    config.bLength = USB_DT_CONFIG_SIZE;
    config.bDescriptorType = USB_DT_CONFIG;
    // Length of the whole configuration: 9 + 9 + 3 * 7 = 39 bytes.
    config.wTotalLength = USB_DT_CONFIG_SIZE + USB_DT_INTERFACE_SIZE + 3 * USB_DT_ENDPOINT_SIZE;
    config.bNumInterfaces = 1;
    config.bConfigurationValue = 1;
    // Bit 7 must be set by the USB standard; with the other bits clear the device is bus powered.
    // MaxPower counts in units of 2 mA, so 50 means 100 mA.
    config.bmAttributes = 0x80;
    config.MaxPower = 50;
    config.interface = &interface;

    device = {};
    snprintf(device.filename, sizeof device.filename, "002");
    device.bus = &bus;
    device.descriptor.bLength = USB_DT_DEVICE_SIZE;
    device.descriptor.bDescriptorType = USB_DT_DEVICE;
    device.descriptor.bcdUSB = 0x0110;
    device.descriptor.bDeviceClass = USB_CLASS_VENDOR_SPEC;
    device.descriptor.bMaxPacketSize0 = kMaxPacket;
    device.descriptor.idVendor = d.vendor;
    device.descriptor.idProduct = d.product;
    device.descriptor.bcdDevice = 0x0100;
    device.descriptor.bNumConfigurations = 1;
    device.config = &config;
    device.devnum = 2;
}

int request(mcu_op op, int handle, int value, const void *data = nullptr, size_t len = 0, void *out = nullptr,
            size_t out_size = 0, size_t *out_len = nullptr, int size = 0, int timeout_ms = 0)
{
    return mcu_call(mcu_make_request(op, handle, value, size, timeout_ms), data, len, out, out_size, out_len);
}

} // namespace

// The handle a program holds; owned by the list below.
struct usb_dev_handle {
    // The number the model returned for MCU_OP_OPEN.
    int model_handle;
    struct usb_device *device;
};

namespace {
// A list, because programs hold pointers to its elements: adding or removing one handle must not
// move the others, as a vector would.
std::list<usb_dev_handle> handles;
}

struct usb_bus *usb_busses = nullptr;

extern "C" {

// Returns to the state before any scan. Handles that are already open stay in the list.
void usb_init(void)
{
    bus = {};
    snprintf(bus.dirname, sizeof bus.dirname, "001");
    bus.location = 1;
    busses_found = false;
    device_present = false;
    usb_busses = nullptr;
}

void usb_set_debug(int level) { debug_level = level; }

// Returns the number of changes, as libusb does: 1 on the first call after usb_init, then 0.
int usb_find_busses(void)
{
    if (busses_found)
        return 0;
    busses_found = true;
    usb_busses = &bus;
    return 1;
}

int usb_find_devices(void)
{
    if (!busses_found)
        return 0;
    mcu_descriptor d{};
    size_t got = 0;
    // A reply of the wrong size counts as no device, so a partly filled descriptor is never used.
    bool present = request(MCU_OP_DESCRIBE, 0, 0, nullptr, 0, &d, sizeof d, &got) == 0 && got == sizeof d;
    int changes = present != device_present;
    if (present) {
        // Rebuilt only when the device is new or its identity changed. An unchanged device gives 0
        // changes; one that appears, disappears or changes its product gives 1.
        if (!device_present || device.descriptor.idVendor != d.vendor || device.descriptor.idProduct != d.product) {
            build_device(d);
            changes = 1;
        }
        bus.devices = &device;
        bus.root_dev = &device;
    } else {
        // Only the links are cut. The device structure keeps its contents, since open handles
        // still point to it.
        bus.devices = nullptr;
        bus.root_dev = nullptr;
    }
    device_present = present;
    return changes;
}

struct usb_bus *usb_get_busses(void) { return usb_busses; }

usb_dev_handle *usb_open(struct usb_device *dev)
{
    // Accepts only the address of our own device, and only if the latest scan found it.
    if (dev != &device || !device_present) {
        set_error("no such device");
        return nullptr;
    }
    int h = request(MCU_OP_OPEN, 0, 0);
    if (h < 0) {
        set_error("failed to open device: %s", strerror(-h));
        return nullptr;
    }
    std::lock_guard lock(handles_mutex);
    handles.push_back({h, dev});
    return &handles.back();
}

int usb_close(usb_dev_handle *dev)
{
    if (!dev)
        return -EINVAL;
    // Must come before the removal below, which frees the memory behind dev.
    int r = request(MCU_OP_CLOSE, dev->model_handle, 0);
    std::lock_guard lock(handles_mutex);
    // Compares addresses, not contents, to remove exactly this handle. It is freed even when the
    // model reported an error, so dev must not be used afterwards.
    handles.remove_if([dev](const usb_dev_handle &h) { return &h == dev; });
    // A model that no longer knows the handle or the device has nothing left to close, so both
    // errors count as success.
    return r < 0 && r != -EBADF && r != -ENODEV ? r : 0;
}

struct usb_device *usb_device(usb_dev_handle *dev) { return dev ? dev->device : nullptr; }

// Here and in the calls below that reach the model, dev must come from usb_open and not yet be
// closed; it is dereferenced without a check.
int usb_claim_interface(usb_dev_handle *dev, int iface)
{
    int r = request(MCU_OP_CLAIM, dev->model_handle, iface);
    if (r < 0) {
        set_error("could not claim interface %d: %s", iface, strerror(-r));
        return r;
    }
    return 0;
}

int usb_release_interface(usb_dev_handle *dev, int iface)
{
    int r = request(MCU_OP_RELEASE, dev->model_handle, iface);
    if (r < 0) {
        set_error("could not release intf %d: %s", iface, strerror(-r));
        return r;
    }
    return 0;
}

int usb_reset(usb_dev_handle *dev)
{
    int r = request(MCU_OP_RESET, dev->model_handle, 0);
    if (r < 0) {
        set_error("could not reset: %s", strerror(-r));
        return r;
    }
    return 0;
}

int usb_bulk_write(usb_dev_handle *dev, int ep, const char *bytes, int size, int timeout)
{
    if (size < 0 || static_cast<size_t>(size) > MCU_MAX_DATA) {
        set_error("error writing to bulk endpoint %d: %s", ep, strerror(EINVAL));
        return -EINVAL;
    }
    // The size travels both as the payload length and in the request header; a result of zero or
    // more is returned as the model gave it.
    int r = request(MCU_OP_BULK_WRITE, dev->model_handle, ep, bytes, static_cast<size_t>(size), nullptr, 0,
                    nullptr, size, timeout);
    if (r < 0)
        set_error("error writing to bulk endpoint %d: %s", ep, strerror(-r));
    return r;
}

int usb_bulk_read(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout)
{
    if (size < 0) {
        set_error("error reading from bulk endpoint 0x%x: %s", ep, strerror(EINVAL));
        return -EINVAL;
    }
    size_t got = 0;
    int r = request(MCU_OP_BULK_READ, dev->model_handle, ep, nullptr, 0, bytes, static_cast<size_t>(size), &got,
                    size, timeout);
    if (r < 0) {
        set_error("error reading from bulk endpoint 0x%x: %s", ep, strerror(-r));
        return r;
    }
    // The count is the number of bytes received into the buffer, not the model's return code.
    return static_cast<int>(got);
}

// All endpoints are bulk, so interrupt transfers fail with EPIPE, the error of a stalled endpoint,
// without asking the model.
int usb_interrupt_write(usb_dev_handle *, int ep, const char *, int, int)
{
    set_error("error writing to interrupt endpoint %d: %s", ep, strerror(EPIPE));
    return -EPIPE;
}

int usb_interrupt_read(usb_dev_handle *, int ep, char *, int, int)
{
    set_error("error reading from interrupt endpoint 0x%x: %s", ep, strerror(EPIPE));
    return -EPIPE;
}

// The microcontroller has no control requests of its own: they stall.
int usb_control_msg(usb_dev_handle *, int, int, int, int, char *, int, int)
{
    set_error("error sending control message: %s", strerror(EPIPE));
    return -EPIPE;
}

int usb_get_string(usb_dev_handle *, int, int, char *, size_t)
{
    set_error("error sending control message: %s", strerror(EPIPE));
    return -EPIPE;
}

int usb_get_string_simple(usb_dev_handle *, int, char *, size_t)
{
    set_error("error sending control message: %s", strerror(EPIPE));
    return -EPIPE;
}

int usb_get_descriptor(usb_dev_handle *dev, unsigned char type, unsigned char index, void *buf, int size)
{
    if (type != USB_DT_DEVICE || index != 0 || size < 0 || !dev) {
        set_error("error sending control message: %s", strerror(EPIPE));
        return -EPIPE;
    }
    // Cut to the caller's buffer: a size of 8 gives the first 8 bytes, a size of 100 gives the
    // full 18.
    size_t n = static_cast<size_t>(size) < USB_DT_DEVICE_SIZE ? static_cast<size_t>(size) : USB_DT_DEVICE_SIZE;
    memcpy(buf, &dev->device->descriptor, n);
    return static_cast<int>(n);
}

int usb_get_descriptor_by_endpoint(usb_dev_handle *dev, int, unsigned char type, unsigned char index, void *buf,
                                   int size)
{
    return usb_get_descriptor(dev, type, index, buf, size);
}

// Only value 1 exists, matching bConfigurationValue in build_device, so there is nothing to
// switch.
int usb_set_configuration(usb_dev_handle *, int configuration)
{
    if (configuration != 1) {
        set_error("could not set config %d: %s", configuration, strerror(EINVAL));
        return -EINVAL;
    }
    return 0;
}

int usb_set_altinterface(usb_dev_handle *, int alternate)
{
    if (alternate != 0) {
        set_error("could not set alt intf %d: %s", alternate, strerror(EINVAL));
        return -EINVAL;
    }
    return 0;
}

int usb_resetep(usb_dev_handle *, unsigned int) { return 0; }

int usb_clear_halt(usb_dev_handle *, unsigned int) { return 0; }

// No kernel driver is ever bound to the microcontroller's interface.
int usb_get_driver_np(usb_dev_handle *, int iface, char *, unsigned int)
{
    set_error("could not get bound driver for interface %d: %s", iface, strerror(ENODATA));
    return -ENODATA;
}

int usb_detach_kernel_driver_np(usb_dev_handle *, int iface)
{
    set_error("could not detach kernel driver from interface %d: %s", iface, strerror(ENODATA));
    return -ENODATA;
}

// Points into the calling thread's buffer; the next failure in that thread overwrites the text.
char *usb_strerror(void) { return error_text; }

} // extern "C"
