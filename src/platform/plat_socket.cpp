/*
 * Creates, connects, accepts and uses IPv4 TCP sockets, reporting failures through out-parameters
 * rather than exceptions. Both connect functions funnel into connect_address, which connects while
 * the socket still blocks and only then switches it to non-blocking. Connecting and listening also
 * name the stage that failed, and sock_error_kind turns the stored error number into a
 * host-independent kind. Descriptors returned belong to the caller, who ends them with sock_close;
 * on a failure after creation they are closed here.
 */
#include "platform/plat_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace plat {

bool set_blocking(int32_t fd, bool blocking, int32_t* error) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    *error = errno;
    return false;
  }
  // Only O_NONBLOCK is changed; the other status flags read above are kept, since F_SETFL replaces
  // the whole set.
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) {
    *error = errno;
    return false;
  }
  return true;
}

SockErr sock_error_kind(int32_t error) {
  switch (error) {
    case 0:
      return SockErr::None;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, as on Linux, a second case label would not compile.
    case EWOULDBLOCK:
#endif
      return SockErr::WouldBlock;
    case EINTR:
      return SockErr::Interrupted;
    case EACCES:
      return SockErr::Access;
    case EFAULT:
      return SockErr::Fault;
    case EINVAL:
      return SockErr::Invalid;
    case EINPROGRESS:
    case EALREADY:
      return SockErr::InProgress;
    case ENOTSOCK:
    case EBADF:
      return SockErr::NotSocket;
    case EMSGSIZE:
      return SockErr::MessageSize;
    case EOPNOTSUPP:
      return SockErr::NotSupported;
    case ENETDOWN:
      return SockErr::NetworkDown;
    case ENETRESET:
      return SockErr::NetworkReset;
    case ECONNABORTED:
      return SockErr::ConnectionAborted;
    // EPIPE is what sock_send gets when the connection is already closed for writing; callers see
    // it as the same kind as a reset.
    case ECONNRESET:
    case EPIPE:
      return SockErr::ConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return SockErr::NoBuffers;
    case ENOTCONN:
      return SockErr::NotConnected;
    case ESHUTDOWN:
      return SockErr::Shutdown;
    case ETIMEDOUT:
      return SockErr::TimedOut;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return SockErr::HostUnreachable;
    case EADDRINUSE:
      return SockErr::AddressInUse;
    case ECONNREFUSED:
      return SockErr::ConnectionRefused;
    default:
      return SockErr::Other;
  }
}

namespace {

// SO_REUSEADDR and TCP_NODELAY on; false with errno on failure.
bool set_stream_options(int fd, int32_t* error) {
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

// For failure paths where errno must survive the close.
void close_keep_errno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

bool resolve_ipv4(const char* host, uint32_t* address_be) {
  if (host == nullptr || *host == '\0') return false;
  in_addr a{};
  // Numeric addresses are settled here without asking the resolver, which may block on the
  // network.
  if (::inet_pton(AF_INET, host, &a) == 1) {
    *address_be = a.s_addr;
    return true;
  }
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  bool ok = false;
  for (addrinfo* r = res; r != nullptr && !ok; r = r->ai_next) {
    // The length check guards the memcpy below, which reads a whole sockaddr_in.
    if (r->ai_family != AF_INET || r->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin{};
    std::memcpy(&sin, r->ai_addr, sizeof sin);
    *address_be = sin.sin_addr.s_addr;
    ok = true;
  }
  ::freeaddrinfo(res);
  return ok;
}

void ipv4_text(uint32_t address_be, char* buf, size_t size) {
  in_addr a{};
  a.s_addr = address_be;
  // With size 0 there is no room even for the terminator, so buf is not touched.
  if (size == 0) return;
  if (::inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(size)) == nullptr) buf[0] = '\0';
}

namespace {

// One blocking connect to address:port, then the socket's stream options.
int32_t connect_address(uint32_t address, int32_t port, SockStage* stage, int32_t* error) {
  // Checked before the cast to uint16_t, which would turn 65537 into port 1.
  if (port < 0 || port > 65535) {
    *stage = SockStage::Connect;
    *error = EINVAL;
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *stage = SockStage::Create;
    *error = errno;
    return -1;
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = address;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *stage = SockStage::Connect;
    *error = errno;
    close_keep_errno(fd);
    return -1;
  }
  // Both helpers have already stored their error number in *error, so the close below need not
  // preserve errno.
  if (!set_blocking(fd, false, error) || !set_stream_options(fd, error)) {
    *stage = SockStage::Options;
    ::close(fd);
    return -1;
  }
  *stage = SockStage::Done;
  return fd;
}

}  // namespace

int32_t tcp_connect(const char* host, int32_t port, SockStage* stage, int32_t* error) {
  *error = 0;
  uint32_t address = 0;
  if (!resolve_ipv4(host, &address)) {
    *stage = SockStage::Resolve;
    return -1;
  }
  return connect_address(address, port, stage, error);
}

int32_t tcp_connect_localhost(int32_t port, SockStage* stage, int32_t* error) {
  *error = 0;
  uint32_t loopback = htonl(INADDR_LOOPBACK);
  int32_t fd = connect_address(loopback, port, stage, error);
  // Only a failure at the Connect stage leads to other addresses; failing to create the socket or
  // set its options is returned at once.
  if (fd >= 0 || *stage != SockStage::Connect) return fd;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo("localhost", nullptr, &hints, &res) != 0 || res == nullptr) return -1;
  int32_t last_error = *error;
  for (addrinfo* r = res; r != nullptr && fd < 0; r = r->ai_next) {
    if (r->ai_family != AF_INET || r->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin{};
    std::memcpy(&sin, r->ai_addr, sizeof sin);
    // This address was tried above, so a second attempt is skipped.
    if (sin.sin_addr.s_addr == loopback) continue;
    fd = connect_address(sin.sin_addr.s_addr, port, stage, error);
    if (fd < 0) last_error = *error;
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    *stage = SockStage::Connect;
    *error = last_error;
  }
  return fd;
}

int32_t tcp_listen(int32_t port, bool loopback_only, int32_t backlog, SockStage* stage,
                   int32_t* error) {
  *error = 0;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *stage = SockStage::Create;
    *error = errno;
    return -1;
  }
  // SO_REUSEADDR must be on before bind to let a restarted server take a port whose old
  // connections linger in TIME_WAIT.
  if (!set_stream_options(fd, error)) {
    *stage = SockStage::Options;
    ::close(fd);
    return -1;
  }
  if (port < 0 || port > 65535) {
    *stage = SockStage::Bind;
    *error = EINVAL;
    ::close(fd);
    return -1;
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    *stage = SockStage::Bind;
    *error = errno;
    close_keep_errno(fd);
    return -1;
  }
  if (::listen(fd, backlog) != 0) {
    *stage = SockStage::Listen;
    *error = errno;
    close_keep_errno(fd);
    return -1;
  }
  *stage = SockStage::Done;
  return fd;
}

// A socket from tcp_listen is still blocking, so this waits for a connection unless the caller has
// used set_blocking on it; then an empty queue gives EAGAIN.
int32_t tcp_accept(int32_t listen_fd, int32_t* error) {
  *error = 0;
  int fd;
  do {
    // Passing the flags to accept4 leaves no moment in which another thread's fork and exec could
    // inherit the descriptor.
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (!set_stream_options(fd, error)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The count may be less than n, and sending the rest is up to the caller. *error is written only
// on failure.
int64_t sock_send(int32_t fd, const void* data, size_t n, int32_t* error) {
  ssize_t rc;
  do {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into an EPIPE result.
    rc = ::send(fd, data, n, MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) *error = errno;
  return rc;
}

int64_t sock_recv(int32_t fd, void* data, size_t n, int32_t* error) {
  ssize_t rc;
  do {
    rc = ::recv(fd, data, n, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) *error = errno;
  return rc;
}

bool sock_shutdown(int32_t fd, int32_t* error) {
  if (::shutdown(fd, SHUT_RDWR) == 0) return true;
  *error = errno;
  return false;
}

bool sock_close(int32_t fd, int32_t* error) {
  // Linux releases the descriptor even when close reports EINTR: no retry.
  if (::close(fd) == 0) return true;
  *error = errno;
  return false;
}

namespace {

bool address_text(int fd, bool peer, char* buf, size_t size) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&sin), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  // A socket of another family, such as IPv6, is refused rather than misread as a sockaddr_in.
  if (rc != 0 || sin.sin_family != AF_INET) return false;
  ipv4_text(sin.sin_addr.s_addr, buf, size);
  return buf[0] != '\0';
}

}  // namespace

bool sock_peer_address(int32_t fd, char* buf, size_t size) {
  return address_text(fd, true, buf, size);
}

bool sock_local_address(int32_t fd, char* buf, size_t size) {
  return address_text(fd, false, buf, size);
}

// After tcp_listen with port 0, this tells which port the kernel chose.
bool sock_local_port(int32_t fd, int32_t* port) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return false;
  *port = ntohs(sin.sin_port);
  return true;
}

}  // namespace plat
