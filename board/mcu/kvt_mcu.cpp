// The TSU microcontroller of the simulated board.
//
//   kvt_mcu serve [--socket P] [--journal F] [--dac-bits N] [--dac V]
//                 [--vendor ID] [--product ID] [--board-ctl PATH|none]
//   kvt_mcu [--socket P] COMMAND...        (state, dac, attach, detach,
//                                            dac-bits N, silent 0/1, late MS,
//                                            journal-mark TEXT)
//
// The server stands behind the board's USB bus: the libusb shim forwards the
// bulk transfers of the one device here. It checks every 12-byte packet's
// checksum, keeps what the firmware would keep (started, IRIG code, last sync
// record, DAC, DAC offset, UTC offset), answers the read commands on the IN
// endpoint, and journals every packet with its receive time. It also notes a
// command that arrives while a reply is still unread: the link must never
// interleave another packet between a command and its reply. Every value the
// DAC takes goes on to the board process's oscillator model ("tsu-set dac=N"
// on its control socket, by default $KVT_BOARD_CTL or /dev/kvt_board), and
// every journal line to the board's journal ("note usb ..."), while that
// socket is there.
#include "mcu_client.h"
#include "mcu_board_link.h"
#include "mcu_model.h"
#include "mcu_proto.h"
#include "mcu_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

void usage()
{
    fprintf(stderr,
            "usage: kvt_mcu serve [--socket PATH] [--journal FILE] [--dac-bits N] [--dac VALUE]\n"
            "                     [--vendor ID] [--product ID] [--board-ctl PATH|none]\n"
            "       kvt_mcu [--socket PATH] state | dac | attach | detach | dac-bits N | silent 0|1 | late MS |\n"
            "                               journal-mark TEXT\n");
}

bool parse_long(const char *text, long min, long max, long *value)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 0);
    if (errno || end == text || *end || v < min || v > max)
        return false;
    *value = v;
    return true;
}

int serve(int argc, char **argv)
{
    mcu_model_options options;
    std::string socket_path = mcu_socket_path();
    std::string board_ctl = mcu_board_control_path();
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        long v = 0;
        if (!next) {
            usage();
            return 2;
        }
        if (arg == "--socket")
            socket_path = next;
        else if (arg == "--board-ctl")
            board_ctl = next;
        else if (arg == "--journal")
            options.journal_path = next;
        else if (arg == "--dac-bits" && parse_long(next, 1, 16, &v))
            options.dac_bits = static_cast<int>(v);
        else if (arg == "--dac" && parse_long(next, 0, 0xFFFF, &v))
            options.dac = static_cast<u16>(v);
        else if (arg == "--vendor" && parse_long(next, 0, 0xFFFF, &v))
            options.vendor = static_cast<u16>(v);
        else if (arg == "--product" && parse_long(next, 0, 0xFFFF, &v))
            options.product = static_cast<u16>(v);
        else {
            usage();
            return 2;
        }
        ++i;
    }

    std::unique_ptr<mcu_board_link> board;
    if (board_ctl != "none") {
        board = std::make_unique<mcu_board_link>(board_ctl);
        options.on_dac = [b = board.get()](u16 dac) { b->post_dac(dac); };
        options.on_journal = [b = board.get()](const std::string &line) { b->post_note(line); };
    }
    mcu_model model(options);
    if (!model.journal_ok()) {
        fprintf(stderr, "kvt_mcu: cannot open journal %s: %s\n", options.journal_path.c_str(), strerror(errno));
        return 1;
    }

    // TERM and INT stay blocked outside the wait below, in every thread.
    sigset_t stop_signals, old_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, &old_mask);

    mcu_server server(model);
    if (int r = server.start(socket_path); r < 0) {
        fprintf(stderr, "kvt_mcu: cannot listen on %s: %s\n", socket_path.c_str(), strerror(-r));
        return 1;
    }

    struct sigaction sa{};
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    while (!stop_requested)
        sigsuspend(&old_mask);
    server.stop();
    model.flush();
    return 0;
}

int client(int argc, char **argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (i)
            text += ' ';
        text += argv[i];
    }
    mcu_request request = mcu_make_request(MCU_OP_COMMAND, 0, 0);
    std::vector<char> out(MCU_MAX_DATA);
    size_t out_len = 0;
    int result = mcu_call(request, text.data(), text.size(), out.data(), out.size(), &out_len);
    fwrite(out.data(), 1, out_len, stdout);
    if (result < 0) {
        fprintf(stderr, "kvt_mcu: %s: %s\n", text.c_str(), strerror(-result));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--socket") == 0) {
        setenv(MCU_SOCKET_ENV, argv[2], 1);
        first = 3;
    }
    if (first >= argc) {
        usage();
        return 2;
    }
    if (strcmp(argv[first], "serve") == 0)
        return serve(argc - first - 1, argv + first + 1);
    return client(argc - first, argv + first);
}
