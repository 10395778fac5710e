#pragma once
// Certificates as a hostile authority would write them: the CA's own certificate changed in one
// place of its encoding and, where the change lies in the signed part, signed again.
#include "loopback/pki.h"

#include <string>

namespace loopback {

// The certificate (DER) with one change, signed again by the CA in dir; empty when the change
// does not apply to it. Changes, several joined by ';' applied in turn:
//   critical01        KeyUsage's critical TRUE written 01
//   criticalfalse     BasicConstraints with critical FALSE written out
//   cafalse           BasicConstraints with its cA FALSE written out
//   innerlongform     the KeyUsage BIT STRING inside its OCTET STRING with a long-form length
//   unusedbits        a KeyUsage unused bit set
//   serialpadded      the serial number with a leading zero octet
//   serial:<hex>      the serial number's content octets
//   subjectconstructed the subject's last text as a constructed string
//   multibytetag      the subject's last text with its tag in the multi-byte form (1F nn)
//   subjectrdn:<type>:<tag>:<hex>  one more RDN at the end of the subject: the attribute type
//                     (the OID's content octets), the value's tag and its content octets
//   rdnpair:ascending|descending  the subject's last two RDNs as one RDN of two values, in
//                     DER's order or the reverse
//   emptyrdn:subject|issuer  an empty RDN (31 00) at the end of that name
//   signatureconstructed the signature BIT STRING as a constructed string
//   v1                version v1 written out, no extensions
//   version:<hex>|none the version's content octets, or no version (v1), extensions kept
//   noextensions      no extensions
//   emptyextensions   the list of extensions there but empty
//   emptysubject      a subject of no RDNs
//   uniqueid:issuer|subject:<hex>[:constructed]  an issuerUniqueID or subjectUniqueID with
//                     those content octets (a BIT STRING's) after the subject's public key; in
//                     the constructed form, one BIT STRING inside
//   value:<oid>:<hex> the value of the extension already there whose identifier has those
//                     content octets
//   signaturealgorithm:<hex>  both signature algorithms, in the signed part and outside it,
//                     the item given (the CA's signature stays what it is)
//   innersignaturealgorithm:<hex>  the one in the signed part only
//   keyalgorithm:<hex>[:<bits>]  the algorithm of the subject's public key, the item given,
//                     and the content octets of its BIT STRING when given
//   expired           valid from two days ago to one day ago
//   notyetvalid       valid from tomorrow
//   notbefore|notafter:utc|gen:<text>  the start or end of the validity a UTCTime or a
//                     GeneralizedTime with that text
//   indefinite        an extension of an unknown type whose value holds a SEQUENCE of indefinite
//                     length around 126 bytes
//   extension:<hex>   an extension of an unknown type with that value
//   extension:<oid>:<hex>  an extension of the type whose identifier has those content octets
//   critical:<hex>    a critical extension of an unknown type with that value
//   octets:<n>        an extension of an unknown type whose value is an OCTET STRING of n bytes
Bytes withChange(const std::string& dir, const Bytes& certificate, const std::string& change);

}  // namespace loopback
