// The test vectors of a format document in docs/: each ```hex KIND NAME
// block of hex bytes, by name, with what the document marks it as.
#ifndef BLOCKPACK_TESTS_DOCUMENTED_VECTORS_H
#define BLOCKPACK_TESTS_DOCUMENTED_VECTORS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace blockpack::test {

struct Vector {
    std::string kind;  // what the document says of it, e.g. OK or refused
    std::vector<std::uint8_t> bytes;
};

inline std::map<std::string, Vector> documented_vectors(const std::string &document) {
    std::ifstream doc(BLOCKPACK_SOURCE_DIR "/docs/" + document);
    EXPECT_TRUE(doc.is_open()) << document;
    std::map<std::string, Vector> vectors;
    std::string line, name;
    bool inside = false;
    while (std::getline(doc, line)) {
        if (!inside && line.rfind("```hex ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string kind;
            words >> kind >> name;
            EXPECT_EQ(vectors.count(name), 0u) << name << " twice";
            vectors[name].kind = kind;
            inside = true;
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            std::istringstream hex(line);
            unsigned byte;
            while (hex >> std::hex >> byte) vectors[name].bytes.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    return vectors;
}

}  // namespace blockpack::test

#endif
