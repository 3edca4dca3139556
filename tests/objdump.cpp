/*
 * Writes the words to a temporary file as raw code, runs objdump over it through a pipe and files
 * each parsed line under the index its printed address gives, so the texts line up with the input
 * words.
 */
#include "objdump.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <unistd.h>

std::vector<std::string> objdump_words(std::span<const uint32_t> words, uint64_t start)
{
    char path[] = "/tmp/tarnwheel-objdump-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    std::vector<unsigned char> bytes;
    // Low byte first, to match -EL below: 0x7c000214 is written as 14 02 00 7c.
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("write failed");
    close(fd);

    // Without -z objdump skips runs of zero words, and their texts would stay empty.
    std::string cmd = std::string(TARNWHEEL_OBJDUMP) +
                      " -D -z -b binary -m powerpc:common64 -M power9,raw -EL ";
    if (start != 0) {
        char vma[40];
        snprintf(vma, sizeof vma, "--adjust-vma=0x%llx ", static_cast<unsigned long long>(start));
        cmd += vma;
    }
    cmd += path;
    FILE *f = popen(cmd.c_str(), "r");
    if (!f)
        throw std::runtime_error("popen failed");
    // "   1c:\t14 02 00 7c \tadd     r0,r0,r0"
    static const std::regex line_re(R"(^\s*([0-9a-f]+):\t(?:[0-9a-f]{2} ){4}\t(\S+)\s*(.*?)\s*$)");
    std::vector<std::string> out(words.size());
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        std::smatch sm;
        if (!std::regex_match(l, sm, line_re))
            continue;
        // With start 0x10000, address 0x1000c gives (0x1000c - 0x10000) / 4 = 3.
        size_t index = (std::stoull(sm[1].str(), nullptr, 16) - start) / 4;
        if (index < out.size())
            out[index] = sm[3].length() ? sm[2].str() + " " + sm[3].str() : sm[2].str();
    }
    pclose(f);
    unlink(path);
    return out;
}

std::string mnemonic(const std::string &text)
{
    // Without a blank, find returns npos and the whole text is the mnemonic.
    return text.substr(0, text.find(' '));
}
