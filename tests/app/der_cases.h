// Certificates as a hostile authority could issue them: the loopback CA's certificate with one
// change (loopback::withChange), signed again. Those that break DER or the structure X.509
// readers check as they parse are refused; those close to a rule, or that only a path validator
// or a character-set check would refuse, are stored as issued. kDerCases run in the direct
// check of the DER rules and in whole renewals through Start, kDirectDerCases in the direct
// check only.
#pragma once

#include <span>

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
inline constexpr const char* kUniqueIdsUnread = "the reader takes unique identifiers whatever the version";
inline constexpr const char* kParametersUnread =
    "the reader takes the signature algorithm's identifier, not its parameters";
inline constexpr const char* kKeyUnread = "the reader reads the subject's key only when it is asked for it";

// A directoryName of CN "A" (the Name given) in a subjectAltName, an empty RDN after it.
#define QUILMO_NAME_A        \
    "300c310a30080603550403" \
    "0c0141"
#define QUILMO_NAME_A_EMPTY_RDN \
    "300e310a30080603550403"    \
    "0c0141"                    \
    "3100"
// A point on P-256 and one off it (its last octet changed), an Ed25519 key; BIT STRING contents.
#define QUILMO_EC_POINT                                                                                                \
    "0004b281a04da52ae368282e874ec0776f6ff17a7ddb8fa41348f3678f8e581d7f0855fab0b83c113b224b7e51cf7c002b6c0099feb4915e" \
    "e25ce51c16ef0b9d9bb3"
#define QUILMO_EC_POINT_OFF                                                                                            \
    "0004b281a04da52ae368282e874ec0776f6ff17a7ddb8fa41348f3678f8e581d7f0855fab0b83c113b224b7e51cf7c002b6c0099feb4915e" \
    "e25ce51c16ef0b9d9bb4"
// P-256 as an explicit curve (ECParameters).
#define QUILMO_P256_SPECIFIED                                                                          \
    "3081f7020101302c06072a8648ce3d0101022100ffffffff00000001000000000000000000000000ffffffffffffffff" \
    "ffffffff305b0420ffffffff00000001000000000000000000000000fffffffffffffffffffffffc04205ac635d8aa3a" \
    "93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b031500c49d360886e704936a6678e1139d26b7819f7e" \
    "900441046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a" \
    "7c0f9e162bce33576b315ececbb6406837bf51f5022100ffffffff00000000ffffffffffffffffbce6faada7179e84f3" \
    "b9cac2fc632551020101"
#define QUILMO_ED25519_KEY "00fc8a7b3d786e5a30b0631c0fcc40d5f66da2e951551b7b78f01095819deb7bd5"
// 127 octets 'a'.
#define QUILMO_A_16 "61616161616161616161616161616161"
#define QUILMO_A_64 QUILMO_A_16 QUILMO_A_16 QUILMO_A_16 QUILMO_A_16
#define QUILMO_A_127 QUILMO_A_64 QUILMO_A_16 QUILMO_A_16 QUILMO_A_16 "616161616161616161616161616161"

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
    // Every Name under the subject's rules, wherever it stands: here a directoryName.
    {"dsig_empty_rdn_in_alt_name_directory_name", "extension:551d11:3012a410" QUILMO_NAME_A_EMPTY_RDN, "dsig", false},
    {"nrep_alt_name_directory_name", "extension:551d11:3010a40e" QUILMO_NAME_A, "nrep", true},
    // A name attribute's value is a string of a type every reader parses, whatever the
    // attribute.
    {"nrep_sequence_as_common_name", "subjectrdn:550403:30:020101", "nrep", false},
    {"dsig_country_name_a_utf8_string", "subjectrdn:550406:0c:5349", "dsig", true},
    // An implicitly tagged field of a known extension under the rules of its universal type.
    {"dsig_generalized_time_without_seconds_in_private_key_usage_period",
     "extension:551d10:300f800d3230323630313031303030305a", "dsig", false, kUnknownValue},
    {"nrep_private_key_usage_period_in_der",
     "extension:551d10:3022800f32303236303130313030303030305a810f32303330303130313030303030305a", "nrep", true},
    // X.509's INTEGER (0..MAX) fields not negative.
    {"dsig_path_length_negative", "value:551d13:30060101ff0201ff", "dsig", false},
    {"nrep_path_length_0", "value:551d13:30060101ff020100", "nrep", true},
    // NameConstraints with one subtree list at least.
    {"nrep_name_constraints_without_subtrees", "extension:551d1e:3000", "nrep", false},
    // AlgorithmIdentifier parameters as each algorithm defines them.
    {"dsig_rsa_signature_parameters_an_integer", "signaturealgorithm:300e06092a864886f70d01010b020100", "dsig", false,
     kParametersUnread},
    {"nrep_rsa_signature_parameters_absent", "signaturealgorithm:300b06092a864886f70d01010b", "nrep", true},
    {"nrep_pss_without_parameters", "signaturealgorithm:300b" QUILMO_PSS_HEAD, "nrep", false, kPssUnknown},
    {"dsig_ecdsa_signature_with_null", "signaturealgorithm:300c06082a8648ce3d0403020500", "dsig", true},
    // UTCTime as YYMMDDHHMMSSZ, in the validity and wherever the walk meets one.
    {"dsig_utc_time_without_seconds", "notafter:utc:4912312359Z", "dsig", false},
    {"nrep_utc_time_with_offset", "notbefore:utc:200101000000+0000", "nrep", false},
    {"dsig_utc_time_without_z_in_unknown_extension", "extension:170c343931323331323335393539", "dsig", false,
     kUnknownValue},
    {"dsig_utc_time_in_2049", "notafter:utc:491231235959Z", "dsig", true},
    // A time there is: a month of the year, a day of the month, no leap second.
    {"nrep_utc_time_in_month_13", "notafter:utc:491301000000Z", "nrep", false},
    {"dsig_utc_time_on_29_february_2048", "notafter:utc:480229000000Z", "dsig", true},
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
    // A known extension's value of its type (more rows in kDirectDerCases).
    {"dsig_key_usage_an_octet_string", "value:551d0f:04020780", "dsig", false},
    {"nrep_basic_constraints_an_integer", "value:551d13:020100", "nrep", false},
    // Inside the known extensions, the rules strict readers apply.
    {"nrep_ip_address_of_5_octets_in_alt_name", "extension:551d11:30078705c000020100", "nrep", false},
    {"dsig_authority_key_serial_without_issuer", "value:551d23:3003820101", "dsig", false},
    {"nrep_name_constraints_permitted_empty", "extension:551d1e:3002a000", "nrep", false},
    // Each universal type in the form DER gives it and with the content DER allows, wherever
    // the walk goes.
    {"nrep_oid_subidentifier_from_80_in_unknown_extension", "extension:06032a8001", "nrep", false, kUnknownValue},
    {"dsig_sequence_primitive_in_unknown_extension", "extension:1000", "dsig", false, kUnknownValue},
    {"nrep_null_with_content_in_unknown_extension", "extension:050100", "nrep", false, kUnknownValue},
    // X.509's versions v1 to v3, unique identifiers in v2 and v3 only.
    {"dsig_version_4", "version:03", "dsig", false},
    {"nrep_version_4_without_extensions", "version:03;noextensions", "nrep", false},
    {"dsig_version_negative_without_extensions", "version:ff;noextensions", "dsig", false},
    {"nrep_issuer_unique_id_in_version_1", "version:none;noextensions;uniqueid:issuer:00a1b2c3", "nrep", false,
     kUniqueIdsUnread},
    {"dsig_subject_unique_id_in_version_1", "version:none;noextensions;uniqueid:subject:00a1b2c3", "dsig", false,
     kUniqueIdsUnread},
    {"nrep_unique_id_with_an_unused_bit_set", "uniqueid:subject:07a1b2c3", "nrep", false},
    {"dsig_unique_id_in_constructed_form", "uniqueid:issuer:00a1b2c3:constructed", "dsig", false},
    {"nrep_version_2_with_subject_unique_id", "version:01;noextensions;uniqueid:subject:00a1b2c3", "nrep", true},
    {"dsig_version_3_with_both_unique_ids", "uniqueid:issuer:00d4e5f6;uniqueid:subject:00a1b2c3", "dsig", true},
    // Stored as issued: every strict reader parses these.
    {"dsig_key_usage_with_trailing_zero_bits", "value:551d0f:03020080", "dsig", true},
    {"nrep_key_usage_with_no_bit_set", "value:551d0f:030100", "nrep", true},
    {"dsig_empty_subject_alt_name", "extension:551d11:3000", "dsig", true},
    {"nrep_empty_certificate_policies", "extension:551d20:3000", "nrep", true},
    {"dsig_empty_list_of_extensions", "emptyextensions", "dsig", true},
    {"nrep_empty_common_name", "subjectrdn:550403:0c:", "nrep", true},
    {"dsig_empty_subject", "emptysubject", "dsig", true},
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

// More rows of the same rules, checked directly only: the whole renewal takes them the same
// way as the rows of their rule in kDerCases.
inline constexpr DerCase kDirectDerCases[] = {
    // A known extension's value of its type.
    {"dsig_authority_key_identifier_an_octet_string", "value:551d23:0403010203", "dsig", false},
    {"nrep_subject_key_identifier_a_sequence", "extension:551d0e:3000", "nrep", false},
    {"dsig_extended_key_usage_an_oid", "extension:551d25:06082b06010505070302", "dsig", false},
    {"nrep_certificate_policies_of_oids", "extension:551d20:300506032a0304", "nrep", false},
    {"dsig_crl_distribution_points_of_ia5_strings",
     "extension:551d1f:30191617687474703a2f2f63726c2e6578616d706c652e6f72672f", "dsig", false},
    {"nrep_authority_info_access_of_oids", "extension:2b06010505070101:300a06082b06010505073001", "nrep", false},
    {"dsig_name_constraints_base_an_integer", "extension:551d1e:3007a0053003020105", "dsig", false},
    // Inside the known extensions, the rules strict readers apply.
    {"dsig_ip_address_of_5_octets_in_issuer_alt_name", "extension:551d12:30078705c000020100", "dsig", false},
    {"nrep_ip_address_of_5_octets_in_authority_key_issuer", "value:551d23:300ca1078705c000020100820101", "nrep", false},
    {"dsig_ip_address_of_5_octets_in_crl_distribution_point", "extension:551d1f:300d300ba009a0078705c000020100", "dsig",
     false},
    {"nrep_ip_address_of_5_octets_in_crl_issuer", "extension:551d1f:300b3009a2078705c000020100", "nrep", false},
    {"dsig_ip_address_of_5_octets_in_freshest_crl", "extension:551d2e:300d300ba009a0078705c000020100", "dsig", false},
    {"nrep_ip_address_of_5_octets_in_authority_info_access",
     "extension:2b06010505070101:3013301106082b060105050730018705c000020100", "nrep", false},
    {"dsig_ip_address_of_5_octets_in_subject_info_access",
     "extension:2b0601050507010b:3013301106082b060105050730058705c000020100", "dsig", false},
    {"dsig_ip_address_of_4_octets_in_name_constraints", "extension:551d1e:300aa00830068704c0000200", "dsig", false},
    {"nrep_ip_range_of_8_octets_in_name_constraints", "extension:551d1e:300ea00c300a8708c0000200ffffff00", "nrep",
     true},
    {"nrep_authority_key_issuer_without_serial", "value:551d23:3012a110a40e300c310a300806035504030c0141", "nrep",
     false},
    {"dsig_name_constraints_excluded_empty", "extension:551d1e:3002a100", "dsig", false},
    // OpenSSL's decode of ExtendedKeyUsage and CertificatePolicies refuses these as well.
    {"dsig_oid_subidentifier_from_80_in_extended_key_usage", "extension:551d25:300b06092b0601050507038002", "dsig",
     false},
    {"nrep_oid_last_octet_continued_in_extended_key_usage", "extension:551d25:300a06082b06010505070382", "nrep", false},
    {"dsig_oid_subidentifier_from_80_in_policies", "extension:551d20:3008300606042a038004", "dsig", false},
    {"nrep_oid_empty_in_policies", "extension:551d20:300430020600", "nrep", false},
    // Each universal type in the form DER gives it and with the content DER allows.
    {"nrep_set_primitive_in_unknown_extension", "extension:1100", "nrep", false, kUnknownValue},
    {"dsig_null_constructed_in_unknown_extension", "extension:2500", "dsig", false, kUnknownValue},
    {"nrep_integer_constructed_in_unknown_extension", "extension:2203020101", "nrep", false, kUnknownValue},
    {"dsig_oid_constructed_in_unknown_extension", "extension:260306012a", "dsig", false, kUnknownValue},
    {"dsig_oid_empty_in_unknown_extension", "extension:0600", "dsig", false, kUnknownValue},
    {"dsig_oid_last_octet_continued_in_unknown_extension", "extension:06022a81", "dsig", false, kUnknownValue},
    {"nrep_enumerated_not_shortest_in_unknown_extension", "extension:0a020001", "nrep", false, kUnknownValue},
    {"dsig_enumerated_negative_not_shortest_in_unknown_extension", "extension:0a02ff80", "dsig", false, kUnknownValue},
    {"nrep_end_of_contents_in_unknown_extension", "extension:30020000", "nrep", false, kUnknownValue},
    {"dsig_reserved_tag_15_in_unknown_extension", "extension:0f00", "dsig", false, kUnknownValue},
    {"nrep_universal_tag_31_in_unknown_extension", "extension:1f1f00", "nrep", false, kUnknownValue},
    {"dsig_real_with_even_mantissa_in_unknown_extension", "extension:0903800002", "dsig", false, kUnknownValue},
    {"nrep_real_decimal_with_plus_exponent_in_unknown_extension", "extension:090603312e452b31", "nrep", false,
     kUnknownValue},
    {"dsig_oid_relative_of_one_arc_in_unknown_extension", "extension:0d0103", "dsig", true},
    {"nrep_real_in_der_in_unknown_extension", "extension:30120903800001090603312e452b300901400900", "nrep", true},
    {"dsig_real_decimal_in_der_in_unknown_extension", "extension:0908032d31352e452d33", "dsig", true},
    {"nrep_real_base_8_in_unknown_extension", "extension:0903900001", "nrep", false, kUnknownValue},
    {"dsig_real_scale_factor_1_in_unknown_extension", "extension:0903840001", "dsig", false, kUnknownValue},
    {"nrep_real_exponent_not_shortest_in_unknown_extension", "extension:090481000001", "nrep", false, kUnknownValue},
    {"dsig_real_mantissa_with_leading_zero_in_unknown_extension", "extension:090480000001", "dsig", false,
     kUnknownValue},
    {"nrep_real_exponent_of_3_octets_in_long_form_in_unknown_extension", "extension:0906830301000001", "nrep", false,
     kUnknownValue},
    {"dsig_real_exponent_of_4_octets_in_long_form_in_unknown_extension", "extension:090783040100000001", "dsig", true},
    {"nrep_real_decimal_with_trailing_zero_in_unknown_extension", "extension:09070331302e452b30", "nrep", false,
     kUnknownValue},
    {"dsig_real_decimal_with_leading_zero_in_unknown_extension", "extension:09070330312e452b30", "dsig", false,
     kUnknownValue},
    {"nrep_real_decimal_exponent_with_leading_zero_in_unknown_extension", "extension:090703312e452d3031", "nrep", false,
     kUnknownValue},
    {"dsig_real_decimal_nr1_in_unknown_extension", "extension:09020131", "dsig", false, kUnknownValue},
    {"nrep_real_special_value_44_in_unknown_extension", "extension:090144", "nrep", false, kUnknownValue},
    {"dsig_bmp_string_of_odd_length_in_unknown_extension", "extension:1e03004100", "dsig", false, kUnknownValue},
    {"nrep_universal_string_of_6_octets_in_unknown_extension", "extension:1c06000000410000", "nrep", false,
     kUnknownValue},
    // Every Name under the subject's rules, wherever it stands.
    {"nrep_empty_rdn_in_authority_info_access_directory_name",
     "extension:2b06010505070101:301e301c06082b06010505073002a410" QUILMO_NAME_A_EMPTY_RDN, "nrep", false},
    {"dsig_empty_rdn_in_crl_issuer", "extension:551d1f:30163014a212a410" QUILMO_NAME_A_EMPTY_RDN, "dsig", false},
    {"nrep_empty_rdn_in_name_constraints_base", "extension:551d1e:3016a0143012a410" QUILMO_NAME_A_EMPTY_RDN, "nrep",
     false},
    {"dsig_empty_name_relative_to_crl_issuer", "extension:551d1f:30063004a002a100", "dsig", false},
    {"nrep_name_relative_to_crl_issuer",
     "extension:551d1f:3010300ea00ca10a30080603550403"
     "0c0141",
     "nrep", true},
    {"dsig_sequence_as_common_name_in_alt_name_directory_name",
     "extension:551d11:3012a410300e310c300a06035504033003020101", "dsig", false},
    {"nrep_sequence_as_value_of_unknown_attribute", "subjectrdn:2a0304:30:020101", "nrep", false},
    {"dsig_utf8_string_as_value_of_unknown_attribute", "subjectrdn:2a0304:0c:416e61", "dsig", true},
    {"nrep_email_address_a_utf8_string", "subjectrdn:2a864886f70d010901:0c:6140622e6f7267", "nrep", true},
    {"dsig_serial_number_attribute_a_printable_string", "subjectrdn:550405:13:3132333435", "dsig", true},
    // An implicitly tagged field of a known extension under the rules of its universal type.
    {"nrep_generalized_time_with_t_in_private_key_usage_period",
     "extension:551d10:3010810e323032362d30312d30315430305a", "nrep", false, kUnknownValue},
    // X.509's INTEGER (0..MAX) fields not negative.
    {"dsig_inhibit_any_policy_negative", "extension:551d36:0201ff", "dsig", false},
    {"nrep_inhibit_any_policy_0", "extension:551d36:020100", "nrep", true},
    {"nrep_skip_certs_negative_in_policy_constraints", "extension:551d24:30038101ff", "nrep", false},
    {"dsig_require_explicit_policy_0", "extension:551d24:3003800100", "dsig", true},
    {"dsig_name_constraints_minimum_negative", "extension:551d1e:3014a0123010820b6578616d706c652e6f72678001ff", "dsig",
     false},
    {"nrep_name_constraints_maximum_negative", "extension:551d1e:3014a0123010820b6578616d706c652e6f72678101ff", "nrep",
     false},
    {"dsig_name_constraints_maximum_5", "extension:551d1e:3014a0123010820b6578616d706c652e6f7267810105", "dsig", true},
    // NameConstraints as readers parse them: an iPAddress mask of ones, then zeros.
    {"nrep_ip_mask_not_contiguous_in_name_constraints", "extension:551d1e:300ea00c300a8708c0000200ff00ff00", "nrep",
     false},
    // AlgorithmIdentifier parameters as each algorithm defines them, in the signature algorithm
    // and the subject's key.
    {"dsig_ecdsa_signature_parameters_an_integer", "signaturealgorithm:300d06082a8648ce3d040302020100", "dsig", false,
     kParametersUnread},
    {"nrep_ecdsa_signature_without_parameters", "signaturealgorithm:300a06082a8648ce3d040302", "nrep", true},
    {"dsig_ed25519_signature_with_null", "signaturealgorithm:300706032b65700500", "dsig", false, kParametersUnread},
    {"nrep_ed25519_signature_without_parameters", "signaturealgorithm:300506032b6570", "nrep", true},
    {"dsig_rsa_key_without_null", "keyalgorithm:300b06092a864886f70d010101", "dsig", false, kKeyUnread},
    {"nrep_ec_key_with_null", "keyalgorithm:300b06072a8648ce3d02010500:" QUILMO_EC_POINT, "nrep", false, kKeyUnread},
    {"dsig_ec_key_on_a_named_curve", "keyalgorithm:301306072a8648ce3d020106082a8648ce3d030107:" QUILMO_EC_POINT, "dsig",
     true},
    {"dsig_ec_key_on_a_specified_curve",
     "keyalgorithm:3082010306072a8648ce3d0201" QUILMO_P256_SPECIFIED ":" QUILMO_EC_POINT, "dsig", true},
    {"dsig_ec_key_at_infinity", "keyalgorithm:301306072a8648ce3d020106082a8648ce3d030107:0000", "dsig", false,
     kKeyUnread},
    {"nrep_ec_key_bits_with_an_unused_bit",
     "keyalgorithm:301306072a8648ce3d020106082a8648ce3d030107:01"
     "04af2b56a2602e02aadc18e740a1604d5a0900892fdd1f725e457aa073066c9a03c2eb7335f0bcfda092dcb555c7375a7331f1110b75c4b32"
     "19a89654d88efd338",
     "nrep", false, kKeyUnread},
    {"nrep_ec_key_without_parameters", "keyalgorithm:300906072a8648ce3d0201:" QUILMO_EC_POINT, "nrep", false,
     kKeyUnread},
    {"nrep_ed25519_key_with_null", "keyalgorithm:300706032b65700500:" QUILMO_ED25519_KEY, "nrep", false, kKeyUnread},
    {"nrep_ed25519_key_without_parameters", "keyalgorithm:300506032b6570:" QUILMO_ED25519_KEY, "nrep", true},
    {"dsig_ec_key_not_on_its_curve", "keyalgorithm:301306072a8648ce3d020106082a8648ce3d030107:" QUILMO_EC_POINT_OFF,
     "dsig", false, kKeyUnread},
    {"nrep_rsa_key_bits_of_one_integer", "keyalgorithm:300d06092a864886f70d0101010500:00300302010f", "nrep", false,
     kKeyUnread},
    {"dsig_rsa_key_bits_with_exponent_0", "keyalgorithm:300d06092a864886f70d0101010500:0030060201ff020100", "dsig",
     false, kKeyUnread},
    {"nrep_rsa_key_bits_not_der", "keyalgorithm:300d06092a864886f70d0101010500:0030810602017f020103", "nrep", false,
     kKeyUnread},
    {"nrep_dsa_key_inheriting_its_parameters", "keyalgorithm:300906072a8648ce380401:000203010001", "nrep", true},
    {"dsig_pss_key_without_parameters", "keyalgorithm:300b" QUILMO_PSS_HEAD, "dsig", true},
    // The rows of the universal types' table that no other row reaches, and the length and tag
    // forms next to their rules: a long-form length below 128, a multi-octet tag number below
    // 31 under the context class.
    {"nrep_relative_oid_subidentifier_from_80_in_unknown_extension", "extension:0d028001", "nrep", false,
     kUnknownValue},
    {"dsig_time_in_unknown_extension", "extension:0e0a323032362d30312d3031", "dsig", true},
    {"nrep_time_constructed_in_unknown_extension", "extension:2e00", "nrep", false, kUnknownValue},
    {"dsig_external_in_unknown_extension", "extension:280806022a03a0020500", "dsig", true},
    {"nrep_external_primitive_in_unknown_extension", "extension:0800", "nrep", false, kUnknownValue},
    {"dsig_length_127_in_long_form_in_unknown_extension", "extension:04817f" QUILMO_A_127, "dsig", false,
     kUnknownValue},
    {"nrep_context_tag_5_in_two_octets_in_unknown_extension", "extension:30039f0500", "nrep", false, kUnknownValue},
    {"dsig_context_tag_31_in_two_octets_in_unknown_extension", "extension:30039f1f00", "dsig", true},
    // A time there is.
    {"dsig_generalized_time_on_29_february_2100", "notafter:gen:21000229000000Z", "dsig", false},
    {"nrep_generalized_time_on_29_february_2400", "notafter:gen:24000229000000Z", "nrep", true},
    {"dsig_utc_time_on_31_april", "notafter:utc:490431000000Z", "dsig", false},
    {"nrep_utc_time_with_a_leap_second", "notafter:utc:491231235960Z", "nrep", false},
    {"dsig_utc_time_at_hour_24", "notafter:utc:491231240000Z", "dsig", false},
    {"nrep_utc_time_at_minute_60", "notafter:utc:491231236000Z", "nrep", false},
    {"dsig_utc_time_on_day_0", "notafter:utc:491200000000Z", "dsig", false},
    {"nrep_utc_time_in_month_0", "notafter:utc:490001000000Z", "nrep", false},
    // Inside the known extensions, the rules strict readers apply.
    {"dsig_distribution_point_of_no_field", "extension:551d1f:30023000", "dsig", false,
     "the reader takes a distribution point of no field, which OpenSSL marks invalid"},
    {"nrep_distribution_point_of_a_crl_issuer", "extension:551d1f:30143012a210a40e" QUILMO_NAME_A, "nrep", true},
    {"dsig_policy_constraints_of_no_field", "extension:551d24:3000", "dsig", false},
    {"nrep_path_length_without_ca", "value:551d13:3003020100", "nrep", false},
    // The neighbours of the time and SET OF rules.
    {"nrep_utc_time_with_a_letter_in_unknown_extension", "extension:170d3439313233314133353935395a", "nrep", false,
     kUnknownValue},
    {"dsig_generalized_time_with_point_and_no_fraction_in_unknown_extension",
     "extension:181032303530303130313030303030302e5a", "dsig", false, kUnknownValue},
    {"nrep_generalized_time_fraction_with_inner_zero_in_unknown_extension",
     "extension:181232303530303130313030303030302e30355a", "nrep", true},
    {"dsig_set_of_two_equal_elements_in_unknown_extension", "extension:3106020101020101", "dsig", true},
    {"nrep_set_of_three_last_two_out_of_order_in_unknown_extension", "extension:3109020101020103020102", "nrep", false,
     kUnknownValue},
};

inline constexpr std::span<const DerCase> kAllDerCases[] = {kDerCases, kDirectDerCases};

#undef QUILMO_NAME_A
#undef QUILMO_NAME_A_EMPTY_RDN
#undef QUILMO_A_16
#undef QUILMO_EC_POINT
#undef QUILMO_EC_POINT_OFF
#undef QUILMO_ED25519_KEY
#undef QUILMO_P256_SPECIFIED
#undef QUILMO_A_64
#undef QUILMO_A_127
#undef QUILMO_PSS_HEAD
#undef QUILMO_SHA256
#undef QUILMO_MGF1_SHA256
#undef QUILMO_SALT_32

}  // namespace quilmo::apptest
