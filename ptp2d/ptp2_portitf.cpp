// The UDP/IPv4 port interface: sockets, the "receive" thread and the posting
// of received frames to the protocol thread.
#include "ptp2_portitf.h"

#include "kvt_log.h"
#include "kvt_proc.h"
#include "ptp2_api.h"
#include "ptp2_debug.h"
#include "ptp2_queue.h"
#include "ptp2_socket.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Shared between the protocol thread and the receive thread. The value -1 means no socket, and the
// receive loop ends when it finds it.
std::atomic<int> event_fd{-1}, general_fd{-1};
// Starts at 1 and is cleared only by Init, just before the thread is created.
std::atomic<u8> stop_flag{1};
pthread_t receive_thread{};
// Guards the join in PTP2_PortItf_T_exit: joining a thread that was never created is undefined.
bool thread_started = false;
// Static because the thread reads it through a pointer, possibly after Init has returned.
int thread_port = 1;
u8 dscp = 0;

// The exchange leaves -1 behind, so a second call cannot close a descriptor number that has since
// been reused.
void closeSockets()
{
    int e = event_fd.exchange(-1), g = general_fd.exchange(-1);
    socket_close(&e, "event");
    socket_close(&g, "general");
}

void *receiveThread(void *arg)
{
    kvt_register_thread("receive");
    const int port = *static_cast<int *>(arg);
    while (!stop_flag.load()) {
        const int e = event_fd.load(), g = general_fd.load();
        // FD_SET with a descriptor of FD_SETSIZE or more writes outside the set.
        if (e < 0 || g < 0 || e >= FD_SETSIZE || g >= FD_SETSIZE)
            break;
        // select overwrites the set and may change the timeout, so both are built afresh on each
        // pass.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(e, &set);
        FD_SET(g, &set);
        timeval tv{1, 0};
        // The highest descriptor decides, whichever socket was made first.
        int n = select(std::max(e, g) + 1, &set, nullptr, nullptr, &tv);
        // A timeout or an interrupted call leads back to the stop flag, which is therefore seen
        // within about a second.
        if (n <= 0)
            continue;
        if (FD_ISSET(e, &set)) {
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT_ITF, "PORT_ITF: Received PTP event frame on port %d\n", port);
            PTP2_PortItf_T_receive(e);
        }
        if (FD_ISSET(g, &set)) {
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT_ITF, "PORT_ITF: Received PTP general frame on port %d\n", port);
            PTP2_PortItf_T_receive(g);
        }
    }
    return nullptr;
}

[[noreturn]] void initFailed()
{
    stop_flag.store(1);
    closeSockets();
    kvt_log(LOG_ERR, "%s failed, exiting ...", "PTP2_PortItf_T_Init");
    std::exit(1);
}

} // namespace

void PTP2_PortItf_T_setDscp(u8 value) { dscp = value; }
int PTP2_PortItf_T_eventSocket() { return event_fd.load(); }
int PTP2_PortItf_T_generalSocket() { return general_fd.load(); }

void PTP2_PortItf_T_Init()
{
    kvt_log(LOG_DEBUG, "Entering %s", "PTP2_PortItf_T_Init");
    int e = socket_create(AF_INET, SOCK_DGRAM, 0, "event");
    if (e < 0)
        initFailed();
    // Published before the second socket is created, so that initFailed can close it.
    event_fd.store(e);
    int g = socket_create(AF_INET, SOCK_DGRAM, 0, "general");
    if (g < 0)
        initFailed();
    general_fd.store(g);
    // Address reuse has an effect only when set before the bind.
    if (socket_set_reuse_flag(e, 1, "event") < 0 || socket_set_reuse_flag(g, 1, "general") < 0)
        initFailed();
    // The DSCP is the upper six bits of the DS field.
    const int tos = dscp << 2;
    // A DSCP of 46, for example, gives tos 46 << 2 = 184.
    if (socket_set_dscp_priority(e, tos, "event") < 0 || socket_set_dscp_priority(g, tos, "general") < 0)
        initFailed();
    // Both ports are below 1024, which on Linux normally needs a privilege.
    if (socket_bind_port(e, INADDR_ANY, PTP2_EVENT_PORT, "event") < 0 ||
        socket_bind_port(g, INADDR_ANY, PTP2_GENERAL_PORT, "general") < 0)
        initFailed();
    // Must precede the thread's creation, or its loop could end at once.
    stop_flag.store(0);
    thread_port = 1;
    if (kvt_create_thread(&receive_thread, "receive", receiveThread, &thread_port) != 0)
        initFailed();
    thread_started = true;
    kvt_log(LOG_DEBUG, "Leaving %s", "PTP2_PortItf_T_Init");
}

void PTP2_PortItf_T_reinit() {}

// The thread is joined before the sockets are closed, so it never selects on a closed descriptor.
// The call can block for about a second, the select timeout.
void PTP2_PortItf_T_exit()
{
    stop_flag.store(1);
    if (thread_started) {
        pthread_join(receive_thread, nullptr);
        thread_started = false;
    }
    closeSockets();
}

void PTP2_PortItf_T_receive(int fd)
{
    u8 data[PTP2_RECEIVE_MAX];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n < 0) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_PORT_ITF, "PORTITF: Can't receive data\n");
        return;
    }
    if (n == 0)
        return; // nothing to hand on: an empty datagram is no frame
    // The heap copy has the exact datagram length and outlives this stack frame, as the queue
    // needs.
    u8 *buffer = PTP2_FrameBuffer_create((u32)n);
    if (!buffer)
        return;
    std::memcpy(buffer, data, (size_t)n);
    PTP2_PortAddress_T peer{};
    peer.network_protocol_ = PTP2_UDP_IPV4;
    inet_ntop(AF_INET, &from.sin_addr, peer.address_, sizeof peer.address_);
    peer.address_length_ = (u16)strnlen(peer.address_, sizeof peer.address_);
    // A UDP payload starts with the PTP header, so frame and header share one pointer and one
    // length.
    PTP2_PortItf_T_postFrame(1, PTP2_UDP_IPV4, buffer, (u32)n, buffer, (u32)n, &peer);
}

void PTP2_PortItf_T_postFrame(u16 port, u16 protocol, u8 *buffer, u32 length, u8 *header, u32 ptpLength,
                              const PTP2_PortAddress_T *peer)
{
    PTP2_EnvEvent_T event;
    PTP2_EnvEvent_T_init(&event, PTP2_ENVEV_FRAME_RECEIVED);
    // The message type is the low nibble of the first octet: 0x1B gives 11, an Announce. With a
    // ptpLength of 0 the header is not read and the type is 0.
    PTP2_Message_T_set(&event.message_, buffer, length, (u8)(ptpLength ? header[0] & 0x0F : 0), protocol, 0);
    event.message_.ptp_header_ = header;
    event.message_.ptp_length_ = ptpLength;
    event.message_.peer_address_ = *peer;
    event.port_number_ = port;
    // The queue owns the buffer once the event is in; a frame it does not
    // take is dropped here.
    if (!PTP2_Api_T_postEvent(&event))
        PTP2_FrameBuffer_destroy(buffer);
}
