# python3-cryptography's reader over many certificate files in one process (reader_batch.py):
# a certificate is taken when it loads and every field and extension it has can be taken from
# it, its public key too.
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes

from reader_batch import answer_each


def touch(certificate):
    certificate.version
    certificate.serial_number
    certificate.not_valid_before
    certificate.not_valid_after
    certificate.issuer.rfc4514_string()
    certificate.subject.rfc4514_string()
    for name in (certificate.issuer, certificate.subject):
        for attribute in name:
            attribute.value
    certificate.signature_algorithm_oid
    certificate.signature
    certificate.tbs_certificate_bytes
    certificate.fingerprint(hashes.SHA256())
    certificate.public_key()
    for extension in certificate.extensions:
        repr(extension.value)


def verdict(der):
    try:
        touch(x509.load_der_x509_certificate(der))
        return "accepts"
    except Exception as error:  # any refusal, whatever the reader calls it
        return "refuses:" + repr(error)[:200]


warnings.simplefilter("ignore")
answer_each(verdict)
