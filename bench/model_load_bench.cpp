// The speech model's load with an encoder of the downloaded model's size (652 MB): the fixture
// model's encoder padded with one large int8 initializer, an input of its graph so that the session
// keeps it as it keeps the real encoder's weights (one no node used would be dropped). Prints the time
// to a ready recognizer (the model check program's build and decode, then this process's build) and
// the peak memory of the check and of this process.
// Usage: bench_model_load_bench [encoder-megabytes] [fixtures-dir]   default 652, tests/fixtures
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../tests/support/files.h"
#include "../tests/support/fixture_model.h"
#include "../tests/support/temp_dir.h"
#include "dictation/transcribe.h"

namespace {

namespace fs = std::filesystem;
namespace tr = app_lib::dictation::transcribe;

std::string varint(std::uint64_t value) {
    std::string out;
    do {
        const auto low = static_cast<char>(value & 0x7F);
        value >>= 7;
        out += value ? static_cast<char>(low | 0x80) : low;
    } while (value);
    return out;
}

std::optional<std::uint64_t> read_varint(const std::string& bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        const auto c = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        if ((c & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// Rewrites the model `file` with an initializer of `size` bytes added to its graph (ModelProto field
// 7, GraphProto field 5). The padding is written in pieces, so this process never holds it.
bool pad_encoder(const fs::path& file, std::uint64_t size) {
    const std::string model = app_lib::testing::read_file(file);
    std::size_t at = 0;
    while (at < model.size()) {
        const std::size_t field_start = at;
        const auto tag = read_varint(model, at);
        if (!tag) return false;
        if ((*tag & 7) == 0) {
            if (!read_varint(model, at)) return false;
            continue;
        }
        if ((*tag & 7) != 2) return false;  // the fixture's other fields are all length-delimited
        const auto length = read_varint(model, at);
        if (!length || *length > model.size() - at) return false;
        if ((*tag >> 3) != 7) {
            at += *length;
            continue;
        }
        // An input of the graph (field 11) with this int8 tensor [size] as its value (field 5), the
        // tensor's raw data last. A graph input keeps it in the session, as the real encoder's weights.
        const std::string dim = "\x08" + varint(size);
        const std::string shape = "\x0a" + varint(dim.size()) + dim;
        const std::string tensor_type = "\x08\x03\x12" + varint(shape.size()) + shape;
        const std::string type = "\x0a" + varint(tensor_type.size()) + tensor_type;
        const std::string value_info = std::string("\x0a\x07padding") + "\x12" + varint(type.size()) + type;
        const std::string input = "\x5a" + varint(value_info.size()) + value_info;
        const std::string tensor_head = "\x08" + varint(size) + "\x10\x03" + "\x42\x07padding" + "\x4a" + varint(size);
        const std::string initializer_head = "\x2a" + varint(tensor_head.size() + size);
        const std::uint64_t graph_size = *length + input.size() + initializer_head.size() + tensor_head.size() + size;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << model.substr(0, field_start) << '\x3a' << varint(graph_size) << model.substr(at, *length) << input
            << initializer_head << tensor_head;
        std::string piece(1 << 20, '\0');
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131 % 251);
        for (std::uint64_t left = size; left > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, piece.size());
            out.write(piece.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        out << model.substr(at + *length);
        return static_cast<bool>(out);
    }
    return false;
}

double peak_mb(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 652;
    const fs::path fixtures =
        argc > 2 ? fs::path(argv[2]) : fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures";
    app_lib::testing::TempDir models;
    const fs::path dir = app_lib::testing::install_fixture_model(fixtures, models.path());
    const auto encoder = tr::find_model_file(dir, "encoder");
    if (!encoder || !pad_encoder(*encoder, megabytes * 1'000'000)) {
        std::fprintf(stderr, "cannot pad the encoder in %s\n", dir.c_str());
        return 1;
    }
    std::printf("encoder %.0f MB\n", static_cast<double>(fs::file_size(*encoder)) / 1e6);
    const auto start = std::chrono::steady_clock::now();
    auto recognizer = tr::load_model(models.path(), "parakeet-tdt-0.6b", false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!recognizer) {
        std::fprintf(stderr, "load failed: %s\n", recognizer.error().c_str());
        return 1;
    }
    std::printf("model ready after %.2f s; peak memory: the check %.0f MB, this process %.0f MB\n", seconds,
                peak_mb(RUSAGE_CHILDREN), peak_mb(RUSAGE_SELF));
    return 0;
}
