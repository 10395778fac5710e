# Run after the generator on the serializer source; each edit must apply, so that a change of
# the generator is noticed at build time.
file(READ ${FILE} text)

# fixup(<what> <from> <to>)
macro(fixup what from to)
  string(REPLACE "${from}" "${to}" edited "${text}")
  if(edited STREQUAL text)
    message(FATAL_ERROR "${FILE}: ${what}: the generated code has an unexpected form")
  endif()
  set(text "${edited}")
endmacro()

# An instantiation that fails without a context returns null instead of writing the error
# code through the null context.
fixup("instantiation"
  "\tif (!p)\n\t\tsoap->error = SOAP_EOM;\n"
  "\tif (!p)\n\t{\tif (soap)\n\t\t\tsoap->error = SOAP_EOM;\n\t}\n")

# An empty string is written as a start tag directly followed by its end tag, as the service
# has always received it; only SOAP_C_NILSTRING turns it into a nil element.
fixup("empty strings"
  "\tif (s->empty())\n\t\treturn (soap->mode & SOAP_C_NILSTRING) ? soap_element_null(soap, tag, id, type) : soap_element_empty(soap, tag, id, type);\n"
  "\tif (s->empty() && (soap->mode & SOAP_C_NILSTRING))\n\t\treturn soap_element_null(soap, tag, id, type);\n")

# A reference resolved at the end of a message must not write past the container it was
# registered for (the container may hold fewer items by then).
string(REGEX MATCHALL "\\(\\*\\(std::vector<[^>]+> \\*\\)p\\)\\[index\\] = " inserts "${text}")
list(LENGTH inserts count)
if(NOT count EQUAL 11)
  message(FATAL_ERROR "${FILE}: container inserts: the generated code has an unexpected form (${count})")
endif()
string(REGEX REPLACE "\\(\\*\\(std::vector<([^>]+)> \\*\\)p\\)\\[index\\] = "
  "if (index < (*(std::vector<\\1> *)p).size())\n\t\t\t\t(*(std::vector<\\1> *)p)[index] = " text "${text}")

file(WRITE ${FILE} "${text}")
