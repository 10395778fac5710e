// quilmo-make-card: makes a SoftHSM2 card for the demo and for manual tests.
#include "card_fixture.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: quilmo-make-card [--tokens N] [--certificates N] [--no-key-usage] [--card-number DIGITS]\n"
                 "                        [--module STAND-IN.so] FOLDER\n"
                 "Makes a card in FOLDER (created) and writes FOLDER/softhsm2.conf (export it as SOFTHSM2_CONF)\n"
                 "and FOLDER/libp11.ini (copy it into the program's current directory).\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    quilmo::testing::CardOptions options;
    std::string folder;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const bool hasValue = index + 1 < argc;
        if (argument == "--tokens" && hasValue) {
            options.tokens = std::atoi(argv[++index]);
        } else if (argument == "--certificates" && hasValue) {
            options.certificates = std::atoi(argv[++index]);
        } else if (argument == "--card-number" && hasValue) {
            options.cardNumber = argv[++index];
        } else if (argument == "--module" && hasValue) {
            options.standInModule = argv[++index];
        } else if (argument == "--no-key-usage") {
            options.keyUsage = false;
        } else if (!argument.empty() && argument[0] != '-' && folder.empty()) {
            folder = argument;
        } else {
            return usage();
        }
    }
    if (folder.empty()) {
        return usage();
    }
    try {
        const auto card = quilmo::testing::makeCard(folder, options);
        std::cout << "SOFTHSM2_CONF=" << card.softhsmConf.string() << "\n"
                  << "libp11.ini: " << card.libp11Ini.string() << "\n"
                  << "test CA: " << card.caCertificate.string() << "\n"
                  << "card number: " << card.cardNumber << "\n";
        for (std::size_t slot = 0; slot < card.userPins.size(); ++slot) {
            std::cout << "slot index " << slot << " user PIN: " << card.userPins[slot] << "\n";
        }
        std::cout << "SO PIN: " << card.soPin << "\n" << card.certificates.size() << " certificate(s)\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
