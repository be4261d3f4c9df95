// TCP sockets over IPv4, in the form the STP transport needs: every socket
// is close-on-exec, connected and accepted sockets are non-blocking with
// SO_REUSEADDR and TCP_NODELAY, and a write to a closed peer is an error
// (EPIPE), never a signal. The invalid socket is -1.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Puts the descriptor (any descriptor) in blocking or non-blocking mode; changes nothing
// when it is in that mode already. False with the system's error number in
// *error when the descriptor cannot be read or changed (EBADF when it is
// not open).
bool set_blocking(int32_t fd, bool blocking, int32_t* error);

// Socket failures, independent of the host's error numbers. The STP texts
// are keyed by these.
enum class SockErr : int32_t {
  None,
  WouldBlock,
  Interrupted,
  Access,
  Fault,
  Invalid,
  InProgress,
  NotSocket,
  MessageSize,
  NotSupported,
  NetworkDown,
  NetworkReset,
  ConnectionAborted,
  ConnectionReset,
  NoBuffers,
  NotConnected,
  Shutdown,
  TimedOut,
  HostUnreachable,
  AddressInUse,
  ConnectionRefused,
  Other,
};

// The kind of a system error number (EPIPE counts as ConnectionReset,
// EBADF as NotSocket, EAGAIN as WouldBlock).
SockErr sock_error_kind(int32_t error);

// Where a connect or listen attempt failed.
enum class SockStage : int32_t { Done, Resolve, Create, Bind, Listen, Connect, Options };

// The IPv4 address of a host: a dotted quad as it is, else the first IPv4
// address the resolver gives. False when there is none.
bool resolve_ipv4(const char* host, uint32_t* address_be);

// Writes the dotted text of an address (network order) into buf.
void ipv4_text(uint32_t address_be, char* buf, size_t size);

// A TCP socket connected to host:port by one blocking connect, then made
// non-blocking. -1 with the stage and the system error number on failure.
int32_t tcp_connect(const char* host, int32_t port, SockStage* stage, int32_t* error);

// A TCP socket connected to the local host at port: 127.0.0.1 first, then
// any other IPv4 address "localhost" resolves to; one blocking connect each,
// then non-blocking. -1 with the stage and the system error number of the
// last attempt on failure.
int32_t tcp_connect_localhost(int32_t port, SockStage* stage, int32_t* error);

// A listening TCP socket on port (0: any free port), bound to 127.0.0.1
// when loopback_only, else to every address; backlog as given. -1 with the
// stage and the system error number on failure.
int32_t tcp_listen(int32_t port, bool loopback_only, int32_t backlog, SockStage* stage,
                   int32_t* error);

// The next pending connection of a listening socket, non-blocking and
// close-on-exec with SO_REUSEADDR and TCP_NODELAY; -1 with the system error
// number when there is none or it failed.
int32_t tcp_accept(int32_t listen_fd, int32_t* error);

// One send or recv. The count of bytes moved, or -1 with the system error
// number; recv gives 0 at the end of the stream.
int64_t sock_send(int32_t fd, const void* data, size_t n, int32_t* error);
int64_t sock_recv(int32_t fd, void* data, size_t n, int32_t* error);

// Shuts both directions down / closes; false with the system error number.
bool sock_shutdown(int32_t fd, int32_t* error);
bool sock_close(int32_t fd, int32_t* error);

// The peer's or the local address of a connected socket as dotted text,
// and the local port (host order) of a bound socket. False on failure.
bool sock_peer_address(int32_t fd, char* buf, size_t size);
bool sock_local_address(int32_t fd, char* buf, size_t size);
bool sock_local_port(int32_t fd, int32_t* port);

}  // namespace plat
