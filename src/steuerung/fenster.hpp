// Opens the control page in a small app-mode browser window (Edge or Chrome,
// else another Chromium-family browser), or in the default browser.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lagomat {

// The app window's outer size, frame and title bar included (Chromium's
// --window-size). 672 px high fits the work area of 1920x1080 at 150 %
// (1280x672 with a 48 px taskbar); Windows' frame at 100 % (16x39) leaves the
// page 476x633, in which it shows whole while it runs.
inline constexpr int FensterBreite = 492;
inline constexpr int FensterHoehe = 672;

// The five arguments that start a browser as a bare app window of that size
// with a profile of its own.
std::vector<std::string> FensterArgumente(const std::string& url, const std::string& profil);

// Joins path elements the Windows way: non-empty elements separated by a single
// "\", "/" taken as "\", doubled separators collapsed.
std::string WindowsPfad(const std::vector<std::string_view>& teile);

using Variable = std::function<std::optional<std::string>(const std::string&)>;

// Edge and Chrome under "ProgramFiles(x86)", "ProgramFiles" and "LocalAppData",
// in that order of locations, Edge before Chrome within each.
std::vector<std::string> WindowsKandidaten(const Variable& variable);

// The browsers looked for on PATH on Linux, in order.
const std::vector<std::string>& linuxBrowser();

// The name of the app window's profile inside the profile folder on Linux,
// and the window's class there. Chromium on Wayland ignores "--class" for an
// app window and gives it the app id "chrome-", the page's host, "_", its
// path with "/" as "_", "-" and the profile's name: for this page and profile
// the text below, whatever the port. X11 takes "--class" as the window class.
// Given that same text, the window carries it under both, the desktop entry's
// StartupWMClass matches it, and a dock shows Lagomat's icon for the window,
// not the browser's.
inline constexpr std::string_view LinuxProfil = "Lagomat";
inline constexpr std::string_view LinuxFensterKlasse = "chrome-127.0.0.1__-Lagomat";

// The arguments for a browser on Linux: the five above, then the profile's
// name and the window class.
std::vector<std::string> LinuxFensterArgumente(const std::string& url, const std::string& profil);

// Starts the first candidate that exists and starts, else the default browser.
// Reports nothing; returns as soon as one program has been started.
void oeffneFenster(const std::string& url);

}  // namespace lagomat
