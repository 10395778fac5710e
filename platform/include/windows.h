// The subset of the Windows API that Quilmo calls, provided on Linux by the platform layer.
#pragma once

#include "win/types.h"
#include "win/user.h"
#include "win/gdi.h"
#include "win/window.h"
#include "win/resources.h"
#include "win/registry.h"
#include "win/files.h"
#include "win/dynlib.h"
#include "win/process.h"
#include "win/folders.h"
#include "win/shell.h"
#include "win/time.h"
#include "wincrypt.h"
