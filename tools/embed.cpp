// Build-time embedder: turns the frontend files and the window icon into one C++ source that
// the program links, so that nothing is read from disk at run time.
//
//   velnaris-embed --out FILE.cpp --icon ICON.png
//                  [--define NAME=VALUE]...   (replaces "@NAME@" in --text files)
//                  (--text | --file | --stored) /PATH=SOURCE ...
//
// --text and --file are Brotli-compressed at the highest quality; --stored keeps the bytes as
// they are inside a Brotli stream (for formats that are compressed already, where the encoder
// would only spend time to gain nothing). Every stream is decoded again and compared before
// it is written, so a broken table fails the build rather than the start-up screen.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Storage { Text, Compressed, Stored };

struct Entry {
    std::string path;
    std::string source;
    Storage storage;
};

struct Options {
    std::string out;
    std::string icon;
    std::vector<std::pair<std::string, std::string>> defines;
    std::vector<Entry> entries;
};

[[noreturn]] void die(const std::string& message) {
    std::cerr << "velnaris-embed: " << message << '\n';
    std::exit(1);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::pair<std::string, std::string> split_pair(std::string_view arg, std::string_view option) {
    auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0)
        die(std::string(option) + " expects NAME=VALUE, got " + std::string(arg));
    return {std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        if (i + 1 >= argc) die("missing value after " + std::string(option));
        std::string_view value = argv[++i];
        if (option == "--out") {
            options.out = value;
        } else if (option == "--icon") {
            options.icon = value;
        } else if (option == "--define") {
            options.defines.push_back(split_pair(value, option));
        } else if (option == "--text" || option == "--file" || option == "--stored") {
            auto [path, source] = split_pair(value, option);
            if (path.front() != '/') die("embedded paths begin with '/': " + path);
            Storage storage = option == "--text"   ? Storage::Text
                              : option == "--file" ? Storage::Compressed
                                                   : Storage::Stored;
            options.entries.push_back({std::move(path), std::move(source), storage});
        } else {
            die("unknown option " + std::string(option));
        }
    }
    if (options.out.empty() || options.icon.empty()) die("--out and --icon are required");
    return options;
}

Bytes substitute(const Bytes& input, const std::vector<std::pair<std::string, std::string>>& defines) {
    std::string text(input.begin(), input.end());
    for (const auto& [name, value] : defines) {
        const std::string placeholder = "@" + name + "@";
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
    return Bytes(text.begin(), text.end());
}

Bytes compress(const Bytes& plain, BrotliEncoderMode mode) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 64;
    Bytes out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, plain.size(), plain.data(), &size,
                               out.data()))
        die("Brotli compression failed");
    out.resize(size);
    return out;
}

// Writes bits the way a Brotli stream packs them: least significant bit first.
class BitWriter {
public:
    void put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used_ == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1U) << used_);
            used_ = (used_ + 1) % 8;
        }
    }
    void align() { used_ = 0; }
    void append(const std::uint8_t* data, std::size_t size) {
        align();
        bytes_.insert(bytes_.end(), data, data + size);
    }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
    int used_ = 0;
};

// A Brotli stream that holds the bytes unchanged: a 16-bit window, uncompressed meta-blocks of
// at most 2^24 bytes, then an empty last meta-block (an uncompressed one cannot be the last).
// Each meta-block header is 20 or 21 bits, padded to a byte: a file under 64 KiB costs 4 bytes.
Bytes store(const Bytes& plain) {
    BitWriter bits;
    bits.put(0, 1);  // WBITS = 16
    constexpr std::size_t most = std::size_t{1} << 24;
    for (std::size_t at = 0; at < plain.size(); at += most) {
        const std::size_t length = std::min(most, plain.size() - at);
        const auto mlen_minus_one = static_cast<std::uint32_t>(length - 1);
        // The fewest nibbles that hold MLEN - 1: a longer field would end in a zero nibble,
        // which decoders reject.
        const int nibbles = mlen_minus_one < (1U << 16) ? 4 : mlen_minus_one < (1U << 20) ? 5 : 6;
        bits.put(0, 1);                                        // ISLAST
        bits.put(static_cast<std::uint32_t>(nibbles - 4), 2);  // MNIBBLES
        bits.put(mlen_minus_one, nibbles * 4);                 // MLEN - 1
        bits.put(1, 1);                                        // ISUNCOMPRESSED
        bits.append(plain.data() + at, length);
    }
    bits.put(1, 1);  // ISLAST
    bits.put(1, 1);  // ISLASTEMPTY
    return bits.take();
}

void check_round_trip(const Entry& entry, const Bytes& stored, const Bytes& plain) {
    Bytes back(plain.size() + 1);
    std::size_t size = back.size();
    if (BrotliDecoderDecompress(stored.size(), stored.data(), &size, back.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != plain.size() || !std::equal(plain.begin(), plain.end(), back.begin()))
        die("the stored stream of " + entry.path + " does not decode to its bytes");
}

struct Icon {
    Bytes rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Straight (not premultiplied) 8-bit RGBA, rows from the top.
Icon decode_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) die("cannot decode " + path + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    Icon icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr))
        die("cannot decode " + path + ": " + image.message);
    return icon;
}

void write_array(std::ostream& out, std::string_view name, const Bytes& bytes) {
    out << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) out << "\n   ";
        static constexpr char digits[] = "0123456789abcdef";
        out << " 0x" << digits[bytes[i] >> 4] << digits[bytes[i] & 0xF] << ',';
    }
    if (bytes.empty()) out << "0";
    out << "\n};\n";
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);

    std::ostringstream out;
    out << "// Generated by velnaris-embed from dist/ and icons/: do not edit.\n"
           "#include \"context/embarque.hpp\"\n\n"
           "namespace velnaris {\nnamespace {\n\n";

    for (std::size_t i = 0; i < options.entries.size(); ++i) {
        const Entry& entry = options.entries[i];
        Bytes plain = read_file(entry.source);
        Bytes stored;
        switch (entry.storage) {
            case Storage::Text:
                plain = substitute(plain, options.defines);
                stored = compress(plain, BROTLI_MODE_TEXT);
                break;
            case Storage::Compressed:
                stored = compress(plain, BROTLI_MODE_GENERIC);
                break;
            case Storage::Stored:
                stored = store(plain);
                break;
        }
        check_round_trip(entry, stored, plain);
        out << "// " << entry.path << ": " << plain.size() << " bytes, " << stored.size() << " stored\n";
        write_array(out, "FICHIER_" + std::to_string(i), stored);
        out << '\n';
    }

    out << "constexpr FichierEmbarque FICHIERS[] = {\n";
    for (std::size_t i = 0; i < options.entries.size(); ++i)
        out << "    {" << quoted(options.entries[i].path) << ", FICHIER_" << i << "},\n";
    if (options.entries.empty()) out << "    {},\n";
    out << "};\n\n";

    const Icon icon = decode_png(options.icon);
    write_array(out, "ICONE", icon.rgba);
    out << "\n}  // namespace\n\n"
           "std::span<const FichierEmbarque> fichiers_embarques() noexcept {\n"
        << "    return std::span<const FichierEmbarque>(FICHIERS, " << options.entries.size() << ");\n"
        << "}\n\n"
           "IconeEmbarquee icone_embarquee() noexcept {\n"
        << "    return {ICONE, " << icon.width << ", " << icon.height << "};\n"
        << "}\n\n}  // namespace velnaris\n";

    std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
    if (!(file << out.str())) die("cannot write " + options.out);
    return 0;
}
