# Run after the generator: an instantiation that fails without a context must return null
# rather than write the error code through the null context.
file(READ ${FILE} text)
string(REPLACE "\tif (!p)\n\t\tsoap->error = SOAP_EOM;\n" "\tif (!p)\n\t{\tif (soap)\n\t\t\tsoap->error = SOAP_EOM;\n\t}\n" fixed "${text}")
if(fixed STREQUAL text)
  message(FATAL_ERROR "${FILE}: the instantiation functions have an unexpected form")
endif()
file(WRITE ${FILE} "${fixed}")
