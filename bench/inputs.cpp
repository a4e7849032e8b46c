/*
 * Supplies the bytes the benchmarks run on, read from files or generated. The generated text comes
 * from one random stream with a fixed seed, which first builds the vocabulary and then picks words
 * and sentence ends. Adding, removing or reordering a draw therefore changes the text and makes
 * earlier measurements incomparable.
 */
#include "inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace bench {
namespace {

// splitmix64: a small generator whose stream is fixed by its seed.
struct random_stream {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

std::vector<std::string> vocabulary(random_stream &random) {
    static const char *const syllables[] = {"the", "an", "re", "in", "con", "ter",  "al",  "ing",
                                            "ed",  "or", "es", "ti", "de",  "pro",  "com", "st",
                                            "ly",  "ex", "at", "ma", "ble", "tion", "per", "un"};
    const size_t syllable_count = std::size(syllables);
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        const uint64_t length = 1 + random.next() % 3;
        for (uint64_t s = 0; s < length; ++s) word += syllables[random.next() % syllable_count];
        words.push_back(word);
    }
    return words;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string &path) {
    // Opening at the end makes tellg() report the file's length; the position must go back to 0
    // before reading.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> data;
    if (file) {
        data.resize(static_cast<size_t>(file.tellg()));
        file.seekg(0);
        file.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // Catches both a failed open and a short read, as either leaves the stream in a failed state.
    // An empty file passes and gives an empty vector.
    if (!file) {
        std::fprintf(stderr, "codec_bench: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return data;
}

std::vector<uint8_t> repeat_to_size(const std::vector<uint8_t> &data, const uint64_t size) {
    std::vector<uint8_t> out(size);
    // With 3 bytes of data and a size of 8, the copies are 3, 3 and 2 bytes long.
    for (uint64_t at = 0; at < size; at += data.size()) {
        const uint64_t n = std::min<uint64_t>(data.size(), size - at);
        std::copy_n(data.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

std::vector<uint8_t> pseudo_text(const uint64_t size) {
    random_stream random{20240601};
    const std::vector<std::string> words = vocabulary(random);
    std::vector<uint8_t> out;
    // The last word may overrun size by a few bytes: at most three syllables of four letters, a
    // full stop and a separator. The spare room avoids a reallocation for it.
    out.reserve(size + 64);
    size_t line = 0;
    bool sentence_start = true;
    while (out.size() < size) {
        // Cubing a uniform number favours the first words, roughly as word
        // frequencies in real text fall off.
        const double u = random.unit();
        // u stays below 1, so the index stays in range. At u = 0.5 it is 0.125 * 4000 = 500, so
        // half of the draws fall on the first 500 words.
        std::string word = words[static_cast<size_t>(u * u * u * static_cast<double>(words.size()))];
        if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        sentence_start = random.next() % 12 == 0;
        if (sentence_start) word += '.';
        out.insert(out.end(), word.begin(), word.end());
        line += word.size() + 1;
        // The line breaks after the word that takes it past 72, not before it.
        if (line > 72) {
            out.push_back('\n');
            line = 0;
        } else {
            out.push_back(' ');
        }
    }
    // Cuts to the exact length, possibly in the middle of a word.
    out.resize(size);
    return out;
}

}  // namespace bench
