// A TCP connection's round-trip figures as the kernel keeps them, and asking
// Windows for them (the SIO_TCP_INFO control code, version 0: Windows 10 1703
// and later, no rights needed), kept apart from the system call so that the
// exchange can be tested anywhere.
//
// Both kernels keep the smoothed round trip and the smallest one seen; Linux
// also the smoothed figure's mean deviation. Linux's smallest is the smallest
// of the last five minutes, Windows' the smallest of the whole connection.
// Which of them the relay shows, and how, is the relay's choice
// (proxy/rundlaufschaetzung.hpp says why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace lagomat::plattform {

// SIO_TCP_INFO, as Windows numbers it.
inline constexpr std::uint32_t TcpInfoCode = 0xD8000027;

// TCP_INFO_v0 as Windows lays it out (Windows' own declaration is checked
// against it where it is available).
struct TcpInfoV0 {
  std::int32_t State;
  std::uint32_t Mss;
  std::uint64_t ConnectionTimeMs;
  std::uint8_t TimestampsEnabled;
  std::uint32_t RttUs;     // smoothed round trip
  std::uint32_t MinRttUs;  // smallest round trip seen
  std::uint32_t BytesInFlight, Cwnd, SndWnd, RcvWnd, RcvBuf;
  std::uint64_t BytesOut, BytesIn;
  std::uint32_t BytesReordered, BytesRetrans, FastRetrans, DupAcksIn, TimeoutEpisodes;
  std::uint8_t SynRetrans;
};

// The control call, shaped as WSAIoctl on one socket: the code, the input and
// output buffers with their lengths; true when the system answered.
using TcpInfoAufruf = std::function<bool(std::uint32_t code, const void* ein, std::size_t einLaenge,
                                         void* aus, std::size_t ausLaenge)>;

// The kernel's figures of one connection in µs; 0 for one it does not give.
struct Rundlaufwerte {
  std::int64_t geglaettet = 0;  // the smoothed round trip
  std::int64_t abweichung = 0;  // its mean deviation (Linux; Windows gives none)
  std::int64_t kleinster = 0;   // the smallest round trip seen
};

// A kernel figure as the kernel hands it over: 0 and, for the smallest, its
// starting value 2^32 - 1 mean none.
inline std::int64_t Kernelwert(std::uint32_t wert) { return wert == UINT32_MAX ? 0 : wert; }

// The figures from a kernel's smoothed, deviation and smallest values;
// nothing when it knows neither round trip yet.
inline std::optional<Rundlaufwerte> Werte(std::uint32_t geglaettet, std::uint32_t abweichung,
                                          std::uint32_t kleinster) {
  Rundlaufwerte w{Kernelwert(geglaettet), Kernelwert(abweichung), Kernelwert(kleinster)};
  if (w.geglaettet == 0 && w.kleinster == 0) return std::nullopt;
  return w;
}

// The figures through `aufruf`; nothing when the system refuses the call
// (older Windows, Wine) or knows no round trip yet.
inline std::optional<Rundlaufwerte> RundlaufUeber(const TcpInfoAufruf& aufruf) {
  const std::uint32_t version = 0;
  TcpInfoV0 info{};
  if (!aufruf(TcpInfoCode, &version, sizeof version, &info, sizeof info)) return std::nullopt;
  return Werte(info.RttUs, 0, info.MinRttUs);
}

}  // namespace lagomat::plattform
