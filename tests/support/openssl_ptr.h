// Owning pointers of the OpenSSL objects the tests and their fixtures make.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>

namespace quilmo::test::ssl {

// Deleter that calls the OpenSSL free function fixed as a template argument. It holds no state, so
// it adds nothing to the size of the unique_ptr.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
// Owned<T, F> owns a T and frees it with F when it goes out of scope. Bio uses BIO_free_all, which
// frees the whole chain a BIO heads.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Cert = Owned<X509, X509_free>;
using Request = Owned<X509_REQ, X509_REQ_free>;
using Name = Owned<X509_NAME, X509_NAME_free>;
using Number = Owned<BIGNUM, BN_free>;
using Bio = Owned<BIO, BIO_free_all>;
using ParamBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;

}  // namespace quilmo::test::ssl
