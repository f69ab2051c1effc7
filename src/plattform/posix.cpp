// POSIX side of the platform layer: SRV lookups through the system resolver,
// and a connection's round trip.
#include "plattform/plattform.hpp"
#include "plattform/rundlauf.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <resolv.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace lagomat::plattform {

namespace {

// Closes a resolver state on every path once res_ninit has succeeded.
struct ResolverZustand {
  struct __res_state st;
  bool offen = false;

  ResolverZustand() {
    std::memset(&st, 0, sizeof st);
    offen = res_ninit(&st) == 0;
  }
  ~ResolverZustand() {
    if (offen) res_nclose(&st);
  }
  ResolverZustand(const ResolverZustand&) = delete;
  ResolverZustand& operator=(const ResolverZustand&) = delete;
};

// Points the state at one IPv4 server only.
bool setzeServer(struct __res_state& st, const Namensserver& server) {
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = htons(server.port);
  if (inet_pton(AF_INET, server.adresse.c_str(), &adresse.sin_addr) != 1) return false;
  st.nscount = 1;
  st.nsaddr_list[0] = adresse;
  return true;
}

// Bounds the whole lookup to about srvSekunden, whatever resolv.conf says,
// since the caller holds the control page meanwhile: each server gets one
// second per round (glibc waits at least a second per server and try), and
// as many rounds as fit in the bound, never more than configured. A silent
// name server then costs at most that, and a lost datagram is asked again.
void begrenze(struct __res_state& st) {
  constexpr int srvSekunden = 3;
  st.retrans = 1;
  st.retry = std::clamp(srvSekunden / std::max(st.nscount, 1), 1, std::max(st.retry, 1));
}

// Reads one answer record; nothing when it is no well-formed SRV record.
std::optional<SrvEintrag> leseSrv(const ns_msg& nachricht, const ns_rr& rr) {
  if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in) return std::nullopt;
  if (ns_rr_rdlen(rr) < 7) return std::nullopt;  // 3 numbers and at least the root label
  const unsigned char* daten = ns_rr_rdata(rr);
  char ziel[NS_MAXDNAME];
  if (dn_expand(ns_msg_base(nachricht), ns_msg_end(nachricht), daten + 6, ziel, sizeof ziel) < 0)
    return std::nullopt;
  SrvEintrag eintrag;
  eintrag.prioritaet = ns_get16(daten);
  eintrag.gewicht = ns_get16(daten + 2);
  eintrag.port = ns_get16(daten + 4);
  eintrag.ziel = ziel;
  // dn_expand drops the root label; give the absolute name as sent, ending in ".".
  if (eintrag.ziel != ".") eintrag.ziel += '.';
  return eintrag;
}

}  // namespace

std::vector<SrvEintrag> SuchSrv(const std::string& name, const std::optional<Namensserver>& server) {
  ResolverZustand zustand;
  if (!zustand.offen) return {};
  if (server && !setzeServer(zustand.st, *server)) return {};
  begrenze(zustand.st);

  std::vector<unsigned char> antwort(65535);
  int laenge = res_nquery(&zustand.st, name.c_str(), ns_c_in, ns_t_srv, antwort.data(),
                          static_cast<int>(antwort.size()));
  if (laenge < 0) return {};
  laenge = std::min(laenge, static_cast<int>(antwort.size()));

  ns_msg nachricht;
  if (ns_initparse(antwort.data(), laenge, &nachricht) < 0) return {};
  std::vector<SrvEintrag> eintraege;
  for (int i = 0; i < ns_msg_count(nachricht, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&nachricht, ns_s_an, i, &rr) < 0) return {};
    if (auto eintrag = leseSrv(nachricht, rr)) eintraege.push_back(std::move(*eintrag));
  }
  return eintraege;
}

namespace {

// The kernel's tcp_info as far as the smallest round trip (Linux 4.10 on);
// glibc's own declaration ends before it, and the kernel's header clashes
// with glibc's.
struct TcpInfoBisMinimum {
  tcp_info glibc;  // up to tcpi_total_retrans
  std::uint64_t pacingRate, maxPacingRate, bytesAcked, bytesReceived;
  std::uint32_t segsOut, segsIn, notsentBytes, minRtt;
};

}  // namespace

std::optional<Rundlaufwerte> Rundlaufzeit(std::uintptr_t socket) {
  TcpInfoBisMinimum info{};
  socklen_t laenge = sizeof info;
  if (getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &laenge) != 0) return std::nullopt;
  // An older kernel gives a shorter record, without the minimum.
  const bool mitMinimum = laenge >= offsetof(TcpInfoBisMinimum, minRtt) + sizeof info.minRtt;
  return Werte(info.glibc.tcpi_rtt, info.glibc.tcpi_rttvar, mitMinimum ? info.minRtt : 0);
}

}  // namespace lagomat::plattform
