// Writes the JSON document on standard input as an encoded motion-plan file under the given key,
// for the Python tests that load such files.
//
//   encode_plan <file> <key as 64 hex digits>

#include <exception>
#include <iostream>

#include <nlohmann/json.hpp>

#include "../io/encoded_plan.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: encode_plan <file> <key>\n";
        return 2;
    }
    try {
        orvalt::testing::write_encoded(argv[1], nlohmann::json::parse(std::cin), argv[2]);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
