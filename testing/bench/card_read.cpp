// quilmo-card-read: the program's start-up read of the card, as a process of its own, for
// timing against other PKCS#11 clients on the same card (run it where libp11.ini is).
#include "smartcard/cryptoki.h"

#include <cstdio>

int main() {
    CCryptoki cryptoki;
    cryptoki.resetLibrary();
    cryptoki.initCryptoki();
    cryptoki.slotCount();
    const std::vector<PCCERT_CONTEXT> certificates = cryptoki.getCertificates();
    std::size_t slots = 0;
    if (!certificates.empty()) {
        cryptoki.getTokenName(1);
        cryptoki.getCardID(1);
        slots = cryptoki.getSlotDescriptions().size();
    }
    std::printf("%zu certificate(s) on %zu token slot(s)\n", certificates.size(), slots);
    for (PCCERT_CONTEXT context : certificates) {
        CertFreeCertificateContext(context);
    }
    return 0;
}
