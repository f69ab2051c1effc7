// A child process for tests: started with posix_spawn, its standard output and
// standard error in pipes, its exit code once it ends. Tests run on Linux, so
// this helper uses POSIX directly.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hilfen/frist.hpp"

extern char** environ;

namespace testhilfe {

inline std::string umgebungsWert(const char* name) {
  const char* w = std::getenv(name);
  return w ? w : "";
}

// This process's environment with the variables of `zusatz` ("NAME=value")
// set: an entry of `zusatz` replaces the inherited one of its name, and where
// `zusatz` names a variable more than once, its later entry wins.
inline std::vector<std::string> umgebungMit(const std::vector<std::string>& zusatz) {
  auto name = [](const std::string& e) { return e.substr(0, e.find('=')); };
  auto inZusatzAbStelle = [&](const std::string& n, std::size_t ab) {
    for (auto i = ab; i < zusatz.size(); ++i)
      if (name(zusatz[i]) == n) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!inZusatzAbStelle(name(*e), 0)) env.emplace_back(*e);
  for (std::size_t i = 0; i < zusatz.size(); ++i)
    if (!inZusatzAbStelle(name(zusatz[i]), i + 1)) env.push_back(zusatz[i]);
  return env;
}

// The null-terminated pointer list that posix_spawn takes for argv and envp;
// valid while `texte` lives unchanged.
inline std::vector<char*> zeigerListe(std::vector<std::string>& texte) {
  std::vector<char*> z;
  for (auto& t : texte) z.push_back(t.data());
  z.push_back(nullptr);
  return z;
}

// A waitpid status as an exit code; a signal counts as 128 + its number.
inline int beendigungscode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program found on PATH to its end with the variables of `zusatz` set;
// its exit code, or -1 when it could not start.
inline int fuehreAus(std::vector<std::string> argumente, const std::vector<std::string>& zusatz = {}) {
  auto env = umgebungMit(zusatz);
  auto argv = zeigerListe(argumente), envp = zeigerListe(env);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return beendigungscode(status);
}

// What to start: a program found on PATH (`argumente[0]`) with its arguments,
// and the variables to set in its environment ("NAME=value").
struct Befehl {
  std::vector<std::string> argumente;
  std::vector<std::string> umgebung;
};

// A started program; killed at the end unless it has ended.
class Prozess {
 public:
  explicit Prozess(Befehl b) : Prozess(std::move(b.argumente), b.umgebung) {}
  Prozess(std::vector<std::string> argumente, const std::vector<std::string>& zusatz) {
    int aus[2], fehler[2];
    if (pipe(aus) != 0) throw std::runtime_error("pipe");
    if (pipe(fehler) != 0) {
      close(aus[0]);
      close(aus[1]);
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
    posix_spawn_file_actions_adddup2(&aktionen, fehler[1], 2);
    posix_spawn_file_actions_addclose(&aktionen, aus[0]);
    posix_spawn_file_actions_addclose(&aktionen, fehler[0]);
    auto env = umgebungMit(zusatz);
    auto argv = zeigerListe(argumente), envp = zeigerListe(env);
    const int ergebnis = posix_spawnp(&pid_, argv[0], &aktionen, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&aktionen);
    close(aus[1]);
    close(fehler[1]);
    aus_ = aus[0];
    fehler_ = fehler[0];
    if (ergebnis != 0) {
      close(aus_);
      close(fehler_);
      throw std::runtime_error("spawn " + argumente[0]);
    }
  }

  // A process that ended by itself with an error while the test still used
  // it, or whose standard error holds a sanitizer's report, shows that text:
  // the test itself may only see a refused connection or an exit code.
  ~Prozess() {
    int status = 0;
    const bool vonSelbst = !code_ && waitpid(pid_, &status, WNOHANG) == pid_;
    if (vonSelbst) {
      code_ = beendigungscode(status);
    } else if (!code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    meldeBericht(vonSelbst && *code_ != 0);
    close(aus_);
    close(fehler_);
  }

  Prozess(const Prozess&) = delete;
  Prozess& operator=(const Prozess&) = delete;

  // The next line on standard output, without its line feed, read within the
  // deadline; `ohneWagenruecklauf` drops the carriage returns of a CR LF end.
  std::string zeile(std::chrono::milliseconds frist = std::chrono::seconds(20),
                    bool ohneWagenruecklauf = false) {
    std::string z;
    auto ende = Uhr::now() + frist;
    char c = 0;
    while (Uhr::now() < ende) {
      pollfd p{aus_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (read(aus_, &c, 1) != 1 || c == '\n') break;
      if (c != '\r' || !ohneWagenruecklauf) z.push_back(c);
    }
    return z;
  }

  // The exit code, once the process has ended within the deadline.
  std::optional<int> ende(std::chrono::milliseconds frist) {
    warteBis([&] {
      int status = 0;
      if (!code_ && waitpid(pid_, &status, WNOHANG) == pid_) code_ = beendigungscode(status);
      return code_.has_value();
    }, frist);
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

  pid_t pid() const { return pid_; }

 private:
  void meldeBericht(bool unerwartet) {
    auto text = fehlerText();
    const bool bericht = text.find("Sanitizer") != std::string::npos ||
                         text.find("runtime error:") != std::string::npos;
    if (!unerwartet && !bericht) return;
    std::cerr << "--- the program (pid " << pid_ << ") ended with code " << code_.value_or(-1)
              << "; its standard error:\n" << text << "--- end of its standard error" << std::endl;
  }

  pid_t pid_ = 0;
  int aus_ = -1, fehler_ = -1;
  std::optional<int> code_;
};

}  // namespace testhilfe
