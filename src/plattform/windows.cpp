// Windows side of the platform layer: SRV lookups through the DNS client API,
// and the mode of standard output.
#include "plattform/plattform.hpp"
#include "plattform/rundlauf.hpp"

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>
#include <windns.h>
#include <mstcpip.h>

#include <chrono>
#include <cstdio>
#include <cstddef>
#include <future>
#include <system_error>
#include <thread>

namespace lagomat::plattform {

namespace {

// Frees the record list on every path. DnsQuery_A fills ANSI records even
// when UNICODE makes DNS_RECORD the wide kind, so the ANSI type is named.
struct DnsListe {
  PDNS_RECORDA kopf = nullptr;
  ~DnsListe() {
    if (kopf) DnsRecordListFree(reinterpret_cast<PDNS_RECORD>(kopf), DnsFreeRecordList);
  }
};

SrvEintrag leseSrv(const DNS_RECORDA& rr) {
  SrvEintrag eintrag;
  eintrag.prioritaet = rr.Data.SRV.wPriority;
  eintrag.gewicht = rr.Data.SRV.wWeight;
  eintrag.port = rr.Data.SRV.wPort;
  if (rr.Data.SRV.pNameTarget) eintrag.ziel = rr.Data.SRV.pNameTarget;
  // Windows gives names without the root label; end them in "." as POSIX does.
  if (eintrag.ziel.empty() || eintrag.ziel.back() != '.') eintrag.ziel += '.';
  return eintrag;
}

// The SRV records of `name` as the DNS client finds them, after its own
// retries, however long they take.
std::vector<SrvEintrag> frageDns(const std::string& name) {
  DnsListe liste;
  // The name is the player's server name as typed: never with the PC's own
  // DNS suffix appended.
  if (DnsQuery_A(name.c_str(), DNS_TYPE_SRV, DNS_QUERY_STANDARD | DNS_QUERY_TREAT_AS_FQDN, nullptr,
                 reinterpret_cast<PDNS_RECORD*>(&liste.kopf), nullptr) != ERROR_SUCCESS)
    return {};
  std::vector<SrvEintrag> eintraege;
  for (PDNS_RECORDA rr = liste.kopf; rr != nullptr; rr = rr->pNext) {
    if (rr->wType == DNS_TYPE_SRV && rr->Flags.S.Section == DnsSectionAnswer)
      eintraege.push_back(leseSrv(*rr));
  }
  return eintraege;
}

constexpr auto srvFrist = std::chrono::seconds(3);

}  // namespace

// DnsQuery_A cannot be cancelled, so it runs on a thread of its own that
// owns the promise and the name; when it has not answered in time, its late
// answer goes into that promise, which nobody reads, and the thread ends by
// itself. The DNS client API has no simple way to name a server with a port,
// so `server` (a test aid) is not used here.
std::vector<SrvEintrag> SuchSrv(const std::string& name, const std::optional<Namensserver>&) {
  std::promise<std::vector<SrvEintrag>> versprochen;
  auto antwort = versprochen.get_future();
  try {
    std::thread([name, versprochen = std::move(versprochen)]() mutable {
      try {
        versprochen.set_value(frageDns(name));
      } catch (...) {
        versprochen.set_exception(std::current_exception());  // the caller's, as if it had asked
      }
    }).detach();
  } catch (const std::system_error&) {
    return {};  // no thread to be had: as if nothing was found
  }
  if (antwort.wait_for(srvFrist) != std::future_status::ready) return {};
  return antwort.get();
}

// A windowed program started from Explorer has no standard output: its stream
// then has no descriptor (or one with no handle behind it), and the runtime's
// check of the descriptor would end the process.
void BinaereAusgabe() {
  const int fd = _fileno(stdout);
  const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (fd < 0 || h == nullptr || h == INVALID_HANDLE_VALUE) return;
  std::fflush(stdout);
  _setmode(fd, _O_BINARY);
}

bool ExklusiverPort(std::uintptr_t socket) {
  BOOL an = TRUE;
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&an), sizeof an) == 0;
}

// Windows' own declaration of what the platform layer reads.
static_assert(SIO_TCP_INFO == TcpInfoCode);
static_assert(sizeof(TCP_INFO_v0) == sizeof(TcpInfoV0));
static_assert(offsetof(TCP_INFO_v0, RttUs) == offsetof(TcpInfoV0, RttUs));
static_assert(offsetof(TCP_INFO_v0, MinRttUs) == offsetof(TcpInfoV0, MinRttUs));

std::optional<Rundlaufwerte> Rundlaufzeit(std::uintptr_t socket) {
  return RundlaufUeber([socket](std::uint32_t code, const void* ein, std::size_t einLaenge, void* aus,
                                std::size_t ausLaenge) {
    DWORD geschrieben = 0;
    return WSAIoctl(static_cast<SOCKET>(socket), code, const_cast<void*>(ein), static_cast<DWORD>(einLaenge),
                    aus, static_cast<DWORD>(ausLaenge), &geschrieben, nullptr, nullptr) == 0;
  });
}

// Both levels lie within the normal priority class, which any user may set.
bool HebeVorrang(Vorrang vorrang) {
  const int stufe = vorrang == Vorrang::zeitgeber ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_ABOVE_NORMAL;
  return SetThreadPriority(GetCurrentThread(), stufe) != 0;
}

}  // namespace lagomat::plattform
