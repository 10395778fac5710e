# GnuTLS's reader over many certificate files in one process (reader_batch.py), with the calls
# `certtool -i --inder` makes: the import, then the full print. certtool itself reads one
# certificate a run, too slow for thousands.
import ctypes
import sys

from reader_batch import answer_each

GNUTLS_X509_FMT_DER = 0
GNUTLS_CRT_PRINT_FULL = 0


class Datum(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_uint)]


gnutls = ctypes.CDLL("libgnutls.so.30")
libc = ctypes.CDLL("libc.so.6")
gnutls.gnutls_strerror.restype = ctypes.c_char_p


def verdict(der):
    buffer = ctypes.create_string_buffer(der, len(der))
    datum = Datum(ctypes.cast(buffer, ctypes.c_void_p), len(der))
    certificate = ctypes.c_void_p()
    if gnutls.gnutls_x509_crt_init(ctypes.byref(certificate)) != 0:
        sys.exit("gnutls_x509_crt_init failed")
    try:
        result = gnutls.gnutls_x509_crt_import(certificate, ctypes.byref(datum), GNUTLS_X509_FMT_DER)
        if result != 0:
            return "refuses:import " + gnutls.gnutls_strerror(result).decode()
        printed = Datum()
        result = gnutls.gnutls_x509_crt_print(certificate, GNUTLS_CRT_PRINT_FULL, ctypes.byref(printed))
        if result != 0:
            return "refuses:print " + gnutls.gnutls_strerror(result).decode()
        libc.free(ctypes.c_void_p(printed.data))
        return "accepts"
    finally:
        gnutls.gnutls_x509_crt_deinit(certificate)


if gnutls.gnutls_global_init() != 0:
    sys.exit("gnutls_global_init failed")
answer_each(verdict)
gnutls.gnutls_global_deinit()
