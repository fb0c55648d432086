#pragma once

#include <string>

namespace tovrenic::test_json {

// A JSON text nested `depth` deep around `inner`: arrays ("[[1]]"), objects ("{"a":{"a":1}}"), or
// the two by turns ("mixed").
inline std::string deep_json(size_t depth, const std::string& shape = "arrays", const std::string& inner = "1")
{
    std::string open;
    std::string close;
    for (size_t i = 0; i < depth; ++i) {
        bool array = shape == "arrays" || (shape == "mixed" && i % 2 == 0);
        open += array ? "[" : "{\"a\":";
        close += array ? "]" : "}";
    }
    return open + inner + std::string(close.rbegin(), close.rend());
}

}
