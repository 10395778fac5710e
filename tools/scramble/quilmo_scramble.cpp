// quilmo-scramble: reads a pass phrase on standard input (one line; its line end is not part
// of it) and prints its stored form, as the program's key pass phrase is provisioned.
#include "common/scrambler.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main() {
    std::string phrase((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (!phrase.empty() && phrase.back() == '\n') phrase.pop_back();
    if (!phrase.empty() && phrase.back() == '\r') phrase.pop_back();
    // The program's password buffer holds at most 129 bytes of it.
    if (phrase.empty() || phrase.size() > 129) {
        std::fprintf(stderr,
                     "quilmo-scramble: the pass phrase must have 1 to 129 bytes (got %zu); "
                     "give it on standard input\n",
                     phrase.size());
        return 2;
    }
    std::cout << scrambleToHex(reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size()) << '\n';
    return std::cout.good() ? 0 : 1;
}
