// Hooks between the Qt-free part of the platform layer and the dialog layer.
#pragma once

#include "win/types.h"

namespace platform {
// The window that owns framework message boxes (the application's main window); set by
// the dialog layer, null without one.
using MainWindowProvider = HWND (*)();
void setMainWindowProvider(MainWindowProvider provider);
HWND mainWindow();

// True on the thread of the application's windows (known once the layer has started the
// application or shown a dialog there). Makes no object, so it serves where memory has run out.
bool onApplicationThread();

// False once the toolkit could not make its keyboard map: keys then reach no window.
bool keyboardUsable();
}  // namespace platform
