// A TCP connection's round trip as the kernel knows it, and asking Windows for
// it (the SIO_TCP_INFO control code, version 0: Windows 10 1703 and later, no
// rights needed), kept apart from the system call so that the exchange can be
// tested anywhere.
//
// Both kernels keep two figures: the smoothed round trip and the smallest one
// seen (Linux over the last five minutes). The smoothed one also holds the
// time the server waits before it acknowledges: while both ends send at their
// own pace, as a game's client and server do, a server delays its
// acknowledgements up to 40 ms (Linux) or 200 ms (Windows) in the hope of
// sending them with data. That wait costs the game nothing, since its data
// goes out at once, but it lifts the smoothed figure (16 ms measured on a
// loopback connection whose round trip is 0.05 ms). The smallest round trip
// is what the path costs; it misses a line filled by a download for a while.
// The smallest is taken, the smoothed one where the kernel gives none.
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

// The round trip in µs from the kernel's smallest and smoothed figures (0, or
// for the smallest also its starting value 2^32 - 1: none): the smallest
// where known, else the smoothed one, else nothing.
inline std::optional<std::int64_t> Waehle(std::uint32_t kleinster, std::uint32_t geglaettet) {
  if (kleinster > 0 && kleinster != UINT32_MAX) return kleinster;
  if (geglaettet > 0) return geglaettet;
  return std::nullopt;
}

// The round trip in µs through `aufruf`; nothing when the system refuses the
// call (older Windows, Wine) or knows no round trip yet.
inline std::optional<std::int64_t> RundlaufUeber(const TcpInfoAufruf& aufruf) {
  const std::uint32_t version = 0;
  TcpInfoV0 info{};
  if (!aufruf(TcpInfoCode, &version, sizeof version, &info, sizeof info)) return std::nullopt;
  return Waehle(info.MinRttUs, info.RttUs);
}

}  // namespace lagomat::plattform
