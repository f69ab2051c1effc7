// A client of the program's control server: the requests the page sends, and
// raw requests with any target and header lines.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hilfen/netz.hpp"

namespace testhilfe {

struct HttpAntwort {
  int status = 0;
  std::map<std::string, std::string> kopf;  // names in lower case
  std::string body;
};

// Header fields of one answer head ("HTTP/1.1 ..." up to the blank line, which
// it need not hold), names in lower case.
inline std::map<std::string, std::string> kopfFelder(const std::string& kopf) {
  std::map<std::string, std::string> felder;
  std::size_t pos = kopf.find("\r\n") + 2;
  while (pos < kopf.size()) {
    auto ende = kopf.find("\r\n", pos);
    if (ende == std::string::npos) ende = kopf.size();
    auto zeile = kopf.substr(pos, ende - pos);
    auto dp = zeile.find(':');
    std::string name = zeile.substr(0, dp);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (dp != std::string::npos) felder[name] = zeile.substr(zeile.find_first_not_of(' ', dp + 1));
    pos = ende + 2;
  }
  return felder;
}

// Sends one request with the given raw header lines and reads the whole answer.
inline HttpAntwort http(std::uint16_t port, const std::string& methode, const std::string& ziel,
                        const std::string& body, const std::vector<std::string>& kopf) {
  asio::io_context k;
  auto s = verbinde(k, port);
  std::string anfrage = methode + " " + ziel + " HTTP/1.1\r\n";
  for (auto& z : kopf) anfrage += z + "\r\n";
  anfrage += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  sende(s, anfrage);
  auto roh = liesBisEnde(s, std::chrono::seconds(30)).daten;
  std::string text(roh.begin(), roh.end());
  HttpAntwort a;
  auto kopfEnde = text.find("\r\n\r\n");
  if (text.size() < 12 || kopfEnde == std::string::npos) return a;
  a.status = std::stoi(text.substr(9, 3));
  a.body = text.substr(kopfEnde + 4);
  a.kopf = kopfFelder(text.substr(0, kopfEnde));
  return a;
}

// The status document with no relay running, byte for byte, for the settings
// `einst` (a JSON object as startKoerper makes it).
inline std::string dokumentAus(const std::string& einst, const std::string& meldung = "Aus") {
  return R"({"einst":)" + einst + R"(,"laeuft":false,"meldung":")" + meldung + R"(","verbindungen":0})" "\n";
}

// The status document right after a successful start, before any connection.
inline std::string dokumentLaeuft(const std::string& einst, const std::string& ziel) {
  return R"({"einst":)" + einst + R"(,"laeuft":true,"letzte":"","meldung":"Bereit – leitet an )" + ziel +
         R"( weiter","verbindungen":0,"versuche":0})" "\n";
}

// The body of a /start request as the page sends it.
inline std::string startKoerper(const std::string& server, std::int64_t port, std::int64_t ping) {
  return R"({"server":")" + server + R"(","port":)" + std::to_string(port) + R"(,"ping":)" +
         std::to_string(ping) + "}";
}

class Steuerclient {
 public:
  explicit Steuerclient(std::uint16_t port) : port_(port) {}

  std::uint16_t port() const { return port_; }
  std::string adresse() const { return "127.0.0.1:" + std::to_string(port_); }
  // The Host line that the page's own requests carry.
  std::string host() const { return "Host: " + adresse(); }

  // A request as the page sends it: the right Host, no Origin.
  HttpAntwort rufe(const std::string& pfad, const std::string& body = "", const std::string& methode = "POST") const {
    return http(port_, methode, pfad, body, {host()});
  }
  // Any request: the header lines are exactly `kopf` (and Content-Length, Connection).
  HttpAntwort roh(const std::string& methode, const std::string& ziel, const std::string& body,
                  const std::vector<std::string>& kopf) const {
    return http(port_, methode, ziel, body, kopf);
  }

  HttpAntwort status() const { return rufe("/status", "", "GET"); }
  HttpAntwort start(const std::string& body) const { return rufe("/start", body); }
  HttpAntwort start(const std::string& server, std::int64_t port, std::int64_t ping) const {
    return start(startKoerper(server, port, ping));
  }
  HttpAntwort ping(const std::string& body) const { return rufe("/ping", body); }
  HttpAntwort stopp() const { return rufe("/stopp", "{}"); }
  HttpAntwort ende() const { return rufe("/ende"); }

  // Whether /status names `teil` within the deadline.
  bool warteAufStatus(const std::string& teil, std::chrono::milliseconds frist = std::chrono::seconds(10)) const {
    return warteBis([&] { return status().body.find(teil) != std::string::npos; }, frist);
  }

 private:
  std::uint16_t port_;
};

}  // namespace testhilfe
