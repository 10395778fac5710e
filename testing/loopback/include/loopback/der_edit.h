#pragma once
// Certificates as a hostile authority would write them: the CA's own certificate changed in one
// place of its encoding and, where the change lies in the signed part, signed again.
#include "loopback/pki.h"

#include <string>

namespace loopback {

// The certificate (DER) with one change, signed again by the CA in dir; empty when the change
// does not apply to it. Changes:
//   critical01        KeyUsage's critical TRUE written 01
//   criticalfalse     BasicConstraints with critical FALSE written out
//   cafalse           BasicConstraints with its cA FALSE written out
//   innerlongform     the KeyUsage BIT STRING inside its OCTET STRING with a long-form length
//   unusedbits        a KeyUsage unused bit set
//   serialpadded      the serial number with a leading zero octet
//   subjectconstructed the subject's last text as a constructed string
//   multibytetag      the subject's last text with its tag in the multi-byte form (1F nn)
//   signatureconstructed the signature BIT STRING as a constructed string
//   v1                version v1 written out, no extensions
//   expired           valid from two days ago to one day ago
//   notyetvalid       valid from tomorrow
//   indefinite        an extension of an unknown type whose value holds a SEQUENCE of indefinite
//                     length around 126 bytes
//   extension:<hex>   an extension of an unknown type with that value
Bytes withChange(const std::string& dir, const Bytes& certificate, const std::string& change);

}  // namespace loopback
