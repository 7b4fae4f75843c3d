/*
 * Turns a JSON document into an encrypted plan file. The document becomes BSON, the BSON is padded
 * and encrypted in memory, and the ciphertext alone goes to disk, with no header or vector in
 * front of it. One hex string carries both key and vector, so whoever reads the file back needs
 * the same string.
 */
#pragma once

// Writes encoded motion-plan files the way a deployment's tooling would: a BSON document
// encrypted with AES-128-CBC and PKCS#7 padding under a key and initialisation vector.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace orvalt::testing {

//! 64 hex digits, the key's 32 then the initialisation vector's 32; for tests only.
inline const std::string test_key = "000102030405060708090a0b0c0d0e0f"
                                    "f0e1d2c3b4a5968778695a4b3c2d1e0f";

inline std::vector<unsigned char> from_hex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    // Two digits make a byte, and a last digit without a partner is left out: "0a1" gives the
    // single byte 10.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::vector<unsigned char> encrypt(const std::vector<std::uint8_t>& plaintext, const std::string& key_hex) {
    const auto material = from_hex(key_hex);
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so the spare length is room enough: 16 bytes of plaintext become
    // 32.
    std::vector<unsigned char> ciphertext(plaintext.size() + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    int finished = 0;
    // The calls run in this order and stop at the first failure. The vector is read from byte 16
    // of the material on.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, material.data(), material.data() + 16) != 1 ||
        EVP_EncryptUpdate(context.get(), ciphertext.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), ciphertext.data() + written, &finished) != 1) {
        throw std::runtime_error("encryption failed");
    }
    // For 20 bytes of plaintext, the update writes 16 and the final call 16 more, so 32 remain.
    ciphertext.resize(static_cast<std::size_t>(written + finished));
    return ciphertext;
}

inline void write_bytes(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

//! The document as an encoded motion-plan file.
inline void write_encoded(const std::filesystem::path& file, const nlohmann::json& document,
                          const std::string& key_hex = test_key) {
    write_bytes(file, encrypt(nlohmann::json::to_bson(document), key_hex));
}

}  // namespace orvalt::testing
