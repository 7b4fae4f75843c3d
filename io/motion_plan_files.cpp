// Encoded motion-plan files: AES-128-CBC over a BSON document of stored motions and policy weights.
// The key and initialisation vector belong to the deployment, never to the library: they come from
// the loading call or from ORVALT_MOTION_PLAN_KEY, live in memory only while a file is decrypted,
// and appear in no message or log line.

#include <orvalt/planner/planner.hpp>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/json_input.hpp>
#include <orvalt/sampling/policy.hpp>

#include "project_loading.hpp"

namespace orvalt {

namespace {

using nlohmann::json;

constexpr const char* key_variable = "ORVALT_MOTION_PLAN_KEY";

static_assert(Planner::max_motion_plan_file_size <= static_cast<std::uintmax_t>(INT_MAX - EVP_MAX_BLOCK_LENGTH),
              "a whole file must fit one decryption call");

struct KeyMaterial {
    unsigned char key[16] {};
    unsigned char iv[16] {};

    KeyMaterial() = default;
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;
    ~KeyMaterial() { OPENSSL_cleanse(this, sizeof(*this)); }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The argument wins over the environment. Messages name where the key came from, its length and
// the position of a bad digit, never the digits themselves.
void read_key(const std::optional<std::string>& given, KeyMaterial& material) {
    std::string_view text;
    std::string source;
    if (given) {
        text = *given;
        source = "The motion-plan key passed to the loading call";
    } else if (const char* variable = std::getenv(key_variable); variable != nullptr && *variable != '\0') {
        text = variable;
        source = std::string("The motion-plan key in ") + key_variable;
    } else {
        throw OrvaltError("motion-plan", std::string("No key is set for encoded motion-plan files: set ") +
                                             key_variable +
                                             " to 64 hex digits (the AES-128 key, then the initialisation vector) or "
                                             "pass them to the loading call.");
    }
    if (text.size() != 64) {
        throw OrvaltError("motion-plan", source + " has " + std::to_string(text.size()) +
                                             " characters, but it must be 64 hex digits (the AES-128 key, then the "
                                             "initialisation vector).");
    }
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            throw OrvaltError("motion-plan", source + " holds a character that is not a hex digit at position " +
                                                 std::to_string(2 * i + (high < 0 ? 1 : 2)) + ".");
        }
        unsigned char* target = i < 16 ? &material.key[i] : &material.iv[i - 16];
        *target = static_cast<unsigned char>(high * 16 + low);
    }
}

std::vector<unsigned char> read_file(const std::filesystem::path& file) {
    // Only regular files are opened: opening a pipe would wait for a writer.
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) {
        throw OrvaltError("file", "Could not find a file at " + file.native());
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw OrvaltError("file", "Could not read the file at " + file.native() + ": it is not a regular file.");
    }
    std::ifstream stream(file, std::ios::binary);
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!stream || error) {
        throw OrvaltError("file", "Could not find a file at " + file.native());
    }
    if (size > Planner::max_motion_plan_file_size) {
        throw OrvaltError("motion-plan", "The motion-plan file at " + file.native() + " has " + std::to_string(size) +
                                             " bytes, more than the " +
                                             std::to_string(Planner::max_motion_plan_file_size) + " bytes read.");
    }
    std::vector<unsigned char> bytes(size);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(stream.gcount()) != size) {
        throw OrvaltError("file", "Could not read the file at " + file.native() + ".");
    }
    return bytes;
}

// Only a plaintext whose padding checks out is returned; anything else is a wrong key or a damaged
// file. CBC carries no checksum, so damage that keeps the padding is left to the BSON reader.
std::vector<unsigned char> decrypt(const std::vector<unsigned char>& ciphertext, const KeyMaterial& material,
                                   const std::filesystem::path& file) {
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
    if (!context) {
        ERR_clear_error();
        throw OrvaltError("motion-plan", "Could not create a cipher context to decrypt " + file.native() + ".");
    }
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, material.key, material.iv) != 1) {
        ERR_clear_error();
        throw OrvaltError("motion-plan", "Could not set up the decryption of " + file.native() + ".");
    }
    // The update may hold back one block and the final step writes it: room for one block more.
    std::vector<unsigned char> plaintext(ciphertext.size() + EVP_MAX_BLOCK_LENGTH);
    int updated = 0;
    int finished = 0;
    const bool decrypted = EVP_DecryptUpdate(context.get(), plaintext.data(), &updated, ciphertext.data(),
                                             static_cast<int>(ciphertext.size())) == 1 &&
                           EVP_DecryptFinal_ex(context.get(), plaintext.data() + updated, &finished) == 1;
    if (!decrypted) {
        ERR_clear_error();
        throw OrvaltError("motion-plan", "Could not decrypt the motion-plan file at " + file.native() +
                                             ": the key does not fit it, or the file is damaged or cut short.");
    }
    plaintext.resize(static_cast<std::size_t>(updated + finished));
    return plaintext;
}

// An absent version counts as 0. A fractional version is cut to a whole number; one that no
// integer holds (not a number, or out of range) is refused before it is converted.
std::int64_t read_version(const json& document) {
    const auto found = document.find("version");
    if (found == document.end()) {
        return 0;
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (!(value > -9.2e18 && value < 9.2e18)) {
            throw OrvaltError("motion-plan",
                              "The motion plan version v" + found->dump() + " is not supported anymore.");
        }
    }
    return json_input::read_key("version", [&] { return found->get<std::int64_t>(); });
}

//! What one motion entry adds to the planner, once every entry of the file has been read.
struct PlanEntry {
    Motion motion;
    std::string name;
    std::shared_ptr<Policy> policy;
};

PlanEntry read_entry(const json& entry, const std::string& policy_version, const std::string& nn_version) {
    PlanEntry read;
    // A missing key names itself; the key is added to the errors of reading what it holds.
    const json& name = entry.at("name");
    read.name = json_input::read_key("name", [&] { return name.get<std::string>(); });
    const json& motion = entry.at("motion");
    json_input::read_key("motion", [&] { from_json(motion, read.motion); });
    const auto parameters = entry.find("parameters");
    if (parameters != entry.end() && !parameters->is_null()) {
        read.policy = std::make_shared<Policy>(policy_version, nn_version, *parameters);
        return read;
    }
    const auto trajectory = entry.find("trajectory");
    if (trajectory == entry.end() || trajectory->is_null()) {
        throw OrvaltError("motion-plan", "Error while loading the motion '" + read.name + "'.");
    }
    return read;
}

//! Every entry of the file, in order; an entry that cannot be read is named with the key that failed.
std::vector<PlanEntry> read_entries(const json& entries, const std::string& policy_version,
                                    const std::string& nn_version, const std::string& shown) {
    if (!entries.is_array() && !entries.is_object()) {
        throw OrvaltError("motion-plan", "The motion-plan file at " + shown + " holds 'motions' as " +
                                             std::string(entries.type_name()) + ", not as an array or an object.");
    }
    std::vector<PlanEntry> read;
    std::size_t index = 0;
    // An object of entries is read in the order of its keys, as the JSON tree keeps them.
    for (const auto& item : entries.items()) {
        const std::string position =
            "motions[" + (entries.is_array() ? std::to_string(index++) : "'" + item.key() + "'") + "]";
        const auto what = [&] {
            return "Error while loading the " + projects::describe_entry("motion entry", item.value(), position) +
                   " from the motion-plan file at " + shown;
        };
        if (!item.value().is_object()) {
            throw OrvaltError("motion-plan", what() + ": it is " + item.value().type_name() + ", not an object.");
        }
        try {
            read.push_back(read_entry(item.value(), policy_version, nn_version));
        } catch (const json::exception& error) {
            throw OrvaltError("motion-plan", what() + ": " + json_input::describe(error) + ".");
        }
    }
    return read;
}

}  // namespace

json Planner::load_encoded(const std::filesystem::path& file, const std::optional<std::string>& key) {
    const std::vector<unsigned char> ciphertext = read_file(file);
    std::vector<unsigned char> plaintext;
    {
        KeyMaterial material;
        read_key(key, material);
        plaintext = decrypt(ciphertext, material, file);
    }
    try {
        return json_input::parse_bson(plaintext, {"motion-plan", "The motion-plan file at " + file.native()});
    } catch (const json::parse_error& error) {
        throw OrvaltError("motion-plan",
                          "The motion-plan file at " + file.native() + " holds no motion plan: " + error.what());
    }
}

void Planner::load_motion_plan(const std::filesystem::path& file, const std::optional<std::string>& key) {
    const json document = load_encoded(file, key);
    const json_input::Source source {"motion-plan", "The motion-plan file at " + file.native()};

    const std::int64_t version = json_input::read(source, [&] { return read_version(document); });
    if (version <= 0) {
        throw OrvaltError("motion-plan",
                          "The motion plan version v" + std::to_string(version) + " is not supported anymore.");
    }
    if (!document.contains("policy_version") || !document.contains("nn_version")) {
        throw OrvaltError("motion-plan", "Unknown version details of motion plan.");
    }
    const auto read_text = [&](const char* name) {
        return json_input::read(
            source, [&] { return json_input::read_key(name, [&] { return document.at(name).get<std::string>(); }); });
    };
    const auto policy_version = read_text("policy_version");
    const auto nn_version = read_text("nn_version");

    const auto entries = document.find("motions");
    if (entries == document.end() || entries->is_null()) {
        return;
    }
    // The whole file or none of it: the planner takes the entries in only once all of them were read.
    for (auto& entry : read_entries(*entries, policy_version, nn_version, file.native())) {
        add_motion(AnyMotion {std::move(entry.motion)});
        if (entry.policy) {
            policies.insert_or_assign(entry.name, std::move(entry.policy));
        }
    }
}

}  // namespace orvalt
