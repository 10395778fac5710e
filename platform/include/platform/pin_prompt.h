// The PIN prompt of the CryptoAPI provider layer and the logins it leads to. Signing on a card
// needs the user's PIN; the layer asks through whichever backend the process installed (the
// dialog layer installs its Qt dialog). Without a backend nothing is asked and signing fails
// with ERROR_CANCELLED, so a process without a display never blocks.
#pragma once

#include <cstddef>

namespace platform {

// Ids of the prompt's controls, for the dialog test driver: the masked edit, the text that
// names the token (and, after a wrong PIN, says so and how many tries are left), and the
// buttons IDOK (Enter) and IDCANCEL (Escape, the close box).
constexpr int kPinPromptEditId = 1000;
constexpr int kPinPromptTextId = 1001;

// Room for the PIN the prompt hands back, in bytes of UTF-8.
constexpr std::size_t kPinCapacity = 256;

// Shows the modal prompt for the token with the given label; `notice` is empty or a line
// to show above the edit. On OK the PIN (UTF-8, no terminator, at most `capacity` bytes)
// is written to `pin`, its length to `*length`, and IDOK is returned; IDCANCEL otherwise.
// The backend keeps no copy of the PIN.
using PinPromptBackend = int (*)(const char* tokenLabel, const char* notice, char* pin, std::size_t capacity,
                                 std::size_t* length);

// Installs the backend (null: no prompt, signing is cancelled); returns the previous one.
PinPromptBackend setPinPromptBackend(PinPromptBackend backend);

// A token that accepted its PIN stays logged in for the process, through one session the
// layer keeps open on it. This logs those tokens out and closes the sessions; the program
// calls it once its main window has closed. Other ends of the process leave them to the
// process's end, so that no end waits on the card.
void closeProviderSessions();

}  // namespace platform
