// Windows side of reading a relay socket: Windows stamps received UDP
// datagrams (SIO_TIMESTAMPING) but not TCP data, so there is no stamp here and
// the reader keeps the moment its read returned.
#include "plattform/plattform.hpp"

#include <winsock2.h>

namespace lagomat::plattform {

bool StempleEmpfang(std::uintptr_t) { return false; }

Empfang Empfange(std::uintptr_t socket, void* puffer, std::size_t groesse) {
  const int laenge = groesse > 0x7fffffff ? 0x7fffffff : static_cast<int>(groesse);
  const int n = recv(static_cast<SOCKET>(socket), static_cast<char*>(puffer), laenge, 0);
  Empfang e;
  if (n == SOCKET_ERROR) {
    e.fehler = WSAGetLastError();
    return e;
  }
  e.n = static_cast<std::size_t>(n);
  e.ende = n == 0 && groesse > 0;
  return e;
}

}  // namespace lagomat::plattform
