// The namespace table of the service side.
#include "soapH.h"
#include "velmark.nsmap"
