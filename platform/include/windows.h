// The subset of the Windows API that Quilmo calls, provided on Linux by the platform layer.
#pragma once

#include "win/types.h"
#include "win/user.h"
#if __has_include("win/gdi.h")
#include "win/gdi.h"
#endif
#if __has_include("win/window.h")
#include "win/window.h"
#endif
#if __has_include("win/resources.h")
#include "win/resources.h"
#endif
#if __has_include("win/registry.h")
#include "win/registry.h"
#endif
#if __has_include("win/files.h")
#include "win/files.h"
#endif
#if __has_include("win/dynlib.h")
#include "win/dynlib.h"
#endif
#if __has_include("win/process.h")
#include "win/process.h"
#endif
#if __has_include("win/folders.h")
#include "win/folders.h"
#endif
#if __has_include("win/shell.h")
#include "win/shell.h"
#endif
#if __has_include("win/time.h")
#include "win/time.h"
#endif
#if __has_include("wincrypt.h")
#include "wincrypt.h"
#endif
