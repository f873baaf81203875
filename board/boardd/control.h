#pragma once
// The board's control socket: a Unix stream socket; a client sends one
// command line, the board answers with the reply of Board::command() and
// closes. kvt_board_ctl is the client for scripts and tools.
#include <string>

namespace kvt::board {

// The control socket's path: $KVT_BOARD_CTL, else <$KVT_DEVDIR or /dev>/kvt_board.
std::string control_socket_path();

// Sends one command line (without its newline) to the board and reads the
// reply → true when the board answered; *status is its first line ("ok" or
// "error ..."), *body the rest. On false, *status says why.
bool board_request(const std::string &line, std::string *status, std::string *body);

} // namespace kvt::board
