// Certificates as a hostile authority could issue them: the loopback CA's certificate with one
// change (loopback::withChange), signed again. Those that break DER or the structure X.509
// readers check as they parse are refused; those close to a rule, or that only a path validator
// or a character-set check would refuse, are stored as issued. Shared by the direct check of
// the DER rules and the whole renewals through Start.
#pragma once

namespace quilmo::apptest {

struct DerCase {
    const char* name;
    const char* change;  // for loopback::withChange
    const char* which;   // the reply's certificate changed in a renewal: "dsig" or "nrep"
    bool stored;
    // For a refused one that python3-cryptography reads all the same: why it does.
    const char* readerTakesIt = nullptr;
};

// Why python3-cryptography (38) reads some of the refused ones.
inline constexpr const char* kUnknownValue = "the reader keeps the value of an extension it does not know as bytes";
inline constexpr const char* kOuterAlgorithmOnly =
    "the reader takes the signature algorithm from outside the signed part only";
inline constexpr const char* kPssUnknown = "the reader does not know RSASSA-PSS as a certificate's signature algorithm";

// RSASSA-PSS identifiers: SHA-256, MGF1 with SHA-256 and salt length 32, then each with one
// DEFAULT value written out.
#define QUILMO_PSS_HEAD "06092a864886f70d01010a"
#define QUILMO_SHA256 "a00f300d06096086480165030402010500"
#define QUILMO_MGF1_SHA256 "a11c301a06092a864886f70d010108300d06096086480165030402010500"
#define QUILMO_SALT_32 "a203020120"

inline constexpr DerCase kDerCases[] = {
    // The elements of a SET OF in ascending order, in a name and inside an extension's value.
    {"dsig_rdn_values_in_descending_order", "rdnpair:descending", "dsig", false},
    {"nrep_set_of_in_descending_order_in_unknown_extension", "extension:3106020102020101", "nrep", false,
     kUnknownValue},
    {"nrep_rdn_values_in_der_order", "rdnpair:ascending", "nrep", true},
    {"dsig_set_of_in_der_order_in_unknown_extension", "extension:3106020101020102", "dsig", true},
    // No empty RDN in a name; an empty SET elsewhere is no RDN.
    {"dsig_empty_rdn_in_subject", "emptyrdn:subject", "dsig", false},
    {"nrep_empty_rdn_in_issuer", "emptyrdn:issuer", "nrep", false},
    {"nrep_empty_set_in_unknown_extension", "extension:30023100", "nrep", true},
    // UTCTime as YYMMDDHHMMSSZ, in the validity and wherever the walk meets one.
    {"dsig_utc_time_without_seconds", "notafter:utc:4912312359Z", "dsig", false},
    {"nrep_utc_time_with_offset", "notbefore:utc:200101000000+0000", "nrep", false},
    {"dsig_utc_time_without_z_in_unknown_extension", "extension:170c343931323331323335393539", "dsig", false,
     kUnknownValue},
    {"dsig_utc_time_in_2049", "notafter:utc:491231235959Z", "dsig", true},
    // GeneralizedTime as YYYYMMDDHHMMSSZ in the validity; elsewhere a fraction without trailing
    // zeros may follow the seconds.
    {"dsig_generalized_time_with_fraction_in_validity", "notafter:gen:20500101000000.5Z", "dsig", false},
    {"nrep_generalized_time_with_fraction_in_validity", "notbefore:gen:20240101000000.25Z", "nrep", false},
    {"nrep_generalized_time_without_z", "notafter:gen:20500101000000", "nrep", false},
    {"dsig_generalized_time_without_seconds_in_unknown_extension", "extension:180d3230353030313031303030305a", "dsig",
     false, kUnknownValue},
    {"nrep_generalized_time_fraction_with_trailing_zero_in_unknown_extension",
     "extension:181232303530303130313030303030302e35305a", "nrep", false, kUnknownValue},
    {"nrep_generalized_time_in_2050", "notafter:gen:20500101000000Z", "nrep", true},
    {"dsig_generalized_time_with_fraction_in_unknown_extension", "extension:181132303530303130313030303030302e355a",
     "dsig", true},
    // No DEFAULT written that OpenSSL's templates leave OPTIONAL: a GeneralSubtree's minimum 0,
    // the RSASSA-PSS parameters' defaults.
    {"dsig_name_constraints_minimum_0_written", "extension:551d1e:3014a0123010820b6578616d706c652e6f7267800100", "dsig",
     false},
    {"nrep_name_constraints_excluded_minimum_0_written",
     "extension:551d1e:3014a1123010820b6578616d706c652e6f7267800100", "nrep", false},
    {"dsig_name_constraints_without_defaults",
     "extension:551d1e:3026a00f300d820b6578616d706c652e6f7267a1133011820f6261642e6578616d706c652e6f7267", "dsig", true},
    {"dsig_pss_salt_length_20_written",
     "signaturealgorithm:3041" QUILMO_PSS_HEAD "3034" QUILMO_SHA256 QUILMO_MGF1_SHA256 "a203020114", "dsig", false,
     kPssUnknown},
    {"nrep_pss_sha1_written",
     "signaturealgorithm:303d" QUILMO_PSS_HEAD "3030a00b300906052b0e03021a0500" QUILMO_MGF1_SHA256 QUILMO_SALT_32,
     "nrep", false, kPssUnknown},
    {"dsig_pss_mgf1_with_sha1_written",
     "signaturealgorithm:303d" QUILMO_PSS_HEAD "3030" QUILMO_SHA256
     "a118301606092a864886f70d010108300906052b0e03021a0500" QUILMO_SALT_32,
     "dsig", false, kPssUnknown},
    {"nrep_pss_trailer_field_1_written",
     "signaturealgorithm:3046" QUILMO_PSS_HEAD "3039" QUILMO_SHA256 QUILMO_MGF1_SHA256 QUILMO_SALT_32 "a303020101",
     "nrep", false, kPssUnknown},
    {"nrep_pss_without_defaults",
     "signaturealgorithm:3041" QUILMO_PSS_HEAD "3034" QUILMO_SHA256 QUILMO_MGF1_SHA256 QUILMO_SALT_32, "nrep", true},
    // Each extension once.
    {"dsig_key_usage_twice", "extension:551d0f:03020780", "dsig", false},
    {"nrep_unknown_extension_twice", "extension:0500;extension:0500", "nrep", false},
    {"dsig_two_unknown_extensions", "extension:0500;extension:2b0601040183b20302:0500", "dsig", true},
    // Extensions in a version 3 certificate only.
    {"dsig_extensions_in_version_2", "version:01", "dsig", false},
    {"nrep_extensions_without_version", "version:none", "nrep", false,
     "the reader takes extensions whatever the version"},
    {"nrep_version_1_without_extensions", "version:none;noextensions", "nrep", true},
    // The signature algorithm in the signed part the same as outside it.
    {"dsig_inner_signature_algorithm_another", "innersignaturealgorithm:300a06082a8648ce3d040303", "dsig", false,
     kOuterAlgorithmOnly},
    {"nrep_inner_signature_algorithm_with_null", "innersignaturealgorithm:300c06082a8648ce3d0403020500", "nrep", false,
     kOuterAlgorithmOnly},
    // Valid certificates that a check too strict would refuse: the content rules of universal
    // types applied to context-specific tags (an e-mail name is [1]), items of lengths around
    // the long form's start, each string type a name may hold.
    {"dsig_email_and_dns_alt_names",
     "extension:551d11:30288115616e612e6e6f76616b406578616d706c652e6f7267820f7777772e6578616d706c652e6f7267", "dsig",
     true},
    {"nrep_item_of_127_bytes", "octets:127", "nrep", true},
    {"dsig_item_of_128_bytes", "octets:128", "dsig", true},
    {"nrep_item_of_256_bytes", "octets:256", "nrep", true},
    {"dsig_printable_string_in_name", "subjectrdn:550403:13:416e61204e6f76616b", "dsig", true},
    {"nrep_teletex_string_in_name", "subjectrdn:550403:14:416e61204e6f76616b", "nrep", true},
    {"dsig_bmp_string_in_name", "subjectrdn:550403:1e:0041006e00610020004e006f00760061006b", "dsig", true},
    {"nrep_universal_string_in_name",
     "subjectrdn:550403:1c:000000410000006e00000061000000200000004e0000006f00000076000000610000006b", "nrep", true},
    {"dsig_utf8_string_in_name", "subjectrdn:550403:0c:416e61204e6f76616b20c48d", "dsig", true},
    {"nrep_ia5_string_in_name", "subjectrdn:0992268993f22c640119:16:6578616d706c65", "nrep", true},
    {"dsig_numeric_string_in_name", "subjectrdn:550418:12:3338363132333435", "dsig", true},
    // Stored as issued: only a path validator or a character-set check refuses these.
    {"dsig_printable_string_with_other_characters", "subjectrdn:550403:13:416e61404e6f76616b2a", "dsig", true},
    {"nrep_ia5_string_with_8_bit_characters", "subjectrdn:2a864886f70d010901:16:616ee9406578616d706c652e6f7267", "nrep",
     true},
    {"dsig_utf8_string_with_nul_controls_and_a_noncharacter", "subjectrdn:550403:0c:416e6100071befbfbf", "dsig", true},
    {"nrep_generalized_time_before_2050", "notbefore:gen:20240101000000Z", "nrep", true},
    {"dsig_unknown_critical_extension", "critical:0500", "dsig", true},
    {"nrep_serial_of_21_octets", "serial:0102030405060708090a0b0c0d0e0f101112131415", "nrep", true},
    {"dsig_negative_serial", "serial:8a0b0c", "dsig", true},
    {"nrep_country_code_of_3_letters", "subjectrdn:550406:13:53564e", "nrep", true},
};

#undef QUILMO_PSS_HEAD
#undef QUILMO_SHA256
#undef QUILMO_MGF1_SHA256
#undef QUILMO_SALT_32

}  // namespace quilmo::apptest
