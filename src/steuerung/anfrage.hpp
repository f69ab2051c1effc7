// A control request and its answer, as the control API sees them: free of
// any HTTP library, so the API and its guard can be tested on their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lagomat {

struct Anfrage {
  std::string pfad;          // the path, without the query
  std::string host;          // the Host header, or the host of an absolute target
  std::string origin;        // the first Origin header, empty when there is none
  std::string body;
  std::optional<std::string> secFetchSite;  // the browser's Sec-Fetch-Site, when sent
  // When the request had been read, before any handler waits for the control
  // lock: taken as the request is made (the HTTP server makes it right after
  // the read).
  std::chrono::steady_clock::time_point angekommen = std::chrono::steady_clock::now();
};

struct Antwort {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> kopf;  // header fields
  std::string body;
};

}  // namespace lagomat
