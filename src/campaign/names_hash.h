// The 32-bit FNV-1a hash of a list of names, each followed by a blank: the
// pool's hash in a results header and in a coverage stamp, and the hash of
// the coverage bins' names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline uint32_t names_hash(const std::vector<std::string> &names)
{
    uint32_t h = 2166136261u;
    auto add = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
    for (const std::string &name : names) {
        for (char c : name)
            add(static_cast<unsigned char>(c));
        add(' ');
    }
    return h;
}
