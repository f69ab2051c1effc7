// A network and mount namespace of the test's own (needs root), whose
// resolv.conf the test chooses, and a dnsmasq that answers for it on
// 127.0.0.1:53: name lookups of the program, Linux or Windows under Wine,
// then reach only what the test serves.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hilfen/ordner.hpp"
#include "hilfen/prozess.hpp"

namespace testhilfe {

inline bool loopbackAn() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool gut = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  gut = gut && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return gut;
}

// Moves this test process into fresh namespaces whose resolv.conf is `resolv`
// (by default one name server on 127.0.0.1). Gives the reason when that is not
// possible here.
inline std::string eigenerNamensdienst(const TempOrdner& ordner,
                                       const std::string& resolv = "nameserver 127.0.0.1\n") {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "no namespaces (needs root)";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts not private";
  if (!loopbackAn()) return "loopback not up";
  const auto datei = ordner.pfad() / "resolv.conf";
  std::ofstream(datei) << resolv;
  if (mount(datei.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "resolv.conf not replaceable";
  return {};
}

// dnsmasq on 127.0.0.1:53 serving `eintraege` (its own options, such as
// "--srv-host=..."), forwarding nothing. Empty when it is not installed.
inline std::unique_ptr<Prozess> dnsmasq(const std::vector<std::string>& eintraege) {
  std::string programm;
  for (const char* pfad : {"/usr/sbin/dnsmasq", "/sbin/dnsmasq", "/usr/local/sbin/dnsmasq", "/usr/bin/dnsmasq"})
    if (access(pfad, X_OK) == 0) programm = pfad;
  if (programm.empty()) return nullptr;
  std::vector<std::string> argumente = {programm, "-k", "--port=53", "--listen-address=127.0.0.1",
                                        "--bind-interfaces", "--no-resolv", "--no-hosts",
                                        "--conf-file=/dev/null", "--pid-file=", "--user=root"};
  argumente.insert(argumente.end(), eintraege.begin(), eintraege.end());
  return std::make_unique<Prozess>(argumente, std::vector<std::string>{});
}

}  // namespace testhilfe
