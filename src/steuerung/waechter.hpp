// The access guard: only the control page's own address may use the control server.
#pragma once

#include <string_view>

#include "steuerung/anfrage.hpp"

namespace lagomat {

// Whether a request may pass: its host must be the listener's address text
// ("127.0.0.1:<port>") byte for byte, and an Origin, when sent, must be the
// page's own origin ("http://127.0.0.1:<port>"). A browser also marks where a
// request comes from in Sec-Fetch-Site; only the page's own requests
// ("same-origin") and the user's own navigation ("none") pass, so that another
// site cannot reach the API through an image or a link, which carry no Origin.
bool Erlaubt(const Anfrage& a, std::string_view lauschAdresse);

// The refusal: 403 with "verboten".
Antwort Verboten();

}  // namespace lagomat
