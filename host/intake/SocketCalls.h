// The few calls the intake makes on a connection's socket itself, where asio would cost a system
// call more for each request: accepting without blocking with the peer's address at once, reading
// what has arrived, sending, shutting and closing. Each system's are in a file of their own.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <system_error>

// A TCP socket of the system, as asio names it (a descriptor, or a SOCKET on Windows).
using TSocketHandle = asio::ip::tcp::socket::native_handle_type;

// What no socket is.
#if defined(_WIN32)
inline const TSocketHandle NoSocket = INVALID_SOCKET;
#else
inline constexpr TSocketHandle NoSocket = -1;
#endif

// Takes one waiting connection off AListener (a listening socket that does not block): the new
// socket does not block either, and no child process inherits it; APeer is the client's address,
// an IPv4 client of a listener that takes both kinds by its IPv4 address (Unmapped). NoSocket with
// AError set when that fails, asio::error::would_block when no connection is waiting.
TSocketHandle AcceptConnection(TSocketHandle AListener, asio::ip::address& APeer, std::error_code& AError);

#if defined(_WIN32)
// Windows: the listener waits for connections through the system's own accept call of asio (its
// wait for a listener to be readable never completes there). The connection of ASocket under a
// handle of its own, which asio has not tied to its completion port; ASocket is closed. It does
// not block, nor is it inherited; APeer is the client's address as AcceptConnection gives it.
// NoSocket with AError set when that fails. The rest of a request that has not all arrived is looked for without asio's
// wait (TTcpServer).
TSocketHandle TakeAccepted(asio::ip::tcp::socket& ASocket, asio::ip::address& APeer, std::error_code& AError);
#endif

// The error of binding an address that is none of this machine's, as the listener gets it.
std::error_code AddressNotAvailable();

// Reads what has arrived on ASocket, up to ASize bytes, without waiting: the number of bytes
// read, or 0 with AError set: asio::error::eof when the client has closed its side,
// asio::error::would_block when nothing has arrived yet.
std::size_t ReceiveSome(TSocketHandle ASocket, char* AData, std::size_t ASize, std::error_code& AError);

// Sends what ASocket takes now of ASize bytes, without waiting: the number of bytes sent, or 0
// with AError set (asio::error::would_block when it takes nothing now). Never raises SIGPIPE.
std::size_t SendSome(TSocketHandle ASocket, const char* AData, std::size_t ASize, std::error_code& AError);

// Waits until ASocket takes more bytes, or can no longer (shut, failed).
void WaitUntilWritable(TSocketHandle ASocket);

// Shuts both directions of ASocket: a call blocked on it ends. The socket stays open.
void ShutdownSocket(TSocketHandle ASocket);

// Closes ASocket.
void CloseSocket(TSocketHandle ASocket);
