// Windows side of the platform layer: SRV lookups through the DNS client API,
// and the mode of standard output.
#include "plattform/plattform.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <windns.h>

#include <cstdio>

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

}  // namespace

// The DNS client API has no simple way to name a server with a port, so
// `server` (a test aid) is not used here.
std::vector<SrvEintrag> suchSrv(const std::string& name, const std::optional<Namensserver>&) {
  DnsListe liste;
  if (DnsQuery_A(name.c_str(), DNS_TYPE_SRV, DNS_QUERY_STANDARD, nullptr,
                 reinterpret_cast<PDNS_RECORD*>(&liste.kopf), nullptr) != ERROR_SUCCESS)
    return {};
  std::vector<SrvEintrag> eintraege;
  for (PDNS_RECORDA rr = liste.kopf; rr != nullptr; rr = rr->pNext) {
    if (rr->wType == DNS_TYPE_SRV && rr->Flags.S.Section == DnsSectionAnswer)
      eintraege.push_back(leseSrv(*rr));
  }
  return eintraege;
}

void binaereAusgabe() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace lagomat::plattform
