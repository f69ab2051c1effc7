// Runs the built program as a user would and talks HTTP to its control server:
// the Linux program, or the Windows program under Wine (see hilfen/wine.hpp).
// Tests run on Linux, so this helper uses POSIX directly.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hilfen/netz.hpp"
#include "hilfen/ordner.hpp"
#include "hilfen/wine.hpp"

namespace testhilfe {

struct HttpAntwort {
  int status = 0;
  std::map<std::string, std::string> kopf;  // names in lower case
  std::string body;
};

// Sends one request with the given raw header lines and reads the whole answer.
inline HttpAntwort http(std::uint16_t port, const std::string& methode, const std::string& ziel,
                        const std::string& body, std::vector<std::string> kopf) {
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
  std::size_t pos = text.find("\r\n") + 2;
  while (pos < kopfEnde) {
    auto zeilenEnde = text.find("\r\n", pos);
    auto zeile = text.substr(pos, zeilenEnde - pos);
    auto dp = zeile.find(':');
    std::string name = zeile.substr(0, dp);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.kopf[name] = zeile.substr(zeile.find_first_not_of(' ', dp + 1));
    pos = zeilenEnde + 2;
  }
  return a;
}

// The process environment with some variables set or replaced ("NAME=value").
inline std::vector<std::string> umgebungMit(const std::vector<std::string>& neu) {
  std::vector<std::string> env;
  auto name = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string eintrag(*e);
    bool ersetzt = false;
    for (const auto& n : neu) ersetzt = ersetzt || name(n) == name(eintrag);
    if (!ersetzt) env.push_back(eintrag);
  }
  env.insert(env.end(), neu.begin(), neu.end());
  return env;
}

class Programm {
 public:
  // Starts the program; its configuration and cache folders are a fresh
  // temporary folder unless `umgebung` names others. Under Wine it runs in
  // `wine`, a fresh prefix unless one is given (to share it across runs).
  explicit Programm(std::vector<std::string> argumente, std::vector<std::string> umgebung = {},
                    std::shared_ptr<WinePrefix> wine = nullptr)
      : wine_(std::move(wine)) {
    umgebung.insert(umgebung.begin(), {"XDG_CONFIG_HOME=" + ordner_.text() + "/konfig",
                                       "XDG_CACHE_HOME=" + ordner_.text() + "/cache"});
    std::string programm = LAGOMAT_PROGRAMM;
    if (unterWine()) {
      if (!wine_) wine_ = std::make_shared<WinePrefix>();
      auto w = wine_->umgebung();
      umgebung.insert(umgebung.end(), w.begin(), w.end());
      argumente.insert(argumente.begin(), umgebungsWert("LAGOMAT_WINE_EXE"));
      programm = "wine";
    }
    std::vector<std::string> zuerst;  // later entries win
    for (auto it = umgebung.rbegin(); it != umgebung.rend(); ++it) {
      auto n = it->substr(0, it->find('='));
      bool schon = false;
      for (auto& z : zuerst) schon = schon || z.substr(0, z.find('=')) == n;
      if (!schon) zuerst.push_back(*it);
    }
    int aus[2], fehler[2];
    if (pipe(aus) != 0 || pipe(fehler) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
    posix_spawn_file_actions_adddup2(&aktionen, fehler[1], 2);
    posix_spawn_file_actions_addclose(&aktionen, aus[0]);
    posix_spawn_file_actions_addclose(&aktionen, fehler[0]);
    argumente.insert(argumente.begin(), programm);
    std::vector<char*> argv;
    for (auto& a : argumente) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = umgebungMit(zuerst);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, programm.c_str(), &aktionen, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&aktionen);
    close(aus[1]);
    close(fehler[1]);
    aus_ = aus[0];
    fehler_ = fehler[0];
  }

  ~Programm() {
    int status = 0;
    const bool vonSelbst = !code_ && waitpid(pid_, &status, WNOHANG) == pid_;
    if (vonSelbst) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (!code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    meldeBericht(vonSelbst && *code_ != 0);
    close(aus_);
    close(fehler_);
  }

  // The first line on standard output, read within the deadline.
  std::string zeile(std::chrono::milliseconds frist = std::chrono::seconds(20)) {
    std::string z;
    auto ende = Uhr::now() + frist;
    char c = 0;
    while (Uhr::now() < ende) {
      pollfd p{aus_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (read(aus_, &c, 1) != 1 || c == '\n') break;
      z.push_back(c);
    }
    return z;
  }

  // The control server's port, from the "Oberflaeche:" line.
  std::uint16_t steuerPort() {
    if (!port_) {
      ersteZeile_ = zeile();
      auto dp = ersteZeile_.rfind(':');
      port_ = static_cast<std::uint16_t>(std::stoi(ersteZeile_.substr(dp + 1)));
    }
    return *port_;
  }

  // The "Oberflaeche:" line as read, without its line feed.
  const std::string& ersteZeile() {
    steuerPort();
    return ersteZeile_;
  }

  // The Wine prefix the program runs in; none on Linux.
  const std::shared_ptr<WinePrefix>& wine() const { return wine_; }

  std::string adresse() { return "127.0.0.1:" + std::to_string(steuerPort()); }

  pid_t pid() const { return pid_; }

  // The folder that holds this run's configuration and cache folders.
  const std::filesystem::path& ordner() const { return ordner_.pfad(); }

  // A request as the page sends it: the right Host, no Origin.
  HttpAntwort rufe(const std::string& pfad, const std::string& body = "", const std::string& methode = "POST") {
    return http(steuerPort(), methode, pfad, body, {"Host: " + adresse()});
  }

  // The exit code, once the process has ended within the deadline.
  std::optional<int> ende(std::chrono::milliseconds frist) {
    auto schluss = Uhr::now() + frist;
    while (!code_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Uhr::now() >= schluss) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return code_;
  }

  // Everything written to standard error so far (once the process has ended).
  std::string fehlerText() {
    std::string t;
    char puffer[4096];
    for (;;) {
      pollfd p{fehler_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      auto n = read(fehler_, puffer, sizeof puffer);
      if (n <= 0) break;
      t.append(puffer, static_cast<std::size_t>(n));
    }
    return t;
  }

 private:
  // A program that ended by itself with an error while the test still used
  // it, or whose standard error holds a sanitizer's report, shows that text:
  // the test itself may only see a refused connection or an exit code.
  void meldeBericht(bool unerwartet) {
    auto text = fehlerText();
    const bool bericht = text.find("Sanitizer") != std::string::npos ||
                         text.find("runtime error:") != std::string::npos;
    if (!unerwartet && !bericht) return;
    std::cerr << "--- the program (pid " << pid_ << ") ended with code " << code_.value_or(-1)
              << "; its standard error:\n" << text << "--- end of its standard error" << std::endl;
  }

  std::shared_ptr<WinePrefix> wine_;
  TempOrdner ordner_;
  std::string ersteZeile_;
  pid_t pid_ = 0;
  int aus_ = -1, fehler_ = -1;
  std::optional<int> code_;
  std::optional<std::uint16_t> port_;
};

}  // namespace testhilfe
