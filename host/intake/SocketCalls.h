// The few calls the intake makes on a connection's socket itself, where asio would cost a system
// call more for each request: accepting without blocking with the peer's address at once, reading
// what has arrived, sending, shutting and closing; and how the listener waits for connections and
// for the rest of a request. Each system's are in a file of their own.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <functional>
#include <system_error>

// A TCP socket of the system, as asio names it (a descriptor, or a SOCKET on Windows).
using TSocketHandle = asio::ip::tcp::socket::native_handle_type;

// What no socket is: all ones, which is -1 as a descriptor and INVALID_SOCKET on Windows (where
// asio's handle is a class, made from it).
inline const TSocketHandle NoSocket = static_cast<TSocketHandle>(-1);

// Takes one waiting connection off AListener (a listening socket that does not block): the new
// socket does not block either, and no child process inherits it; APeer is the client's address,
// an IPv4 client of a listener that takes both kinds by its IPv4 address (Unmapped). NoSocket with
// AError set when that fails, asio::error::would_block when no connection is waiting.
TSocketHandle AcceptConnection(TSocketHandle AListener, asio::ip::address& APeer, std::error_code& AError);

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

// A connection the system has taken for the listener: the socket (it does not block, nor is it
// inherited) and the client's address as AcceptConnection gives it; or NoSocket and the error.
using TAccepted =
    std::function<void(const std::error_code& AError, TSocketHandle ASocket, const asio::ip::address& APeer)>;

// Waits once for connections on AAcceptor. Linux: asio waits for the listener to be readable, and
// AWaiting then takes the connections that wait (AcceptConnection). Windows: asio's wait for a
// listener to be readable never completes there, so the system's own accept of asio takes one
// connection, which goes to AAccepted under a handle of its own that asio has not tied to its
// completion port. Neither is called once the wait is cancelled or AAcceptor is closed.
void WaitToAccept(asio::ip::tcp::acceptor& AAcceptor, std::function<void()> AWaiting, TAccepted AAccepted);

// Lets AWaiter watch ASocket, a connection of AProtocol, without owning it, for WaitForBytes; the
// error when it cannot. Windows: nothing to do, as the socket cannot be tied to asio's completion
// port again.
std::error_code WatchSocket(asio::ip::tcp::socket& AWaiter, const asio::ip::tcp& AProtocol, TSocketHandle ASocket);

// Calls AArrived once more of a request may have arrived on the socket AWaiter watches: when it
// is readable (Linux), or a few milliseconds later through APoll (Windows, which cannot watch it).
void WaitForBytes(asio::ip::tcp::socket& AWaiter, asio::steady_timer& APoll,
                  std::function<void(const std::error_code&)> AArrived);

// A descriptor to hold in reserve, so that a log line can still be written when accept has run out
// of descriptors; -1 when it cannot be opened. Always -1 on Windows, which has no per-process limit
// on handles that a log line could run into.
int OpenReserveDescriptor();
