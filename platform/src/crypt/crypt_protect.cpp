// CryptProtectData and CryptUnprotectData: AES-256-GCM under a per-user key file.
#include "win/dpapi.h"

#include "posix.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Protected data is laid out as one version byte, a 12-byte nonce, ciphertext as long as the
// input, and a 16-byte GCM tag. So 10 bytes of input become 1 + 12 + 10 + 16 = 39 bytes.
constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;
// Room in front of every allocation for its size, so that LocalFree can wipe it.
constexpr std::size_t kAllocationHeader = 16;

// A key held in memory only as long as one call needs it.
struct Key {
    // The destructor wipes the key bytes on every exit from the calls that declare a Key.
    unsigned char bytes[kKeySize];
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

DWORD errnoToError(int error) { return platform::posix::pathError(error, ERROR_INVALID_DATA); }

// The user's configuration folder of the program; empty when the environment names none.
std::string keyFolder() {
    // Both variables are used only when they hold an absolute path. A relative or empty
    // XDG_CONFIG_HOME falls back to HOME.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quilmo";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/quilmo";
    return {};
}

bool makeFolders(const std::string& folder) {
    // Creates each prefix in turn, ending with the full path. For /a/b/c it makes /a, /a/b and
    // then /a/b/c, accepting ones that already exist. Starting the search at index 1 skips the
    // leading slash, so mkdir never gets an empty path.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Loops because write may store fewer bytes than asked. An interrupted call is retried, and a
// zero-byte write counts as failure so the loop cannot spin.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the key; sets errno (ENOENT when there is none, EINVAL when the file is not a key).
bool readKey(const std::string& path, Key& key) {
    // O_NOFOLLOW makes open fail when the key path is a symbolic link. The FileDescriptor closes
    // the file on every return.
    const platform::posix::FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return false;
    // Anything but a regular file of exactly 32 bytes is refused as not a key.
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) {
        errno = EINVAL;
        return false;
    }
    std::size_t done = 0;
    // Any read error, or end of file before 32 bytes, is reported as EINVAL.
    while (done < kKeySize) {
        const ssize_t n = read(fd.get(), key.bytes + done, kKeySize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errno = EINVAL;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the key when the user has none. The new key is written to a private temporary file
// and linked into place, so two processes that start at once end up with the same key.
bool makeKey(const std::string& folder, const std::string& path, Key& key) {
    if (!makeFolders(folder)) return false;
    std::string temp = folder + "/.protect.key.XXXXXX";
    // mkostemp replaces the XXXXXX in temp in place. That is why temp.data() is passed, and why
    // temp then names the file to link and unlink.
    const platform::posix::FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    Key fresh;
    bool ok = fchmod(fd.get(), 0600) == 0 && RAND_bytes(fresh.bytes, kKeySize) == 1 &&
              writeAll(fd.get(), fresh.bytes, kKeySize) && fsync(fd.get()) == 0;
    // EEXIST means another process already put a key in place. It is not an error, because the
    // final readKey then reads that key. The temporary name is removed in every case.
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    // unlink may change errno, so the earlier value is kept for the error mapping in loadKey.
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    // Whoever linked first made the key; read what is in place now.
    return ok && readKey(path, key);
}

bool loadKey(bool create, Key& key) {
    const std::string folder = keyFolder();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const std::string path = folder + "/protect.key";
    if (readKey(path, key)) return true;
    // A key is created only when the file is missing and create is set. CryptUnprotectData passes
    // false, so with no key file it fails rather than making a new key that cannot open data
    // protected under another.
    if (errno == ENOENT && create && makeKey(folder, path, key)) return true;
    SetLastError(errnoToError(errno));
    return false;
}

// Stores the requested size at the start of a 16-byte header and returns the address just past it;
// LocalFree reads the size back to wipe the whole block. A zero size reserves one byte, and
// LocalFree applies the same rule.
unsigned char* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(kAllocationHeader + (size == 0 ? 1 : size)));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + kAllocationHeader;
}

// A zero-length blob may have a null pointer; any nonzero length needs data.
bool blobOk(const DATA_BLOB* blob) { return blob != nullptr && (blob->cbData == 0 || blob->pbData != nullptr); }

// Authenticates the version byte and the optional entropy along with the data.
bool addAssociatedData(EVP_CIPHER_CTX* ctx, const DATA_BLOB* entropy) {
    int ignored = 0;
    // The version byte and the entropy go in as authenticated data only, since the output pointer
    // is null. Different entropy therefore makes the tag check fail on unprotect. An absent
    // entropy and an empty one add the same nothing.
    if (EVP_CipherUpdate(ctx, nullptr, &ignored, &kVersion, 1) != 1) return false;
    if (entropy != nullptr && entropy->cbData > 0) {
        return EVP_CipherUpdate(ctx, nullptr, &ignored, entropy->pbData, static_cast<int>(entropy->cbData)) == 1;
    }
    return true;
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* pDataIn, const wchar_t* /*szDataDescr*/, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                      CRYPTPROTECT_PROMPTSTRUCT* /*pPromptStruct*/, DWORD dwFlags, DATA_BLOB* pDataOut) {
    // The size limit keeps the output length, input plus 29, within int range. OpenSSL takes
    // lengths as int, and the output length must also fit the DWORD cbData.
    if (!blobOk(pDataIn) || pDataOut == nullptr || pvReserved != nullptr ||
        (pOptionalEntropy != nullptr && !blobOk(pOptionalEntropy)) || (dwFlags & ~CRYPTPROTECT_UI_FORBIDDEN) != 0 ||
        pDataIn->cbData > 0x7fffffffu - kOverhead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Key key;
    if (!loadKey(true, key)) return FALSE;
    const std::size_t size = pDataIn->cbData + kOverhead;
    unsigned char* out = allocate(size);
    if (out == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    out[0] = kVersion;
    unsigned char* nonce = out + 1;
    unsigned char* cipherText = nonce + kNonceSize;
    unsigned char* tag = cipherText + pDataIn->cbData;
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // A fresh random nonce on each call means protecting the same data twice gives different
    // output. The update is skipped for empty input. Final adds no bytes in GCM but completes the
    // tag.
    const bool ok = ctx && RAND_bytes(nonce, kNonceSize) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
                    addAssociatedData(ctx.get(), pOptionalEntropy) &&
                    (pDataIn->cbData == 0 || EVP_EncryptUpdate(ctx.get(), cipherText, &n, pDataIn->pbData,
                                                               static_cast<int>(pDataIn->cbData)) == 1) &&
                    EVP_EncryptFinal_ex(ctx.get(), cipherText + n, &n) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) {
        LocalFree(out);
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // The caller releases pbData with LocalFree, which wipes it first.
    pDataOut->cbData = static_cast<DWORD>(size);
    pDataOut->pbData = out;
    return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, wchar_t** ppszDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* /*pPromptStruct*/, DWORD dwFlags, DATA_BLOB* pDataOut) {
    // The description output is set to null whenever given, because no description is stored in
    // the data.
    if (ppszDataDescr != nullptr) *ppszDataDescr = nullptr;
    if (!blobOk(pDataIn) || pDataOut == nullptr || pvReserved != nullptr ||
        (pOptionalEntropy != nullptr && !blobOk(pOptionalEntropy)) || (dwFlags & ~CRYPTPROTECT_UI_FORBIDDEN) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Input shorter than 29 bytes cannot hold the header and tag, so it is refused before the key
    // is loaded.
    if (pDataIn->cbData < kOverhead || pDataIn->pbData[0] != kVersion) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    Key key;
    if (!loadKey(false, key)) return FALSE;
    const std::size_t size = pDataIn->cbData - kOverhead;
    const unsigned char* nonce = pDataIn->pbData + 1;
    const unsigned char* cipherText = nonce + kNonceSize;
    // The tag is only read, but OpenSSL's control call takes a non-const pointer.
    unsigned char tag[kTagSize];
    // The tag is the last 16 bytes. For 39 bytes of input, size is 10 and the tag starts at offset
    // 1 + 12 + 10 = 23.
    std::memcpy(tag, cipherText + size, kTagSize);
    unsigned char* out = allocate(size);
    if (out == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The expected tag must be set before DecryptFinal_ex, which checks it. A wrong key, altered
    // bytes or other entropy fail there, and LocalFree wipes the partly decrypted buffer.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
                    addAssociatedData(ctx.get(), pOptionalEntropy) &&
                    (size == 0 || EVP_DecryptUpdate(ctx.get(), out, &n, cipherText, static_cast<int>(size)) == 1) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + n, &n) == 1;
    if (!ok) {
        LocalFree(out);
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    pDataOut->cbData = static_cast<DWORD>(size);
    pDataOut->pbData = out;
    return TRUE;
}

// Accepts null and always returns null. It wipes the header and data using the size stored by
// allocate, so it must only be given pointers returned by allocate.
HLOCAL LocalFree(HLOCAL hMem) {
    if (hMem != nullptr) {
        unsigned char* block = static_cast<unsigned char*>(hMem) - kAllocationHeader;
        std::size_t size = 0;
        std::memcpy(&size, block, sizeof size);
        OPENSSL_cleanse(block, kAllocationHeader + (size == 0 ? 1 : size));
        std::free(block);
    }
    return nullptr;
}
