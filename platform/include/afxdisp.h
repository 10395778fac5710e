// Part of the dialog framework; everything the program needs is declared in afxwin.h.
#pragma once

#include "afxwin.h"
