// The one definition of the namespace table that the runtime's context initialisation reads.
#include "soapH.h"
#include "velmark.nsmap"
