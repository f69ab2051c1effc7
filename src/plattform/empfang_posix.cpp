// POSIX side of reading a relay socket with the kernel's arrival stamp.
#include "plattform/plattform.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/uio.h>

namespace lagomat::plattform {

bool StempleEmpfang(std::uintptr_t socket) {
  const int an = 1;
  return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_TIMESTAMPNS, &an, sizeof an) == 0;
}

Empfang Empfange(std::uintptr_t socket, void* puffer, std::size_t groesse) {
  iovec teil{puffer, groesse};
  alignas(cmsghdr) char zusatz[CMSG_SPACE(sizeof(timespec))];
  msghdr nachricht{};
  nachricht.msg_iov = &teil;
  nachricht.msg_iovlen = 1;
  nachricht.msg_control = zusatz;
  nachricht.msg_controllen = sizeof zusatz;
  ssize_t n;
  do {
    n = recvmsg(static_cast<int>(socket), &nachricht, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  Empfang e;
  if (n < 0) {
    e.fehler = errno;
    return e;
  }
  e.n = static_cast<std::size_t>(n);
  e.ende = n == 0 && groesse > 0;
  // TCP hands over the stamp of the last segment the read took.
  for (cmsghdr* c = CMSG_FIRSTHDR(&nachricht); c != nullptr; c = CMSG_NXTHDR(&nachricht, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec t;
    std::memcpy(&t, CMSG_DATA(c), sizeof t);
    e.wandNs = std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  }
  return e;
}

}  // namespace lagomat::plattform
