/*
 * Maps gSOAP's "time" type names onto the generated xsd:dateTime routines, so code that names
 * time_t values as "time" compiles against the binding. Every function here forwards its arguments
 * unchanged to its dateTime counterpart and returns that result, and the two macros give both
 * names the same type ids.
 */
#pragma once
// The certificate service binding: the generated wire classes, readers, writers, dispatchers
// and client calls, plus the 64-bit time names for xsd:dateTime that callers use.
#include <ctime>

#include "soapH.h"

// Sharing the dateTime type ids means soap_type and the dispatchers treat a time value and a
// dateTime value as one type.
#define SOAP_TYPE_time SOAP_TYPE_dateTime
#define SOAP_TYPE_PointerTotime SOAP_TYPE_PointerTodateTime

inline void soap_default_time(struct soap* soap, time_t* a) { soap_default_dateTime(soap, a); }
inline int soap_out_time(struct soap* soap, const char* tag, int id, const time_t* a, const char* type) {
    return soap_out_dateTime(soap, tag, id, a, type);
}
inline time_t* soap_in_time(struct soap* soap, const char* tag, time_t* a, const char* type) {
    return soap_in_dateTime(soap, tag, a, type);
}
inline time_t* soap_new_time(struct soap* soap, int n = -1) { return soap_new_dateTime(soap, n); }
inline int soap_put_time(struct soap* soap, const time_t* a, const char* tag, const char* type) {
    return soap_put_dateTime(soap, a, tag, type);
}
inline time_t* soap_get_time(struct soap* soap, time_t* a, const char* tag, const char* type) {
    return soap_get_dateTime(soap, a, tag, type);
}

// The pointer variants do the same for optional members declared as time_t pointers, such as
// creationTime in the user class.
inline void soap_serialize_PointerTotime(struct soap* soap, time_t* const* a) {
    soap_serialize_PointerTodateTime(soap, a);
}
inline int soap_out_PointerTotime(struct soap* soap, const char* tag, int id, time_t* const* a, const char* type) {
    return soap_out_PointerTodateTime(soap, tag, id, a, type);
}
inline time_t** soap_in_PointerTotime(struct soap* soap, const char* tag, time_t** a, const char* type) {
    return soap_in_PointerTodateTime(soap, tag, a, type);
}
inline int soap_put_PointerTotime(struct soap* soap, time_t* const* a, const char* tag, const char* type) {
    return soap_put_PointerTodateTime(soap, a, tag, type);
}
inline time_t** soap_get_PointerTotime(struct soap* soap, time_t** a, const char* tag, const char* type) {
    return soap_get_PointerTodateTime(soap, a, tag, type);
}
