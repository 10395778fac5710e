// The program's one application object. It lives outside the application library so that
// test programs, which link the library, make their own.
#include "app/morwick_app.h"

CMorwickApp theApp;
